#include "datalake/rest_request.h"

#include <atomic>
#include <ctime>
#include <set>
#include <vector>

#include "common/logging.h"
#include "fscommon/fs_util.h"
#include "objectstore/nimbo_utils.h"

namespace {

const char kSecurityTokenHeader[] = "x-nimbo-security-token";
const char kNimboPrefix[] = "x-nimbo-";

int64_t systemClock() { return static_cast<int64_t>(::time(nullptr)); }

std::atomic<YlkvClientRestUtils::Clock>& clockSlot() {
  static std::atomic<YlkvClientRestUtils::Clock> clock{&systemClock};
  return clock;
}

// The encoding of text, or false when it is longer than maxLen.
bool encodeLimited(const std::string& text, int32_t maxLen, std::string& out) {
  std::vector<char> buf(static_cast<size_t>(maxLen) * 3 + 1);
  const int32_t rc = YlkvClientRestUtils::urlEncode(buf.data(), text.c_str(), maxLen);
  out = buf.data();
  return rc == 0;
}

bool isSecretHeader(const std::string& name) { return name == kSecurityTokenHeader || name == "Authorization"; }

}  // namespace

int32_t YlkvClientRestUtils::urlEncode(char* out, const char* in, int32_t maxLen) {
  return YfsUtil::encode(out, in, maxLen);
}

const char* YlkvClientRestUtils::httpMethodToString(HTTP_METHOD method) { return ::httpMethodToString(method); }

YdoStringPtr YlkvClientRestUtils::HMAC_SHA1(const YdoStringPtr& data, const YdoStringPtr& key) {
  return YobjNimboUtils::HMAC_SHA1(data, key);
}

YdoStringPtr YlkvClientRestUtils::getGmtStrTime() { return YobjNimboUtils::getGmtStrTime(now()); }

void YlkvClientRestUtils::setClock(Clock clock) { clockSlot().store(clock != nullptr ? clock : &systemClock); }

int64_t YlkvClientRestUtils::now() { return clockSlot().load()(); }

YlkvAbstractHttpRequest::YlkvAbstractHttpRequest()
    : resource_(YdoStrUtil::toPtr()),
      endpoint_(YdoStrUtil::toPtr()),
      bucket_(YdoStrUtil::toPtr()),
      object_(YdoStrUtil::toPtr()),
      path_(YdoStrUtil::toPtr()),
      accessKeyId_(YdoStrUtil::toPtr()),
      accessKeySecret_(YdoStrUtil::toPtr()),
      securityToken_(YdoStrUtil::toPtr()),
      requestUser_(YdoStrUtil::toPtr()),
      clientName_(YdoStrUtil::toPtr()),
      request_(std::make_shared<YcomHttpRequest>()) {
  request_->setMethod(HTTP_POST);
  request_->setUserData(this);
}

void YlkvAbstractHttpRequest::setQueryParas(const YdoStringPtr& name, const YdoStringPtr& value) {
  queryParas_[YdoStrUtil::toStrAllowingEmtpy(name)] = YdoStrUtil::toPtr(value);
}

void YlkvAbstractHttpRequest::setAuth(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
                                      const YdoStringPtr& securityToken) {
  accessKeyId_ = YdoStrUtil::toPtr(accessKeyId);
  accessKeySecret_ = YdoStrUtil::toPtr(accessKeySecret);
  securityToken_ = YdoStrUtil::toPtr(securityToken);
}

YdoStringPtr YlkvAbstractHttpRequest::encodePath(const YdoStringPtr& path) {
  const std::string text = YdoStrUtil::toStrAllowingEmtpy(path);
  std::vector<char> buf(text.size() * 3 + 1);
  if (YfsUtil::encode(buf.data(), text.c_str(), static_cast<int32_t>(text.size())) != 0) return YdoStrUtil::toPtr();
  return YdoStrUtil::toPtr(buf.data());
}

