/*
 * Builds, tests and takes apart the texts that name stored data, and reads sizes, settings and
 * request credentials from text. A remote URL passes acceptsAsHttpUrl, then the scheme prefix
 * tests, and only then becomes a YfsxPath, whose validity getRemoteUrl leaves to its caller.
 * Blocklet ids are made by getBlockletId and read back either by the loose split at the last dash
 * or by parseBlockletId, which also checks both halves. The code here keeps no state of its own
 * between calls, so the functions need no order. Bad input mostly shows in the result as null,
 * false, -1 or an empty optional, while lookupLocalUser throws.
 */
#include "inode/util.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>

#include "common/data_size.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "common/timer.h"
#include "inode/resolved_path.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_security_proto.h"

namespace {

// Starts with a blank because parseDataSizeString prints it straight after the end of a sentence.
constexpr const char* kAllowedSizes = " Allowed values are like 64 64k 64m 64g 64kb 64mb 64gb";

bool startsWith(const YdoStringPtr& s, const char* prefix) {
  // A text shorter than the prefix compares unequal, so no length test is needed. Case matters,
  // and nothing after the prefix is looked at, not even "://".
  return s && s->compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The HTTP URL rule for what precedes the path: after leading blanks, a
// blank in the scheme or authority (or a query right after it) may only be
// followed by blanks up to the end of the text. The path runs to the end
// of the text and is a name as the store listed it: blanks, "?" and "#"
// there belong to the name.
bool acceptsAsHttpUrl(const std::string& url) {
  size_t i = url.find_first_not_of(' ');
  // An empty or all-blank text passes here; the prefix tests in getRemoteUrl then turn it away.
  if (i == std::string::npos) {
    return true;
  }
  const size_t scheme = url.find("://", i);
  const size_t path = url.find('/', scheme == std::string::npos ? i : scheme + 3);
  const size_t blank = url.find(' ', i);
  if (blank == std::string::npos || (path != std::string::npos && blank > path)) {
    return true;
  }
  return url.find_first_not_of(' ', blank) == std::string::npos;
}

// Splits at the last "-"; null for null or empty ids, a warning without "-".
bool splitBlockletId(const YdoStringPtr& id, const char* what, size_t& dash) {
  if (YdoStrUtil::isEmpty(id)) {
    return false;
  }
  dash = id->rfind('-');
  if (dash == std::string::npos) {
    LOG(WARNING) << "Failed to parse blockletId to " << what
                 << ", wrong format for blockletId " << *id;
    return false;
  }
  return true;
}

}  // namespace

// ---- scheme tests ----

bool YfsxUtil::isHdfsPath(const YdoStringPtr& path) { return startsWith(path, "hdfs"); }

bool YfsxUtil::isLocalPath(const YdoStringPtr& path) { return startsWith(path, "local"); }

bool YfsxUtil::isObjectPath(const YdoStringPtr& path) {
  return startsWith(path, "nimbo") || startsWith(path, "s3") || startsWith(path, "cos") ||
         startsWith(path, "obs");
}

// ---- trailing slashes, parent and last component ----

YdoStringPtr YfsxUtil::pathToLegalPath(const YdoStringPtr& path) {
  // The result is dereferenced and may be changed in place below, so the callee must return a
  // non-null string that nobody else holds.
  YdoStringPtr out = YcomUtil::pathToLegalPath(path);
  if (out->empty() && !YdoStrUtil::isEmpty(path)) {
    // A text made only of "/" names the root.
    out->assign(1, '/');
  }
  return out;
}

YdoStringPtr YfsxUtil::maybeAddTrailingSlash(const YdoStringPtr& path) {
  return YcomUtil::maybeAddTrailingSlash(path);
}

YdoStringPtr YfsxUtil::stripSlashDeep(const YdoStringPtr& path) {
  if (!path || path->size() < 2 || path->back() != '/') {
    return path;
  }
  size_t end = path->size();
  // Stopping at 1 keeps the root: "//" becomes "/", while "/a//" goes from 4 characters to 2 and
  // becomes "/a".
  while (end > 1 && (*path)[end - 1] == '/') {
    --end;
  }
  return std::make_shared<std::string>(*path, 0, end);
}

YdoStringPtr YfsxUtil::getParent(const YdoStringPtr& path) { return YcomUtil::getParent(path); }

YdoStringPtr YfsxUtil::getLastSection(const YdoStringPtr& path) {
  if (!path || *path == "/") {
    return std::make_shared<std::string>();
  }
  // The empty test is needed for a text such as "//", where the loop removes every character and
  // back() on an empty string would be undefined.
  while (!path->empty() && path->back() == '/') {
    path->pop_back();
  }
  const size_t slash = path->rfind('/');
  // A bare name such as "file" also ends here and gives "", not the name itself.
  if (slash == std::string::npos) {
    return std::make_shared<std::string>();
  }
  return std::make_shared<std::string>(*path, slash + 1);
}

bool YfsxUtil::acceptPath(const std::string& path, const std::string& pattern) {
  if (pattern.size() <= 1) {
    return true;
  }
  // For the pattern "log*" n is 3, so "log", "logs" and "log/x" match and "lo" does not. The
  // dropped character is not checked to be a wildcard: the pattern "logs" accepts the same paths.
  const size_t n = pattern.size() - 1;
  return path.size() >= n && path.compare(0, n, pattern, 0, n) == 0;
}

// ---- remote URLs ----

YfsxPathPtr YfsxUtil::getRemoteUrl(const std::string& url) {
  if (!acceptsAsHttpUrl(url)) {
    return nullptr;
  }
  auto text = std::make_shared<std::string>(url);
  if (!isObjectPath(text) && !isHdfsPath(text) && !isLocalPath(text)) {
    return nullptr;
  }
  return std::make_shared<YfsxPath>(text);
}

YdoStringPtr YfsxUtil::getBackendFullPath(const std::string& url) {
  YfsxPathPtr path = getRemoteUrl(url);
  // Both tests are needed, because getRemoteUrl can return a path object that is not valid.
  if (!path || !path->isValid()) {
    return nullptr;
  }
  return std::make_shared<std::string>(path->toString());
}

// ---- blocklet ids and locations ----

bool YfsxUtil::isInodeId(const std::string& id) {
  // Only length and characters are tested, not the numeric range: twenty nines pass, although that
  // number does not fit in uint64.
  return !id.empty() && id.size() <= 20 && id.find_first_not_of("0123456789") == std::string::npos;
}

YdoStringPtr YfsxUtil::getBlockletId(const YdoStringPtr& blobId, int32_t index) {
  auto out = std::make_shared<std::string>(blobId ? *blobId : std::string());
  out->append("-").append(std::to_string(index));
  return out;
}

YdoStringPtr YfsxUtil::getBlockletGroupId(const YdoStringPtr& blobId, int32_t index) {
  // Integer division maps indexes 32 to 47 of blob "7" to "7-2". A group id has the same form as a
  // blocklet id, so the text alone does not tell which of the two it is.
  return getBlockletId(blobId, index / kYfsxBlockletsPerGroup);
}

YdoStringPtr YfsxUtil::blockletId2BlobId(const YdoStringPtr& blockletId) {
  size_t dash = 0;
  if (!splitBlockletId(blockletId, "blobId", dash)) {
    return nullptr;
  }
  // The blob part is returned unchecked and may be empty or hold further dashes; parseBlockletId
  // is the strict reader.
  return std::make_shared<std::string>(*blockletId, 0, dash);
}

YdoStringPtr YfsxUtil::blockletId2BlockletIdx(const YdoStringPtr& blockletId) {
  size_t dash = 0;
  if (!splitBlockletId(blockletId, "blockletIdx", dash)) {
    return nullptr;
  }
  // The index stays text and is not checked: "7-" gives an empty string.
  return std::make_shared<std::string>(*blockletId, dash + 1);
}

bool YfsxUtil::parseBlockletId(const YdoStringPtr& blockletId, YdoStringPtr& blobId,
                               int32_t& index) {
  if (!blockletId) return false;
  const size_t dash = blockletId->rfind('-');
  if (dash == std::string::npos) return false;
  std::string blob = blockletId->substr(0, dash);
  const char* first = blockletId->data() + dash + 1;
  const char* end = blockletId->data() + blockletId->size();
  int32_t value = 0;
  // from_chars takes no leading blanks or plus sign, and an index of 2147483648 sets ec. Comparing
  // p with end refuses trailing text as in "7-3x". Leading zeros pass, so "7-03" and "7-3" give
  // the same pair.
  auto [p, ec] = std::from_chars(first, end, value);
  if (first == end || ec != std::errc() || p != end || value < 0 || !isInodeId(blob)) return false;
  // The out-arguments are written only after every check has passed, so a false result leaves both
  // as they were.
  blobId = std::make_shared<std::string>(std::move(blob));
  index = value;
  return true;
}

int64_t YfsxUtil::blockletLength(int64_t fileSize, int64_t index) {
  constexpr int64_t kBlocklet = 8388608;
  // (fileSize - 1) / kBlocklet is the index of the last blocklet. For 20000000 bytes it is 2, and
  // blocklet 2 holds 20000000 - 16777216 = 3222784 bytes; index 3 gives -1. A file of exactly
  // 8388608 bytes has only blocklet 0. Testing the index first also keeps the multiplication below
  // from overflowing.
  if (index < 0 || fileSize <= 0 || index > (fileSize - 1) / kBlocklet) return -1;
  return std::min(kBlocklet, fileSize - index * kBlocklet);
}

YdoStringPtr YfsxUtil::generateBlockletLocation(const YdoStringPtr& address,
                                                const YdoStringPtr& partition) {
  auto out = std::make_shared<std::string>(address ? *address : std::string());
  if (partition) {
    out->append("#").append(*partition);
  }
  return out;
}

YdoStringPtr YfsxUtil::generateBlockletLocation(const YdoStringPtr& address,
                                                int32_t partitionId) {
  auto out = std::make_shared<std::string>(address ? *address : std::string());
  out->append("#").append(std::to_string(partitionId));
  return out;
}

void YfsxUtil::parseBlockletLocation(const YdoStringPtr& location, YdoStringPtr& address,
                                     int32_t& partitionId) {
  if (YdoStrUtil::isEmpty(location)) {
    return;
  }
  // Because empty pieces vanish, "#5" yields the single piece "5", which becomes the address while
  // partitionId stays unchanged.
  YdoStringListPtr pieces = YdoStrUtil::splitString(*location, "#");
  if (pieces->empty()) {
    return;
  }
  address = (*pieces)[0];
  if (pieces->size() >= 2) {
    // Parsing into a local keeps a failed conversion from touching partitionId, so callers can
    // preset a default.
    int32_t value = 0;
    if (YdoStrUtil::stoi((*pieces)[1], value)) {
      partitionId = value;
    }
  }
}

std::shared_ptr<YfsxBlockletGroupListProto> YfsxUtil::convertSimpleBlock(
    const std::vector<std::shared_ptr<YfsxSimpleBlockletInfoProto>>& blocklets) {
  auto groups = std::make_shared<YfsxBlockletGroupListProto>();
  for (const auto& blocklet : blocklets) {
    // Null elements leave no placeholder, so the groups after one move up and no longer sit at the
    // same position as their blocklet.
    if (!blocklet) {
      continue;
    }
    YfsxStringListProto hosts;
    // The hosts text goes in as one list entry and is not split, however many hosts it names.
    hosts.addString(blocklet->getHosts());
    auto group = std::make_shared<YfsxBlockletGroupProto>();
    group->setLocationsData(hosts.encode());
    groups->addBlock(group);
  }
  return groups;
}

// ---- ancestry ----

bool YfsxUtil::isParent(const YdoStringPtr& path, const YdoStringPtr& parent) {
  // Both objects are built before the null test below, hence the empty string in place of a null
  // argument.
  const YfsxResolvedPathInfo resolvedPath(path ? *path : std::string());
  const YfsxResolvedPathInfo resolvedParent(parent ? *parent : std::string());
  if (!path || !parent || !resolvedPath.isValid() || !resolvedParent.isValid()) {
    LOG(WARNING) << "Path " << YdoStrUtil::toPrint(path) << " or parent "
                 << YdoStrUtil::toPrint(parent) << " not valid";
    return false;
  }
  YdoStringListPtr pathPieces = YdoStrUtil::splitString(*path, "/");
  YdoStringListPtr parentPieces = YdoStrUtil::splitString(*parent, "/");
  if (pathPieces->size() < parentPieces->size()) {
    return false;
  }
  // Comparing whole pieces instead of raw text keeps "/a/bc" from counting as a child of "/a/b",
  // and makes doubled or trailing slashes irrelevant.
  for (size_t i = 0; i < parentPieces->size(); ++i) {
    if (*(*parentPieces)[i] != *(*pathPieces)[i]) {
      return false;
    }
  }
  return true;
}

// ---- sizes and numbers ----

std::optional<int64_t> YfsxUtil::parseDataSizeString(const std::string& input) {
  const YcomDataSize size = YcomDataSize::parse(input);
  switch (size.error) {
    case YcomDataSize::Error::kNone:
      break;
    case YcomDataSize::Error::kBadNumber:
      std::cerr << input << " is not a valid data size." << kAllowedSizes << std::endl;
      return std::nullopt;
    case YcomDataSize::Error::kNoUnit:
    case YcomDataSize::Error::kBadUnit:
      std::cerr << input << " doesn't have valid unit." << kAllowedSizes << std::endl;
      return std::nullopt;
  }
  // Digits alone beyond int64 count as 0; a product beyond it is refused.
  if (size.blank || size.plain) return size.number.value_or(0);
  // Only texts with a unit get this far: "64k" gives 64 * 1024 = 65536.
  const std::optional<int64_t> value = size.value();
  if (!value) std::cerr << input << " is not a valid data size." << kAllowedSizes << std::endl;
  return value;
}

uint64_t YfsxUtil::fastStoull(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    // Unsigned arithmetic keeps wrapping well defined, also for characters below "0". A non-digit
    // is not noticed: "1-" gives 10 + (45 - 48) = 7. Callers that must detect bad text have to
    // check it first, for example with isInodeId.
    value = value * 10 + static_cast<uint64_t>(static_cast<int64_t>(c) - '0');
  }
  return value;
}

