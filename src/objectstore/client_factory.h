// YobjClientFactory: the process-wide cache of object HTTP clients, one per
// request-options cache key, created on first demand and kept for the life
// of the process. YobjCallBase: the base of every object-store call, which
// takes its client from the factory when it is built.
//
// Lookups run in parallel under the read lock; creation (with the client's
// credential set-up, which may reach a credential provider) runs under the
// write lock, so exactly one client is made per key.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "objectstore/object_http_client.h"
#include "objectstore/request_options.h"

class YobjClientFactory {
 public:
  static std::shared_ptr<YobjClientFactory> getInstance() { return _objectClientFactory; }
  static void Destroy(YobjClientFactory* factory) { delete factory; }

  YobjClientFactory() = default;
  ~YobjClientFactory();
  YobjClientFactory(const YobjClientFactory&) = delete;
  YobjClientFactory& operator=(const YobjClientFactory&) = delete;

  // The shared client for these options; null when they carry no credential
  // or the client's init failed (nothing is cached then, so the next call
  // tries again).
  YobjHttpClientPtr getHttpClient(const YobjRequestOptionsPtr& options) ABSL_LOCKS_EXCLUDED(lock_);
  // The creation step of getHttpClient on a miss.
  YobjHttpClientPtr initHttpClient(const YobjRequestOptionsPtr& options) ABSL_LOCKS_EXCLUDED(lock_);

  size_t size() ABSL_LOCKS_EXCLUDED(lock_);

 private:
  // The map key: a digest of the cache key and of the lengths of its
  // credential parts, so that no plaintext secret is kept and two key pairs
  // that concatenate alike ("ab"+"c", "a"+"bc") do not share a client.
  static std::string mapKeyOf(const YobjRequestOptions& options, const std::string& cacheKey);

  static std::shared_ptr<YobjClientFactory> _objectClientFactory;

  YcomSharedMutex lock_;
  std::unordered_map<std::string, YobjHttpClientPtr> clients_ ABSL_GUARDED_BY(lock_);
};

class YobjCallBase {
 public:
  // Null options become new default options (no credential, so no client).
  explicit YobjCallBase(const YobjRequestOptionsPtr& options);

  const YobjRequestOptionsPtr& getOptions() const { return options_; }
  // Null when the factory gave none; a call then fails before sending.
  const YobjHttpClientPtr& getHttpClient() const { return client_; }

 protected:
  YobjRequestOptionsPtr options_;
  YobjHttpClientPtr client_;
};
