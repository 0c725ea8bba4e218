/*
 * Builds the storage service's settings in three steps that must run in order: parseArguments
 * stores what the command line gives, parseConfigs reads the configuration, and setDefault
 * refuses, corrects or fills in what was read. The steps meet in the fields. Where a setting can
 * be given earlier, an empty string, an empty list, a negative number or a zero size means "not
 * set yet", and only then does the configuration supply it. The directory, capacity and volume
 * type lists are matched by index, so code that removes an entry from one must remove it from the
 * others. After validation, getCacheStoreConf hands the cache part on to the cache store.
 */
#include "storage/sts_options.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "common/file_util.h"
#include "common/json.h"
#include "common/safe_log.h"
#include "inode/util.h"
#include "rpc/endpoint.h"

namespace {

// Leading decimal digits as atoi reads them; anything else reads as 0.
int32_t leadingNumber(const YdoStringPtr& text) {
  // A null text reads as 0, as does one without leading digits; "12abc" reads as 12.
  return text ? static_cast<int32_t>(std::strtol(text->c_str(), nullptr, 10)) : 0;
}

}  // namespace

// The two section strings end in "/" because the readers pass them to getConfValue as they are,
// while getConfMap in readP2PSettings takes the bare section name.
YfsxStsOptions::YfsxStsOptions(std::shared_ptr<YcomArguments> args)
    : YcomOptions(YdoStrUtil::toPtr(kProgramName), std::move(args),
                  confNameFromEnv(kConfNameVariable), kConfDirVariable, kCommonSection),
      storageSection_(std::string(kStorageSection) + "/"),
      p2pSection_(std::string(kCommonSection) + "/") {
  setDefaultConfDir(kDefaultConfDir);
}

YfsxStsOptions::~YfsxStsOptions() = default;

YdoStringPtr YfsxStsOptions::getVersion() { return YdoStrUtil::toPtr(kVersion); }
YdoStringPtr YfsxStsOptions::getGitRevision() { return YdoStrUtil::toPtr(kGitRevision); }

void YfsxStsOptions::printHelp() {
  const std::string program = kProgramName;
  std::cerr << "Usage: " << program << " [-_options]\n"
            << "\n"
            << "Where _options include:\n"
            << "    -help | --help | -?\n"
            << "        show this help\n"
            << "\n"
            << "    -version\n"
            << "        show the version\n"
            << "    -node-address <node address>\n"
            << "        listen to the hostname or IP for client connections\n"
            << "    -rpc-port <port>\n"
            << "        listen to the port for client connections\n"
            << "    -server-address <address>\n"
            << "        the namespace address to connect to\n"
            << "    -server-port <port>\n"
            << "        the yelvofsx-server port to connect to\n"
            << "    -data-dirs <full path to folder>\n"
            << "        set the directories for data files\n"
            << "    -fix-access\n"
            << "        scan and fix blocklet access information (need to stop storage service "
               "first and execute offline)\n"
            << "\n"
            << std::flush;
}

