#include "datalake/lkv_context.h"

#include <algorithm>

#include "datalake/datalake_error_codes.h"

YlkvContext::YlkvContext(const std::shared_ptr<YdoBaseSystem>& system, const std::shared_ptr<YdoHandle>& handle,
                         const std::shared_ptr<YdoOptions>& options,
                         const std::shared_ptr<YdoCredentialInfo>& credential)
    : YdoContext(system, handle, options), status_(YfsStatus::OK()), credential_(credential) {}

int32_t YlkvContext::publicCode(YfsCode code) {
  switch (static_cast<int32_t>(code)) {
    case 0: return 0;
    case 30001: return YlkvErrorCode::kFileNotFound;
    case 30003:
    case 30014: return YlkvErrorCode::kNotSupported;
    case 30004: return YlkvErrorCode::kInvalidArgument;
    case 30007: return YlkvErrorCode::kInvalidPath;
    case 30008: return YlkvErrorCode::kStandby;
    case 30009: return YlkvErrorCode::kServiceCode30009;
    case 30013: return YlkvErrorCode::kLeaseExpired;
    case 30015: return YlkvErrorCode::kAlreadyBeingCreated;
    case 30018:
    case 30021:
    case 30022:
    case 30034: return YlkvErrorCode::kAccessControl;
    case 30019: return YlkvErrorCode::kUnresolvedPath;
    case 30020: return YlkvErrorCode::kParentNotDirectory;
    case 30026: return YlkvErrorCode::kFileAlreadyExists;
    case 30027: return YlkvErrorCode::kServiceCode30027;
    case 30028: return YlkvErrorCode::kServiceCode30028;
    case 30029: return YlkvErrorCode::kSnapshot;
    case 30038: return YlkvErrorCode::kEndOfFile;
    case 30044:
    case 30045: return YlkvErrorCode::kChecksum;
    case 30060: return YlkvErrorCode::kNotLkvBucket;
    case 30061: return YlkvErrorCode::kServiceCode30061;
    default: return YlkvErrorCode::kIOError;
  }
}

void YlkvContext::setStatus(const YfsStatusPtr& status) {
  const YfsStatusPtr s = status != nullptr ? status : YfsStatus::OK();
  errorCode = static_cast<uint32_t>(publicCode(s->code()));
  std::string text = s->toString();
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  errorMessage =
      YdoStrUtil::moveToPtr("Caused by error " + std::to_string(static_cast<int32_t>(s->code())) + ": " + text);
  status_ = s;
}

void YlkvContext::reset() {
  status_ = YfsStatus::OK();
  errorCode = 0;
  errorMessage = YdoStrUtil::toPtr();
}

YlkvStoreSystemPtr ylkvStoreOf(const std::shared_ptr<YlkvContext>& ctx) {
  if (ctx == nullptr) return nullptr;
  return std::dynamic_pointer_cast<YlkvStoreSystem>(ctx->system);
}
