// YfsxUtil: stateless helpers shared by both services: path texts, blocklet
// ids and locations, sizes and numbers, addresses, times, the local user,
// platform detection, the readers of per-store settings and the conversion
// of credentials received in requests. Every function may run on any
// thread.
//
// Texts are shared strings. Unless a comment says otherwise a function
// returns a new shared string and leaves its arguments untouched; null
// arguments are accepted only where a comment says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/credential_info.h"
#include "common/str_util.h"
#include "inode/path.h"

class YfsxBlockletGroupListProto;
class YfsxCloudCredentialProto;
class YfsxSimpleBlockletInfoProto;

// Prefix of the temporary files of blocklet writers.
constexpr const char* DATA_CACHE_TMP_FILE_PREFIX = "yelvocache_";
// A blocklet group is this many consecutive blocklets.
constexpr int32_t kYfsxBlockletsPerGroup = 16;
// Largest file size blocklet ids can address: 2^31 blocklets of 8 MiB.
constexpr int64_t kYfsxMaxFileSize = (int64_t{1} << 31) * 8388608;

class YfsxUtil {
 public:
  YfsxUtil() = delete;

  // ---- scheme tests on raw text (prefix tests; false for null) ----
  static bool isHdfsPath(const YdoStringPtr& path);
  static bool isLocalPath(const YdoStringPtr& path);
  // "nimbo", "s3" (covers s3a, s3n), "cos" or "obs".
  static bool isObjectPath(const YdoStringPtr& path);

  // ---- trailing slashes, parent and last component ----
  // "" for null or empty; "/" for a text made only of "/"; otherwise
  // without its trailing "/" characters.
  static YdoStringPtr pathToLegalPath(const YdoStringPtr& path);
  // "" for null or empty; otherwise a copy ending in "/".
  static YdoStringPtr maybeAddTrailingSlash(const YdoStringPtr& path);
  // The same string when null, shorter than two characters or not ending
  // in "/"; otherwise a copy without trailing "/" that keeps its first
  // character ("///" gives "/").
  static YdoStringPtr stripSlashDeep(const YdoStringPtr& path);
  // Parent of the legal form of path: "/" for "/", for top-level and
  // relative names, and for null.
  static YdoStringPtr getParent(const YdoStringPtr& path);
  // Removes trailing "/" from *path itself (callers pass a copy), then
  // returns the text after the last "/" ("" for "/" or when none remains).
  static YdoStringPtr getLastSection(const YdoStringPtr& path);

  // Glob component match: the pattern's last character (the wildcard) is
  // dropped and the rest must be a prefix of path. An empty pattern, or one
  // of a single character, accepts everything.
  static bool acceptPath(const std::string& path, const std::string& pattern);

  // ---- remote URLs ----
  // A YfsxPath (possibly invalid) for an object-store, hdfs or local URL
  // that the HTTP URL rules accept before its path (no blank followed by
  // more text in the scheme, authority or a query right after it); null
  // otherwise. The path may hold any character, blanks included.
  static YfsxPathPtr getRemoteUrl(const std::string& url);
  // toString() of getRemoteUrl when it is valid; null otherwise.
  static YdoStringPtr getBackendFullPath(const std::string& url);

  // ---- blocklet ids and locations ----
  // True for an inode (blob) id as the namespace makes them: 1 to 20
  // decimal digits.
  static bool isInodeId(const std::string& id);
  // blobId + "-" + index (a null blob id counts as empty).
  static YdoStringPtr getBlockletId(const YdoStringPtr& blobId, int32_t index);
  // blobId + "-" + index / 16: the blocklet group holding the blocklet.
  static YdoStringPtr getBlockletGroupId(const YdoStringPtr& blobId, int32_t index);
  // Text before / after the last "-"; null for a null or empty id, and null
  // with a warning when the id holds no "-".
  static YdoStringPtr blockletId2BlobId(const YdoStringPtr& blockletId);
  static YdoStringPtr blockletId2BlockletIdx(const YdoStringPtr& blockletId);
  // The blob id and index of an id made by getBlockletId: false unless the
  // text before the last "-" is an inode id and the rest a decimal index
  // in int32.
  static bool parseBlockletId(const YdoStringPtr& blockletId, YdoStringPtr& blobId, int32_t& index);
  // Bytes of blocklet `index` (8 MiB each) of a file of `fileSize` bytes;
  // -1 when the file has no such blocklet.
  static int64_t blockletLength(int64_t fileSize, int64_t index);
  // address + "#" + partition; a null partition text adds nothing.
  static YdoStringPtr generateBlockletLocation(const YdoStringPtr& address,
                                               const YdoStringPtr& partition);
  static YdoStringPtr generateBlockletLocation(const YdoStringPtr& address, int32_t partitionId);
  // Splits "address#partition": address = first piece; partitionId = the
  // leading decimal number of the second piece, left unchanged when there
  // is none (single piece, or no number). Empty pieces are dropped; a null
  // or empty location leaves both out-arguments unchanged.
  static void parseBlockletLocation(const YdoStringPtr& location, YdoStringPtr& address,
                                    int32_t& partitionId);
  // One blocklet group per element, whose locations are a YfsxStringList
  // holding the element's hosts text.
  static std::shared_ptr<YfsxBlockletGroupListProto> convertSimpleBlock(
      const std::vector<std::shared_ptr<YfsxSimpleBlockletInfoProto>>& blocklets);