// A switch's value is the next argument unless it begins with "-"; the
// position moves past the value's place either way.
void YfsxStsOptions::parseArguments() {
  const auto& args = getArguments();
  run_mode_ = kRunModeNormal;
  // Argument 0 is skipped as the program name. A switch that takes a value advances i itself, so
  // the loop's own ++i then lands on the next switch; if the value is missing at the end, i passes
  // argsNum and the loop stops.
  for (int32_t i = 1; i < args->argsNum(); ++i) {
    const std::string arg = args->arg(i);
    // Mode switches overwrite one another, so the last one given decides: "-help -fix-access" ends
    // in the fix-access mode. Parsing goes on after any of them, so a later unknown option still
    // throws.
    if (arg == "-?" || arg == "-help" || arg == "--help") {
      run_mode_ = kRunModeHelp;
    } else if (arg == "-version" || arg == "--version") {
      run_mode_ = kRunModeVersion;
    } else if (arg == "-test-sqlite") {
      run_mode_ = kRunModeTestSqlite;
      // This switch takes two values, the directory first and the entry size second, and both must
      // be present. The second ++i relies on the first having moved past the directory.
      auto dir = args->optional(++i);
      if (YdoStrUtil::isEmpty(dir)) throw std::invalid_argument("Invalid sqlite test dir specified");
      testSqliteDir_ = dir;
      auto size = args->optional(++i);
      if (YdoStrUtil::isEmpty(size)) {
        throw std::invalid_argument("Invalid sqlite test entry size specified");
      }
      // Only an empty size is refused above; a text without leading digits, such as "abc", is
      // stored as 0.
      testSqliteEntrySize_ = leadingNumber(size);
    } else if (arg == "-fix-access") {
      run_mode_ = kRunModeFixAccess;
    } else if (arg == "-fix-slots") {
      run_mode_ = kRunModeFixSlots;
    } else if (arg == "-server-address") {
      auto value = args->optional(++i);
      if (YdoStrUtil::isEmpty(value)) throw std::invalid_argument("Invalid server address specified");
      nsServerAddresses_ = value;
    } else if (arg == "-node-address") {
      auto value = args->optional(++i);
      if (YdoStrUtil::isEmpty(value)) throw std::invalid_argument("Invalid node address specified");
      nodeAddress_ = value;
    } else if (arg == "-rpc-port") {
      auto value = args->optional(++i);
      // 64 bits: a value past 32 bits is refused, not wrapped.
      const int64_t port = value ? std::strtoll(value->c_str(), nullptr, 10) : 0;
      // A missing value, a text without digits and 0 all end here. The command line thus cannot
      // ask for port 0, although storage.rpc.port may be 0, which setDefault accepts as "no RPC
      // server".
      if (YdoStrUtil::isEmpty(value) || port <= 0) {
        throw std::invalid_argument("Invalid node port specified");
      }
      // strtoll stops at the largest 64-bit value when the digits overflow, so even an absurdly
      // long number is still above kMaxPort and is refused here.
      if (port > kMaxPort) {
        throw std::invalid_argument("Invalid node port specified: -rpc-port " + *value + " is above " +
                                    std::to_string(kMaxPort));
      }
      // A stored port is above 0, which makes readNodeSettings leave storage.rpc.port unread: the
      // command line wins.
      nodePort_ = port;
    } else if (arg == "-data-dirs") {
      auto value = args->optional(++i);
      // The directories go straight into dataDirs_. Once that list has an entry,
      // readDataDirSettings no longer consults storage.data-dirs.
      if (!YcsCacheStoreConf::processDataDirs(value, *dataDirs_)) {
        throw std::invalid_argument("Invalid data directories specified");
      }
    } else {
      throw std::invalid_argument("Unknown option:" + arg);
    }
  }
}

YdoStringPtr YfsxStsOptions::stsStr(const char* key, const char* def) const {
  return getConfValue(storageSection_.c_str(), key, def);
}

int32_t YfsxStsOptions::stsInt(const char* key, int32_t def) const {
  return getConfValue(storageSection_.c_str(), key, def);
}

// The default is passed as text and takes the same path through the parser as a configured value,
// so a default must itself be a valid size. A bad value throws instead of falling back to the
// default, which keeps a typing error from silently changing a cache size.
int64_t YfsxStsOptions::stsDataSize(const char* key, const char* def) const {
  auto text = stsStr(key, def);
  auto size = YfsxUtil::parseDataSizeString(YdoStrUtil::toStrAllowingEmtpy(text));
  // This tests for a missing result, not for zero: "0" is a valid size, and the default of several
  // keys.
  if (!size) {
    throw YcomSettingError("Invalid " + std::string(key) + " " + YdoStrUtil::toStrAllowingEmtpy(text) +
                           ": not a data size (like 64k, 64m, 64g)");
  }
  return *size;
}

bool YfsxStsOptions::stsSwitch(const char* key, const char* def) const {
  return YdoStrUtil::isTrue(stsStr(key, def));
}

void YfsxStsOptions::parseConfigs() {
  // The common options go on with defaults when no file loads; the service
  // does not start without its configuration file.
  if (!isConfigLoaded()) throw std::runtime_error("no configuration file was loaded");
  // The base class reads its settings first, then the readers below fill this class's fields.
  // Values are stored here mostly as read; the limits are applied later by setDefault, so nothing
  // should use the fields between the two.
  YcomOptions::parseConfigs();
  readNodeSettings();
  readDataDirSettings();
  readP2PSettings();
  readCacheSettings();
}

