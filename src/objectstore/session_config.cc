/*
 * Turns the store's flat option map into typed fields. load derives two key prefixes from scheme
 * and bucket, flattens the options into merged_ so that a setting can be found by its bare suffix,
 * then walks typed tables that copy each setting, or its default, into a member. The typed getters
 * and the alias step share one lookup, find. Bad input ends a load in two ways: text that does not
 * parse throws, while a failed check records an error in ctx and returns.
 */
#include "objectstore/session_config.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/file_util.h"

// Has the signature of YobjConfigDefault<std::string>::Check, so it can sit in a settings table. A
// non-empty value leaves ctx untouched, which lets runEntries take ctx->isOk() as the verdict.
void CheckStringEmpty(const std::shared_ptr<YdoContext>& ctx, const std::string& key, const std::string& value) {
  if (!value.empty()) return;
  ctx->errorCode = 1001;
  ctx->errorMessage = YdoStrUtil::toPtr("Invalid configure item: \"" + key + "\", value: " + value +
                                        ", expected value should be non-empty.");
}

namespace {

// Stores the value before checking it, so a rejected value stays in its field and the entries
// after it are not reached.
template <typename T, typename Get>
bool runEntries(const std::vector<YobjConfigDefault<T>>& entries, const std::shared_ptr<YdoContext>& ctx,
                Get get) {
  for (const auto& e : entries) {
    *e.target = get(e.key, e.defaultValue);
    if (e.check != nullptr) {
      e.check(ctx, e.key, *e.target);
      // ctx must be OK when load starts: an error already in it would stop the load at the first
      // entry with a check, even if that value passes.
      if (!ctx->isOk()) return false;
    }
  }
  return true;
}

// Being noreturn lets the catch block in parseOr end without a return value.
[[noreturn]] void parseFailure(const std::string& key, const char* type) {
  YcomExceptionUtil::throwInvalidArgument("Config key: " + key + " can not parse to " + type + " value");
}

// A missing key yields def, but a present key goes to parse even when its text is empty. Whatever
// std::exception parse raises is replaced by one that names the key and the wanted type.
template <typename T, typename Parse>
T parseOr(const std::string* value, const std::string& key, const T& def, const char* type, Parse parse) {
  if (value == nullptr) return def;
  try {
    return parse(value->c_str());
  } catch (const std::exception&) {
    parseFailure(key, type);
  }
}

const std::string& required(const std::string* value, const std::string& key) {
  if (value == nullptr) YcomExceptionUtil::throwInvalidArgument("Config key: " + key + " not found");
  return *value;
}

// parseOr depends on these four throwing for malformed text; a conversion style that returned a
// fallback would let a mistyped value pass as a real setting.
bool parseBool(const char* s) { return StrToBool(s, YdoConvStyle::kInvalidArgument); }
int32_t parseInt32(const char* s) { return StrToInt32(s, YdoConvStyle::kInvalidArgument); }
int64_t parseInt64(const char* s) { return StrToInt64(s, YdoConvStyle::kInvalidArgument); }
double parseDouble(const char* s) { return StrToDouble(s, YdoConvStyle::kInvalidArgument); }

}  // namespace

YobjSessionConfig::YobjSessionConfig(const std::shared_ptr<YdoOptions>& options) : options_(options) {}

