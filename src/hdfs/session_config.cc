/*
 * Turns a map of text options into typed session settings. load() stores the map first, then walks
 * four tables (flags, 32-bit, 64-bit and text), each row naming a field, its key and its default,
 * and writes each field through the typed getters. The getters read the stored map on every call,
 * so they also serve keys that have no field. Those taking a default fall back to it when the key
 * is absent, while those without one throw. The hash is taken over the stored map, not over the
 * fields.
 */
#include "hdfs/session_config.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/config_table.h"
#include "hdfs/details/combine_hasher.h"

namespace {

// The rows of the load() tables: where to write, which key to read, what to use when it is absent
// and, optionally, a check of the result.
template <typename T>
using YhdfsConfigDefault = YcomConfigDefault<T>;

constexpr auto GE0 = CheckGE0;
constexpr auto GE1 = CheckGE1;
constexpr auto Mult512 = CheckMultipleOf512;
// The counterpart of Mult512 for the 64-bit table.
constexpr auto Mult512L = CheckMultipleOf512L;

}  // namespace

// Null means the key is absent; a key set to empty text yields a pointer to that empty text. The
// pointer refers into options_, so it must not be kept across a load(), which replaces the map.
const std::string* YhdfsSessionConfig::find(const std::string& key) const {
  auto it = options_.find(key);
  return it == options_.end() ? nullptr : &it->second;
}

// The default stands in for an absent key only. A key that is present, even with empty text, goes
// to the converter instead.
bool YhdfsSessionConfig::getBool(const std::string& key, bool def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : StrToBool(v->c_str());
}
int32_t YhdfsSessionConfig::getInt32(const std::string& key, int32_t def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : StrToInt32(v->c_str());
}
int64_t YhdfsSessionConfig::getInt64(const std::string& key, int64_t def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : StrToInt64(v->c_str());
}
double YhdfsSessionConfig::getDouble(const std::string& key, double def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : StrToDouble(v->c_str());
}
// Returns a copy, so the text outlives a later load(). A key set to "" gives "", not the default:
// "fs.nimbo.user" set to empty does not become "defaultUser".
std::string YhdfsSessionConfig::getString(const std::string& key, const std::string& def) const {
  const std::string* v = find(key);
  return v == nullptr ? def : *v;
}

namespace {
// Being [[noreturn]] tells the compiler that the callers below go on only when the key exists.
[[noreturn]] void NotFound(const std::string& key) {
  throw std::runtime_error("Config key: " + key + " not found");
}
}  // namespace

// The false passed on is never the answer for a missing key, because NotFound has thrown by then;
// it only selects the overload that converts. The numeric getters below pass 0 in the same way.
bool YhdfsSessionConfig::getBool(const std::string& key) const {
  if (find(key) == nullptr) NotFound(key);
  return getBool(key, false);
}
int32_t YhdfsSessionConfig::getInt32(const std::string& key) const {
  if (find(key) == nullptr) NotFound(key);
  return getInt32(key, 0);
}
int64_t YhdfsSessionConfig::getInt64(const std::string& key) const {
  if (find(key) == nullptr) NotFound(key);
  return getInt64(key, 0);
}
double YhdfsSessionConfig::getDouble(const std::string& key) const {
  if (find(key) == nullptr) NotFound(key);
  return getDouble(key, 0);
}
// No conversion is needed, so one lookup serves both the test and the result.
std::string YhdfsSessionConfig::getString(const std::string& key) const {
  const std::string* v = find(key);
  if (v == nullptr) NotFound(key);
  return *v;
}

// The map iterates in key order, so the order in which options were set does not matter. Defaults
// take no part: setting "input.read.max.retry" to "60" changes the hash, although readMaxRetry_ is
// 60 either way.
size_t YhdfsSessionConfig::hash_value() const {
  YfsCombineHasher h;
  for (const auto& [k, v] : options_) {
    h.add(std::hash<std::string>()(k));
    h.add(std::hash<std::string>()(v));
  }
  return h.value();
}