// Takes each address from the configuration only if it is still empty, then reduces the node
// address to one host. What remains empty at the end is not reported here but makes setDefault
// throw.
void YfsxStsOptions::readNodeSettings() {
  if (YdoStrUtil::isEmpty(clusterId_)) clusterId_ = stsStr("storage.cluster.id", "local");
  if (YdoStrUtil::isEmpty(nodeAddress_)) {
    nodeAddress_ = stsStr("storage.address", "");
    if (YdoStrUtil::isEmpty(nodeAddress_)) {
      // Without a configured address the machine's own one is used. An empty or wildcard result is
      // of no use to peers that must connect, so the field stays empty and setDefault refuses to
      // go on.
      const std::string ip = yrpc::MyIp();
      if (!ip.empty() && ip != "0.0.0.0") nodeAddress_ = YdoStrUtil::toPtr(ip);
    }
  }
  // The namespace registers one address; an older list keeps its first host.
  if (nodeAddress_ && nodeAddress_->find(',') != std::string::npos) {
    // For example "hostA, hostB" becomes "hostA"; trimming removes blanks around the name. If the
    // first entry is empty the address becomes null, even when later entries are good, and
    // setDefault then throws. This applies to -node-address as well as to storage.address.
    auto hosts = YdoStrUtil::splitString(*nodeAddress_, ",");
    auto first = hosts && !hosts->empty() ? YdoStrUtil::toPtr(YdoStrUtil::toStrAllowingEmtpy(hosts->front())) : nullptr;
    if (first) YdoStrUtil::trim(first);
    SAFE_LOG(WARNING) << "storage.address " << *nodeAddress_ << " names several hosts: the transfer address is "
                 << YdoStrUtil::toPrint(first) << " only";
    nodeAddress_ = YdoStrUtil::isEmpty(first) ? nullptr : first;
  }
  if (nodePort_ < 0) {
    // Reached only without -rpc-port, since the field starts at -1. The upper bound is not tested
    // here but in setDefault.
    nodePort_ = getPortConfValue(storageSection_.c_str(), "storage.rpc.port", kDefaultRpcPort);
    // Refused here: a negative port left for the defaults would become 6101.
    if (nodePort_ < 0) {
      throw YcomSettingError("Invalid storage.rpc.port " + std::to_string(nodePort_) +
                                  ": a port must be within 0.." + std::to_string(kMaxPort));
    }
  }
  if (YdoStrUtil::isEmpty(nsServerAddresses_)) {
    nsServerAddresses_ = stsStr("storage.namespace.rpc.address", "");
  }
}

