#include "objectstore/nimbo_utils.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <cctz/time_zone.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <rapidxml/rapidxml.hpp>

#include "common/logging.h"
#include "http/base64_util.h"
#include "objectstore/details/xml_printer.h"
#include "objectstore/meta_json_keys.h"
#include "objectstore/obj_constants.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Writes the encoding of in[0, n) at out; returns the end (no NUL).
char* encodeBytes(char* out, const unsigned char* in, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = in[i];
    if (unreserved(c)) {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = '%';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0x0f];
    }
  }
  return out;
}

const cctz::time_zone& utcZone() {
  static const cctz::time_zone zone = cctz::utc_time_zone();
  return zone;
}

YcomHttpHeaderMap::iterator findHeader(YcomHttpHeaderMap& headers, const std::string& name) {
  auto it = headers.find(name);
  if (it != headers.end()) return it;
  for (it = headers.begin(); it != headers.end(); ++it) {
    if (strcasecmp(it->first.c_str(), name.c_str()) == 0) return it;
  }
  return headers.end();
}

}  // namespace

int32_t YobjNimboUtils::urlEncode(char* out, const char* in, int32_t maxLen) {
  int32_t taken = 0;
  for (const char* p = in; *p != '\0'; ++p) {
    if (++taken > maxLen) {
      *out = '\0';
      return -1;
    }
    out = encodeBytes(out, reinterpret_cast<const unsigned char*>(p), 1);
  }
  *out = '\0';
  return 0;
}

YdoStringPtr YobjNimboUtils::encodeCopySource(const YdoStringPtr& key) {
  if (key == nullptr) return YdoStrUtil::toPtr();
  std::string out(key->size() * 3, '\0');
  char* end = encodeBytes(out.data(), reinterpret_cast<const unsigned char*>(key->data()), key->size());
  out.resize(static_cast<size_t>(end - out.data()));
  return YdoStrUtil::moveToPtr(std::move(out));
}

bool YobjNimboUtils::decodePercent(const char* in, char* out, int32_t* count) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  char* o = out;
  bool ok = true;
  for (const char* p = in; p != nullptr && *p != '\0'; ++p) {
    if (*p == '+') {
      *o++ = ' ';
    } else if (*p == '%') {
      const int hi = hex(p[1]);
      const int lo = hi < 0 ? -1 : hex(p[2]);
      if (lo < 0) {
        ok = false;
        break;
      }
      *o++ = static_cast<char>(hi * 16 + lo);
      p += 2;
    } else {
      *o++ = *p;
    }
  }
  *o = '\0';
  *count = static_cast<int32_t>(o - out);
  return ok;
}

int32_t YobjNimboUtils::urlDecode(const char* in, char* out) {
  int32_t n = 0;
  return decodePercent(in, out, &n) ? 0 : -1;
}

const char* YobjNimboUtils::httpMethodToString(HTTP_METHOD method) { return ::httpMethodToString(method); }

int32_t YobjNimboUtils::base64EncodeMaxLength(int32_t n) { return YcomBase64Util::base64EncodeMaxLength(n) - 1; }

int32_t YobjNimboUtils::base64Encode(const unsigned char* in, int32_t n, char* out) {
  return YcomBase64Util::base64Encode(in, n, out);
}

int32_t YobjNimboUtils::base64Decode(unsigned char* out, const char* in, int32_t length, int32_t capacity) {
  return YcomBase64Util::base64Decode(out, in, length, capacity);
}

std::string YobjNimboUtils::base64Encode(const std::string& bytes) {
  std::string out(static_cast<size_t>(base64EncodeMaxLength(static_cast<int32_t>(bytes.size()))), '\0');
  const int32_t n = base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int32_t>(bytes.size()), out.data());
  out.resize(static_cast<size_t>(n));
  return out;
}

YdoStringPtr YobjNimboUtils::HMAC_SHA1(const YdoStringPtr& data, const YdoStringPtr& key) {
  const std::string d = YdoStrUtil::toStrAllowingEmtpy(data);
  const std::string k = YdoStrUtil::toStrAllowingEmtpy(key);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // OpenSSL takes a null key for an empty one only with a valid pointer.
  static const unsigned char kEmpty = 0;
  const void* keyData = k.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(k.data());
  if (HMAC(EVP_sha1(), keyData, static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(d.data()),
           d.size(), digest, &len) == nullptr) {
    LOG(WARNING) << "HMAC-SHA1 failed";
    return YdoStrUtil::toPtr();
  }
  return YdoStrUtil::moveToPtr(base64Encode(std::string(reinterpret_cast<char*>(digest), len)));
}