// Null options load as an empty map, which gives every field in the tables its default.
void YhdfsSessionConfig::load(const std::shared_ptr<YdoOptions>& options) {
  // Must come before the tables are applied, because the getters look in options_. The old map is
  // replaced, not merged: a key given in an earlier load but not in this one returns to its
  // default.
  options_ = options ? options->getAll() : std::map<std::string, std::string>();
  // Rows point at this object's own fields, and array slots are tied to keys by index alone, so a
  // slot number must stay with its key. Keys are matched letter for letter; respelling one here
  // would make existing configurations fall back to the default.
  const std::vector<YhdfsConfigDefault<bool>> flags = {
      {&rpcTcpNoDelay_, "rpc.client.connect.tcpnodelay", true},
      {&readShortCircuit_, "dfs.client.read.shortcircuit", true},
      {&replaceDatanodeOnFailure_, "output.replace-datanode-on-failure", true},
      {&notRetryAnotherNode_, "input.notretry-another-node", false},
      {&localReadMappedFile_, "input.localread.mappedfile", true},
      {&legacyLocalBlockReader_, "dfs.client.use.legacy.blockreader.local", false},
      {&nimboFlags_[0], "fs.nimbo.second.level.domain.enable", false},
      {&nimboFlags_[1], "fs.nimbo.https.enable", false},
      {&nimboFlags_[2], "fs.nimbo.secondary.second.level.domain.enable", false},
      {&nimboFlags_[3], "fs.nimbo.secondary.https.enable", false},
      {&nimboFlags_[4], "fs.nimbo.semi-managed", false},
      {&nimboFlags_[5], "fs.nimbo.tmp.data.cleaner.enable", true},
  };
  // A fourth entry is a check that also sees the default when the key is absent, so a default must
  // pass its own check: 512 for "output.default.chunksize" is one times 512. Rows without one,
  // such as the linger time-out with its default of -1, take the converted number as it is.
  const std::vector<YhdfsConfigDefault<int32_t>> ints = {
      {&rpcMaxIdle_, "rpc.client.max.idle", 10000, GE1},
      {&rpcPingInterval_, "rpc.client.ping.interval", 10000},
      {&rpcConnectTimeout_, "rpc.client.connect.timeout", 600000},
      {&rpcReadTimeout_, "rpc.client.read.timeout", 3600000},
      {&rpcWriteTimeout_, "rpc.client.write.timeout", 3600000},
      {&rpcSocketLinger_, "rpc.client.socekt.linger.timeout", -1},
      {&rpcConnectRetry_, "rpc.client.connect.retry", 10, GE1},
      {&rpcTimeout_, "rpc.client.timeout", 3600000},
      {&defaultReplica_, "dfs.default.replica", 3, GE1},
      {&progressCheckInterval_, "dfs.progress.check.interval.millsecond", 3000},
      {&inputConnectTimeout_, "input.connect.timeout", 600000},
      {&inputReadTimeout_, "input.read.timeout", 3600000},
      {&inputWriteTimeout_, "input.write.timeout", 3600000},
      {&localReadBufferSize_, "input.localread.default.buffersize", 1048576, GE1},
      {&prefetchSize_, "dfs.prefetchsize", 10, GE1},
      {&getBlockInfoRetry_, "input.read.getblockinfo.retry", 3, GE1},
      {&localBlockInfoCacheSize_, "input.localread.blockinfo.cachesize", 1000, GE1},
      {&readMaxRetry_, "input.read.max.retry", 60, GE1},
      {&chunkSize_, "output.default.chunksize", 512, Mult512},
      {&packetSize_, "output.default.packetsize", 65536},
      {&writeRetry_, "output.default.write.retry", 5, GE1},
      {&outputConnectTimeout_, "output.connect.timeout", 600000},
      {&outputReadTimeout_, "output.read.timeout", 3600000},
      {&outputWriteTimeout_, "output.write.timeout", 3600000},
      {&closeTimeout_, "output.close.timeout", 3600000},
      {&packetPoolSize_, "output.packetpool.size", 64},
      {&heartbeatInterval_, "output.heeartbeat.interval", 10000},
      {&failoverMaxAttempts_, "dfs.client.failover.max.attempts", 15, GE0},
      {&fdCacheSize_, "dfs.client.read.shortcircuit.streams.cache.size", 256, GE0},
      {&socketCacheExpiry_, "dfs.client.socketcache.expiryMsec", 3000, GE0},
      {&socketCacheCapacity_, "dfs.client.socketcache.capacity", 16, GE0},
      {&nimboInts_[0], "fs.nimbo.read.readahead.buffer.size", 1048576},
      {&nimboInts_[1], "fs.nimbo.read.readahead.buffer.count", 4},
      {&nimboInts_[2], "fs.nimbo.upload.max.pending.tasks.per.stream", 10},
      {&nimboInts_[3], "fs.nimbo.upload.thread.concurrency", 16},
      {&nimboInts_[4], "fs.nimbo.upload.queue.size", 16},
      {&nimboInts_[5], "fs.nimbo.download.thread.concurrency", 16},
      {&nimboInts_[6], "fs.nimbo.download.queue.size", 16},
      {&nimboInts_[7], "fs.nimbo.retry.count", 5},
      {&nimboInts_[8], "fs.nimbo.timeout.millisecond", 31000},
      {&nimboInts_[9], "fs.nimbo.connection.timeout.millisecond", 3100},
      {&nimboInts_[10], "fs.nimbo.tmp.data.cleaner.min.hour", 24},
      {&nimboInts_[11], "fs.nimbo.idle.timeout.millisecond", 31000},
      {&nimboInts_[12], "fs.nimbo.secondary.retry.count", 5},
      {&nimboInts_[13], "fs.nimbo.secondary.timeout.millisecond", 31000},
      {&nimboInts_[14], "fs.nimbo.secondary.connection.timeout.millisecond", 3100},
      {&nimboInts_[15], "fs.nimbo.secondary.idle.timeout.millisecond", 31000},
  };
  // Block sizes are read as 64-bit, so they may exceed the 32-bit range. The default is 64 * 1024
  // * 1024 = 67108864, which is 131072 times 512.
  const std::vector<YhdfsConfigDefault<int64_t>> longs = {
      {&defaultBlockSize_, "dfs.default.blocksize", 67108864, Mult512L},
  };
  const std::vector<YhdfsConfigDefault<std::string>> texts = {
      {&defaultFs_, "fs.defaultFS", "hdfs://localhost:9000"},
      {&authMethod_, "hadoop.security.authentication", "simple"},
      {&kerberosTicketCachePath_, "hadoop.security.kerberos.ticket.cache.path", ""},
      {&logSeverity_, "dfs.client.log.severity", "INFO"},
      {&domainSocketPath_, "dfs.domain.socket.path", ""},
      {&tmpDataDirsText_, "fs.nimbo.tmp.data.dirs", "/tmp/"},
      {&nimboTexts_[0], "fs.nimbo.endpoint", ""},
      {&nimboTexts_[1], "fs.nimbo.accessKeyId", ""},
      {&nimboTexts_[2], "fs.nimbo.accessKeySecret", ""},
      {&nimboTexts_[3], "fs.nimbo.securityToken", ""},
      {&nimboTexts_[4], "fs.nimbo.provider.endpoint", ""},
      {&nimboTexts_[5], "fs.nimbo.provider.format", ""},
      {&nimboTexts_[6], "fs.nimbo.secondary.endpoint", ""},
      {&nimboTexts_[7], "fs.nimbo.secondary.accessKeyId", ""},
      {&nimboTexts_[8], "fs.nimbo.secondary.accessKeySecret", ""},
      {&nimboTexts_[9], "fs.nimbo.secondary.securityToken", ""},
      {&nimboTexts_[10], "fs.nimbo.secondary.provider.endpoint", ""},
      {&nimboTexts_[11], "fs.nimbo.secondary.provider.format", ""},
      {&namespaceName_, "namespace.name", ""},
      {&nimboUser_, "fs.nimbo.user", "defaultUser"},
      {&nimboClientAddress_, "fs.nimbo.client.address", "localhost"},
      {&checksumCombineMode_, "fs.nimbo.checksum.combine.mode", "COMPOSITE_CRC"},
  };
  // Flags and texts are assigned without looking at row.check, so a check added to a row of those
  // two tables would have no effect.
  for (const auto& row : flags) *row.field = getBool(row.key, row.defaultValue);
  for (const auto& row : ints) {
    *row.field = getInt32(row.key, row.defaultValue);
    // Runs after the assignment, so the check receives the value already stored in the field.
    if (row.check != nullptr) row.check(row.key, *row.field);
  }
  for (const auto& row : longs) {
    *row.field = getInt64(row.key, row.defaultValue);
    if (row.check != nullptr) row.check(row.key, *row.field);
  }
  for (const auto& row : texts) *row.field = getString(row.key, row.defaultValue);
  // Clears the list of a previous load, which would otherwise survive when the new text is empty.
  // An absent key does not lead there, since its default "/tmp/" is split like any other text;
  // only a key explicitly set to "" leaves the list unset.
  tmpDataDirs_.reset();
  if (!tmpDataDirsText_.empty()) tmpDataDirs_ = SplitDirectoryList(tmpDataDirsText_);
}