// Reads the directories first because the volume types further down are matched against them.
// Thread counts and limits are stored unchecked; validatePools judges those that must be positive.
void YfsxStsOptions::readDataDirSettings() {
  // The && skips the configuration when the command line already gave directories. If neither
  // source has any, the process ends here with status 1 instead of throwing, so no caller can
  // handle it.
  if (dataDirs_->empty() &&
      !YcsCacheStoreConf::processDataDirs(stsStr("storage.data-dirs", ""), *dataDirs_)) {
    std::cerr << "storage.data-dirs must not be empty!" << std::endl;
    std::exit(1);
  }
  rpcTimeOut_ = stsInt("storage.rpc.timeout.millisecond", 180000);
  namespaceMemberTimeOut_ = stsInt("storage.namespace.member.timeout.millisecond", 5000);
  // This limit, 256 MiB by default, also bounds a slicelet read when
  // storage.slicelet.read.max.size is not above 0.
  rpcBodySize_ = stsInt("storage.rpc.body.size", 268435456);
  heartbeatIntervalMs_ = stsInt("storage.heartbeat.interval.millisecond", 5000);
  namespaceRequestUser_ = stsStr("storage.namespace.request.user", "hadoop");
  mountSecretKey_ = stsStr("storage.mount.secret.key", "");
  adminHosts_ = YdoStrUtil::splitString(
      YdoStrUtil::toStrAllowingEmtpy(stsStr("storage.rpc.admin.hosts", "")), ",");
  handlerThreads_ = stsInt("storage.handler.threads", 40);
  cmdletThreads_ = stsInt("storage.cmdlet.threads", 4);
  deleteThreads_ = stsInt("storage.blocklet.purge.threads", 4);
  asyncTaskThreads_ = stsInt("storage.tasklet.threads", 4);
  taskletStuckSeconds_ = stsInt("storage.tasklet.stuck.seconds", 60);
  taskletStuckThreadsMax_ = stsInt("storage.tasklet.stuck.threads.max", 16);
  dynamicCacheThreads_ = stsInt("storage.dynamic.cache.threads", 40);
  dynamicCacheMax_ = stsInt("storage.dynamic.cache.max.count", 100);
  transferSessionMax_ = stsInt("storage.transfer.session.max.count", kDefaultTransferSessionMax);
  transferSessionMaxPerConnection_ = stsInt("storage.transfer.session.max.count.per.connection",
                                            kDefaultTransferSessionMaxPerConnection);
  transferSessionMaxPerHost_ = stsInt("storage.transfer.session.max.count.per.host",
                                      kDefaultTransferSessionMaxPerHost);
  writeSessionTimeoutSeconds_ = stsInt("storage.transfer.write.session.timeout.seconds",
                                       kDefaultWriteSessionTimeoutSeconds);
  shortCircuitReadMax_ = stsInt("storage.shortcircuit.read.max.count", kDefaultShortCircuitReadMax);
  // The policy is written into evictionPolicy_ by the call itself; a missing key gives ACCESS, and
  // a text the call does not accept stops the start.
  if (!YcsCacheStoreConf::processEvictionPolicy(evictionPolicy_,
                                                stsStr("storage.eviction.policy", "ACCESS"))) {
    throw std::invalid_argument(
        "Configured storage.eviction.policy is not valid, should be either ACCESS or CREATE");
  }
  // The negative initial value marks the ratio as unset. A negative ratio from the configuration
  // can also be stored here; setDefault turns it into 0, which switches the cache off in
  // cacheEnable.
  if (highWatermark_ < 0) {
    highWatermark_ = getConfValue(storageSection_.c_str(), "storage.watermark.high.ratio", 0.8);
  }
  if (lowWatermark_ < 0) {
    lowWatermark_ = getConfValue(storageSection_.c_str(), "storage.watermark.low.ratio", 0.6);
  }
  if (watermarkCheckInterval_ < 0) {
    watermarkCheckInterval_ = stsInt("storage.watermark.check.interval", 60);
  }
  if (accessUpdateInterval_ < 0) {
    accessUpdateInterval_ = stsInt("storage.metrics.access.update.interval", 10);
  }
  if (healthProbeCheckInterval_ < 0) {
    healthProbeCheckInterval_ = stsInt("storage.health.check.interval", 60);
  }
  // An empty setting leaves no capacities: false says only that.
  if (capacities_->empty()) {
    // The text is kept in a variable so that the error can quote it: the parser's own exception
    // does not have the key at hand, so it is caught and thrown again with the key's name.
    const YdoStringPtr text = stsStr("storage.data-dirs.capacities", "");
    try {
      (void)YcsCacheStoreConf::processCapacities(text, *capacities_);
    } catch (const std::invalid_argument& e) {
      throw YcomSettingError("Invalid storage.data-dirs.capacities " + YdoStrUtil::toStrAllowingEmtpy(text) +
                             ": " + e.what() + " (like 64k, 64m, 64g)");
    }
  }
  // Too many types is an error, because the surplus would belong to no directory, and it ends the
  // process. Too few is allowed: setDefault adds "disk" for the rest.
  if (!volumeTypes_ || volumeTypes_->empty()) {
    YcsCacheStoreConf::processVolumeTypes(stsStr("storage.data-dirs.volume.types", ""),
                                          volumeTypes_, dataDirs_);
    if (volumeTypes_->size() > dataDirs_->size()) {
      std::cerr << "Internal ERROR: volume types " << volumeTypes_->size()
                << " must have the same length with data dirs " << dataDirs_->size() << std::endl;
      std::exit(1);
    }
  }
  if (ramCacheSize_ == 0) ramCacheSize_ = stsDataSize("storage.ram.cache.size", "0");
}

// These keys come from the common section, not from the storage section that the other readers
// use.
void YfsxStsOptions::readP2PSettings() {
  const char* common = p2pSection_.c_str();
  p2pTrackerThreads_ = getConfValue(common, "yelvofsx.p2p.tracker.thread.number", 0);
  p2pTrackerMax_ = getConfValue(common, "yelvofsx.p2p.tracker.max.number", 10000);
  // The cast selects the 64-bit read: the bare literal fits an int, so without it the value would
  // be handled as 32 bits.
  p2pObjectMaxLength_ =
      getConfValue(common, "yelvofsx.p2p.object.max.length", static_cast<int64_t>(1073741824));
  p2pBlockletMaxLength_ =
      getConfValue(common, "yelvofsx.p2p.blocklet.max.length", static_cast<int64_t>(8388608));
  p2pFilePrefixes_ = YdoStrUtil::splitString(
      YdoStrUtil::toStrAllowingEmtpy(getConfValue(common, "yelvofsx.p2p.file.prefix", "")), ",");
  // The under-storage settings receive the whole map of the common section, so a new key there
  // reaches them without a reader in this class.
  fileStoreConf_->setKv(getConfMap(kCommonSection));
}

