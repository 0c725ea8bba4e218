/*
 * Implements the parts of Controller that are more than accessors: returning it to its initial
 * state, recording a failure, and holding the cancel callback. The callback runs on replacement,
 * Reset or destruction, not on a cancellation.
 */
#include "rpc/controller.h"

#include <cstdarg>
#include <cstdio>

#include "rpc/errno.h"

namespace yrpc {

Controller::Controller() = default;
Controller::~Controller() { RunCancelCallback(); }

void Controller::Reset() {
  // Runs first, while the fields still describe the finished call.
  RunCancelCallback();
  error_code_ = 0;
  error_text_.clear();
  request_attachment_.clear();
  response_attachment_.clear();
  remote_side_ = EndPoint();
  local_side_ = EndPoint();
  connection_id_ = 0;
  timeout_ms_ = -2;
  timeout_counts_silence_ = false;
  reply_progress_ = nullptr;
  max_retry_ = -1;
  retried_count_ = 0;
  retry_unsent_only_ = false;
  request_not_sent_ = false;
  request_checksum_type_ = CHECKSUM_TYPE_NONE;
  log_id_ = 0;
  latency_us_ = 0;
  connection_type_ = CONNECTION_TYPE_UNKNOWN;
  is_http_ = false;
  http_request_.Clear();
  http_response_.Clear();
  auth_context_.reset();
  method_ = nullptr;
  response_ = nullptr;
}

void Controller::SetFailed(const std::string& reason) {
  error_code_ = EINTERNAL;
  error_text_ = reason;
}

void Controller::SetFailed(int code, const char* fmt, ...) {
  // Code 0 would make Failed() false, so it becomes EINTERNAL.
  error_code_ = code == 0 ? EINTERNAL : code;
  va_list ap;
  va_start(ap, fmt);
  char small[256];
  va_list ap2;
  // The first vsnprintf uses up ap, so a second pass needs its own copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(small, sizeof(small), fmt, ap);
  // A text of 255 characters fits small with its terminator; one of 256 is formatted again into
  // error_text_, sized for the terminator and then cut back by one.
  if (n < 0) {
    error_text_.clear();
  } else if (static_cast<size_t>(n) < sizeof(small)) {
    error_text_.assign(small, static_cast<size_t>(n));
  } else {
    error_text_.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(error_text_.data(), error_text_.size(), fmt, ap2);
    error_text_.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  va_end(ap);
}

void Controller::NotifyOnCancel(google::protobuf::Closure* callback) {
  // Calls are not cancelled by peers here; the callback runs when the call's
  // controller is reset or destroyed, so it is never lost.
  if (cancel_callback_ != nullptr) cancel_callback_->Run();
  cancel_callback_ = callback;
}

void Controller::RunCancelCallback() {
  google::protobuf::Closure* cb = cancel_callback_;
  // Cleared before the run, so a callback that resets the controller doesn't run twice.
  cancel_callback_ = nullptr;
  if (cb != nullptr) cb->Run();
}

}  // namespace yrpc