  // ---- ancestry of resolved under-storage paths ----
  // Both must resolve (YfsxResolvedPathInfo); then true when every
  // "/"-separated piece of parent (empty pieces dropped) equals the piece
  // of path at the same position. A path is its own parent.
  static bool isParent(const YdoStringPtr& path, const YdoStringPtr& parent);

  // ---- sizes and numbers ----
  // "64", "64k", "64KB", " 2g ", "1m" (powers of 1024, case and outer
  // white space ignored; "" gives 0). Nothing on failure, after a line on
  // standard error saying why; a caller reading settings ends start-up.
  static std::optional<int64_t> parseDataSizeString(const std::string& text);
  // Decimal digits to a number without any check (overflow wraps).
  static uint64_t fastStoull(const std::string& text);
  // Most significant byte first, 8 bytes.
  static void encodeBigEndian64(char* out, uint64_t value);
  static uint64_t decodeBigEndian64(const char* bytes);

  // ---- addresses ----
  // host:port
  static YdoStringPtr makeAddress(const std::string& host, int32_t port);
  // Every non-empty piece of the comma list followed by ":port"; a list of
  // fewer than two pieces gives the whole text + ":port"; null gives ":port".
  static YdoStringPtr makeAddress(const YdoStringPtr& hosts, int32_t port);

  // ---- times and names ----
  static int64_t getCurrentMilliSeconds();
  // Local date "YYYY-MM-DD".
  static YdoStringPtr getDay();
  // "yelvocache_" + name + "_" + milliseconds since the epoch.
  static YdoStringPtr getDataCacheTmpFileName(const std::string& name);

  // ---- process and thread ----
  // Low 32 bits of pthread_self(), cached per thread.
  static int32_t getTid();
  // Name of the effective user; throws std::runtime_error when it has none.
  static YdoStringPtr getLocalUser();
  // The same without the log line, for callers that run before logging is
  // set up (option parsing).
  static YdoStringPtr lookupLocalUser();
  // Whether the node is managed by the QRV big-data platform (its agent
  // environment variables or installation paths are present). Tested anew
  // on every call.
  static bool isQRV();

  // ---- per-store settings ----
  // Conf is the store-settings class of the file-store layer
  // (YfsxFileStoreConf: getValue(scheme, bucket, name, default) and
  // getCredentials); Context is its per-request context (setUseSLD). They
  // are template parameters because that layer builds on this one.

  // The path's "region" setting. False, region untouched, for a null or
  // invalid path or one without bucket; otherwise region is set (possibly
  // empty) and the result says whether it is non-empty.
  template <typename Conf>
  [[nodiscard]] static bool getRegionFromStoreConf(const YfsxPathPtr& path, YdoStringPtr& region,
                                     const std::shared_ptr<Conf>& conf);
  // A provider credential (format "JSON") when "provider.endpoint" is set,
  // else the static keys "accessKeyId", "accessKeySecret" and
  // "securityToken" (an absent token becomes ""). False, credential
  // untouched, for a null or invalid path, one without bucket, or when
  // neither is configured.
  template <typename Conf>
  [[nodiscard]] static bool getCredentialsFromStoreConf(const YfsxPathPtr& path,
                                          std::shared_ptr<YdoCredentialInfo>& credential,
                                          const std::shared_ptr<Conf>& conf);
  // Sets the context's object-store client settings from the path's
  // scheme and bucket: the second-level-domain switch from
  // "second.level.domain.enable" (on for "true", "1", "TRUE", "True"), and,
  // where set, "https.enable", "http.impl" ("brpc" or "curl"),
  // "checksum.md5.enable", "checksum.crc64.enable", "retry.count",
  // "retry.interval.millisecond", "timeout.millisecond",
  // "connection.timeout.millisecond", "idle.timeout.millisecond" and
  // "max.connections.per.host". A value that
  // does not parse is logged and leaves its setting as it was. Both services
  // build every object-store request's context through this. Nothing for a
  // null context, path or configuration, or an invalid path.
  template <typename Conf, typename Context>
  static void fillFileStoreConf(const YfsxPathPtr& path, const std::shared_ptr<Context>& ctx,
                                const std::shared_ptr<Conf>& conf);