void YfsxStsOptions::readCacheSettings() {
  metaCacheTimeout_ = stsInt("storage.meta.cache.timeout.second", 120);
  // setDefault treats the two buffer sizes read here differently when they are below 32 MiB: this
  // one becomes 0, while the pending flush size is raised to 32 MiB.
  sliceletRamCacheSize_ = stsDataSize("storage.slicelet.buffer.size", "1gb");
  sliceletTtlSeconds_ = getConfValue(storageSection_.c_str(), "storage.slicelet.ttl.seconds",
                                     static_cast<int64_t>(604800));
  cacheFileletWorkerThreads_ = stsInt("storage.cache.filelet.worker.threads", 50);
  maxPendingFlushSliceletSize_ = stsDataSize("storage.slicelet.pending.flush.buffer.size", "1gb");
  flushSliceletThreads_ = stsInt("storage.slicelet.flush.threads", 5);
  sliceletRejectEnabled_ = stsSwitch("storage.slicelet.reject.enable", "false");
  sliceletRejectThreshold_ = stsInt("storage.slicelet.reject.latency.threshold", 10);
  sliceletReadMaxSize_ = stsDataSize("storage.slicelet.read.max.size", "0");
  enableCompaction_ = stsSwitch("storage.compaction.enable", "false");
  if (compactionPeriod_ < 0) compactionPeriod_ = stsInt("storage.compaction.period.minute", 60);
  compactionThreshold_ = stsInt("storage.compaction.threshold", 1000);
  restoreThreads_ = stsInt("storage.restore.thread", 10);
  maintainPeriod_ = stsInt("storage.maintainence.period.minute", 300);
}

// Missing addresses or a missing cluster id throw, while ratios, intervals and sizes out of range
// are corrected without a message. The order matters for the lists: capacities are counted and
// volume types filled up before validateDataDirs removes entries by index.
void YfsxStsOptions::setDefault() {
  if (YdoStrUtil::isEmpty(nsServerAddresses_)) {
    throw std::invalid_argument("No valid server address configured");
  }
  if (YdoStrUtil::isEmpty(nodeAddress_)) throw std::invalid_argument("No valid node address configured");
  if (YdoStrUtil::isEmpty(clusterId_)) throw std::invalid_argument("No valid cluster id configured");
  if (nodePort_ < 0) nodePort_ = kDefaultRpcPort;
  // 0: no RPC server.
  if (nodePort_ > kMaxPort) {
    throw std::invalid_argument("Invalid storage.rpc.port " + std::to_string(nodePort_) +
                                ": a port must be within 0.." + std::to_string(kMaxPort));
  }
  // The counts are compared while the list still holds every configured directory; after unusable
  // ones are dropped, a mismatch could no longer be told from a removal. No capacities at all is
  // allowed and leaves the cache disabled.
  if (!capacities_->empty() && !dataDirs_->empty() && capacities_->size() != dataDirs_->size()) {
    throw std::invalid_argument("Number of storage.data-dirs.capacities does not equal to storage.data-dirs");
  }
  // One type for three directories gets two "disk" entries here. The padding must come before
  // validateDataDirs, which erases the type at the index of a dropped directory.
  if (!volumeTypes_) volumeTypes_ = std::make_shared<YdoStringList>();
  while (volumeTypes_->size() < dataDirs_->size()) volumeTypes_->push_back(YdoStrUtil::toPtr("disk"));
  validateDataDirs();
  // Single bad directories are tolerated, but not the loss of all of them; the message then
  // carries the reason for each one.
  if (dataDirs_->empty()) throw std::invalid_argument("No valid data dir: " + droppedDataDirs_);
  validatePools();
  // The high ratio is brought into 0..0.9 first because the low one is derived from it. With high
  // 0.5 and low 0.6, low becomes 0.3; with high 0.1 and low 0.6, the subtraction gives -0.1 and
  // the last step makes it 0.
  if (highWatermark_ < 0) highWatermark_ = 0;
  if (highWatermark_ > 0.9) highWatermark_ = 0.9;
  if (lowWatermark_ >= highWatermark_) lowWatermark_ = highWatermark_ - 0.2;
  if (lowWatermark_ < 0) lowWatermark_ = 0;
  // Only a negative interval falls back to 60; a configured 0 is kept.
  if (watermarkCheckInterval_ < 0) watermarkCheckInterval_ = 60;
  if (healthProbeCheckInterval_ < 0) healthProbeCheckInterval_ = 60;
  constexpr int64_t kMinRamBytes = 33554432;
  // A RAM cache below 32 MiB is turned off, not enlarged: "16m" ends as 0.
  if (ramCacheSize_ < kMinRamBytes) ramCacheSize_ = 0;
  if (compactionPeriod_ < 1) compactionPeriod_ = 1;
  if (sliceletRamCacheSize_ < kMinRamBytes) sliceletRamCacheSize_ = 0;
  if (maxPendingFlushSliceletSize_ < kMinRamBytes) maxPendingFlushSliceletSize_ = kMinRamBytes;
}