void YlkvAbstractHttpRequest::initRequestWithOptions(const std::shared_ptr<YlkvContext>& ctx, RestServiceType type) {
  const YlkvStoreSystemPtr store = ylkvStoreOf(ctx);
  if (store == nullptr) {
    ctx->setStatus(YfsStatus::Corruption("Not a valid Lkv Store"));
    return;
  }
  if (!store->isConnected()) {
    ctx->setStatus(YfsStatus::IOError("YfsFileSystem: not connected."));
    return;
  }
  setBucket(store->getBucket());
  setHeader("x-nimbo-dfs-requester", YdoStrUtil::toPtr(store->getNimboUser()));
  setHeader("x-nimbo-dfs-ns", YdoStrUtil::toPtr(store->getNsName()));
  setRequestUser(store->getRequestUser());
  setHeader("x-nimbo-dfs-source-addr", YdoStrUtil::toPtr(store->getClientAddress()));
  if (YdoStrUtil::isEmpty(clientName_)) setClientName(store->getClientName());
  switch (type) {
    case kRestServiceAdmin: setUrl(YdoStrUtil::toPtr(store->getAdminRestUrl())); break;
    case kRestServiceSecurity: setUrl(YdoStrUtil::toPtr(store->getSecurityRestUrl())); break;
    default: setUrl(YdoStrUtil::toPtr(store->getDfsRestUrl())); break;
  }
  if (!YdoStrUtil::isEmpty(path_)) {
    YdoStringPtr standard;
    store->getStandardPath(ctx, path_, standard);
    if (!ctx->isOk()) return;
    setPath(standard);
  }
  if (const auto& options = store->getRequestOptions(); options != nullptr) {
    setEndpoint(options->getEndpoint());
    secondLevelDomain_ = options->getSecondLevelDomain();
    request_->setEnableHttps(options->getEnableHttps());
    request_->setHttpLib(options->getHttpLib());
    userHeaders_ = options->getRequestHeaders();
  }
}

bool YlkvAbstractHttpRequest::is_nimbo_sub_resources(const std::string& name) {
  static const std::set<std::string> names = {
      "acl", "location", "bucketInfo", "stat", "referer", "cors", "website", "restore", "logging", "symlink",
      "qos", "uploadId", "uploads", "partNumber", "response-content-type", "response-content-language",
      "response-expires", "response-cache-control", "response-content-disposition", "response-content-encoding",
      "append", "position", "lifecycle", "delete", "copy", "live", "status", "comp", "vod", "startTime", "endTime",
      "x-nimbo-process", "security-token", "objectMeta", "versions", "versionId", "dfs", "dfssecurity",
      "dfsadmin"};
  return names.count(name) > 0;
}

void YlkvAbstractHttpRequest::nimbo_query_paras_to_str(std::string& out, bool onlySubResources,
                                                       char firstSeparator) const {
  char separator = firstSeparator;
  if (onlySubResources && queryParas_.count("append") > 0 && queryParas_.count("position") > 0) {
    out += separator;
    out += "append&position=" + YdoStrUtil::toStrAllowingEmtpy(queryParas_.at("position"));
    return;
  }
  for (const auto& [name, value] : queryParas_) {
    if (is_nimbo_sub_resources(name) != onlySubResources) continue;
    std::string encoded;
    if (!encodeLimited(name, 1024, encoded)) {
      LOG(WARNING) << "query params args too big, value: " << name;
      return;
    }
    out += separator;
    out += encoded;
    if (!YdoStrUtil::isEmpty(value)) {
      if (!encodeLimited(*value, 1024, encoded)) {
        LOG(WARNING) << "query params args too big, value: " << *value;
        return;
      }
      out += "=" + encoded;
    }
    separator = '&';
  }
}

void YlkvAbstractHttpRequest::getCanonicalHeaderStr(std::string& out) const {
  std::map<std::string, std::string> sorted;
  for (const auto& [name, value] : request_->getHeaders()) {
    if (name.rfind(kNimboPrefix, 0) == 0) sorted[name] = YdoStrUtil::toStrAllowingEmtpy(value);
  }
  for (const auto& [name, value] : sorted) out += name + ":" + value + "\n";
}

