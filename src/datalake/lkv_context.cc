#include "datalake/lkv_context.h"

#include <algorithm>
#include <deque>

#include "datalake/datalake_error_codes.h"
#include "fscommon/fs_util.h"

YlkvStoreSystem::YlkvStoreSystem(YlkvStoreSettings settings) : settings_(std::move(settings)), connected_(true) {}

YdoStringPtr YlkvStoreSystem::getClientName() {
  YcomMutexLock l(mutex_);
  return clientName_;
}

void YlkvStoreSystem::setClientName(const YdoStringPtr& name) {
  YcomMutexLock l(mutex_);
  clientName_ = YdoStrUtil::toPtr(name);
}

bool YlkvStoreSystem::unregisterOpenedOutputStream() {
  int32_t n = openedOutputStreams_.load();
  while (n > 0 && !openedOutputStreams_.compare_exchange_weak(n, n - 1)) {
  }
  return openedOutputStreams_.load() == 0;
}

void YlkvStoreSystem::getStandardPath(const std::shared_ptr<YlkvContext>& ctx, const YdoStringPtr& path,
                                      YdoStringPtr& out) {
  out = nullptr;
  if (YdoStrUtil::isEmpty(path)) {
    ctx->setStatus(YfsStatus::InvalidArgument("Empty path"));
    return;
  }
  std::string full = *path;
  if (full[0] != '/') full = YdoStrUtil::toStrAllowingEmtpy(settings_.workingDirectory) + "/" + full;
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    pieces.push_back(full.substr(start, end - start));
    start = end + 1;
  }
  std::deque<std::string> kept;
  int32_t skip = 0;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (it->empty() || *it == ".") continue;
    if (*it == "..") {
      ++skip;
    } else if (skip > 0) {
      --skip;
    } else {
      if (it->find(':') != std::string::npos) {
        ctx->setStatus(YfsStatus::InvalidArgument("Path is not a valid filename"));
        return;
      }
      kept.push_front(*it);
    }
  }
  std::string result;
  for (const auto& k : kept) result += "/" + k;
  if (result.empty()) result = "/";
  out = YdoStrUtil::moveToPtr(std::move(result));
  if (!YfsUtil::utf8Check(out)) ctx->setStatus(YfsStatus::InvalidArgument("Path is not in UTF-8 format"));
}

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
