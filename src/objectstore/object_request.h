// YobjAbstractHttpRequest: the root of every object-store request. It holds
// the operation's parameters (bucket, key, query parameters, headers, body),
// owns the common HTTP request it turns them into and prepares it:
// standard headers, query strings, signature (the store's version 1 scheme,
// S3 signature version 2 or AWS Signature Version 4), Host, root URL and URL.
//
// The common request carries a pointer back to this object as user data, so
// the HTTP client can prepare and sign it again between attempts; the
// object request must outlive every exchange of its common request.
//
// Signing always covers what is sent: the Version 4 canonical host is the
// Host header and the canonical URI the URL path, and the payload hash and
// Content-MD5 are taken over the real body (string, local file or buffer).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "common/str_util.h"
#include "http/http_request.h"
#include "objectstore/request_options.h"

// What a request does; 6, 9, 11, 15, 23 and 24 are not used.
enum OBJECT_OPERATION : int32_t {
  OBJECT_OPERATION_NONE = -1,
  ABORT_MULTIPART_UPLOAD = 0,
  COMPLETE_MULTIPART_UPLOAD = 1,
  COPY_OBJECT = 2,
  DELETE_MULTIPLE_OBJECTS = 3,
  DELETE_OBJECT = 4,
  GET_OBJECT = 5,
  HEAD_OBJECT = 7,
  INITIATE_MULTIPART_UPLOAD = 8,
  LIST_OBJECTS = 10,
  LIST_OBJECTS_VERSIONS = 12,
  APPEND_OBJECT = 13,
  BATCH_COPY = 14,
  GET_BUCKET_INFO = 16,
  GET_OBJECT_META = 17,
  GET_OBJECT_TAGGING = 18,
  PREFIX_LINK = 19,
  PUT_OBJECT = 20,
  PUT_OBJECT_TAGGING = 21,
  RESTORE_OBJECT = 22,
  UPLOAD_PART = 25,
  UPLOAD_PART_COPY = 26,
};

class YobjAbstractHttpRequest {
 public:
  // Query parameters by name, in byte order of the names.
  using QueryMap = std::map<std::string, YdoStringPtr>;

  // A new common request whose user data is this object.
  YobjAbstractHttpRequest();
  virtual ~YobjAbstractHttpRequest();
  YobjAbstractHttpRequest(const YobjAbstractHttpRequest&) = delete;
  YobjAbstractHttpRequest& operator=(const YobjAbstractHttpRequest&) = delete;

  // Builds headers, query strings, signature, Host and URL into the common
  // request. Repeatable: runs again after every credential refresh. Does
  // nothing for a store type other than 0 and 1.
  virtual void internalPrepareRequest();

  // Headers of the common request (exact names).
  void setHeader(const std::string& name, const YdoStringPtr& value) { httpRequest_->setHeader(name, value); }
  void setHeader(const YdoStringPtr& name, const YdoStringPtr& value) { setHeader(*name, value); }
  // The value, or a new empty text.
  YdoStringPtr getHeader(const std::string& name) const { return httpRequest_->getHeader(name); }
  YcomHttpHeaderMap& getHeaders() { return httpRequest_->getHeaders(); }

  // Replaces an earlier value; an empty value is a parameter without "=".
  void setQueryParas(const std::string& name, const YdoStringPtr& value) { queryParas_[name] = value; }
  void setQueryParas(const YdoStringPtr& name, const YdoStringPtr& value) { setQueryParas(*name, value); }
  // Null when absent.
  YdoStringPtr getQueryPara(const std::string& name) const;
  const QueryMap& getQueryParas() const { return queryParas_; }

  void setOperation(OBJECT_OPERATION op) { operation_ = op; }
  OBJECT_OPERATION getOperation() const { return operation_; }

  void setUrl(const YdoStringPtr& url) { httpRequest_->setUrl(url); }
  const YdoStringPtr& getUrl() const { return httpRequest_->getUrl(); }
  void setRootUrl(const YdoStringPtr& url) { httpRequest_->setRootUrl(url); }
  YdoStringPtr getRootUrl() const { return httpRequest_->getRootUrl(); }
  YdoStringPtr getHost() const { return httpRequest_->getHost(); }
  void setMethod(HTTP_METHOD m) { httpRequest_->setMethod(m); }
  HTTP_METHOD getMethod() const { return httpRequest_->getMethod(); }

