/*
 * Turns the outcome recorded in a call into an answer on the request's reply target, an error text
 * for a non-zero code and the response record otherwise, and builds the headers that name the user
 * of a request.
 */
#include "storage/sts_call_base.h"

#include <string>

#include "common/logging.h"
#include "storage/sts_error_codes.h"
#include "wire/yfsx_common_proto.h"

void YfsxStsCallBase::finish() {
  // The target is a raw pointer that is no longer valid once it has replied, so finish() must not
  // run twice.
  YfsxStsReplyTarget* target = context_ ? context_->serverCall : nullptr;
  if (target == nullptr) {
    LOG(ERROR) << "A storage call without a server call cannot reply (call id " << getCallId()
               << ")";
    return;
  }
  if (getErrCode() != 0) {
    target->onResult(getErrCode(), getErrMessage());
  } else {
    target->onResult(0, getResponse());
  }
}

void YfsxStsCallBase::finishNotServed(int32_t method) {
  finishWith(YfsxStsErrorCode::kNotServed,
             YdoStrUtil::toPtr("Storage method " + std::to_string(method) +
                               " is not served: its service is not running"));
}

std::shared_ptr<YfsxRequestHeaderProto> make_request_header(const YdoStringPtr& user) {
  auto header = std::make_shared<YfsxRequestHeaderProto>();
  // Only a null user falls back to kSuperUser; an empty string is kept as the name.
  header->setUsername(user ? user : YdoStrUtil::toPtr(kSuperUser));
  return header;
}

YdoStringPtr make_request_header_data(const YdoStringPtr& user) {
  return make_request_header(user)->encode();
}