// A pool without threads would never run what is posted to it, a heartbeat
// interval of 0 has no period, a count of 0 refuses every request, and a P2P
// length of 0 leaves no valid offset.
void YfsxStsOptions::validatePools() const {
  // The keys are paired with the values so that the exception names the setting to correct. The
  // first bad entry throws, so several wrong settings show up one start at a time.
  const std::pair<const char*, int32_t> pools[] = {
      {"storage.handler.threads", handlerThreads_},
      {"storage.cmdlet.threads", cmdletThreads_},
      {"storage.blocklet.purge.threads", deleteThreads_},
      {"storage.tasklet.threads", asyncTaskThreads_},
      {"storage.dynamic.cache.threads", dynamicCacheThreads_},
  };
  for (const auto& [key, threads] : pools) {
    if (threads <= 0) {
      throw std::invalid_argument(std::string(key) + " = " + std::to_string(threads) +
                                  ": a pool needs at least one thread");
    }
  }
  // The values are widened to 64 bits because the P2P lengths are 64-bit; the 32-bit counts
  // convert without loss.
  const std::pair<const char*, int64_t> positive[] = {
      {"storage.heartbeat.interval.millisecond", heartbeatIntervalMs_},
      {"storage.namespace.member.timeout.millisecond", namespaceMemberTimeOut_},
      {"storage.transfer.session.max.count", transferSessionMax_},
      {"storage.transfer.session.max.count.per.connection", transferSessionMaxPerConnection_},
      {"storage.transfer.session.max.count.per.host", transferSessionMaxPerHost_},
      {"storage.transfer.write.session.timeout.seconds", writeSessionTimeoutSeconds_},
      {"storage.shortcircuit.read.max.count", shortCircuitReadMax_},
      {"storage.tasklet.stuck.seconds", taskletStuckSeconds_},
      {"yelvofsx.p2p.object.max.length", p2pObjectMaxLength_},
      {"yelvofsx.p2p.blocklet.max.length", p2pBlockletMaxLength_},
  };
  for (const auto& [key, value] : positive) {
    if (value <= 0) throw std::invalid_argument(std::string(key) + " = " + std::to_string(value) + " must be above 0");
  }
  // This one is checked apart from the table because 0 is a valid choice: it lets no stuck thread
  // leave the pool.
  if (taskletStuckThreadsMax_ < 0) {
    throw std::invalid_argument("storage.tasklet.stuck.threads.max = " +
                                std::to_string(taskletStuckThreadsMax_) + " must not be below 0");
  }
}

