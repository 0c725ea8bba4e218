/*
 * Builds the HTTP form of an object-store request: headers, signature, host and URL. Setters
 * collect the parts, then internalPrepareRequest picks the protocol by objectType_ and fills the
 * common request. It runs again on the same object when the HTTP client renews keys between
 * attempts. setAuth must come before it, and the object type must be known before setObject, which
 * encodes the key by type.
 */
#include "objectstore/object_request.h"

#include <ctime>

#include "common/logging.h"
#include "objectstore/s3_utils.h"

const char* const YobjAbstractHttpRequest::kNimboPathStyleHost = "127.0.0.1";

YobjAbstractHttpRequest::YobjAbstractHttpRequest() : httpRequest_(std::make_shared<YcomHttpRequest>()) {
  // A plain back pointer without ownership: refreshRequest finds this object through it to sign
  // again.
  httpRequest_->setUserData(this);
}

YobjAbstractHttpRequest::~YobjAbstractHttpRequest() {
  // A common request kept by someone else must not lead back here.
  httpRequest_->setUserData(nullptr);
}

int64_t YobjAbstractHttpRequest::nowSeconds() const { return static_cast<int64_t>(std::time(nullptr)); }

YdoStringPtr YobjAbstractHttpRequest::getQueryPara(const std::string& name) const {
  auto it = queryParas_.find(name);
  return it == queryParas_.end() ? nullptr : it->second;
}

void YobjAbstractHttpRequest::setObject(const YdoStringPtr& key) {
  // Measured before encoding: a two-byte "ü" counts 2 here, though it is sent as the six
  // characters "%C3%BC".
  keySize_ = YdoStrUtil::strSize(key);
  if (objectType_ == OBJECT_STORE_NIMBO) {
    object_ = key != nullptr ? key : YdoStrUtil::toPtr();
  } else if (objectType_ == OBJECT_STORE_S3) {
    object_ = YobjS3Utils::urlEncode(key, false);
  }
}

void YobjAbstractHttpRequest::setUserRequestHeaders(const YobjHeaderMapPtr& headers) {
  VLOG(99) << "requestHeaders " << (userRequestHeaders_ != nullptr ? 1 : 0);
  userRequestHeaders_ = headers;
}

void YobjAbstractHttpRequest::setAuth(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
                                      const YdoStringPtr& securityToken, int32_t authType) {
  accessKeyId_ = accessKeyId != nullptr ? accessKeyId : YdoStrUtil::toPtr();
  accessKeySecret_ = accessKeySecret != nullptr ? accessKeySecret : YdoStrUtil::toPtr();
  securityToken_ = securityToken != nullptr ? securityToken : YdoStrUtil::toPtr();
  authType_ = authType;
}

void YobjAbstractHttpRequest::internalPrepareRequest() {
  if (objectType_ == OBJECT_STORE_NIMBO) {
    prepareNimbo();
  } else if (objectType_ == OBJECT_STORE_S3) {
    prepareS3();
  }
}

bool YobjAbstractHttpRequest::addressing(bool s3, std::string& root, std::string& host, std::string& path) const {
  const std::string scheme = enableHttps() ? "https://" : "http://";
  const std::string endpoint = YdoStrUtil::toStrAllowingEmtpy(endpoint_);
  const std::string bucket = YdoStrUtil::toStrAllowingEmtpy(bucket_);
  // setObject has already encoded an S3 key; encoding it twice would turn "%" into "%25".
  const std::string key = s3 ? YdoStrUtil::toStrAllowingEmtpy(object_)
                             : *YobjNimboUtils::encodeCopySource(object_);  // the whole key, "/" too
  if (secondLevelDomain_) {
    const YdoStringListPtr pieces = YdoStrUtil::splitString(endpoint, ",");
    if (pieces == nullptr || pieces->empty()) {
      LOG(WARNING) << "Not invalid endpoint " << endpoint;
      return false;
    }
    const std::string& first = *pieces->front();
    // The S3 Host is the first address as written, port included, so that
    // the signed host is the one the store receives.
    host = s3 ? first : std::string(kNimboPathStyleHost);
    root = s3 ? endpoint : scheme + endpoint;
    path = scheme + first + "/" + bucket + "/" + key;
  } else {
    host = bucket + "." + endpoint;
    root = scheme + host;
    path = root + "/" + key;
  }
  return true;
}

