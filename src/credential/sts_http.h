// Records of one exchange with the security token service (STS) and the
// rules that turn a request into a signed URL: percent-encoding, the
// canonical query string, the standard parameters and the HMAC-SHA1
// signature.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/str_util.h"
#include "iobuf/iobuf.h"

namespace rapidxml {
template <class Ch>
class xml_node;
}

class YcomStsStatus {
 public:
  bool isOk() const { return errCode_ == 0; }
  void setErrCode(int32_t code) { errCode_ = code; }
  int32_t getErrCode() const { return errCode_; }
  void setErrMsg(const YdoStringPtr& msg) { errMsg_ = msg; }
  const YdoStringPtr& getErrMsg() const { return errMsg_; }

 private:
  int32_t errCode_ = 0;
  YdoStringPtr errMsg_;
};
using YcomStsStatusPtr = std::shared_ptr<YcomStsStatus>;

enum STS_HTTP_METHOD : int32_t { STS_HTTP_GET = 0, STS_HTTP_POST = 1 };

class YcomStsHttpRequest {
 public:
  static const YdoStringPtr FORMAT;
  static const YdoStringPtr VERSION;
  static const YdoStringPtr SIGNATURE;
  static const YdoStringPtr SIGNATURE_METHOD;
  static const YdoStringPtr SIGNATURE_NONCE;
  static const YdoStringPtr SIGNATURE_VERSION;
  static const YdoStringPtr ACCESS_KEY_ID;
  static const YdoStringPtr TIMESTAMP;
  static const YdoStringPtr ACTION;

  YcomStsHttpRequest();

  // Insert or replace. Parameters are kept in ascending byte order of their
  // names, the canonical order of the signature.
  void setQueryParas(const std::string& name, const YdoStringPtr& value) { queryParas_[name] = value; }
  const std::map<std::string, YdoStringPtr>& getQueryParas() const { return queryParas_; }
  void setHeader(const std::string& name, const YdoStringPtr& value) { headers_[name] = value; }
  // Null when absent.
  YdoStringPtr getHeader(const std::string& name) const;
  std::unordered_map<std::string, YdoStringPtr>& getHeaders() { return headers_; }
  void setUrl(const YdoStringPtr& url) { url_ = url; }
  const YdoStringPtr& getUrl() const { return url_; }
  void setMethod(STS_HTTP_METHOD method) { method_ = method; }
  STS_HTTP_METHOD getMethod() const { return method_; }
  // Appends the bytes.
  void setBody(const char* data, size_t len) { body_->append(data, len); }
  void setBody(const YdoStringPtr& body) { body_ = body; }
  const YdoStringPtr& getBody() const { return body_; }
  void setPortal(yrpc::IOBuf* portal) { portal_ = portal; }
  yrpc::IOBuf* getPortal() const { return portal_; }
  bool isPortalBody() const { return portal_ != nullptr; }
  void setEndpoint(const YdoStringPtr& endpoint) { endpoint_ = endpoint; }
  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  void setAuth(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret);

  // Adds the standard parameters with a fresh nonce and time stamp, signs
  // them and builds the url ("https://" + endpoint + "/?" + canonical query).
  void internalPrepareRequest();
  // Base64 of HMAC-SHA1(secret + "&", string to sign) over the parameters
  // as they stand; 28 characters.
  YdoStringPtr getSignatureStr();
  // The canonical query string: encoded names in order, "=" and the encoded
  // value for non-empty values, joined by "&". Never shortened.
  void query_paras_to_str(const YdoStringPtr& out) const;
  // "GET&%2F&" or "POST&%2F&" + the canonical query string encoded again.
  YdoStringPtr getStringToSign() const;

 private:
  std::unordered_map<std::string, YdoStringPtr> headers_;
  std::map<std::string, YdoStringPtr> queryParas_;
  YdoStringPtr url_;
  STS_HTTP_METHOD method_ = STS_HTTP_GET;
  YdoStringPtr body_;
  yrpc::IOBuf* portal_ = nullptr;
  YdoStringPtr endpoint_;
  YdoStringPtr accessKeyId_;
  YdoStringPtr accessKeySecret_;
};

class YcomStsHttpResponse {
 public:
  YcomStsHttpResponse();

  bool isOk() const { return status_->isOk(); }
  // A fresh success status; headers and body stay.
  void reset() { status_ = std::make_shared<YcomStsStatus>(); }
  // Moves the bytes of buf into a new body buffer; buf is left empty.
  void setRespBody(yrpc::IOBuf& buf);
  const std::shared_ptr<yrpc::IOBuf>& getRespBody() const { return body_; }
  void setStatus(int32_t code, const YdoStringPtr& msg);
  const YcomStsStatusPtr& getStatus() const { return status_; }
  void setHeader(const std::string& name, const YdoStringPtr& value) { headers_[name] = value; }
  // An empty string when absent; exact lookup.
  YdoStringPtr getHeader(const std::string& name) const;
  std::unordered_map<std::string, YdoStringPtr>& getHeaders() { return headers_; }
  const YdoStringPtr& getHvqRequestId() const { return requestId_; }
  void setHvqRequestId(const YdoStringPtr& id) { requestId_ = id; }

 private:
  std::shared_ptr<yrpc::IOBuf> body_;
  YcomStsStatusPtr status_;
  std::unordered_map<std::string, YdoStringPtr> headers_;
  YdoStringPtr requestId_;
};

class YcomStsUtils {
 public:
  // Percent-encodes text into out (at least 3 x limit + 1 bytes, NUL
  // terminated): letters, digits and "-_.~" stay, every other byte becomes
  // "%XX" (upper-case hex; a space is "%20"). -1 with out empty when text is
  // longer than limit bytes, else 0.
  static int url_encode(char* out, const char* text, size_t limit);
  // The same without a limit.
  static YdoStringPtr url_encode(const YdoStringPtr& text);
  static int32_t base64_encode_max_length(int32_t n);
  static int32_t base64_encode(const unsigned char* bytes, int32_t n, char* out);
  // The text of node's first direct child element named name: 1 with out
  // set; a missing child gives out = def and 1 when not required, or -1
  // (and a WARNING) when required; a null node gives -1.
  static int getNodeString(rapidxml::xml_node<char>* node, const char* name, YdoStringPtr& out,
                           const YdoStringPtr& def, bool required);
};
