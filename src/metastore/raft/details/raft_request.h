// Queued replicated writes. A writer wraps its write in a request, queues it
// and waits on the request's waiter; a worker takes a pass of requests, folds
// them into one write with mergeBatchRequest and proposes it as one log entry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/safe_queue.h"
#include "common/status.h"
#include "common/str_util.h"
#include "metastore/meta_backend.h"
#include "wire/ydox_raft_request_proto.h"

// Kind byte of a log entry.
enum RaftRequestType : int8_t {
  RAFT_PUT = 0,
  RAFT_DELETE = 1,
  RAFT_WRITE_BATCH = 2,
  RAFT_MULTI_WRITE_BATCH = 3,
};
extern const char* const RaftRequestTypeName[4];

class RaftRequest {
 public:
  RaftRequest(RaftRequestType type, YdoStringPtr cf) : type(type), cf(std::move(cf)) {}
  virtual ~RaftRequest() = default;

  // Builds the request's table wrapper anew.
  virtual std::shared_ptr<void> toProto() = 0;
  // The encoded bytes of a freshly built wrapper.
  virtual YdoStringPtr toProtoData() = 0;

  const RaftRequestType type;
  YdoStringPtr cf;
  YcomSyncWaiter<YdoStatusPtr> waiter;
};
using RaftRequestPtr = std::shared_ptr<RaftRequest>;

class RaftPutRequest : public RaftRequest {
 public:
  RaftPutRequest(YdoStringPtr cf, YdoStringPtr key, YdoStringPtr value)
      : RaftRequest(RAFT_PUT, std::move(cf)), key(std::move(key)), value(std::move(value)) {}
  std::shared_ptr<void> toProto() override { return toPutProto(); }
  YdoStringPtr toProtoData() override { return toPutProto()->encode(); }
  std::shared_ptr<YdoxRdbPutRequestProto> toPutProto();

  YdoStringPtr key;
  YdoStringPtr value;
  std::shared_ptr<YdoxRdbPutRequestProto> proto;
};

class RaftDeleteRequest : public RaftRequest {
 public:
  RaftDeleteRequest(YdoStringPtr cf, YdoStringPtr key) : RaftRequest(RAFT_DELETE, std::move(cf)), key(std::move(key)) {}
  std::shared_ptr<void> toProto() override { return toDeleteProto(); }
  YdoStringPtr toProtoData() override { return toDeleteProto()->encode(); }
  std::shared_ptr<YdoxRdbDeleteRequestProto> toDeleteProto();

  YdoStringPtr key;
  std::shared_ptr<YdoxRdbDeleteRequestProto> proto;
};

// One column family's batch. Applied as puts, then deletes, then ranges; a
// merged batch never holds a key both among its puts and its deletes.
class RaftBatchRequest : public RaftRequest {
 public:
  explicit RaftBatchRequest(YdoStringPtr cf) : RaftRequest(RAFT_WRITE_BATCH, std::move(cf)) {}
  // Delete keys are copied into a set; the maps are shared with the caller.
  RaftBatchRequest(YdoStringPtr cf, const YdoStringListPtr& deleteKeys, YdoStringMapPtr putMap,
                   YdoStringMapPtr deleteRanges);
  std::shared_ptr<void> toProto() override { return toBatchProto(); }
  YdoStringPtr toProtoData() override { return toBatchProto()->encode(); }
  std::shared_ptr<YdoxRdbWriteBatchRequestProto> toBatchProto();

  // Delete keys plus put pairs (ranges not counted).
  uint64_t totalSize() const;

  // Later operations on a key win. A merged batch B keeps its own rule that
  // deletes win: its deletes are folded in after its puts.
  void mergePutRequest(const RaftPutRequest& put);
  void mergeDeleteRequest(const RaftDeleteRequest& del);
  void mergeBatchRequest(const RaftBatchRequest& batch);

  YdoStringSetPtr deleteKeys;
  YdoStringMapPtr putMap;
  YdoStringMapPtr deleteRanges;
  std::shared_ptr<YdoxRdbWriteBatchRequestProto> proto;

 private:
  // The maps may be shared with a writer: copy before the first change.
  void ownContainers();
  bool owned_ = false;
};
using RaftBatchRequestPtr = std::shared_ptr<RaftBatchRequest>;

// One batch per column family, kept in the order the families first appear.
class RaftMultiBatchRequest : public RaftRequest {
 public:
  RaftMultiBatchRequest() : RaftRequest(RAFT_MULTI_WRITE_BATCH, nullptr) {}
  // Two updates of one column family are merged in list order.
  explicit RaftMultiBatchRequest(const YdoBatchUpdateList& updates);
  std::shared_ptr<void> toProto() override { return toBatchProto(); }
  YdoStringPtr toProtoData() override { return toBatchProto()->encode(); }
  std::shared_ptr<YdoxRdbMultiWriteBatchRequestProto> toBatchProto();

  uint64_t totalSize() const;
  // The batch of a column family, created empty when missing.
  RaftBatchRequestPtr batchOf(const YdoStringPtr& cf);

  std::vector<RaftBatchRequestPtr> batches;
  std::shared_ptr<YdoxRdbMultiWriteBatchRequestProto> proto;
};
using RaftMultiBatchRequestPtr = std::shared_ptr<RaftMultiBatchRequest>;

// Key and value bytes of a request (column families and ranges not counted).
uint64_t getRequestBytes(const RaftRequest& request);

// Folds the requests of one pass, in order, into `merged`.
void mergeBatchRequest(const std::vector<RaftRequestPtr>& requests, RaftMultiBatchRequest& merged);

// Takes one pass into `pass` (emptied first): waits for a request, then
// takes what is queued without waiting while the pass holds fewer than
// `maxCount` requests and fewer than `maxBytes` request bytes (so the last
// request may carry it past the byte limit). False when the queue is shut
// down and empty.
bool takeRaftPass(YcomConcurQueue<RaftRequestPtr>& queue, int32_t maxCount, int64_t maxBytes,
                  std::vector<RaftRequestPtr>& pass);

// The one log entry a pass becomes: a lone request keeps its own kind; a
// merged pass is a write batch (kind 2) when it touches one column family
// and a multi write batch (kind 3) otherwise. `proto` is the kind's table
// wrapper; kind -1 when there is nothing to propose.
struct RaftPassEntry {
  int8_t kind = -1;
  std::shared_ptr<void> proto;
  uint64_t totalSize = 0;  // keys of a batch entry, for the size warning
};
RaftPassEntry planRaftPass(const std::vector<RaftRequestPtr>& pass);