void YobjAbstractHttpRequest::prepareNimbo() {
  if (!YdoStrUtil::isEmpty(securityToken_)) setHeader(nimboSecurityTokenKey, securityToken_);
  // Set before the user's headers, so that theirs replaces the default.
  if (YdoStrUtil::isEmpty(getHeader(nimboContentTypeKey))) setHeader(nimboContentTypeKey, YdoStrUtil::toPtr("text/plain"));
  if (userRequestHeaders_ != nullptr) {
    for (const auto& [name, value] : *userRequestHeaders_) {
      VLOG(99) << "userRequestHeader " << name << "@" << YdoStrUtil::toPrint(value);
      setHeader(name, value);
    }
  }
  // Comes after the user's headers, so a digest computed here replaces one they carry; when
  // bodyDigest fails, the header is left as it is.
  if (md5Enabled_ && (operation_ == PUT_OBJECT || operation_ == UPLOAD_PART || operation_ == APPEND_OBJECT)) {
    std::string digest;
    int64_t length = 0;
    if (bodyDigest(false, digest, length)) setHeader(nimboContentMd5Key, YdoStrUtil::moveToPtr(std::move(digest)));
  }
  std::string sub;
  // The first group is the part handed to signing. The second opens with "?" only if the first is
  // empty, so "?a" and "&b=1" join into one query.
  nimbo_query_paras_to_str(sub, true, '?');
  std::string other;
  nimbo_query_paras_to_str(other, false, sub.empty() ? '?' : '&');
  // Runs once the headers above are in place, so that signing sees their final values.
  setAuthorizeHeader(sub);
  std::string root, host, url;
  if (!addressing(false, root, host, url)) return;
  httpRequest_->setRootUrl(YdoStrUtil::moveToPtr(std::move(root)));
  httpRequest_->setHost(YdoStrUtil::moveToPtr(std::move(host)));
  httpRequest_->setUrl(YdoStrUtil::moveToPtr(url + sub + other));
}

void YobjAbstractHttpRequest::prepareS3() {
  if (!YdoStrUtil::isEmpty(securityToken_)) setHeader(s3SecurityTokenKey, securityToken_);
  std::string sub;
  s3_query_paras_to_str(sub, true, '?');
  std::string other;
  s3_query_paras_to_str(other, false, sub.empty() ? '?' : '&');
  // Host first: Signature Version 4 signs it.
  std::string root, host, url;
  if (!addressing(true, root, host, url)) return;
  httpRequest_->setRootUrl(YdoStrUtil::moveToPtr(std::move(root)));
  httpRequest_->setHost(YdoStrUtil::moveToPtr(std::move(host)));
  httpRequest_->setUrl(YdoStrUtil::moveToPtr(url + sub + other));

  if (YobjAwsAuthType::isV2(authType_)) {
    // A Date set here is renewed on every preparation (a late re-sign must
    // not carry a stale date); a caller's Date stays.
    if (ownDateV2_ || YdoStrUtil::isEmpty(getHeader(s3DateKey))) {
      setHeader(s3DateKey, YobjS3Utils::getGmtStrTime(nowSeconds()));
      ownDateV2_ = true;
    }
    if (md5Enabled_ && (operation_ == PUT_OBJECT || operation_ == UPLOAD_PART)) {
      std::string digest;
      int64_t length = 0;
      if (bodyDigest(false, digest, length)) setHeader(s3ContentMd5Key, YdoStrUtil::moveToPtr(std::move(digest)));
    }
    setAuthorizeHeaderV2(sub);
  } else if (YobjAwsAuthType::isV4(authType_)) {
    const std::string canonicalQuery = s3_query_paras_to_str_v4();
    service_ = YdoStrUtil::toPtr(s3ServiceName);
    // The V4 signature covers the payload hash, so it is built before the authorization header.
    buildHashedPayloadV4();
    // One clock reading serves the date header and the signature; two could fall on different
    // seconds, and the store would then compute another signature.
    const int64_t t = nowSeconds();
    setHeader(s3AmzDateKey, YobjS3Utils::getISO8601Time(t, false));
    setAuthorizeHeaderV4(canonicalQuery, t);
  }
}
