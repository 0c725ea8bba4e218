/*
 * Translates the HDFS status of an operation into the numeric code and message of the base
 * context. setStatus stores the status and derives both from it, so the three change together, and
 * reset puts them back to success with an empty message.
 */
#include "hdfs/hdfs_context.h"

#include <string>

#include "hdfs/hdfs_error_codes.h"
#include "hdfs/store_system.h"

// The cast yields null for a null system and for one of another type.
YhdfsContext::YhdfsContext(const std::shared_ptr<YdoStoreSystem>& system, const std::shared_ptr<YdoHandle>& handle,
                           const std::shared_ptr<YdoOptions>& options)
    : YdoContext(system, handle, options),
      status_(YfsStatus::OK()),
      hdfsSystem_(std::dynamic_pointer_cast<YhdfsStoreSystem>(system)) {}

int32_t YhdfsContext::PublicCode(YfsCode code) {
  using E = YhdfsErrorCode;
  // Several status codes share one public code, such as 30018 and 30021 for kAccessDenied, so a
  // caller that needs the exact cause has to use getStatus().
  switch (static_cast<uint16_t>(code)) {
    case 0: return E::kOk;
    case 30001: return E::kFileNotFound;
    case 30003: return E::kNotImplemented;
    case 30004: return E::kInvalidArgument;
    case 30007: return E::kInvalidPath;
    case 30008: return E::kStandby;
    case 30009: return E::kCondition4121;
    case 30013: return E::kLeaseExpired;
    case 30014: return E::kNotImplemented;
    case 30015: return E::kAlreadyBeingCreated;
    case 30018: return E::kAccessDenied;
    case 30019: return E::kInvalidPath;
    case 30020: return E::kParentNotDirectory;
    case 30021: return E::kAccessDenied;
    case 30022: return E::kAccessDenied;
    case 30026: return E::kFileAlreadyExists;
    case 30027: return E::kCondition4123;
    case 30028: return E::kCondition4124;
    case 30029: return E::kSnapshot;
    case 30034: return E::kAccessDenied;
    case 30038: return E::kEndOfFile;
    case 30044: return E::kChecksum;
    case 30045: return E::kChecksum;
    case 30060: return E::kNotLkvBucket;
    case 30061: return E::kCondition4128;
    default: return E::kOtherFailure;
  }
}

void YhdfsContext::setStatus(const YfsStatusPtr& status) {
  // Null counts as success, which lets isOk() dereference status_ without a check.
  status_ = status ? status : YfsStatus::OK();
  errorCode = static_cast<uint32_t>(PublicCode(status_->code()));
  errorMessage = std::make_shared<std::string>("Caused by error " +
                                               std::to_string(static_cast<uint16_t>(status_->code())) + ": " +
                                               status_->toString());
}

void YhdfsContext::reset() {
  status_ = YfsStatus::OK();
  errorCode = 0;
  // A new string is assigned instead of clearing the old one, so a holder of the previous message
  // keeps its text.
  errorMessage = std::make_shared<std::string>();
}
