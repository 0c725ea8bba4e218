/*
 * Builds the outcome of a request and keeps it in step with the call context. A context has its
 * own code and message beside a shared status: setStatus, setErrCode and setErrMsg bring both
 * sides into line, while reset and setContextError touch the context's side alone. Callers reading
 * the status after those two therefore still see the last request's outcome.
 */
#include "objectstore/obj_status.h"

#include <algorithm>

YobjStatus::YobjStatus()
    : errMsg_(YdoStrUtil::toPtr()),
      marker_(YdoStrUtil::toPtr()),
      requestId_(YdoStrUtil::toPtr()),
      endpoint_(YdoStrUtil::toPtr()) {}

YdoStringPtr YobjStatus::getErrMsg() const {
  std::string out;
  if (!YdoStrUtil::isEmpty(requestId_)) out += " [RequestId]: " + *requestId_;
  if (!YdoStrUtil::isEmpty(endpoint_)) out += " [HostId]: " + *endpoint_;
  if (!YdoStrUtil::isEmpty(errMsg_)) {
    std::string msg = *errMsg_;
    msg.erase(std::remove(msg.begin(), msg.end(), '\n'), msg.end());
    out += " [ErrorMessage]: " + msg;
  }
  return YdoStrUtil::moveToPtr(std::move(out));
}

YobjContext::YobjContext() : YobjContext(nullptr, nullptr, nullptr, nullptr) {}

YobjContext::YobjContext(const std::shared_ptr<YdoStoreSystem>& system, const std::shared_ptr<YdoHandle>& handle,
                         const std::shared_ptr<YdoOptions>& options,
                         const std::shared_ptr<YdoCredentialInfo>& credential)
    : YdoContext(system, handle, options), status_(YobjStatus::newDefaultStatus()), credential_(credential) {}

void YobjContext::setStatus(const YobjStatusPtr& status) {
  errorCode = static_cast<uint32_t>(status->getErrCode());
  errorMessage = status->getErrMsg();
  status_ = status;
}

void YobjContext::reset() {
  errorCode = 0;
  // A new string replaces the pointer; emptying the old one in place would also wipe the status's
  // message, which setErrMsg shares.
  errorMessage = YdoStrUtil::toPtr();
}

void YobjContext::setErrCode(int32_t code) {
  errorCode = static_cast<uint32_t>(code);
  // Writes through to the shared status, so other holders of it see the new code.
  status_->setErrCode(code);
}

void YobjContext::setErrMsg(const YdoStringPtr& msg) {
  errorMessage = msg;
  status_->setErrMsg(msg);
}

void YobjContext::setContextError(int32_t code, const std::string& msg) {
  setContextError(code, YdoStrUtil::toPtr(msg));
}

void YobjContext::setContextError(int32_t code, const YdoStringPtr& msg) {
  errorCode = static_cast<uint32_t>(code);
  errorMessage = msg;
}
