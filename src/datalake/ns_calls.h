// One call object per namespace operation: set the parameters, run execute
// once with a context, test the context, read the results.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "datalake/http_client.h"
#include "datalake/lkv_context.h"
#include "datalake/ns_messages.h"

// The log texts of one operation.
struct YlkvCallTexts {
  const char* request;
  const char* failure;
  const char* success;
  // The WARNING after a failed parse.
  const char* parseWarning = "execute failed to parse response, err=";
  // Whether the parse warning carries the status text.
  bool parseWarningWithStatus = true;
};

class YlkvRestBaseCall {
 public:
  YlkvRestBaseCall() = default;
  virtual ~YlkvRestBaseCall() = default;
  YlkvRestBaseCall(const YlkvRestBaseCall&) = delete;
  YlkvRestBaseCall& operator=(const YlkvRestBaseCall&) = delete;

  // Binds the call to the client of the store system's options (with the
  // context's credential when it carries one).
  void initRestCall(const YlkvContextPtr& ctx, RestServiceType type);
  const YlkvHttpClientPtr& getHttpClient() const { return client_; }

 protected:
  // Bind, prepare, send once, parse, log; true when the reply was read.
  // subject gives the values the log lines show, read after preparing.
  bool runExchange(const YlkvContextPtr& ctx, const std::shared_ptr<YlkvOperationRequest>& request,
                   const YlkvAbstractHttpResponsePtr& response, const YlkvCallTexts& texts,
                   const std::function<std::string()>& subject);

 private:
  YlkvHttpClientPtr client_;
  int32_t serviceType_ = 0;
};

// The shared part of the calls: one request and one response.
template <class Request, class Response>
class YlkvNsCall : public YlkvRestBaseCall {
 public:
  YlkvNsCall() : request_(std::make_shared<Request>()), response_(std::make_shared<Response>()) {}

  const std::shared_ptr<Request>& request() const { return request_; }
  const std::shared_ptr<Response>& response() const { return response_; }

 protected:
  std::shared_ptr<Request> request_;
  std::shared_ptr<Response> response_;
};

class YlkvGetFileInfoCall : public YlkvNsCall<YlkvGetFileInfoRequest, YlkvGetFileInfoResponse> {
 public:
  void setPath(const YdoStringPtr& path);
  void execute(const YlkvContextPtr& ctx);
  // The reply's status, its path replaced by the requested one.
  YdoFileStatusPtr getFileStatus();

 private:
  YdoStringPtr path_;
};

class YlkvMkdirsCall : public YlkvNsCall<YlkvMkdirsRequest, YlkvMkdirsResponse> {
 public:
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  void setPermission(int32_t permission) { request_->setPermission(YdoStrUtil::toPtr(permission)); }
  void setCreateParent(bool v) { request_->setCreateParent(v); }
  void execute(const YlkvContextPtr& ctx);
  bool getResult() const { return response_->getResult(); }
};

class YlkvRenameCall : public YlkvNsCall<YlkvRenameRequest, YlkvRenameResponse> {
 public:
  void setSrcPath(const YdoStringPtr& path) { request_->setSrcPath(path); }
  void setDstPath(const YdoStringPtr& path) { request_->setDstPath(path); }
  void execute(const YlkvContextPtr& ctx);
  bool getResult() const { return response_->getResult(); }
};

class YlkvRenewLeaseCall : public YlkvNsCall<YlkvRenewLeaseRequest, YlkvRenewLeaseResponse> {
 public:
  void setClientName(const YdoStringPtr& name) { request_->setClientName(name); }
  // Sends only while the store system has open output streams.
  void execute(const YlkvContextPtr& ctx);
  bool getResult() const { return result_; }

 private:
  bool result_ = false;
};

class YlkvTruncateFileCall : public YlkvNsCall<YlkvTruncateFileRequest, YlkvTruncateFileResponse> {
 public:
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  void setSize(int64_t size) { request_->setSize(size); }
  void setClientName(const YdoStringPtr& name) { request_->setClientName(name); }
  void execute(const YlkvContextPtr& ctx);
  bool getResult() const { return response_->getResult(); }
  bool getTruncateResult() const { return response_->getTruncateResult(); }
};

