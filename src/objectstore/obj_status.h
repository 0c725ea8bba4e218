// YobjStatus: the outcome of one object-store request. YobjContext: the call
// context handed to every object-store call. (YdoObjectPartInfo, one
// uploaded part of a multipart upload, is in common/object_results.h.)
//
// None of these types locks; a context belongs to one call at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/credential_info.h"
#include "common/object_results.h"
#include "common/store_system.h"
#include "common/str_util.h"

class YobjStatus;
using YobjStatusPtr = std::shared_ptr<YobjStatus>;

class YobjStatus {
 public:
  static constexpr int32_t kFileNotFound = 3001;

  // Every text present and empty, code 0, length 0, not truncated.
  YobjStatus();
  static YobjStatusPtr newDefaultStatus() { return std::make_shared<YobjStatus>(); }

  int32_t getErrCode() const { return errCode_; }
  void setErrCode(int32_t code) { errCode_ = code; }
  bool isOk() const { return errCode_ == 0; }
  bool isFileNotFound() const { return errCode_ == kFileNotFound; }

  // " [RequestId]: " id, " [HostId]: " endpoint and " [ErrorMessage]: " the
  // stored message without its line feeds, each only when not empty; built
  // anew on every call.
  YdoStringPtr getErrMsg() const;
  // The stored message as it was set (no composition).
  const YdoStringPtr& getRawErrMsg() const { return errMsg_; }
  // Stores msg itself (no copy).
  void setErrMsg(const YdoStringPtr& msg) { errMsg_ = msg; }

  int64_t getLength() const { return length_; }
  void setLength(int64_t length) { length_ = length; }

  // Paging state of a listing: the marker to continue from and whether the
  // listing was cut. Set from list replies.
  const YdoStringPtr& getMarker() const { return marker_; }
  void setMarker(const YdoStringPtr& marker) { marker_ = marker; }
  bool getIsTruncated() const { return truncated_; }
  void setIsTruncated(bool truncated) { truncated_ = truncated; }

  const YdoStringPtr& getRequestId() const { return requestId_; }
  void setRequestId(const YdoStringPtr& id) { requestId_ = id; }
  const YdoStringPtr& getEndPoint() const { return endpoint_; }
  void setEndPoint(const YdoStringPtr& endpoint) { endpoint_ = endpoint; }

 private:
  int32_t errCode_ = 0;
  YdoStringPtr errMsg_;
  int64_t length_ = 0;
  YdoStringPtr marker_;
  bool truncated_ = false;
  YdoStringPtr requestId_;
  YdoStringPtr endpoint_;
};

// Carries two outcomes: its own code and message (the YdoContext fields that
// isOk and generic code read) and those of the status of the last request.
class YobjContext : public YdoContext {
 public:
  YobjContext();
  YobjContext(const std::shared_ptr<YdoStoreSystem>& system, const std::shared_ptr<YdoHandle>& handle,
              const std::shared_ptr<YdoOptions>& options,
              const std::shared_ptr<YdoCredentialInfo>& credential = nullptr);

  // Context code and message := the status's code and composed message; the
  // context then holds status itself (shared). status must be present.
  void setStatus(const YobjStatusPtr& status);
  const YobjStatusPtr& getStatus() const { return status_; }

  // Clears the context's own code and message; the status stays.
  void reset();

  // Sets the context code and the status code.
  void setErrCode(int32_t code);
  // The status's code and composed message.
  int32_t getErrCode() const { return status_->getErrCode(); }
  YdoStringPtr getErrMsg() const { return status_->getErrMsg(); }
  // The context message and the status message become msg (one object).
  void setErrMsg(const YdoStringPtr& msg);

  int64_t getLength() const { return status_->getLength(); }
  const YdoStringPtr& getMarker() const { return status_->getMarker(); }
  bool getIsTruncated() const { return status_->getIsTruncated(); }
  bool isFileNotFound() const { return status_->isFileNotFound(); }
  const YdoStringPtr& getRequestId() const { return status_->getRequestId(); }
  const YdoStringPtr& getEndPoint() const { return status_->getEndPoint(); }

  const std::shared_ptr<YdoCredentialInfo>& getCredentialInfo() const { return credential_; }

  // Writes the context's own code and a new message (what the store system
  // reports); the status is left alone.
  void setContextError(int32_t code, const std::string& msg);
  void setContextError(int32_t code, const YdoStringPtr& msg);

 private:
  YobjStatusPtr status_;
  std::shared_ptr<YdoCredentialInfo> credential_;
};

using YobjContextPtr = std::shared_ptr<YobjContext>;