// Each directory must exist (QRV nodes) or be created; one that fails is
// dropped together with its capacity and volume type, with a warning that
// says why. Relative directories are taken from the start directory.
void YfsxStsOptions::validateDataDirs() {
  const bool qrv = YfsxUtil::isQRV();
  const bool withCapacities = !capacities_->empty();
  size_t i = 0;
  // The index moves on only past a directory that is kept. Erasing shifts the next one into the
  // same place: if the second of three fails at i = 1, the third is checked next, again at i = 1.
  // Advancing after an erase would skip it.
  while (i < dataDirs_->size()) {
    // The absolute path replaces the configured text in the list, so later users do not depend on
    // the working directory.
    const std::string dir = YcomFileUtil::absolutePath(YdoStrUtil::toStrAllowingEmtpy((*dataDirs_)[i]));
    (*dataDirs_)[i] = YdoStrUtil::toPtr(dir);
    std::string why;
    if (qrv) {
      if (!YcomFileUtil::checkDir(dir.c_str())) why = "not an existing directory";
    } else {
      // The result is the reason for the failure, and an empty text means the directory can be
      // used; both branches report through why in this way.
      why = YcomFileUtil::ensureDirectory(dir.c_str(), 0755);
    }
    if (why.empty()) {
      // The partition creates it again at its start and reports a failure.
      (void)YcomFileUtil::mkdirIfNotExists((dir + "/tmp").c_str(), 0777);
      ++i;
      continue;
    }
    why = "storage.data-dirs " + dir + " cannot be used: " + why;
    SAFE_LOG(WARNING) << why << "; left out";
    // The same reason is kept for setDefault, which needs it if no directory is left; several are
    // joined with "; ".
    droppedDataDirs_ += (droppedDataDirs_.empty() ? "" : "; ") + why;
    dataDirs_->erase(dataDirs_->begin() + static_cast<std::ptrdiff_t>(i));
    // The entries at the same index go too; otherwise every later directory would take the
    // capacity and type of its predecessor. The bounds checks cover lists shorter than the
    // directory list.
    if (withCapacities && i < capacities_->size()) {
      capacities_->erase(capacities_->begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (i < volumeTypes_->size()) {
      volumeTypes_->erase(volumeTypes_->begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// The exact comparison works because setDefault sets a negative ratio to exactly 0, so a disabled
// cache never shows as a tiny remainder.
bool YfsxStsOptions::cacheEnable() const { return highWatermark_ != 0 && !capacities_->empty(); }

// Null addresses are written as empty strings, and the port goes out as text, not as a number.
// Each directory is followed by a blank, so "/a" and "/b" give "/a /b " with one at the end.
void YfsxStsOptions::toJson(YcomJsonData& json) const {
  YcomOptions::toJson(json);
  json.put("serverAddress", YdoStrUtil::toStrAllowingEmtpy(nsServerAddresses_));
  json.put("nodeAddress", YdoStrUtil::toStrAllowingEmtpy(nodeAddress_));
  json.put("nodePort", std::to_string(nodePort_));
  std::string dirs;
  for (const auto& dir : *dataDirs_) {
    dirs += YdoStrUtil::toStrAllowingEmtpy(dir);
    dirs += ' ';
  }
  json.put("dataDirs", dirs);
  json.put("rpcHandlers", std::to_string(rpcHandlers_));
}

YdoStringPtr YfsxStsOptions::toString() const {
  YcomJsonData json;
  toJson(json);
  return json.toString();
}

// Call this after setDefault: before it, watermarks can still be -1, small buffers are not yet
// corrected and unusable directories are still listed.
YcsCacheStoreConfPtr YfsxStsOptions::getCacheStoreConf() const {
  auto conf = std::make_shared<YcsCacheStoreConf>();
  conf->setWatermarkCheckInterval(watermarkCheckInterval_);
  conf->setEvictionPolicy(evictionPolicy_);
  conf->setAccessUpdateInterval(accessUpdateInterval_);
  conf->setHealthProbeCheckInterval(healthProbeCheckInterval_);
  conf->setHighWatermark(highWatermark_);
  conf->setLowWatermark(lowWatermark_);
  conf->setEnableCompaction(enableCompaction_);
  conf->setCompactionPeriod(compactionPeriod_);
  conf->setCompactionThreshold(compactionThreshold_);
  conf->setMaintainPeriod(maintainPeriod_);
  // The three lists are handed over as shared pointers, not as copies made here, so their entries
  // must not be changed or reordered once the cache store holds them.
  conf->setDataDirs(dataDirs_);
  conf->setDataDirCapacities(capacities_);
  conf->setVolumeTypes(volumeTypes_);
  conf->setRamCacheSize(ramCacheSize_);
  conf->setSliceletTTLSeconds(sliceletTtlSeconds_);
  conf->setFlushSliceletThreads(flushSliceletThreads_);
  conf->setSliceletRejectEnabled(sliceletRejectEnabled_);
  conf->setSliceletRejectThreshold(sliceletRejectThreshold_);
  conf->setSliceletRamCacheSize(sliceletRamCacheSize_);
  conf->setMaxPendingFlushSliceletSize(maxPendingFlushSliceletSize_);
  conf->setRestoreThreadNum(restoreThreads_);
  conf->setStandAlone(false);
  return conf;
}
