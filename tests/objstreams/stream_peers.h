// Shared pieces of the stream tests: deterministic object bytes and the
// object paths the streams take.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/store_system.h"
#include "common/test_strings.h"
#include "objcalls/call_peers.h"

// n bytes that differ from one offset to the next.
inline std::string patternBytes(int64_t n, uint32_t seed = 1) {
  std::string s(static_cast<size_t>(n), '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// A full object path: scheme, bucket and endpoint as host, key.
inline YdoStringPtr objectPath(const std::string& bucket, const std::string& key, const char* scheme = "s3") {
  return S(std::string(scheme) + "://" + bucket + ".endpoint/" + key);
}

inline std::shared_ptr<YdoContext> newDoCtx() { return std::make_shared<YdoContext>(nullptr, nullptr, nullptr); }
inline std::string doMsg(const std::shared_ptr<YdoContext>& c) { return YdoStrUtil::toStrAllowingEmtpy(c->errorMessage); }
inline int32_t doCode(const std::shared_ptr<YdoContext>& c) { return static_cast<int32_t>(c->errorCode); }