void YfsxUtil::encodeBigEndian64(char* out, uint64_t value) {
  // Fills the buffer from its last byte backwards, taking the lowest byte each time: 258 ends in
  // the bytes 1, 2 after six zeros. The caller provides 8 bytes, and no terminator is added. In
  // this layout a bytewise comparison orders keys like their numbers.
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

uint64_t YfsxUtil::decodeBigEndian64(const char* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    // Without the unsigned cast a byte of 0x80 or more would be sign-extended where char is
    // signed, and its one bits would overwrite the bytes already read.
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

// ---- addresses ----

YdoStringPtr YfsxUtil::makeAddress(const std::string& host, int32_t port) {
  return YcomUtil::makeAddress(host, port);
}

YdoStringPtr YfsxUtil::makeAddress(const YdoStringPtr& hosts, int32_t port) {
  return YcomUtil::makeAddress(hosts, port);
}

// ---- times and names ----

int64_t YfsxUtil::getCurrentMilliSeconds() {
  // This is wall-clock time, which can jump when the system clock is set, so differences between
  // two calls are not reliable durations.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

YdoStringPtr YfsxUtil::getDay() {
  const time_t now = time(nullptr);
  struct tm local {};
  // The reentrant form fills a local struct; localtime would share one static buffer between
  // threads.
  localtime_r(&now, &local);
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0, so both need their offset.
  snprintf(buf, sizeof(buf), "%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday);
  return std::make_shared<std::string>(buf);
}

YdoStringPtr YfsxUtil::getDataCacheTmpFileName(const std::string& name) {
  auto out = std::make_shared<std::string>(DATA_CACHE_TMP_FILE_PREFIX);
  // The time part changes only once per millisecond, so the name must tell apart files made within
  // the same one.
  out->append(name).append("_").append(std::to_string(currentTimeMillis()));
  return out;
}

// ---- process and thread ----

int32_t YfsxUtil::getTid() { return YcomUtil::getTid(); }

YdoStringPtr YfsxUtil::getLocalUser() {
  auto user = lookupLocalUser();
  LOG(INFO) << "local user: " << *user;
  return user;
}

YdoStringPtr YfsxUtil::lookupLocalUser() {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // The test must come before the cast below, which would turn -1 into an enormous buffer size.
  if (size == -1) {
    throw std::runtime_error(
        "Invalid input: \"sysconf\" function failed to get the configure with key "
        "\"_SC_GETPW_R_SIZE_MAX\".");
  }
  std::string buffer(static_cast<size_t>(size), '\0');
  struct passwd pwd {};
  struct passwd* result = nullptr;
  const int rc = getpwuid_r(geteuid(), &pwd, buffer.data(), buffer.size(), &result);
  // getpwuid_r returns 0 with a null result when the user id simply has no entry, so rc alone does
  // not show success.
  if (rc != 0 || result == nullptr) {
    throw std::runtime_error("Invalid input: effective user name cannot be found with UID.");
  }
  // pw_name points into buffer, which ends with this function, so the name is copied out.
  return std::make_shared<std::string>(pwd.pw_name);
}

bool YfsxUtil::isQRV() {
  static const char* const positiveEnvList[] = {
      "KDV_AGENT_STACK_CACHE_DIR", "KELD_AGENT_CONF_DIR", "KDV_AGENT_CACHE_DIR",
      "QRV_HOME_DIR",              "QRV_APP_CONF_DIR",    "QRV_STACK_CACHE_DIR",
      "QRV_APP_HOME_DIR",          "KELD_AGENT_HOME",     "QRV_SDK_HOME",
      "QRV_RUNTIME_DIR",           "QRV_DATA_DIR",        "KDV_AGENT_SERVICE_CACHE_DIR",
      "KDV_AGENT_LOG_DIR",         "QRV_LOG_DIR",         "QRV_TMP_DIR",
      "KDV_AGENT_HOME_DIR"};
  static const char* const positiveFileList[] = {
      "/etc/kdv",           "/usr/lib/kdv-agent",    "/usr/lib/qrv-meta-current",
      "/usr/lib/keld-agent-current", "/var/lib/kdv-agent", "/var/log/qrv-watchdog",
      "/var/log/qrv-agent"};
  for (const char* name : positiveEnvList) {
    // A variable that is set but empty counts as well, since only its presence is tested.
    if (getenv(name) != nullptr) {
      return true;
    }
  }
  for (const char* path : positiveFileList) {
    struct stat st {};
    // The kind of file does not matter. stat follows links and fails on a dangling one, and any
    // failure, including a directory that may not be searched, counts as absent.
    if (stat(path, &st) == 0) {
      return true;
    }
  }
  return false;
}

// ---- credentials received in requests ----

std::shared_ptr<YdoCredentialInfo> YfsxUtil::convertCloudCredentialInfo(
    const std::shared_ptr<YfsxCloudCredentialProto>& credential,
    const std::vector<std::string>& allowedProviders) {
  if (!credential) {
    return nullptr;
  }
  if (credential->getIsToken()) {
    auto token = credential->getToken();
    const YdoStringPtr none;
    // The result is non-null even when the token object is missing; it is then built from three
    // null texts.
    return std::make_shared<YdoCredentialInfo>(token ? token->getAccessKeyId() : none,
                                               token ? token->getAccessKeySecret() : none,
                                               token ? token->getAccessKeyToken() : none);
  }
  auto provider = credential->getProvider();
  const YdoStringPtr endpoint = provider ? provider->getEndpoint() : nullptr;
  bool allowed = false;
  if (endpoint) {
    // The whole endpoint must match, so neither a prefix nor a different query will do. With the
    // default empty list every provider credential is refused.
    for (const std::string& trusted : allowedProviders) {
      allowed = allowed || trusted == *endpoint;
    }
  }
  if (!allowed) {
    // Cutting at "?" keeps the query parameters out of the log. Without a "?" find returns npos
    // and substr takes the whole text.
    const std::string shown = endpoint ? endpoint->substr(0, endpoint->find('?')) : "<null>";
    LOG(WARNING) << "Refused credential provider " << shown
                 << " from a request: not among the trusted providers";
    return nullptr;
  }
  // provider is non-null here, because allowed can only become true with an endpoint taken from
  // it.
  const int8_t format = provider->getFormat();
  const char* formatName = format == 0 ? "PLAIN" : format == 1 ? "JSON" : "";
  return std::make_shared<YdoCredentialInfo>(endpoint, std::make_shared<std::string>(formatName));
}

double thread_safe_rand_range_double(double low, double high) {
  // 53 random bits give every double in [0, 1) with equal spacing.
  const double unit = static_cast<double>(thread_safe_rand_uint64() >> 11) * 0x1.0p-53;
  // A unit of 0.5 with bounds 10 and 20 gives 15. low must be less than high; equal bounds return
  // that same value.
  const double value = low + (high - low) * unit;
  // Rounding may reach high for wide ranges; keep the range half-open.
  return value < high ? value : std::nextafter(high, low);
}

std::optional<bool> YfsxUtil::storeSettingFlag(const char* key, const std::string& text) {
  // fillFileStoreConf passes "" for a setting that is not configured, so an empty text is no error
  // and stays out of the log.
  if (text.empty()) return std::nullopt;
  if (text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "false" || text == "FALSE" || text == "False") return false;
  LOG(WARNING) << "Ignore store setting " << key << " = \"" << text << "\": not true or false";
  return std::nullopt;
}

std::optional<int64_t> YfsxUtil::storeSettingNumber(const char* key, const std::string& text) {
  if (text.empty()) return std::nullopt;
  // These are the keys whose values fillFileStoreConf casts to int32. Parsing them as int32 here
  // means the cast cannot cut anything off: a "retry.count" of 3000000000 is refused with a
  // warning. A new setting with such a cast has to be added to this list.
  const bool narrow =
      strcmp(key, "retry.count") == 0 || strcmp(key, "max.connections.per.host") == 0;
  // The conversions throw on bad text. Catching that here lets a mistyped setting cost only a
  // warning, not the request being prepared.
  try {
    return narrow ? StrToInt32(text.c_str(), YdoConvStyle::kInvalidArgument)
                  : StrToInt64(text.c_str(), YdoConvStyle::kInvalidArgument);
  } catch (const std::exception&) {
    LOG(WARNING) << "Ignore store setting " << key << " = \"" << text << "\": not a decimal "
                 << (narrow ? "int32" : "int64");
    return std::nullopt;
  }
}

std::optional<bool> YfsxUtil::storeSettingCurl(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // The match is exact and case-sensitive. fillFileStoreConf turns true into 1 and false into 0
  // for setHttpLib.
  if (text == "curl") return true;
  if (text == "brpc") return false;
  LOG(WARNING) << "Ignore store setting http.impl = \"" << text << "\": not brpc or curl";
  return std::nullopt;
}
