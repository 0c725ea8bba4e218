/*
 * Supplies the encoding, digest, MAC and time texts that S3 signing is built from. The hex
 * variants wrap the raw digests, and both time forms share one formatter. A failed digest or MAC
 * is logged and comes back as an empty text, so callers can detect it only by checking for that.
 */
#include "objectstore/s3_utils.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>

#include "common/logging.h"

namespace {

std::string formatTime(int64_t seconds, bool local, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (local) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  // The longest format used here gives 16 characters for a four-digit year, as in
  // "19700101T000000Z". If a text did not fit, strftime would return 0 and the result would be
  // empty.
  char buf[32];
  const size_t n = strftime(buf, sizeof(buf), format, &tm);
  return std::string(buf, n);
}

}  // namespace

YdoStringPtr YobjS3Utils::urlEncode(const YdoStringPtr& text, bool encodeSlash) {
  const YdoStringPtr all = encodeCopySource(text);
  if (encodeSlash) return all;
  // Only slashes of the input come back. A literal "%2F" in the text was encoded to "%252F", which
  // this pattern does not match, so "a/b%2Fc" becomes "a/b%252Fc".
  YdoStrUtil::replaceAll(all, "%2F", "/");
  return all;
}

YdoStringPtr YobjS3Utils::HMAC_SHA256(const YdoStringPtr& message, const YdoStringPtr& key) {
  // A null message or key counts as empty.
  const std::string m = YdoStrUtil::toStrAllowingEmtpy(message);
  const std::string k = YdoStrUtil::toStrAllowingEmtpy(key);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const unsigned char kEmpty = 0;
  const void* keyData = k.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(k.data());
  if (HMAC(EVP_sha256(), keyData, static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(m.data()),
           m.size(), mac, &len) == nullptr) {
    LOG(WARNING) << "HMAC-SHA256 failed";
    return YdoStrUtil::toPtr();
  }
  return YdoStrUtil::toPtr(reinterpret_cast<const char*>(mac), static_cast<int64_t>(len));
}

YdoStringPtr YobjS3Utils::HMAC_SHA256_HEX(const YdoStringPtr& message, const YdoStringPtr& key, bool upperCase) {
  const YdoStringPtr mac = HMAC_SHA256(message, key);
  // An empty MAC means failure and is passed on as it is.
  return mac->empty() ? mac : toHEX(mac, upperCase);
}

YdoStringPtr YobjS3Utils::SHA256(const YdoStringPtr& data) {
  const std::string d = YdoStrUtil::toStrAllowingEmtpy(data);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  static const char kEmpty = 0;
  if (EVP_Digest(d.empty() ? &kEmpty : d.data(), d.size(), digest, &n, EVP_sha256(), nullptr) != 1) {
    LOG(WARNING) << "SHA-256 failed";
    return YdoStrUtil::toPtr();
  }
  return YdoStrUtil::toPtr(reinterpret_cast<const char*>(digest), static_cast<int64_t>(n));
}

YdoStringPtr YobjS3Utils::SHA256_HEX(const YdoStringPtr& data, bool upperCase) {
  return toHEX(SHA256(data), upperCase);
}

YdoStringPtr YobjS3Utils::toHEX(const YdoStringPtr& data, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  if (data != nullptr) {
    out.reserve(data->size() * 2);
    // The bytes are read as unsigned so that c >> 4 stays within 0 to 15; a negative char would
    // index before the digits. Byte 0x0A gives "0a", keeping its leading zero.
    for (unsigned char c : *data) {
      out += digits[c >> 4];
      out += digits[c & 0x0f];
    }
  }
  return YdoStrUtil::moveToPtr(std::move(out));
}

YdoStringPtr YobjS3Utils::stripExcessSpaces(const YdoStringPtr& text) {
  if (YdoStrUtil::isEmpty(text)) return text;
  // trim works in place, so it gets a copy and the caller's text stays unchanged. "  a   b "
  // becomes "a b".
  auto out = YdoStrUtil::toPtr(*text);
  YdoStrUtil::trim(out);
  std::string collapsed;
  collapsed.reserve(out->size());
  for (char c : *out) {
    if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed += c;
  }
  return YdoStrUtil::moveToPtr(std::move(collapsed));
}

YdoStringPtr YobjS3Utils::getISO8601Time(int64_t seconds, bool local) {
  return YdoStrUtil::moveToPtr(formatTime(seconds, local, "%Y%m%dT%H%M%SZ"));
}

YdoStringPtr YobjS3Utils::getyyyymmddTime(int64_t seconds, bool local) {
  return YdoStrUtil::moveToPtr(formatTime(seconds, local, "%Y%m%d"));
}
