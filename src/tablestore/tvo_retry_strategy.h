// Retry policy of the table-service client: whether an attempt is repeated,
// and after which pause. The HTTP layer never retries on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tablestore/tvo_types.h"

namespace nubora::tavlo {

// Shared by every thread of a client: implementations must be reentrant.
class IRetryStrategy {
 public:
  virtual ~IRetryStrategy() = default;
  // `retries` counts the attempts made so far (1 after the first); `status`
  // is the HTTP status, below 200 when no reply came.
  virtual bool ShouldRetry(const std::string& action, const std::vector<Error>& errors,
                           int32_t httpStatus, int32_t retries) const = 0;
  // Milliseconds to wait before the next attempt.
  virtual int64_t GetPauseDelay(const std::string& action, const std::vector<Error>& errors,
                                int32_t httpStatus, int32_t retries) const = 0;
};
using RetryStrategyPtr = std::shared_ptr<IRetryStrategy>;

// Retries throttling codes for every action; time-outs, server errors and
// failures without a reply for idempotent actions (every action with
// `retryAllErrors`). Pauses interval * 2^(retries - 1), no jitter, no cap.
class GrellowRetryStrategy : public IRetryStrategy {
 public:
  GrellowRetryStrategy(int32_t maxRetryTimes, int32_t retryIntervalInMS)
      : GrellowRetryStrategy(maxRetryTimes, retryIntervalInMS, false) {}
  GrellowRetryStrategy(int32_t maxRetryTimes, int32_t retryIntervalInMS, bool retryAllErrors)
      : mMaxRetryTimes(maxRetryTimes),
        mRetryIntervalInMS(retryIntervalInMS),
        mRetryAllErrors(retryAllErrors) {}
  ~GrellowRetryStrategy() override = default;

  bool ShouldRetry(const std::string& action, const std::vector<Error>& errors, int32_t httpStatus,
                   int32_t retries) const override;
  int64_t GetPauseDelay(const std::string& action, const std::vector<Error>& errors,
                        int32_t httpStatus, int32_t retries) const override;

  static bool IsIdempotent(const std::string& action);
  // No HTTP reply: status below 200.
  static bool IsClientError(int32_t httpStatus) { return httpStatus < 200; }
  bool IsErrorRetriable(const Error& error, int32_t httpStatus, bool idempotent) const;

  int32_t GetMaxRetryTimes() const { return mMaxRetryTimes; }
  int32_t GetRetryIntervalInMS() const { return mRetryIntervalInMS; }
  bool GetRetryAllErrors() const { return mRetryAllErrors; }

 private:
  const int32_t mMaxRetryTimes;
  const int32_t mRetryIntervalInMS;
  const bool mRetryAllErrors;
};

}  // namespace nubora::tavlo
