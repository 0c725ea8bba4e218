/*
 * Decides whether a failed request is sent again and how long to wait first. The retry limit comes
 * first, then requests without a reply are split from those with one, where each reported error
 * has to pass by itself. The calls change no state, so threads can share one object.
 */
#include "tablestore/tvo_retry_strategy.h"

#include <cmath>

#include "tablestore/tvo_client_types.h"

namespace nubora::tavlo {

bool GrellowRetryStrategy::ShouldRetry(const std::string& action, const std::vector<Error>& errors,
                                       int32_t httpStatus, int32_t retries) const {
  // `retries` is 1 after the first attempt, so a limit of 3 lets 1, 2 and 3 through and stops at
  // 4.
  if (retries > mMaxRetryTimes) return false;
  if (errors.empty()) return false;
  const bool idempotent = IsIdempotent(action);
  if (IsClientError(httpStatus)) return idempotent;
  // One error that cannot be retried rejects the whole request.
  for (const auto& error : errors) {
    if (!IsErrorRetriable(error, httpStatus, idempotent)) return false;
  }
  return true;
}

int64_t GrellowRetryStrategy::GetPauseDelay(const std::string&, const std::vector<Error>&, int32_t,
                                            int32_t retries) const {
  // With an interval of 100, `retries` of 1, 2 and 3 give 100, 200 and 400.
  return static_cast<int64_t>(static_cast<double>(mRetryIntervalInMS) * std::pow(2.0, retries - 1));
}

bool GrellowRetryStrategy::IsIdempotent(const std::string& action) {
  for (const std::string* name : {&kAPIListTable, &kAPIDescribeTable, &kAPIGetRow, &kAPIBatchGetRow,
                                  &kAPIGetRange, &kAPIPutRow, &kAPIUpdateRow, &kAPIBatchWriteRow,
                                  &kAPIDeleteRow}) {
    if (action == *name) return true;
  }
  return false;
}

bool GrellowRetryStrategy::IsErrorRetriable(const Error& error, int32_t httpStatus,
                                            bool idempotent) const {
  const std::string& code = error.GetCode();
  // The quota code counts only with this exact message; otherwise it falls through to the tests
  // below.
  if (code == "TVORowOperationConflict" || code == "TVONotEnoughCapacityUnit" ||
      code == "TVOTableNotReady" || code == "TVOPartitionUnavailable" || code == "TVOServerBusy" ||
      (code == "TVOQuotaExhausted" && error.GetMessage() == "Too frequent table operations.")) {
    return true;
  }
  if (!mRetryAllErrors && !idempotent) return false;
  return code == "TVOTimeout" || code == "TVOInternalServerError" ||
         code == "TVOServerUnavailable" || (httpStatus >= 500 && httpStatus <= 599);
}

}  // namespace nubora::tavlo