YdoStringPtr YobjNimboUtils::md5(const char* data, size_t len) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  static const char kEmpty = 0;
  if (EVP_Digest(data != nullptr ? data : &kEmpty, len, digest, &n, EVP_md5(), nullptr) != 1) {
    LOG(WARNING) << "MD5 failed";
    return YdoStrUtil::toPtr();
  }
  return YdoStrUtil::toPtr(reinterpret_cast<const char*>(digest), static_cast<int64_t>(n));
}

YdoStringPtr YobjNimboUtils::contentMd5(const YdoStringPtr& body) {
  const std::string b = YdoStrUtil::toStrAllowingEmtpy(body);
  return YdoStrUtil::moveToPtr(base64Encode(*md5(b.data(), b.size())));
}

// The system clock, not time(): that one reads a coarser clock and can lag
// the current second for a moment after it begins.
YdoStringPtr YobjNimboUtils::getGmtStrTime() {
  return getGmtStrTime(static_cast<int64_t>(
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
}

YdoStringPtr YobjNimboUtils::getGmtStrTime(int64_t seconds) {
  const std::time_t now = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  snprintf(buf, sizeof(buf), "%s, %.2d %s %.4d %.2d:%.2d:%.2d GMT", kWeekdays[tm.tm_wday % 7], tm.tm_mday,
           kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return YdoStrUtil::toPtr(buf);
}

int64_t YobjNimboUtils::convertGMTtoTimeStamp(const std::string& text, const std::string& format) {
  std::string t = text;
  std::string f = format;
  if (format == *NIMBO_HEAD_MTIME_FORMAT) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos || (comma > 0 && comma + 1 < text.size())) {
      if (comma != std::string::npos) t = text.substr(comma + 1);
      f = *NIMBO_CCTZ_HEAD_MTIME_FORMAT;
    }
  }
  std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds> tp;
  if (!cctz::parse(f, t, utcZone(), &tp)) {
    LOG(WARNING) << "Failed to parse time " << text << " format " << format;
    return 0;
  }
  return static_cast<int64_t>(tp.time_since_epoch().count());
}

YdoStringPtr YobjNimboUtils::getHeaderStr(YcomHttpHeaderMap& headers, const std::string& name,
                                          const YdoStringPtr& def) {
  auto it = findHeader(headers, name);
  if (it == headers.end()) return def;
  const YdoStringPtr& value = it->second;
  if (value != nullptr && value->size() >= 3 && (*value)[0] == '"') {
    it->second = YdoStrUtil::toPtr(value->substr(1, value->size() - 2));
  }
  return it->second;
}

int64_t YobjNimboUtils::getHeaderInt64(YcomHttpHeaderMap& headers, const std::string& name) {
  auto it = findHeader(headers, name);
  if (it == headers.end()) return 0;
  int64_t v = 0;
  if (!YdoStrUtil::isEmpty(it->second)) {
    errno = 0;
    char* end = nullptr;
    const long long parsed = strtoll(it->second->c_str(), &end, 10);
    if (end != it->second->c_str() && errno != ERANGE) return static_cast<int64_t>(parsed);
  }
  LOG(ERROR) << "parse header value failed " << YdoStrUtil::toPrint(it->second);
  return v;
}

bool YobjNimboUtils::getHeaderBool(YcomHttpHeaderMap& headers, const std::string& name) {
  auto it = findHeader(headers, name);
  return it != headers.end() && it->second != nullptr && it->second->find("true") != std::string::npos;
}

int64_t YobjNimboUtils::getHeaderTimeStamp(YcomHttpHeaderMap& headers, const std::string& name) {
  auto it = findHeader(headers, name);
  if (it == headers.end()) return 0;
  return convertGMTtoTimeStamp(YdoStrUtil::toStrAllowingEmtpy(it->second), *NIMBO_HEAD_MTIME_FORMAT) * 1000;
}

YdoStringPtr YobjNimboUtils::getXmlNodeValue(rapidxml::xml_node<char>* node, const char* name) {
  if (node == nullptr) return YdoStrUtil::toPtr();
  rapidxml::xml_node<char>* child = node->first_node(name, 0, true);
  if (child == nullptr) return YdoStrUtil::toPtr();
  return YdoStrUtil::toPtr(child->value(), static_cast<int64_t>(child->value_size()));
}

YdoStringPtr YobjNimboUtils::newXmlBuff(rapidxml::xml_document<char>* doc) {
  std::string out;
  if (doc != nullptr) yobj_details::printXml(doc, out);
  return YdoStrUtil::moveToPtr(std::move(out));
}

YdoStringPtr YobjNimboUtils::buildBatchCopyObjectsXml(const YobjCopyMapPtr& copyMap) {
  rapidxml::xml_document<char> doc;
  auto* copy = doc.allocate_node(rapidxml::node_element, "Copy");
  doc.append_node(copy);
  for (const auto& [source, target] : *copyMap) {
    auto* object = doc.allocate_node(rapidxml::node_element, "Object");
    if (!YdoStrUtil::isEmpty(source)) {
      object->append_node(
          doc.allocate_node(rapidxml::node_element, "SourceKey", source->data(), 0, source->size()));
    }
    if (!YdoStrUtil::isEmpty(target)) {
      object->append_node(
          doc.allocate_node(rapidxml::node_element, "TargetKey", target->data(), 0, target->size()));
    }
    copy->append_node(object);
  }
  return newXmlBuff(&doc);
}

YdoStringPtr YobjNimboUtils::buildRestoreObjectXml(int32_t days) {
  rapidxml::xml_document<char> doc;
  auto* restore = doc.allocate_node(rapidxml::node_element, "RestoreRequest");
  doc.append_node(restore);
  if (days != 0) {
    const std::string text = std::to_string(days);
    restore->append_node(doc.allocate_node(rapidxml::node_element, "Days", doc.allocate_string(text.c_str()), 0,
                                           text.size()));
  }
  return newXmlBuff(&doc);
}

YdoStringPtr YobjNimboUtils::getRestoreStatusString(int32_t status) {
  switch (status) {
    case 1: return YdoStrUtil::toPtr("YDO_RESTORE_STATUS_RESTORING");
    case 2: return YdoStrUtil::toPtr("YDO_RESTORE_STATUS_COMPLETED");
    default: return YdoStrUtil::toPtr("YDO_RESTORE_STATUS_UNKNOWN");
  }
}

YdoStringPtr YobjNimboUtils::fileMetaInfoToJsonString(const std::shared_ptr<YdoContext>&,
                                                      const std::shared_ptr<YdoFileMetaInfo>& meta) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  auto key = [&w](const YdoStringPtr& k) { w.Key(k->data(), static_cast<rapidjson::SizeType>(k->size())); };
  auto text = [&w](const YdoStringPtr& v) {
    // Length-counted: a zero byte is written as \u0000 and kept.
    w.String(v ? v->data() : "", v ? static_cast<rapidjson::SizeType>(v->size()) : 0);
  };
  w.StartObject();
  if (!YdoStrUtil::isEmpty(meta->getOwner())) {
    key(META_OWNER_KEY);
    text(meta->getOwner());
  }
  if (!YdoStrUtil::isEmpty(meta->getGroup())) {
    key(META_GROUP_KEY);
    text(meta->getGroup());
  }
  if (meta->getPermission() != nullptr && meta->getPermission()->toShort() != -1) {
    key(META_PERMISSION_KEY);
    w.Int(meta->getPermission()->toShort());
  }
  key(META_ATIME_KEY);
  w.Int64(meta->getAtime());
  key(META_MTIME_KEY);
  w.Int64(meta->getMtime());
  key(META_REPLICATION_KEY);
  w.Int(meta->getReplication());
  key(META_BLOCKSIZE_KEY);
  w.Int64(meta->getBlockSize());
  if (!YdoStrUtil::isEmpty(meta->getAclSpec())) {
    key(META_ACL_ENTRIES_KEY);
    text(meta->getAclSpec());
  }
  if (meta->getXAttrs() != nullptr && !meta->getXAttrs()->empty()) {
    key(META_XATTRS_KEY_KEY);
    w.StartArray();
    for (const auto& x : *meta->getXAttrs()) {
      if (x == nullptr || YdoStrUtil::isEmpty(x->getName())) continue;
      w.StartObject();
      key(META_XATTR_NAME_KEY);
      text(x->getName());
      key(META_XATTR_NS_KEY);
      w.Int(x->getNameSpace());
      key(META_XATTR_VALUE_KEY);
      text(x->getValue());
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return YdoStrUtil::moveToPtr(base64Encode(std::string(buffer.GetString(), buffer.GetSize())));
}
