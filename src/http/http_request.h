// Records of one HTTP exchange (YcomHttpRequest, YcomHttpResponse), the
// settings of a pooled HTTP client (YcomHttpRequestOptions) and the interface
// of an HTTP back end (YcomAbstractHttpClient).
//
// Records carry no lock: one exchange uses a request and its response at a
// time. Texts are shared strings; null means absent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/status.h"
#include "common/str_util.h"
#include "iobuf/iobuf.h"

enum HTTP_METHOD : int32_t {
  HTTP_GET = 0,
  HTTP_HEAD = 1,
  HTTP_PUT = 2,
  HTTP_POST = 3,
  HTTP_DELETE = 4,
};

// "GET", "HEAD", "PUT", "POST", "DELETE"; "UNKNOWN" for any other value.
const char* httpMethodToString(HTTP_METHOD method);

// Back end of one request: 0 the RPC layer's HTTP channel, 1 libcurl (every
// non-zero value is treated as libcurl).
enum HttpLib : int32_t {
  HTTP_LIB_BRPC = 0,
  HTTP_LIB_CURL = 1,
};

using YcomHttpHeaderMap = std::unordered_map<std::string, YdoStringPtr>;

class YcomHttpRequest {
 public:
  YcomHttpRequest();

  // Names are kept exactly as written (no case folding).
  void setHeader(const std::string& name, const YdoStringPtr& value) { headers_[name] = value; }
  // The stored value, or a new empty string (never null).
  YdoStringPtr getHeader(const std::string& name) const;
  YcomHttpHeaderMap& getHeaders() { return headers_; }

  void setUrl(const YdoStringPtr& url) { url_ = url; }
  const YdoStringPtr& getUrl() const { return url_; }
  // When unset (null or empty) the root ("scheme://[user@]host[:port]") of
  // the URL, derived on every read and not stored.
  void setRootUrl(const YdoStringPtr& rootUrl) { rootUrl_ = rootUrl; }
  YdoStringPtr getRootUrl() const;
  // When unset, the host of the URL (without port), derived on every read.
  void setHost(const YdoStringPtr& host) { host_ = host; }
  YdoStringPtr getHost() const;

  void setBody(const YdoStringPtr& body) { body_ = body; }
  void setBody(const char* data, size_t len) { body_ = YdoStrUtil::toPtr(data, static_cast<int64_t>(len)); }
  const YdoStringPtr& getBody() const { return body_; }
  // The content of a local file is the body; it is streamed, never loaded.
  void setBodyWithLocalFile(const std::string& path, int64_t size);
  const YdoStringPtr& getBodyWithLocalFile() const { return localFile_; }
  int64_t getBodySizeWithLocalFile() const { return localFileSize_; }
  bool isBodyWithLocalFile() const { return !YdoStrUtil::isEmpty(localFile_); }
  // A body held in an I/O buffer owned by the caller, who keeps it alive
  // until the exchange ends.
  void setPortal(yrpc::IOBuf* portal) { portal_ = portal; }
  yrpc::IOBuf* getPortal() const { return portal_; }
  bool isPortalBody() const { return portal_ != nullptr; }

  void setMethod(HTTP_METHOD method) { method_ = method; }
  HTTP_METHOD getMethod() const { return method_; }
  void setEnableHttps(bool enable) { https_ = enable; }
  bool enableHttps() const { return https_; }
  void setHttpLib(HttpLib lib) { httpLib_ = lib; }
  HttpLib getHttpLib() const { return httpLib_; }
  void setUserData(void* data) { userData_ = data; }
  void* getUserData() const { return userData_; }

  // "QRV YelvoFS " + the program version.
  static YdoStringPtr getDefaultUserAgent();

 private:
  YcomHttpHeaderMap headers_;
  YdoStringPtr url_;
  YdoStringPtr rootUrl_;
  YdoStringPtr host_;
  YdoStringPtr body_;
  YdoStringPtr localFile_;
  int64_t localFileSize_ = -1;
  HTTP_METHOD method_ = HTTP_GET;
  yrpc::IOBuf* portal_ = nullptr;
  bool https_ = false;
  HttpLib httpLib_ = HTTP_LIB_BRPC;
  void* userData_ = nullptr;
};

class YcomHttpResponse {
 public:
  YcomHttpResponse();

