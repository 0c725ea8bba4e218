/*
 * Builds a new YdoStatus for every error, so a status pointer copied out of a YdoHandleCtx before
 * setError() still shows the earlier result.
 */
#include "common/handle_ctx.h"

YdoStatus::YdoStatus(int32_t code, const char* msg)
    : code_(code), msg_(msg ? YdoStrUtil::toPtr(msg) : nullptr) {}

YdoStatusPtr YdoStatus::NOT_SUPPORTED(const char* msg) {
  return std::make_shared<YdoStatus>(kNotSupported, msg);
}

void YdoHandleCtx::setError(int32_t code, const char* msg) {
  status_ = std::make_shared<YdoStatus>(code, msg);
}


void YdoHandleCtx::setError(int32_t code, YdoStringPtr msg) {
  status_ = std::make_shared<YdoStatus>(code, std::move(msg));
}