void YlkvAbstractHttpRequest::setAuthorizeHeader(const std::string& signedQuery) {
  setHeader("Date", YlkvClientRestUtils::getGmtStrTime());
  std::string toSign = YlkvClientRestUtils::httpMethodToString(getMethod());
  toSign += "\n";
  const auto& headers = request_->getHeaders();
  if (auto it = headers.find("Content-MD5"); it != headers.end()) toSign += YdoStrUtil::toStrAllowingEmtpy(it->second);
  toSign += "\n";
  if (auto it = headers.find("Content-Type"); it != headers.end()) {
    toSign += YdoStrUtil::toStrAllowingEmtpy(it->second);
  }
  toSign += "\n" + *getHeader("Date") + "\n";
  getCanonicalHeaderStr(toSign);
  if (YdoStrUtil::isEmpty(resource_)) {
    std::string resource = "/" + *bucket_ + "/";
    if (!YdoStrUtil::isEmpty(object_)) resource += *object_;
    resource_ = YdoStrUtil::moveToPtr(std::move(resource));
  }
  toSign += *resource_ + signedQuery;
  if (VLOG_IS_ON(99)) {
    std::string shown = toSign;
    const std::string line = std::string(kSecurityTokenHeader) + ":";
    if (size_t at = shown.find(line); at != std::string::npos) {
      const size_t end = shown.find('\n', at);
      shown.replace(at + line.size(), (end == std::string::npos ? shown.size() : end) - at - line.size(), "****");
    }
    VLOG(99) << "Signed Str " << shown;
  }
  const YdoStringPtr signature = YlkvClientRestUtils::HMAC_SHA1(YdoStrUtil::toPtr(toSign), accessKeySecret_);
  setHeader("Authorization",
            YdoStrUtil::moveToPtr("NIMBO " + *accessKeyId_ + ":" + YdoStrUtil::toStrAllowingEmtpy(signature)));
}

void YlkvAbstractHttpRequest::internalPrepareRequest() {
  if (!YdoStrUtil::isEmpty(securityToken_)) setHeader(kSecurityTokenHeader, securityToken_);
  if (YdoStrUtil::isEmpty(getHeader("Content-Type"))) setHeader("Content-Type", YdoStrUtil::toPtr("text/plain"));
  if (userHeaders_ != nullptr) {
    std::map<std::string, YdoStringPtr> sorted(userHeaders_->begin(), userHeaders_->end());
    for (const auto& [name, value] : sorted) {
      setHeader(name, YdoStrUtil::toPtr(value));
      VLOG(99) << "userRequestHeader " << name << "@" << (isSecretHeader(name) ? "****" : YdoStrUtil::toPrint(value));
    }
  }
  std::string signedQuery;
  nimbo_query_paras_to_str(signedQuery, true, '?');
  std::string otherQuery;
  nimbo_query_paras_to_str(otherQuery, false, signedQuery.empty() ? '?' : '&');
  setAuthorizeHeader(signedQuery);

  if (!YdoStrUtil::isEmpty(request_->getUrl())) {
    request_->setRootUrl(YdoStrUtil::toPtr(request_->getUrl()));
    return;
  }
  std::string object;
  encodeLimited(*object_, 2048, object);
  const std::string scheme = request_->enableHttps() ? "https://" : "http://";
  if (secondLevelDomain_) {
    request_->setRootUrl(YdoStrUtil::moveToPtr(scheme + *endpoint_));
    // Pieces of blanks only count as empty too.
    std::vector<std::string> pieces;
    const YdoStringListPtr split = YdoStrUtil::splitString(*endpoint_, ",");
    for (const auto& piece : *split) {
      if (piece->find_first_not_of(" \t") != std::string::npos) pieces.push_back(*piece);
    }
    if (pieces.empty()) {
      LOG(WARNING) << "Not invalid endpoint " << *endpoint_;
      return;
    }
    request_->setHost(YdoStrUtil::toPtr(kPathStyleHost));
    request_->setUrl(YdoStrUtil::moveToPtr(scheme + pieces[0] + "/" + *bucket_ + "/" + object + signedQuery +
                                           otherQuery));
  } else {
    const std::string host = *bucket_ + "." + *endpoint_;
    request_->setHost(YdoStrUtil::toPtr(host));
    request_->setRootUrl(YdoStrUtil::toPtr(scheme + host));
    request_->setUrl(YdoStrUtil::moveToPtr(scheme + host + "/" + object + signedQuery + otherQuery));
  }
}
