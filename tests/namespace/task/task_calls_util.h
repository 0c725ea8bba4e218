// The records of the cache job calls a client sends (3012, 3013).
#pragma once

#include <string>

#include "namespace/filelet/filelet_rpc_test_util.h"
#include "task_test_util.h"
#include "wire/yfsx_cache_job_proto.h"

// A null `path` leaves the field unset, so a test can send the pathless request that 3012 refuses
// with 23004.
inline std::string cacheRecord(const char* path, bool memory = false, bool pin = false) {
  YfsxNssFileletCacheRequestProto r;
  r.setRequestHeaderData(filelet_rpc::header());
  if (path != nullptr) r.setPath(TS(path));
  r.setLoadMemory(memory);
  r.setShouldPin(pin);
  return *r.encode();
}

// The path is always set here, even when empty; unlike `cacheRecord`, this cannot build a record
// without one.
inline std::string uncacheRecord(const std::string& path) {
  YfsxNssFileletUncacheRequestProto r;
  r.setRequestHeaderData(filelet_rpc::header());
  r.setPath(TS(path));
  return *r.encode();
}
