#include "credential/sts_http.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <ctime>
#include <random>

#include <rapidxml/rapidxml.hpp>

#include "common/logging.h"
#include "http/base64_util.h"

const YdoStringPtr YcomStsHttpRequest::FORMAT = YdoStrUtil::toPtr("Format");
const YdoStringPtr YcomStsHttpRequest::VERSION = YdoStrUtil::toPtr("Version");
const YdoStringPtr YcomStsHttpRequest::SIGNATURE = YdoStrUtil::toPtr("Signature");
const YdoStringPtr YcomStsHttpRequest::SIGNATURE_METHOD = YdoStrUtil::toPtr("SignatureMethod");
const YdoStringPtr YcomStsHttpRequest::SIGNATURE_NONCE = YdoStrUtil::toPtr("SignatureNonce");
const YdoStringPtr YcomStsHttpRequest::SIGNATURE_VERSION = YdoStrUtil::toPtr("SignatureVersion");
const YdoStringPtr YcomStsHttpRequest::ACCESS_KEY_ID = YdoStrUtil::toPtr("AccessKeyId");
const YdoStringPtr YcomStsHttpRequest::TIMESTAMP = YdoStrUtil::toPtr("Timestamp");
const YdoStringPtr YcomStsHttpRequest::ACTION = YdoStrUtil::toPtr("Action");

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void percentEncode(const char* text, size_t len, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->reserve(out->size() + len * 3);
  for (size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isUnreserved(c)) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

YcomStsHttpRequest::YcomStsHttpRequest()
    : url_(YdoStrUtil::toPtr()),
      body_(YdoStrUtil::toPtr()),
      endpoint_(YdoStrUtil::toPtr()),
      accessKeyId_(YdoStrUtil::toPtr()),
      accessKeySecret_(YdoStrUtil::toPtr()) {}

YdoStringPtr YcomStsHttpRequest::getHeader(const std::string& name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? nullptr : it->second;
}

void YcomStsHttpRequest::setAuth(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret) {
  accessKeyId_ = accessKeyId;
  accessKeySecret_ = accessKeySecret;
}

void YcomStsHttpRequest::query_paras_to_str(const YdoStringPtr& out) const {
  if (!out) return;
  out->clear();
  bool first = true;
  for (const auto& [name, value] : queryParas_) {
    if (!first) out->push_back('&');
    first = false;
    percentEncode(name.data(), name.size(), out.get());
    if (!YdoStrUtil::isEmpty(value)) {
      out->push_back('=');
      percentEncode(value->data(), value->size(), out.get());
    }
  }
}

YdoStringPtr YcomStsHttpRequest::getStringToSign() const {
  auto canonical = YdoStrUtil::toPtr();
  query_paras_to_str(canonical);
  std::string toSign = method_ == STS_HTTP_POST ? "POST&%2F&" : "GET&%2F&";
  percentEncode(canonical->data(), canonical->size(), &toSign);
  return YdoStrUtil::moveToPtr(std::move(toSign));
}

YdoStringPtr YcomStsHttpRequest::getSignatureStr() {
  const YdoStringPtr toSign = getStringToSign();
  const std::string key = YdoStrUtil::toStrAllowingEmtpy(accessKeySecret_) + "&";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(toSign->data()), toSign->size(), digest, &digestLen);
  char encoded[64];
  const int32_t n = YcomStsUtils::base64_encode(digest, static_cast<int32_t>(digestLen), encoded);
  return YdoStrUtil::toPtr(encoded, n);
}

void YcomStsHttpRequest::internalPrepareRequest() {
  queryParas_.erase(*SIGNATURE);
  setQueryParas(*FORMAT, YdoStrUtil::toPtr("xml"));
  setQueryParas(*VERSION, YdoStrUtil::toPtr("2015-04-01"));
  setQueryParas(*SIGNATURE_METHOD, YdoStrUtil::toPtr("HMAC-SHA1"));
  std::random_device device;
  std::mt19937 generator(device());
  std::uniform_int_distribution<int> digit(0, 15);
  std::string nonce(32, '0');
  for (char& c : nonce) c = "0123456789abcdef"[digit(generator)];
  setQueryParas(*SIGNATURE_NONCE, YdoStrUtil::moveToPtr(std::move(nonce)));
  setQueryParas(*SIGNATURE_VERSION, YdoStrUtil::toPtr("1.0"));
  setQueryParas(*ACCESS_KEY_ID, YdoStrUtil::toPtr(accessKeyId_));
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc);
  setQueryParas(*TIMESTAMP, YdoStrUtil::toPtr(stamp));
  setQueryParas(*SIGNATURE, getSignatureStr());
  auto canonical = YdoStrUtil::toPtr();
  query_paras_to_str(canonical);
  url_ = YdoStrUtil::moveToPtr("https://" + YdoStrUtil::toStrAllowingEmtpy(endpoint_) + "/?" + *canonical);
}

YcomStsHttpResponse::YcomStsHttpResponse() : status_(std::make_shared<YcomStsStatus>()) {}

void YcomStsHttpResponse::setRespBody(yrpc::IOBuf& buf) {
  body_ = std::make_shared<yrpc::IOBuf>();
  body_->swap(buf);
}

void YcomStsHttpResponse::setStatus(int32_t code, const YdoStringPtr& msg) {
  status_->setErrCode(code);
  status_->setErrMsg(msg);
}

YdoStringPtr YcomStsHttpResponse::getHeader(const std::string& name) const {
  auto it = headers_.find(name);
  if (it == headers_.end() || !it->second) return YdoStrUtil::toPtr();
  return it->second;
}

int YcomStsUtils::url_encode(char* out, const char* text, size_t limit) {
  out[0] = '\0';
  if (text == nullptr) return 0;
  const size_t len = strlen(text);
  if (len > limit) return -1;
  std::string encoded;
  percentEncode(text, len, &encoded);
  memcpy(out, encoded.c_str(), encoded.size() + 1);
  return 0;
}

YdoStringPtr YcomStsUtils::url_encode(const YdoStringPtr& text) {
  std::string out;
  if (text) percentEncode(text->data(), text->size(), &out);
  return YdoStrUtil::moveToPtr(std::move(out));
}

int32_t YcomStsUtils::base64_encode_max_length(int32_t n) { return YcomBase64Util::base64EncodeMaxLength(n); }

int32_t YcomStsUtils::base64_encode(const unsigned char* bytes, int32_t n, char* out) {
  return YcomBase64Util::base64Encode(bytes, n, out);
}

int YcomStsUtils::getNodeString(rapidxml::xml_node<char>* node, const char* name, YdoStringPtr& out,
                                const YdoStringPtr& def, bool required) {
  if (node == nullptr) {
    LOG(INFO) << "getNodeString" << " Bad Rest Response";
    return -1;
  }
  rapidxml::xml_node<char>* child = node->first_node(name, 0, true);
  if (child == nullptr) {
    if (required) {
      LOG(WARNING) << "getNodeString" << " Not Found required value : " << name;
      return -1;
    }
    out = def;
    return 1;
  }
  out = YdoStrUtil::toPtr(child->value(), static_cast<int64_t>(child->value_size()));
  return 1;
}