  // Moves the bytes of buf into a new body buffer; buf is left empty.
  void setRespBody(yrpc::IOBuf& buf);
  const std::shared_ptr<yrpc::IOBuf>& getRespBody() const { return body_; }
  // A new empty body buffer (every exchange starts with one).
  void clearRespBody() { body_ = std::make_shared<yrpc::IOBuf>(); }

  void setStatus(int32_t code, const YdoStringPtr& msg) { status_ = std::make_shared<YdoStatus>(code, msg); }
  const YdoStatusPtr& getStatus() const { return status_; }
  bool isOk() const { return status_->isOk(); }

  void setHeader(const std::string& name, const YdoStringPtr& value) { headers_[name] = value; }
  // The value, or a new empty string.
  YdoStringPtr getHeader(const std::string& name) const;
  YcomHttpHeaderMap& getHeaders() { return headers_; }

  // A new success status; body and headers stay.
  void reset() { status_ = YdoStatus::OK(); }

 private:
  std::shared_ptr<yrpc::IOBuf> body_;
  YdoStatusPtr status_;
  YcomHttpHeaderMap headers_;
};

class YcomHttpRequestOptions {
 public:
  YcomHttpRequestOptions() = default;
  YcomHttpRequestOptions(int32_t maxConnsPerHost, int32_t retryCount, int64_t retryInterval,
                         int64_t timeout, int64_t connectionTimeout)
      : maxConnsPerHost_(maxConnsPerHost),
        retryCount_(retryCount),
        retryInterval_(retryInterval),
        timeout_(timeout),
        connectionTimeout_(connectionTimeout) {}
  virtual ~YcomHttpRequestOptions() = default;

  int32_t getMaxConnsPerHost() const { return maxConnsPerHost_; }
  YcomHttpRequestOptions& setMaxConnsPerHost(int32_t v) { maxConnsPerHost_ = v; return *this; }
  int32_t getRetryCount() const { return retryCount_; }
  YcomHttpRequestOptions& setRetryCount(int32_t v) { retryCount_ = v; return *this; }
  // Milliseconds, as are all times below.
  int64_t getRetryInterval() const { return retryInterval_; }
  YcomHttpRequestOptions& setRetryInterval(int64_t v) { retryInterval_ = v; return *this; }
  int64_t getTimeout() const { return timeout_; }
  YcomHttpRequestOptions& setTimeout(int64_t v) { timeout_ = v; return *this; }
  int64_t getConnectionTimeout() const { return connectionTimeout_; }
  YcomHttpRequestOptions& setConnectionTimeout(int64_t v) { connectionTimeout_ = v; return *this; }
  int64_t getIdleTimeout() const { return idleTimeout_; }
  YcomHttpRequestOptions& setIdleTimeout(int64_t v) { idleTimeout_ = v; return *this; }
  bool getEnableHttps() const { return enableHttps_; }
  YcomHttpRequestOptions& setEnableHttps(bool v) { enableHttps_ = v; return *this; }
  HttpLib getHttpLib() const { return httpLib_; }
  YcomHttpRequestOptions& setHttpLib(HttpLib v) { httpLib_ = v; return *this; }

 private:
  int32_t maxConnsPerHost_ = 100;
  int32_t retryCount_ = 5;
  int64_t retryInterval_ = 500;
  int64_t timeout_ = 30000;
  int64_t connectionTimeout_ = 5000;
  int64_t idleTimeout_ = 30000;
  bool enableHttps_ = false;
  HttpLib httpLib_ = HTTP_LIB_BRPC;
};

using YcomHttpRequestPtr = std::shared_ptr<YcomHttpRequest>;
using YcomHttpResponsePtr = std::shared_ptr<YcomHttpResponse>;
using YcomHttpRequestOptionsPtr = std::shared_ptr<YcomHttpRequestOptions>;

// One HTTP back end: one exchange per sendRequest, no retry of its own; the
// whole outcome (status, body, headers) is left in the response. Back ends
// are owned through shared pointers of their concrete type.
class YcomAbstractHttpClient {
 public:
  // Prepares the back end for its next request.
  virtual void reset() = 0;
  virtual void sendRequest(const YcomHttpRequestPtr& request, const YcomHttpResponsePtr& response) = 0;

 protected:
  virtual ~YcomAbstractHttpClient() = default;
};
