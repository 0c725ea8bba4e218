// YfsCloudBackendService: the entry point to the object store for block
// data kept in the cloud. Owns the backend, the request options of every
// block request and the store location (bucket, endpoint, data directory)
// parsed from the backend URI. Initialised once, then read-only and shared.
#pragma once

#include <memory>

#include "cloudblock/nimbo_backend.h"
#include "common/fs_status.h"

class YfsCloudBackendService {
 public:
  explicit YfsCloudBackendService(YfsBackendConf conf);
  virtual ~YfsCloudBackendService();

  // Parses the backend URI and creates the backend: corruption (30002)
  // for a URI that does not parse or names no bucket.
  YfsStatusPtr init();

  YfsNimboBackendPtr getNimboBackend() const;
  // The backend the blocks use: the Nimbo backend unless another one was
  // put in its place (before the service is handed out).
  YfsCloudBlockBackendPtr getBlockBackend() const;
  void setBlockBackend(const YfsCloudBlockBackendPtr& backend);

  YfsRequestOptionsPtr getRequestOptions() const;
  YdoStringPtr getBucket() const;
  YdoStringPtr getEndpoint() const;
  YdoStringPtr getDataDir() const;
  // "nimbo://" + bucket [+ "." + endpoint] + "/" + data directory + "/" + key.
  YdoStringPtr getNimboFullPath(const char* key, bool withEndpoint) const;
  // "nimbo://" + bucket + "/" + key.
  YdoStringPtr getNimboFullPathWithFullKey(const char* key) const;
  // The part of path after the data directory (without a leading "/");
  // absent unless path is the data directory itself or lies below it ("data"
  // does not hold "data2/x").
  YdoStringPtr convert2RelativeKey(const char* path) const;
  bool isUnderDataDir(const char* path) const;
  // Removes everything under the data directory. Refused (warning, no
  // request) when the data directory is the bucket root.
  void cleanUp();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

using YfsCloudBackendServicePtr = std::shared_ptr<YfsCloudBackendService>;
