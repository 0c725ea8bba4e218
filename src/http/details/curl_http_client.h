// HTTP back end over libcurl's easy interface (YcomCurlHttpClient) and the
// process-wide pool of easy handles (CurlHttpPool).
//
// Time-outs. The request time-out bounds a request's silence, not its
// length: a request fails once nothing was sent or received for that long
// (waiting for the answer, or between bytes of either body), so a transfer
// whose bytes keep flowing is never cut however slow it is. Every received
// header and body chunk is progress for the calling thread's watcher
// (common/progress_note.h).
//
// Handles, and with them their open connections, are reused; the pool grows
// 0, 2, 6, 18 ... up to its limit, and senders wait for a handle when all are
// in use. Bodies are streamed through callbacks: uploads from the request's
// bytes, its buffer or a local file (never loaded whole), the response body
// appended chunk by chunk. The pool installs a SIGPIPE handler that notes the
// signal and returns, so a write to a closed connection fails inside libcurl.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include <absl/base/thread_annotations.h>
#include <curl/curl.h>

#include "common/mutex.h"
#include "http/http_request.h"

// A blocking store of resources (here easy handles).
template <class T>
class ResourceManager {
 public:
  bool HasResourcesAvailable() {
    YcomMutexLock l(mutex_);
    return !resources_.empty() && !shutdown_;
  }
  // Waits up to |wait| for a resource; after that, or once shutdown began,
  // hands out a default value.
  T Acquire(std::chrono::milliseconds wait) {
    YcomMutexLock l(mutex_);
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!availableOrShutDown()) {
      if (cond_.wait_until(l.native(), until) == std::cv_status::timeout) break;
    }
    if (!availableOrShutDown() || shutdown_) return T();
    T r = resources_.back();
    resources_.pop_back();
    return r;
  }
  void Release(T resource) {
    YcomMutexLock l(mutex_);
    resources_.push_back(resource);
    cond_.notify_all();
  }
  // Stops handing out, waits up to |wait| until count resources are back and
  // returns those that are.
  std::vector<T> ShutdownAndWait(size_t count, std::chrono::milliseconds wait) {
    YcomMutexLock l(mutex_);
    shutdown_ = true;
    awaited_ = count;
    cond_.notify_all();
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!allBack()) {
      if (cond_.wait_until(l.native(), until) == std::cv_status::timeout) break;
    }
    std::vector<T> out;
    out.swap(resources_);
    return out;
  }

 private:
  bool availableOrShutDown() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return !resources_.empty() || shutdown_;
  }
  bool allBack() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return resources_.size() >= awaited_;
  }

  YcomMutex mutex_;
  std::condition_variable cond_;
  std::vector<T> resources_ ABSL_GUARDED_BY(mutex_);
  bool shutdown_ ABSL_GUARDED_BY(mutex_) = false;
  size_t awaited_ ABSL_GUARDED_BY(mutex_) = 0;
};

class CurlHttpPool {
 public:
  CurlHttpPool();
  ~CurlHttpPool();
  CurlHttpPool(const CurlHttpPool&) = delete;
  CurlHttpPool& operator=(const CurlHttpPool&) = delete;

  // Handle limit and times in milliseconds; handles already created take
  // them when they next come back.
  void Init(int32_t handleLimit, int32_t timeout, int32_t connectionTimeout, int32_t idleTimeout);
  // A handle, waiting while all are in use, at most the request timeout (30 s
  // when it is not positive); null after that and during shutdown.
  CURL* Acquire();
  // Gives a handle back; one whose transfer failed is replaced by a new one
  // (its connections are dropped).
  void Release(CURL* handle, bool failed);
  [[nodiscard]] bool growPool();
  void setDefaultOptions(CURL* handle);

  int32_t created() const { return created_.load(); }
  int32_t handleLimit() const { return handleLimit_.load(); }
  int32_t timeout() const { return timeout_.load(); }

 private:
  static constexpr int32_t kDefaultHandleLimit = 16;
  static constexpr int32_t kDefaultTime = 30000;
  ResourceManager<CURL*> handles_;
  std::atomic<int32_t> handleLimit_{kDefaultHandleLimit};
  std::atomic<int32_t> timeout_{kDefaultTime};
  std::atomic<int32_t> connectionTimeout_{kDefaultTime};
  std::atomic<int32_t> idleTimeout_{kDefaultTime};
  std::atomic<int32_t> created_{0};
  YcomMutex growMutex_;  // one growPool at a time
};

extern CurlHttpPool gCurlHttpPool;

class YcomCurlHttpClient;

// One exchange, handed to the three callbacks.
struct TransferState {
  YcomCurlHttpClient* client = nullptr;
  CURL* handle = nullptr;
  YcomHttpRequestPtr request;
  YcomHttpResponsePtr response;
  int64_t transferred = 0;
  int64_t expectedLength = -1;
  bool firstChunk = true;
  int fd = -1;  // the local-file body, opened on the first read
  // Reply bytes kept so far; a reply over FLAGS_max_body_size ends the
  // transfer.
  int64_t received = 0;
  bool tooLarge = false;
  // The request's time-out bounds its silence: the transfer ends once
  // nothing was sent or received for silenceMs (none when not positive).
  int64_t silenceMs = 0;
  std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now();
  bool silent = false;
};

size_t recvHeaders(char* data, size_t size, size_t count, TransferState* state);
size_t recvBody(char* data, size_t size, size_t count, TransferState* state);
size_t sendBody(char* buffer, size_t size, size_t count, TransferState* state);
// libcurl's progress callback: non-zero (the transfer ends) once the
// exchange has been silent for state->silenceMs.
int watchSilence(TransferState* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
void LogAndSwallowHandler(int signal);

class YcomCurlHttpClient : public YcomAbstractHttpClient {
 public:
  // Sets the process-wide pool's limit and times (milliseconds).
  YcomCurlHttpClient(int32_t maxConnsPerHost, int64_t timeout, int64_t connectionTimeout,
                     int64_t idleTimeout);
  ~YcomCurlHttpClient() = default;

  void reset() override {}
  void sendRequest(const YcomHttpRequestPtr& request, const YcomHttpResponsePtr& response) override;
};
