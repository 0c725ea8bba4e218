// Object-level building blocks of the backend's path operations: every
// object below a prefix (all pages), a head probe, copies and batch deletes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/object_results.h"
#include "objectstore/obj_status.h"
#include "objectstore/request_options.h"

namespace yfscloud {

struct Listed {
  std::string key;
  YdoObjectSummary summary;  // common prefixes come as directory entries
};

// Pages through the objects under prefix (all levels when delimiter is
// empty), pageSize keys per request, starting after marker, in key order.
// Stops at the first failed page and returns its status, or once limit
// (above 0) entries are in out.
YobjStatusPtr listAll(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket, const std::string& prefix,
                      const std::string& delimiter, const std::string& marker, int32_t pageSize,
                      std::vector<Listed>& out, size_t limit = 0);

// HEAD of one object: ok, or the call's status (3001 when missing).
YobjStatusPtr head(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket, const std::string& key,
                   YdoObjectSummary* found);

YobjStatusPtr copyObject(const YobjRequestOptionsPtr& options, const YdoStringPtr& srcBucket,
                         const std::string& srcKey, const YdoStringPtr& dstBucket, const std::string& dstKey,
                         const YdoStringPtr& storageClass);

// Deletes the keys in batches of at most batch (1..1000); keys the store
// reports as failed make the result fail with the first one's message.
YobjStatusPtr deleteKeys(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                         const std::vector<std::string>& keys, int32_t batch);

// A status carrying code and message.
YobjStatusPtr failure(int32_t code, const std::string& message);

}  // namespace yfscloud
