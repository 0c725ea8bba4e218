// Error values of the client libraries and the services.
//
// YdoStatus: the result of a client-library operation (code, shared message).
// YdoHandleCtx: a client-library handle context holding one shared YdoStatus.
// YcomHandleCtx: the per-request error context of the services.
// YcomErrorStatus: a code with a message that is never absent.
// None of these types throws, locks or logs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error_codes.h"
#include "common/str_util.h"

class YdoStatus;
using YdoStatusPtr = std::shared_ptr<YdoStatus>;

// The named codes of YdoStatus, the client libraries' own (see
// common/error_codes.h for how a client library adds its codes here). All
// other codes of a status are set by their callers: the transport codes
// of the RPC client and the HTTP back ends, and the codes of the services.
// clang-format off
#define YDO_STATUS_CODES(X)                                   \
  X(kFileNotFound, 3001, "file not found")                   \
  X(kNotSupported, 4001, "not supported")                    \
  X(kFileAlreadyExists, 4111, "file already exists")
// clang-format on

inline constexpr YcomErrorCodeInfo kYdoStatusCodes[] = {YDO_STATUS_CODES(YCOM_ERROR_CODE_ENTRY)};
inline constexpr YcomErrorCodeFamily kYdoStatusCodeFamily{"client library", kYdoStatusCodes, {}};

class YdoStatus {
 public:
  YDO_STATUS_CODES(YCOM_ERROR_CODE_CONSTANT)

  YdoStatus() = default;
  // Copies msg; a null text leaves the message absent.
  YdoStatus(int32_t code, const char* msg);
  // Shares msg (not copied).
  YdoStatus(int32_t code, YdoStringPtr msg) : code_(code), msg_(std::move(msg)) {}

  // A new success status on every call.
  static YdoStatusPtr OK() { return std::make_shared<YdoStatus>(); }
  static YdoStatusPtr NOT_SUPPORTED(const char* msg);

  bool isOk() const { return code_ == 0; }
  int32_t code() const { return code_; }
  int32_t getErrCode() const { return code_; }
  const YdoStringPtr& getErrMsg() const { return msg_; }
  // The message, or "null" when there is none.
  std::string toString() const { return msg_ ? *msg_ : std::string("null"); }

  bool isFileNotFound() const { return code_ == kFileNotFound; }
  bool isNotSupported() const { return code_ == kNotSupported; }
  bool isFileAlreadyExists() const { return code_ == kFileAlreadyExists; }

 private:
  int32_t code_ = 0;
  YdoStringPtr msg_;
};

class YdoHandleCtx {
 public:
  YdoHandleCtx() : status_(YdoStatus::OK()) {}
  virtual ~YdoHandleCtx() = default;

  const YdoStatusPtr& getStatus() const { return status_; }
  // Replaces the held status (null accepted); the old object is not changed.
  void setStatus(YdoStatusPtr status) { status_ = std::move(status); }
  void setError(int32_t code, const char* msg);
  void setError(int32_t code, YdoStringPtr msg);
  // True when no status is held or it has code 0.
  bool isOk() const { return !status_ || status_->isOk(); }
  YdoStringPtr getErrMsg() const { return status_ ? status_->getErrMsg() : nullptr; }

 private:
  YdoStatusPtr status_;
};

using YdoHandleCtxPtr = std::shared_ptr<YdoHandleCtx>;

class YcomHandleCtx {
 public:
  YcomHandleCtx() = default;
  explicit YcomHandleCtx(int32_t code, YdoStringPtr msg = nullptr)
      : code_(code), msg_(std::move(msg)) {}
  virtual ~YcomHandleCtx() = default;

  // Replaces code and message together (the last call wins).
  void setErr(int32_t code, YdoStringPtr msg) {
    code_ = code;
    msg_ = std::move(msg);
  }
  // A null text leaves the message absent.
  void setErr(int32_t code, const char* msg) {
    setErr(code, msg ? YdoStrUtil::toPtr(msg) : nullptr);
  }
  void setErr(int32_t code, const std::string& msg) {
    setErr(code, YdoStrUtil::toPtr(msg));
  }
  // Replaces the message only.
  void setErrMsg(YdoStringPtr msg) { msg_ = std::move(msg); }
  void clear() {
    code_ = 0;
    msg_.reset();
  }
  bool hasErr() const { return code_ != 0; }
  bool isOk() const { return code_ == 0; }
  int32_t getErrCode() const { return code_; }
  const YdoStringPtr& getErrMsg() const { return msg_; }

 private:
  int32_t code_ = 0;
  YdoStringPtr msg_;
};

using YcomHandleCtxPtr = std::shared_ptr<YcomHandleCtx>;

class YcomErrorStatus {
 public:
  YcomErrorStatus() : msg_(std::make_shared<std::string>()) {}
  YcomErrorStatus(int32_t code, const std::string& msg)
      : code_(code), msg_(std::make_shared<std::string>(msg)) {}
  YcomErrorStatus(int32_t code, const char* msg)
      : code_(code), msg_(YdoStrUtil::toPtr(msg)) {}
  // Copies the text; a null message gives an empty one.
  YcomErrorStatus(int32_t code, const YdoStringPtr& msg)
      : code_(code), msg_(YdoStrUtil::toPtr(msg)) {}
  YcomErrorStatus(const YcomErrorStatus&) = default;
  YcomErrorStatus& operator=(const YcomErrorStatus&) = default;
  // The source keeps a valid (empty) message after a move.
  YcomErrorStatus(YcomErrorStatus&& o) noexcept
      : code_(o.code_), msg_(std::move(o.msg_)) {
    o.code_ = 0;
    o.msg_ = std::make_shared<std::string>();
  }
  YcomErrorStatus& operator=(YcomErrorStatus&& o) noexcept {
    if (this != &o) {
      code_ = o.code_;
      msg_ = std::move(o.msg_);
      o.code_ = 0;
      o.msg_ = std::make_shared<std::string>();
    }
    return *this;
  }

  bool ok() const { return code_ == 0; }
  int32_t code() const { return code_; }
  const YdoStringPtr& getErrMsg() const { return msg_; }
  const char* errMsg() const { return msg_->c_str(); }

 private:
  int32_t code_ = 0;
  YdoStringPtr msg_;
};