  void setBody(const YdoStringPtr& body) { httpRequest_->setBody(body); }
  void setBody(const char* data, int64_t len) { httpRequest_->setBody(data, static_cast<size_t>(len)); }
  const YdoStringPtr& getBody() const { return httpRequest_->getBody(); }
  void setBodyWithLocalFile(const YdoStringPtr& path, int64_t size) {
    httpRequest_->setBodyWithLocalFile(YdoStrUtil::toStrAllowingEmtpy(path), size);
  }
  const YdoStringPtr& getBodyWithLocalFile() const { return httpRequest_->getBodyWithLocalFile(); }
  int64_t getBodySizeWithLocalFile() const { return httpRequest_->getBodySizeWithLocalFile(); }
  bool isBodyWithLocalFile() const { return httpRequest_->isBodyWithLocalFile(); }
  void setPortal(yrpc::IOBuf* portal) { httpRequest_->setPortal(portal); }
  yrpc::IOBuf* getPortal() const { return httpRequest_->getPortal(); }
  bool isPortalBody() const { return httpRequest_->isPortalBody(); }

  bool enableHttps() const { return httpRequest_->enableHttps(); }
  void setEnableHttps(bool on) { httpRequest_->setEnableHttps(on); }
  bool enableMd5() const { return md5Enabled_; }
  void setEnableMd5(bool on) { md5Enabled_ = on; }
  bool getEnableMd5() const { return md5Enabled_; }

  void setResource(const YdoStringPtr& r) { resource_ = r; }
  const YdoStringPtr& getResource() const { return resource_; }
  // Null or empty when the call gave none.
  void setEndpoint(const YdoStringPtr& e) { endpoint_ = e; }
  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  void setBucket(const YdoStringPtr& b) { bucket_ = b; }
  const YdoStringPtr& getBucket() const { return bucket_; }
  // Off: the host is bucket + "." + endpoint; on: the bucket is the first
  // segment of the path (path style).
  void setSecondLevelDomain(bool on) { secondLevelDomain_ = on; }
  bool getSecondLevelDomain() const { return secondLevelDomain_; }
  void setRegion(const YdoStringPtr& r) { region_ = r; }
  const YdoStringPtr& getRegion() const { return region_; }
  void setService(const YdoStringPtr& s) { service_ = s; }
  const YdoStringPtr& getService() const { return service_; }
  void setObjectType(ObjectType t) { objectType_ = t; }
  ObjectType getObjectType() const { return objectType_; }
  void setHttpLib(HttpLib lib) { httpRequest_->setHttpLib(lib); }
  HttpLib getHttpLib() const { return httpRequest_->getHttpLib(); }

  // Nimbo: the key unchanged; S3: percent-encoded with its slashes kept.
  // The store type must be set first; another type stores nothing.
  void setObject(const YdoStringPtr& key);
  const YdoStringPtr& getObject() const { return object_; }
  // Bytes of the key last given to setObject, before any encoding.
  size_t getKeySize() const { return keySize_; }

  // Extra headers of the client options, sent on Nimbo requests only.
  void setUserRequestHeaders(const YobjHeaderMapPtr& headers);
  const YobjHeaderMapPtr& getUserRequestHeader() const { return userRequestHeaders_; }

  // Under Signature Version 4, "UNSIGNED-PAYLOAD" instead of the body hash
  // (for bodies that should not be read twice). Off by default.
  void setUnsignedPayload(bool on) { unsignedPayload_ = on; }

  const YcomHttpRequestPtr& getYelvoHttpRequest() const { return httpRequest_; }

  // Keys and signing kind for the next preparation (the objects themselves).
  void setAuth(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
               const YdoStringPtr& securityToken, int32_t authType);
  const YdoStringPtr& getAccessKeyId() const { return accessKeyId_; }
  const YdoStringPtr& getAccessKeySecret() const { return accessKeySecret_; }
  const YdoStringPtr& getSecurityToken() const { return securityToken_; }
  int32_t getAuthType() const { return authType_; }

  // ---- Signing (called by internalPrepareRequest) ----

  static bool is_nimbo_sub_resources(const std::string& name);
  static bool is_s3_sub_resources(const std::string& name);
  // Appends the sub-resources (flag set) or the other parameters, sorted by
  // name, percent-encoded, the first one after `first` and the rest after
  // "&"; a sub-resource "append" with "position" gives "append&position=N".
  void nimbo_query_paras_to_str(std::string& out, bool subResourcesOnly, char first) const;
  void s3_query_paras_to_str(std::string& out, bool subResourcesOnly, char first) const;
  // The Version 4 canonical query: every parameter as name=value, sorted by
  // the encoded name.
  std::string s3_query_paras_to_str_v4() const;

  // "x-nimbo-" headers (exact prefix), resp. "x-amz-" headers (any case,
  // names lower-cased), as sorted "name:value\n" lines.
  void getCanonicalHeaderStr(std::string& out) const;
  void getCanonicalHeaderV2(std::string& out) const;
  // The strings to sign of version 1 and S3 version 2.
  std::string getStringToSign(const std::string& subResources) const;
  std::string getStringToSignV2(const std::string& subResources) const;
  // Version 1: new Date, then "NIMBO id:signature". S3 version 2: "AWS id:signature".
  void setAuthorizeHeader(const std::string& subResources);
  void setAuthorizeHeaderV2(const std::string& subResources);