class YlkvAddBlockCall : public YlkvNsCall<YlkvAddBlockRequest, YlkvAddBlockResponse> {
 public:
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  void setClientName(const YdoStringPtr& name) { request_->setClientName(name); }
  void setPrevious(const YfsExtendedBlockPtr& block) { request_->setPrevious(block); }
  void setFileId(uint64_t id) { request_->setFileId(static_cast<int64_t>(id)); }
  void setBackendType(int32_t type) { request_->setBackendType(static_cast<YfsBackendType>(type)); }
  void setBlock(const YdoStringPtr& text) { request_->setBlock(text); }
  void execute(const YlkvContextPtr& ctx);
  const YfsExtendedBlockPtr& getExtendedBlock() const { return response_->getExtendedBlock(); }
  int64_t getStartOffset() const { return response_->getStartOffset(); }
};

class YlkvAppendFileCall : public YlkvNsCall<YlkvAppendFileRequest, YlkvAppendFileResponse> {
 public:
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  void setClientName(const YdoStringPtr& name) { request_->setClientName(name); }
  void execute(const YlkvContextPtr& ctx);
  YdoFileStatusPtr getFileStatus() const { return response_->getFileStatus(); }
  const YfsLocatedBlockPtr& getLastBlock() const { return response_->getLastBlock(); }
};

class YlkvCompleteFileCall : public YlkvNsCall<YlkvCompleteFileRequest, YlkvCompleteFileResponse> {
 public:
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  void setClientName(const YdoStringPtr& name) { request_->setClientName(name); }
  void setBlock(const YfsExtendedBlockPtr& block) { request_->setBlock(block); }
  void setFileId(int64_t id) { request_->setFileId(id); }
  void execute(const YlkvContextPtr& ctx);
  bool getResult() const { return response_->getResult(); }
};

class YlkvCreateFileCall : public YlkvNsCall<YlkvCreateFileRequest, YlkvCreateFileResponse> {
 public:
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  void setClientName(const YdoStringPtr& name) { request_->setClientName(name); }
  void setFlag(int32_t flag) { request_->setFlag(YdoStrUtil::toPtr(flag)); }
  void setBlockSize(int64_t size) { request_->setBlockSize(size); }
  void setReplication(int32_t replication) { request_->setReplication(replication); }
  void setCreateParent(bool v) { request_->setCreateParent(v); }
  void setPermission(int16_t permission) { request_->setPermission(YdoStrUtil::toPtr(static_cast<int32_t>(permission))); }
  void execute(const YlkvContextPtr& ctx);
  YdoFileStatusPtr getFileStatus() const { return response_->getFileStatus(); }
};

template <class Request, class Response>
class YlkvDeltaCall : public YlkvNsCall<Request, Response> {
 public:
  void setPath(const YdoStringPtr& path) { this->request_->setPath(path); }
  void setClientName(const YdoStringPtr& name) { this->request_->setClientName(name); }
  void setDeltaGeneration(int64_t g) { this->request_->setDeltaGeneration(g); }
  void setFileId(uint64_t id) { this->request_->setFileId(static_cast<int64_t>(id)); }
  void setBlocks(const YfsDeltaBlockInfoListPtr& blocks) { this->request_->setBlocks(blocks); }
};

class YlkvDeltaAddBlockCall : public YlkvDeltaCall<YlkvDeltaAddBlockRequest, YlkvDeltaAddBlockResponse> {
 public:
  void execute(const YlkvContextPtr& ctx);
};

class YlkvDeltaCompleteFileCall
    : public YlkvDeltaCall<YlkvDeltaCompleteFileRequest, YlkvDeltaCompleteFileResponse> {
 public:
  void execute(const YlkvContextPtr& ctx);
  bool getResult() const { return response_->getResult(); }
};

class YlkvFsyncFileCall : public YlkvNsCall<YlkvFsyncFileRequest, YlkvFsyncFileResponse> {
 public:
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  void setClientName(const YdoStringPtr& name) { request_->setClientName(name); }
  void setLastBlockLength(int64_t length) { request_->setLastBlockLength(length); }
  void setFileId(int64_t id) { request_->setFileId(id); }
  void execute(const YlkvContextPtr& ctx);
};

class YlkvGetBlockLocationsCall : public YlkvNsCall<YlkvGetBlockLocationsRequest, YlkvGetBlockLocationsResponse> {
 public:
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  void setOffset(int64_t offset) { request_->setOffset(offset); }
  void setLength(int64_t length) { request_->setLength(length); }
  void execute(const YlkvContextPtr& ctx);
  const YfsLocatedBlocksInfoPtr& getBlocks() const { return response_->getBlocks(); }
};
