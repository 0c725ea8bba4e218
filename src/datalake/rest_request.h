// The framing of every data-lake namespace request: one POST to the
// bucket's endpoint with the sub-resource "?dfs", the service headers, and
// an HMAC-SHA1 signature under the "NIMBO " scheme word.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/str_util.h"
#include "datalake/lkv_context.h"
#include "http/http_request.h"

// 1 the file-system service, 2 administration, 3 security; any other value
// is treated as 1.
using RestServiceType = int32_t;
inline constexpr RestServiceType kRestServiceDfs = 1;
inline constexpr RestServiceType kRestServiceAdmin = 2;
inline constexpr RestServiceType kRestServiceSecurity = 3;

class YlkvClientRestUtils {
 public:
  // 0, or -1 when in is longer than maxLen (out then holds the encoding of
  // the first maxLen bytes). out needs 3 * maxLen + 1 bytes.
  static int32_t urlEncode(char* out, const char* in, int32_t maxLen);
  static const char* httpMethodToString(HTTP_METHOD method);
  // Base64 of HMAC-SHA1(key, data); empty when the digest fails.
  static YdoStringPtr HMAC_SHA1(const YdoStringPtr& data, const YdoStringPtr& key);
  // The clock's time as "Thu, 01 Jan 2015 00:00:00 GMT".
  static YdoStringPtr getGmtStrTime();

  // Seconds since the epoch; the system clock unless a test replaced it.
  using Clock = int64_t (*)();
  static void setClock(Clock clock);
  static int64_t now();
};

class YlkvAbstractHttpRequest {
 public:
  YlkvAbstractHttpRequest();
  virtual ~YlkvAbstractHttpRequest() = default;
  YlkvAbstractHttpRequest(const YlkvAbstractHttpRequest&) = delete;
  YlkvAbstractHttpRequest& operator=(const YlkvAbstractHttpRequest&) = delete;

  void setQueryParas(const YdoStringPtr& name, const YdoStringPtr& value);
  const std::map<std::string, YdoStringPtr>& getQueryParas() const { return queryParas_; }
  void setHeader(const std::string& name, const YdoStringPtr& value) { request_->setHeader(name, value); }
  YdoStringPtr getHeader(const std::string& name) const { return request_->getHeader(name); }
  void setUrl(const YdoStringPtr& url) { request_->setUrl(url); }
  YdoStringPtr getUrl() const { return YdoStrUtil::toPtr(request_->getUrl()); }
  YdoStringPtr getRootUrl() const { return request_->getRootUrl(); }
  YdoStringPtr getHost() const { return request_->getHost(); }
  HTTP_METHOD getMethod() const { return request_->getMethod(); }
  void setBody(const YdoStringPtr& body) { request_->setBody(body); }
  const YdoStringPtr& getBody() const { return request_->getBody(); }
  bool enableHttps() const { return request_->enableHttps(); }
  void setEnableHttps(bool v) { request_->setEnableHttps(v); }
  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  void setEndpoint(const YdoStringPtr& v) { endpoint_ = YdoStrUtil::toPtr(v); }
  const YdoStringPtr& getBucket() const { return bucket_; }
  void setBucket(const YdoStringPtr& v) { bucket_ = YdoStrUtil::toPtr(v); }
  void setSecondLevelDomain(bool v) { secondLevelDomain_ = v; }
  const YdoStringPtr& getPath() const { return path_; }
  void setPath(const YdoStringPtr& v) { path_ = YdoStrUtil::toPtr(v); }
  const YdoStringPtr& getClientName() const { return clientName_; }
  void setClientName(const YdoStringPtr& v) { clientName_ = YdoStrUtil::toPtr(v); }
  const YdoStringPtr& getRequestUser() const { return requestUser_; }
  void setRequestUser(const YdoStringPtr& v) { requestUser_ = YdoStrUtil::toPtr(v); }
  const YdoStringPtr& getResource() const { return resource_; }
  void setAuth(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
               const YdoStringPtr& securityToken);
  void setUserRequestHeaders(const std::shared_ptr<YlkvHeaderMap>& headers) { userHeaders_ = headers; }

  // Every byte but letters, digits and "-._~" as "%XX"; empty on failure.
  static YdoStringPtr encodePath(const YdoStringPtr& path);

  // Fills the request from the context's store system; failures go into the
  // context.
  void initRequestWithOptions(const std::shared_ptr<YlkvContext>& ctx, RestServiceType type);
  // Adds the default and user headers, signs, and builds the URL once.
  void internalPrepareRequest();
  // Sets "Date" and "Authorization".
  void setAuthorizeHeader(const std::string& signedQuery);
  // Appends "name:value\n" for every "x-nimbo-" header in name order.
  void getCanonicalHeaderStr(std::string& out) const;
  static bool is_nimbo_sub_resources(const std::string& name);
  void nimbo_query_paras_to_str(std::string& out, bool onlySubResources, char firstSeparator) const;

  const YcomHttpRequestPtr& getYcomHttpRequest() const { return request_; }

  // The Host sent in path style.
  static constexpr const char* kPathStyleHost = "127.0.0.1";

 private:
  // Kept in name order, so that several parameters print in one order.
  std::map<std::string, YdoStringPtr> queryParas_;
  YdoStringPtr resource_;
  YdoStringPtr endpoint_;
  YdoStringPtr bucket_;
  YdoStringPtr object_;
  YdoStringPtr path_;
  YdoStringPtr accessKeyId_;
  YdoStringPtr accessKeySecret_;
  YdoStringPtr securityToken_;
  std::shared_ptr<YlkvHeaderMap> userHeaders_;
  bool secondLevelDomain_ = false;
  YdoStringPtr requestUser_;
  YdoStringPtr clientName_;
  YcomHttpRequestPtr request_;
};

using YlkvAbstractHttpRequestPtr = std::shared_ptr<YlkvAbstractHttpRequest>;