  // One setting's text for fillFileStoreConf: empty gives nothing, as does a
  // value that does not parse (logged with its key). A flag is "true" or
  // "false"; a number a decimal int32 ("retry.count" and
  // "max.connections.per.host") or int64; the back end "curl" (true) or
  // "brpc" (false).
  static std::optional<bool> storeSettingFlag(const char* key, const std::string& text);
  static std::optional<int64_t> storeSettingNumber(const char* key, const std::string& text);
  static std::optional<bool> storeSettingCurl(const std::string& text);

  // A credential received in a request. Static keys are taken as sent. A
  // provider credential would make this server fetch credentials from a
  // source the client names (local files, any URL, the server's own role),
  // so it is refused (null, with a warning) unless its endpoint is exactly
  // one of allowedProviders, the endpoints this server's configuration
  // trusts. Format 0 is "PLAIN", 1 "JSON", any other "". Null for null.
  static std::shared_ptr<YdoCredentialInfo> convertCloudCredentialInfo(
      const std::shared_ptr<YfsxCloudCredentialProto>& credential,
      const std::vector<std::string>& allowedProviders = {});
};

template <typename Conf>
bool YfsxUtil::getRegionFromStoreConf(const YfsxPathPtr& path, YdoStringPtr& region,
                                      const std::shared_ptr<Conf>& conf) {
  if (!path || !conf || !path->isValid() || path->getBucket().empty()) {
    return false;
  }
  region = std::make_shared<std::string>(
      conf->getValue(path->getScheme(), path->getBucket(), "region", ""));
  return !region->empty();
}

template <typename Conf>
bool YfsxUtil::getCredentialsFromStoreConf(const YfsxPathPtr& path,
                                           std::shared_ptr<YdoCredentialInfo>& credential,
                                           const std::shared_ptr<Conf>& conf) {
  if (!path || !conf || !path->isValid() || path->getBucket().empty()) {
    return false;
  }
  const std::string endpoint =
      conf->getValue(path->getScheme(), path->getBucket(), "provider.endpoint", "");
  if (!endpoint.empty()) {
    credential = std::make_shared<YdoCredentialInfo>(std::make_shared<std::string>(endpoint),
                                                     std::make_shared<std::string>("JSON"));
    return true;
  }
  YdoStringPtr id;
  YdoStringPtr secret;
  YdoStringPtr token;
  if (!conf->getCredentials(path, id, secret, token)) {
    return false;
  }
  credential = std::make_shared<YdoCredentialInfo>(
      id, secret, token ? token : std::make_shared<std::string>());
  return true;
}

template <typename Conf, typename Context>
void YfsxUtil::fillFileStoreConf(const YfsxPathPtr& path, const std::shared_ptr<Context>& ctx,
                                 const std::shared_ptr<Conf>& conf) {
  if (!path || !ctx || !conf || !path->isValid()) {
    return;
  }
  const std::string scheme = path->getScheme();
  const std::string bucket = path->getBucket();
  auto value = [&](const char* name) { return conf->getValue(scheme, bucket, name, ""); };
  ctx->setUseSLD(
      YdoStrUtil::isTrue(std::make_shared<std::string>(value("second.level.domain.enable"))));
  if (auto on = storeSettingFlag("https.enable", value("https.enable"))) ctx->setEnableHttps(*on);
  if (auto on = storeSettingFlag("checksum.md5.enable", value("checksum.md5.enable")))
    ctx->setEnableMd5(*on);
  if (auto on = storeSettingFlag("checksum.crc64.enable", value("checksum.crc64.enable")))
    ctx->setEnableCrc64(*on);
  if (auto curl = storeSettingCurl(value("http.impl"))) ctx->setHttpLib(*curl ? 1 : 0);
  auto number = [&](const char* name) { return storeSettingNumber(name, value(name)); };
  if (auto n = number("retry.count")) ctx->setRetryCount(static_cast<int32_t>(*n));
  if (auto n = number("retry.interval.millisecond")) ctx->setRetryInterval(*n);
  if (auto n = number("timeout.millisecond")) ctx->setTimeout(*n);
  if (auto n = number("connection.timeout.millisecond")) ctx->setConnectionTimeout(*n);
  if (auto n = number("idle.timeout.millisecond")) ctx->setIdleTimeout(*n);
  if (auto n = number("max.connections.per.host"))
    ctx->setMaxConnsPerHost(static_cast<int32_t>(*n));
}

// Uniform double in [low, high), from a per-thread engine.
double thread_safe_rand_range_double(double low, double high);