// hardware_concurrency may return 0 when the count is unknown, and the floor covers that: 0 or 8
// gives 16, 64 gives 64.
int32_t YobjSessionConfig::getDefaultConcurrency() {
  return std::max<int32_t>(16, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

// Null means the key is missing; a pointer to an empty string means it is set but empty, and
// callers treat the two differently. The pointer leads into merged_, so it must not be kept across
// a load, which clears the map.
const std::string* YobjSessionConfig::find(const std::string& key) const {
  auto it = merged_.find(key);
  return it == merged_.end() ? nullptr : &it->second;
}

bool YobjSessionConfig::getBool(const std::string& key, bool def) const {
  return parseOr(find(key), key, def, "bool", parseBool);
}
int32_t YobjSessionConfig::getInt32(const std::string& key, int32_t def) const {
  return parseOr(find(key), key, def, "int32", parseInt32);
}
int64_t YobjSessionConfig::getInt64(const std::string& key, int64_t def) const {
  return parseOr(find(key), key, def, "int64", parseInt64);
}
double YobjSessionConfig::getDouble(const std::string& key, double def) const {
  return parseOr(find(key), key, def, "double", parseDouble);
}
// A key set to empty text returns that text, not def: an empty "tmp.data.dirs" replaces "/tmp",
// and getTmpDataDirs then returns an empty list.
std::string YobjSessionConfig::getString(const std::string& key, const std::string& def) const {
  const std::string* v = find(key);
  return v != nullptr ? *v : def;
}
// required is called only to throw for a missing key; after it the false passed as default is
// never used. The numeric getters below work the same way.
bool YobjSessionConfig::getBool(const std::string& key) const {
  required(find(key), key);
  return getBool(key, false);
}
int32_t YobjSessionConfig::getInt32(const std::string& key) const {
  required(find(key), key);
  return getInt32(key, 0);
}
int64_t YobjSessionConfig::getInt64(const std::string& key) const {
  required(find(key), key);
  return getInt64(key, 0);
}
double YobjSessionConfig::getDouble(const std::string& key) const {
  required(find(key), key);
  return getDouble(key, 0);
}
std::string YobjSessionConfig::getString(const std::string& key) const { return required(find(key), key); }

bool YobjSessionConfig::contains(const std::string& key) const {
  return options_ != nullptr && options_->contains(key);
}

// Without an options object def comes back, just as contains then answers false.
std::string YobjSessionConfig::getRawString(const std::string& key, const std::string& def) const {
  return options_ != nullptr && options_->contains(key) ? options_->getString(key, def) : def;
}

YdoStringListPtr YobjSessionConfig::getTmpDataDirs() const {
  auto out = std::make_shared<YdoStringList>();
  if (!tmpDataDirs_.empty()) YdoStrUtil::splitString(tmpDataDirs_, ",", out);
  // Relative folders are taken from the start directory.
  for (auto& dir : *out) {
    if (dir && !dir->empty()) dir = YdoStrUtil::toPtr(YcomFileUtil::absolutePath(*dir));
  }
  return out;
}

// Even an empty value under primary blocks the aliases. Otherwise the first non-empty alias wins,
// and when there is none the field keeps what the settings table gave it.
void YobjSessionConfig::applyAlias(std::string& field, const char* primary,
                                   std::initializer_list<const char*> names) const {
  if (find(primary) != nullptr) return;
  for (const char* n : names) {
    if (const std::string* v = find(n); v != nullptr && !v->empty()) {
      field = *v;
      return;
    }
  }
}

void YobjSessionConfig::load(const std::shared_ptr<YdoContext>& ctx, const YdoStringPtr& scheme,
                             const YdoStringPtr& bucket) {
  scheme_ = *scheme;
  // Only the beginning of the scheme is compared, so "s3a" gets "fs.s3.". Another scheme leaves
  // keyPrefix_ as it was, empty on a first load, and bucket b1 then has the prefix "bucket.b1.".
  for (const char* s : {"nimbo", "s3", "cos", "obs"}) {
    if (scheme_.rfind(s, 0) == 0) {
      keyPrefix_ = std::string("fs.") + s + ".";
      break;
    }
  }
  bucketKeyPrefix_ = keyPrefix_ + "bucket." + *bucket + ".";
  merged_.clear();
  // Both passes below walk this one copy. Null options give an empty map, so defaults apply until
  // the empty endpoint fails its check.
  const YdoOptions::Map all = options_ != nullptr ? options_->getAll() : YdoOptions::Map();
  // The first pass puts bucket settings under their bare suffix and copies other keys under their
  // full name.
  for (const auto& [k, v] : all) {
    if (k.rfind(bucketKeyPrefix_, 0) == 0) {
      merged_[k.substr(bucketKeyPrefix_.size())] = v;
    } else {
      merged_[k] = v;
    }
  }
  // emplace keeps an entry that exists, so scheme settings only fill gaps: with
  // "fs.nimbo.bucket.b1.retry.count" = 9 and "fs.nimbo.retry.count" = 7, "retry.count" stays 9.
  // Keys outside the scheme prefix are assigned again, so a bare "retry.count" = 3 would end as 3.
  for (const auto& [k, v] : all) {
    if (!keyPrefix_.empty() && k.rfind(keyPrefix_, 0) == 0) {
      merged_.emplace(k.substr(keyPrefix_.size()), v);
    } else {
      merged_[k] = v;
    }
  }

  const int32_t conc = getDefaultConcurrency();
  const std::vector<YobjConfigDefault<bool>> bools = {
      {&httpsEnable_, "https.enable", false},
      {&secondLevelDomainEnable_, "second.level.domain.enable", false},
      {&flushEnable_, "flush.enable", false},
      {&appendEnable_, "append.enable", false},
      {&tmpDataCleanerEnable_, "tmp.data.cleaner.enable", true},
      {&checksumCrc64Enable_, "checksum.crc64.enable", true},
      {&checksumMd5Enable_, "checksum.md5.enable", false},
  };
  const std::vector<YobjConfigDefault<int32_t>> ints = {
      {&maxConnectionsPerHost_, "max.connections.per.host", 100},
      {&retryCount_, "retry.count", 5},
      {&retryIntervalMs_, "retry.interval.millisecond", 500},
      {&timeoutMs_, "timeout.millisecond", 30000},
      {&connectionTimeoutMs_, "connection.timeout.millisecond", 3000},
      {&idleTimeoutMs_, "idle.timeout.millisecond", 30000},
      {&readaheadBufferCount_, "read.readahead.buffer.count", 16},
      {&readaheadBufferSize_, "read.readahead.buffer.size", 1 << 20},
      {&readaheadMaxBufferCount_, "read.readahead.max.buffer.count", 48},
      {&readSequenceAmbiguityRange_, "read.sequence.ambiguity.range", 2 << 20},
      {&downloadThreadConcurrency_, "download.thread.concurrency", conc},
      {&downloadQueueSize_, "download.queue.size", conc},
      {&uploadMaxPendingTasksPerStream_, "upload.max.pending.tasks.per.stream", 10},
      {&uploadThreadConcurrency_, "upload.thread.concurrency", conc},
      {&uploadQueueSize_, "upload.queue.size", conc},
      {&readBufferSize_, "read.buffer.size", 1 << 20},
      {&writeBufferSize_, "write.buffer.size", 1 << 20},
      {&flushIntervalMs_, "flush.interval.millisecond", -1},
      {&rpcThreadConcurrency_, "rpc.thread.concurrency", conc},
  };
  // The getters shift the megabyte values to bytes, which needs 64 bits: 6144 << 20 is 6442450944,
  // beyond int32_t.
  const std::vector<YobjConfigDefault<int64_t>> longs = {
      {&memoryBufferSizeMaxMb_, "memory.buffer.size.max.mb", 6144},
      {&tmpDataCleanerMinHour_, "tmp.data.cleaner.min.hour", 24},
      {&blockletSizeMb_, "blocklet.size.mb", 8},
      {&atomicRenameTimeout_, "atomic.rename.timeout", 100000},
  };
  const std::vector<YobjConfigDefault<double>> doubles = {
      {&memoryBufferSizeWatermark_, "memory.buffer.size.watermark", 0.3},
  };
  // Only endpoint has a check. When it is empty, the entries listed after it are not loaded, so
  // moving it changes which fields a failed load fills.
  const std::vector<YobjConfigDefault<std::string>> texts = {
      {&tmpDataDirs_, "tmp.data.dirs", "/tmp"},
      {&endpoint_, "endpoint", "", CheckStringEmpty},
      {&region_, "region", ""},
      {&accessKeyId_, "accessKeyId", ""},
      {&accessKeySecret_, "accessKeySecret", ""},
      {&userAgentModule_, "user.agent.module", ""},
      {&userAgentFeatures_, "user.agent.features", ""},
      {&userAgentExtended_, "user.agent.extended", ""},
      {&securityToken_, "securityToken", ""},
      {&providerEndpoint_, "provider.endpoint", ""},
      {&providerFormat_, "provider.format", ""},
      {&flushStagingPath_, "flush.staging.path", ""},
      {&httpImpl_, "http.impl", "brpc"},
      {&atomicRenameType_, "atomic.rename.type", "NIMBO"},
      {&tvoEndpoint_, "atomic.rename.tvo.endpoint", ""},
      {&tvoTableName_, "atomic.rename.tvo.tableName", ""},
  };
  auto b = [this](const char* k, bool d) { return getBool(k, d); };
  auto i = [this](const char* k, int32_t d) { return getInt32(k, d); };
  auto l = [this](const char* k, int64_t d) { return getInt64(k, d); };
  auto f = [this](const char* k, double d) { return getDouble(k, d); };
  auto s = [this](const char* k, const std::string& d) { return getString(k, d); };
  // The || chain stops at the first table that fails, and the return also skips the aliases.
  if (!runEntries(bools, ctx, b) || !runEntries(ints, ctx, i) || !runEntries(longs, ctx, l) ||
      !runEntries(doubles, ctx, f) || !runEntries(texts, ctx, s)) {
    return;
  }
  // Must follow the tables, which would otherwise overwrite the alias with the default. The names
  // are merged suffixes, so "fs.nimbo.access.key" is found here as "access.key".
  applyAlias(accessKeyId_, "accessKeyId", {"userinfo.secretId", "access.key"});
  applyAlias(accessKeySecret_, "accessKeySecret", {"userinfo.secretKey", "secret.key"});
  applyAlias(securityToken_, "securityToken", {"session.token"});
}