  // Sets payloadHash, "X-Amz-Content-Sha256" and "Content-Length" from the
  // body (kept from an earlier preparation).
  void buildHashedPayloadV4();
  const YdoStringPtr& getPayloadHash() const { return payloadHash_; }
  void getCanonicalHeaderV4(std::string& out);
  void getSignedHeaderV4(std::string& out) const;
  // The canonical URI: the URL path that is sent.
  std::string getCanonicalUriV4() const;
  std::string defaultResource() const;
  std::string getCanonicalRequestV4(const std::string& canonicalQuery);
  std::string getScopeV4(int64_t t) const;
  std::string getCredentialV4(int64_t t) const;
  std::string getSigningKeyV4(int64_t t) const;
  std::string getStringToSignV4(int64_t t, const std::string& canonicalRequest) const;
  static std::string getSignatureV4(const std::string& signingKey, const std::string& stringToSign);
  void setAuthorizeHeaderV4(const std::string& canonicalQuery, int64_t t);

  // The placeholder Host of Nimbo path-style requests.
  static const char* const kNimboPathStyleHost;

  // Header names and words of preparation and signing.
  static constexpr const char* s3ContentMd5Key = "Content-MD5";
  static constexpr const char* s3ContentTypeKey = "Content-Type";
  static constexpr const char* s3ContentLengthKey = "Content-Length";
  static constexpr const char* s3DateKey = "Date";
  static constexpr const char* s3AmzDateKey = "X-Amz-Date";
  static constexpr const char* s3AuthorizationKey = "Authorization";
  static constexpr const char* s3SecurityTokenKey = "X-Amz-Security-Token";
  static constexpr const char* s3ContentSha256Key = "X-Amz-Content-Sha256";
  static constexpr const char* emptyPayloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  static constexpr const char* s3ServiceName = "s3";
  static constexpr const char* nimboContentMd5Key = "Content-MD5";
  static constexpr const char* nimboContentTypeKey = "Content-Type";
  static constexpr const char* nimboContentLengthKey = "Content-Length";
  static constexpr const char* nimboDateKey = "Date";
  static constexpr const char* nimboAuthorizationKey = "Authorization";
  static constexpr const char* nimboSecurityTokenKey = "x-nimbo-security-token";
  static constexpr const char* taggingKey = "tagging";

 protected:
  // Seconds since the epoch of the signature; tests pin it.
  virtual int64_t nowSeconds() const;

 private:
  void prepareNimbo();
  void prepareS3();
  // Host and URL path of this request, before the query; false (with the
  // warning) when a path-style endpoint names no address.
  std::string hmacStringToSign(const std::string& customHeaders, const std::string& subResources) const;
  bool addressing(bool s3, std::string& root, std::string& host, std::string& path) const;
  // MD5 and SHA-256 of the real body; false when a body file cannot be read.
  bool bodyDigest(bool sha256, std::string& digest, int64_t& length) const;

  QueryMap queryParas_;
  std::set<std::string> v4ExcludedHeaders_{"Authorization", "User-Agent", "X-Amzn-Trace-Id"};
  YdoStringPtr resource_ = YdoStrUtil::toPtr();
  OBJECT_OPERATION operation_ = OBJECT_OPERATION_NONE;
  YdoStringPtr payloadHash_ = YdoStrUtil::toPtr();
  YdoStringPtr endpoint_ = YdoStrUtil::toPtr();
  YdoStringPtr bucket_ = YdoStrUtil::toPtr();
  YdoStringPtr object_ = YdoStrUtil::toPtr();
  size_t keySize_ = 0;
  YdoStringPtr accessKeyId_ = YdoStrUtil::toPtr();
  YdoStringPtr accessKeySecret_ = YdoStrUtil::toPtr();
  YdoStringPtr securityToken_ = YdoStrUtil::toPtr();
  YobjHeaderMapPtr userRequestHeaders_;
  bool md5Enabled_ = false;
  bool secondLevelDomain_ = false;
  bool unsignedPayload_ = false;
  // The S3 version 2 Date was set by preparation (refreshed each time).
  bool ownDateV2_ = false;
  YdoStringPtr region_ = YdoStrUtil::toPtr();
  YdoStringPtr service_ = YdoStrUtil::toPtr();
  int32_t authType_ = 0;
  ObjectType objectType_ = OBJECT_STORE_NIMBO;
  YcomHttpRequestPtr httpRequest_;
};

using YobjAbstractHttpRequestPtr = std::shared_ptr<YobjAbstractHttpRequest>;
