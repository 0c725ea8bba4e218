/*
 * Turns the command line and the configuration file of the namespace service into typed fields
 * that the rest of the service reads through getters. parseArguments has to run before
 * parseConfigs: the latter fills the RPC port and metadata directory only where the command line
 * left them unset, and copies the directory into the authorization provider's options. validate
 * comes last, because it checks the final ports, makes the metadata directory absolute and creates
 * it if needed. Malformed arguments and an unloaded configuration file end in exceptions, while
 * settings that validate refuses end in a false return.
 */
#include "namespace/ns_options.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "common/file_util.h"
#include "common/json.h"
#include "common/safe_log.h"
#include "filestore/file_store_conf.h"
#include "filestore/local_roots.h"

namespace {

// Leading decimal digits; anything else reads as 0.
int64_t leadingNumber(const char* text) { return std::strtoll(text, nullptr, 10); }

// The comma-separated local roots, relative ones taken from the working
// directory (under-storage paths name absolute directories).
YdoStringListPtr absoluteLocalRoots(const YdoStringPtr& text) {
  // An absent text is turned into an empty string first, so the split has a real string to work
  // on.
  auto roots = YdoStrUtil::splitString(YdoStrUtil::toStrAllowingEmtpy(text), ",");
  for (auto& root : *roots) {
    // Only non-empty relative entries are replaced. With the working directory /srv, "data,/mnt/x"
    // becomes /srv/data and /mnt/x. Null and empty entries stay in the list, so readers have to
    // expect them, as getLocalRoots does for null ones.
    if (root && !root->empty() && root->front() != '/') {
      root = YdoStrUtil::toPtr(YcomFileUtil::absolutePath(*root));
    }
  }
  return roots;
}

}  // namespace

// The two prefixes are the section names with a slash added, such as "yelvofsx-namespace/", the
// form in which sections are handed to getConfValue. getConfMap takes the bare section name
// instead, so the two forms are not interchangeable.
YfsxNsOptions::YfsxNsOptions(std::shared_ptr<YcomArguments> args)
    : YcomOptions(YdoStrUtil::toPtr(kProgramName), std::move(args), confNameFromEnv(kConfNameVariable),
                  kConfDirVariable, kCommonSection),
      nsSection_(std::string(kNamespaceSection) + "/"),
      commonSectionPrefix_(std::string(kCommonSection) + "/") {
  setDefaultConfDir(kDefaultConfDir);
}

YfsxNsOptions::~YfsxNsOptions() = default;

YdoStringPtr YfsxNsOptions::getVersion() { return YdoStrUtil::toPtr(kVersion); }
YdoStringPtr YfsxNsOptions::getGitRevision() { return YdoStrUtil::toPtr(kGitRevision); }

// Help and version only set the run mode and the loop goes on, so the last of them wins and a bad
// option after -help still throws. Index 0 is skipped because it holds the program name.
void YfsxNsOptions::parseArguments() {
  const auto& args = getArguments();
  run_mode_ = kRunModeNormal;
  for (int32_t i = 1; i < args->argsNum(); ++i) {
    std::string arg = args->arg(i);
    if (arg == "-?" || arg == "-help" || arg == "--help") {
      run_mode_ = kRunModeHelp;
    } else if (arg == "-version" || arg == "--version") {
      run_mode_ = kRunModeVersion;
    } else if (arg == "-rpc-port") {
      auto value = args->optional(i + 1);
      // Trailing text is ignored and text without leading digits gives 0: "8101x" reads as 8101,
      // while "abc" is refused by the next check along with zero and negative numbers.
      int64_t port = value ? leadingNumber(value->c_str()) : 0;
      if (!value || port <= 0) throw std::invalid_argument("Invalid server port specified");
      // strtoll clamps a number too big for 64 bits to the largest value instead of wrapping it,
      // so such input is refused here and cannot come out as a valid port.
      if (port > kMaxPort) {
        throw std::invalid_argument("Invalid server port specified: -rpc-port " + *value +
                                    " is above " + std::to_string(kMaxPort));
      }
      rpcPort_ = port;
      // Steps over the value just consumed. Without this the next round would see the port number
      // itself and throw it back as an unknown option.
      ++i;
    } else if (arg == "-meta-dir") {
      auto value = args->optional(i + 1);
      if (YdoStrUtil::isEmpty(value)) throw std::invalid_argument("Invalid metadata directory specified");
      metaDir_ = value;
      ++i;
    } else {
      throw std::invalid_argument("Unknown option:" + arg);
    }
  }
}

YdoStringPtr YfsxNsOptions::nsStr(const char* key, const char* def) {
  return getConfValue(nsSection_.c_str(), key, def);
}

// The type of the default selects the getConfValue overload: an int32_t here, a C string in nsStr.
// Changing the parameter's type can therefore change how the key is read.
int32_t YfsxNsOptions::nsInt(const char* key, int32_t def) {
  return getConfValue(nsSection_.c_str(), key, def);
}

// The default is narrowed as well, so it has to fit 32 bits. The largest one passed in this class,
// 1073741824, does; 4294967296 would turn into 0.
int64_t YfsxNsOptions::nsInt64(const char* key, int64_t def) {
  // Integer keys are read as 32-bit values and widened.
  return getConfValue(nsSection_.c_str(), key, static_cast<int32_t>(def));
}

// Ports stay 64 bits wide until validate has checked their range. Narrowing them early could
// disguise a bad value: 4294975397 cut to 32 bits is 8101.
int64_t YfsxNsOptions::nsPort(const char* key, int64_t def) {
  return getPortConfValue(nsSection_.c_str(), key, def);
}

// The default is a string because it goes through the same comparison as a configured value. For a
// key whose default is "true", any other spelling in the file, such as "True" or "1", therefore
// switches the setting off.
bool YfsxNsOptions::nsStrictBool(const char* key, const char* def) {
  return YdoStrUtil::equals(nsStr(key, def), "true");
}

bool YfsxNsOptions::nsLooseBool(const char* key, const char* def) {
  return YdoStrUtil::isTrue(nsStr(key, def));
}

void YfsxNsOptions::parseConfigs() {
  // The common options go on with defaults when no file loads; the service
  // does not start without its configuration file.
  if (!isConfigLoaded()) throw std::runtime_error("no configuration file was loaded");
  YcomOptions::parseConfigs();
  // A negative port means that none came from the command line, since parseArguments stores only
  // positive ones. With -rpc-port 9000 the file's key is not even read.
  if (rpcPort_ < 0) rpcPort_ = nsPort("namespace.rpc.port", 8101);
  if (YdoStrUtil::isEmpty(metaDir_)) metaDir_ = nsStr("namespace.meta-dir", "/tmp/yelvofsx/server");
  clusterId_ = nsStr("namespace.cluster.id", "local");
  blockletThreads_ = nsInt("namespace.blocklet.threads", 100);
  fileletThreads_ = nsInt("namespace.filelet.threads", 200);
  adminThreads_ = nsInt("namespace.admin.threads", 4);
  longRunningThreads_ = nsInt("namespace.long-running.threads", 20);
  sysManagerThreads_ = nsInt("namespace.sysmanager.threads", 10);
  lockThreads_ = nsInt("namespace.locklet.threads", 1);
  rpcBodySize_ = nsInt("namespace.rpc.body.size", 268435456);
  usePthread_ = nsInt("namespace.rpc.use-pthread", 0);
  eventDispatcherNum_ = nsInt("namespace.rpc.event-dispatcher-num", 1);
  maxPendingRequests_ = nsInt64("namespace.rpc.max-pending-request", 100);
  backupThreads_ = nsInt64("namespace.rpc.backup.threads", 50);
  bthreadConcurrency_ = nsInt("namespace.rpc.bthread.concurrency", -1);
  rpcRequestReadTimeoutMs_ = nsInt64("namespace.rpc.request.read.timeout.millisecond", 60000);
  rpcMaxConnections_ = nsInt("namespace.rpc.max.connections", 10000);
  asyncTaskBatchSize_ = nsInt64("namespace.tasklet.batch.size", 2000);
  asyncTaskBatchSizePerNode_ = nsInt64("namespace.tasklet.blocklet.batch.size", 500);
  asyncTaskExpiredPeriod_ = nsInt64("namespace.tasklet.timeout", 600);
  storageOfflineSeconds_ = nsInt64("namespace.storage.offline.second", 20);
  storageAllowlist_ = YdoStrUtil::splitString(
      YdoStrUtil::toStrAllowingEmtpy(nsStr("namespace.storage.allowlist", "")), ",");
  asyncTaskFileMaxTries_ = nsInt64("namespace.tasklet.file.max-tries", 3);
  batchSize_ = nsInt("namespace.backend.batch.size", 10);
  cacheSize_ = nsInt64("namespace.filelet.cache.size", 100000);
  atimeEnable_ = nsLooseBool("namespace.filelet.atime.enable", "false");
  copySize_ = nsInt64("namespace.nimbo.copy.size", 1073741824);
  lockletTimeout_ = nsInt64("namespace.locklet.timeout.second", 600);
  lockTimeout_ = nsInt64("namespace.lock.timeout.second", 600);
  // Uses the strict form, so only the exact word "true", or leaving the key out, keeps the owner
  // check on.
  lockOwnerCheck_ = nsStrictBool("namespace.lock.unlock.owner-check", "true");
  superUser_ = YdoStrUtil::toStrAllowingEmtpy(nsStr("namespace.permission.superuser", "hadoop"));
  mountSecretKey_ = nsStr("namespace.mount.secret.key", "");
  // Relative roots are resolved now, so a later change of the working directory does not move
  // them.
  mountLocalRoots_ = absoluteLocalRoots(nsStr("namespace.mount.local.roots", ""));
  scanDeleteInterval_ = nsInt("namespace.delete.scan.interval.second", 20);
  scanDeleteBatchSize_ = nsInt("namespace.delete.scan.batch.size", 5000);
  scanTaskInterval_ = nsInt("namespace.tasklet.scan.interval.second", 20);
  syncInterval_ = nsInt64("namespace.cache.sync.interval.second", -1);
  loadType_ = nsStr("namespace.cache.sync.load-type", "once");
  // The number is decimal: the default 509 is octal 775, which is rwxrwxr-x. The cast keeps the
  // low 16 bits, more than enough for permission bits.
  rootInodePermBits_ = static_cast<int16_t>(nsInt("namespace.permission.root.inode.perm.bits", 509));
  blockletCacheSize_ = nsInt64("namespace.blocklet.cache.size", 1000000);
  // Stored as read, even when zero or negative; getAskBlockletsMax puts the default in place of
  // such values, so code in this class should use the getter and not the field.
  askBlockletsMax_ = nsInt64("namespace.blocklet.ask.max.count", kDefaultAskBlockletsMax);
  rocksdbWalAsync_ = nsStrictBool("namespace.backend.rocksdb.wal.async", "false");
  raftInitialConf_ = nsStr("namespace.backend.raft.initial-conf", "");
  raftSnapshotInterval_ = nsInt("namespace.backend.raft.snapshot.interval.second", 3600);
  raftElectionTimeoutMs_ = nsInt("namespace.backend.raft.election.timeout.millisecond", 5000);
  raftProcessThreads_ = nsInt("namespace.backend.raft.process.threads", 3);
  raftMergedBatchCount_ = nsInt("namespace.backend.raft.merged.batch.count", 1000);
  raftMergedBatchBytes_ = nsInt64("namespace.backend.raft.merged.batch.request.bytes", 10485760);
  // Picks this node's entry when several entries share the host's address.
  raftOwnPort_ = nsPort("namespace.backend.raft.own-port", 0);
  raftSnapshotPort_ = nsPort("namespace.backend.raft.snapshot.port", 0);
  raftLimitLeadership_ = nsLooseBool("namespace.backend.raft.limit.leadership.to.head.quorum", "false");
  statisticsInterval_ = nsInt("namespace.backend.statistics.interval", 60);
  statisticsBatchSize_ = nsInt64("namespace.backend.statistics.batch,size", 100000);
  backendType_ = nsStr("namespace.backend.type", "rocksdb");
  auditLogEnabled_ = nsStrictBool("namespace.audit.log.enable", "false");
  sysInfoKey_ = nsStr("namespace.sysinfo.nimbo.access.key", "");
  sysInfoSecret_ = nsStr("namespace.sysinfo.nimbo.access.secret", "");
  sysInfoEndpoint_ = nsStr("namespace.sysinfo.nimbo.endpoint", "");
  sysInfoUri_ = nsStr("namespace.sysinfo.nimbo.uri", "");
  // The audit log has no keys of its own for its target: it borrows the sysinfo credentials,
  // endpoint and URI. They must be read before this point, and with the audit log off its fields
  // keep their initial values.
  if (auditLogEnabled_) {
    auditLogKey_ = sysInfoKey_;
    auditLogSecret_ = sysInfoSecret_;
    auditLogEndpoint_ = sysInfoEndpoint_;
    auditLogBucket_ = sysInfoUri_;
  }
  hostId_ = nsInt("namespace.index", 1);
  dumpThreads_ = nsInt("namespace.dump.threads", 5);
  dumpQueueSize_ = nsInt("namespace.dump.queue.size", 5);
  dumpBatchSize_ = nsInt64("namespace.dump.batch.size", 10000);

  // These keys live in the common section, so they use its prefix and cannot go through the ns
  // helpers, which are tied to the namespace section.
  p2pTrackerThreads_ = getConfValue(commonSectionPrefix_.c_str(), "yelvofsx.p2p.tracker.thread.number", 0);
  p2pTrackerMax_ = getConfValue(commonSectionPrefix_.c_str(), "yelvofsx.p2p.tracker.max.number", 10000);
  p2pFilePrefixes_ = YdoStrUtil::splitString(
      YdoStrUtil::toStrAllowingEmtpy(getConfValue(commonSectionPrefix_.c_str(), "yelvofsx.p2p.file.prefix", "")),
      ",");
  fileStoreConf_->setKv(getConfMap(kCommonSection));

  authSchemes_ = YdoStrUtil::splitString(
      YdoStrUtil::toStrAllowingEmtpy(nsStr("namespace.authorization.schemes", "nimbo, s3, hdfs, fsx")), ",");
  for (const auto& scheme : *authSchemes_) {
    // The scheme name becomes part of the key: "nimbo" looks up
    // "namespace.nimbo.authorization.method".
    std::string key = "namespace." + *scheme + ".authorization.method";
    auto method = nsStr(key.c_str(), "");
    if (!YdoStrUtil::isEmpty(method)) {
      // One scheme with a method is enough to request the JVM. Schemes without a method are not
      // recorded, which is why getAuthMethod yields an empty string for them.
      bootupJvm_ = true;
      objectAuthMethods_->setString(*scheme, *method);
    }
  }
  authLoggerLevel_ = nsStr("namespace.authorization.logger.level", "INFO");
  authPolicyDir_ = nsStr("namespace.authorization.policy.dir", "/tmp/yelvo-auth/ranger_policy_cache");
  authenticationEnabled_ = nsStrictBool("namespace.authentication.enable", "false");
  keytab_ = nsStr("namespace.authentication.keytab", "");
  principal_ = nsStr("namespace.authentication.principal", "");
  allowClientSelfAuth_ = nsStrictBool("namespace.authentication.allow_client_self_auth", "false");
  authToLocal_ = nsStr("namespace.system.auth_to_local", "DEFAULT");
  nimboCredentialProvider_ = nsStr("namespace.nimbo.credential.provider", "");
  // A negative timeout is raised to 0, so -5 is stored as 0.
  nimboCredentialTimeoutMs_ =
      std::max<int64_t>(0, nsInt64("namespace.nimbo.credential.timeout.ms", 10000));
  // Depends on the scheme loop above having finished. If no scheme has a method, the provider
  // options stay empty, even with authentication enabled.
  if (bootupJvm_) {
    authProviderOptions_->setString("auth.logger.dir", YdoStrUtil::toStrAllowingEmtpy(getLogDir()));
    authProviderOptions_->setString("auth.logger.level", YdoStrUtil::toStrAllowingEmtpy(authLoggerLevel_));
    authProviderOptions_->setString("auth.meta.dir", YdoStrUtil::toStrAllowingEmtpy(metaDir_));
    authProviderOptions_->setString("ranger.plugin.yelvo-auth.policy.cache.dir",
                                    YdoStrUtil::toStrAllowingEmtpy(authPolicyDir_));
    if (authenticationEnabled_) {
      authProviderOptions_->setString("auth.authentication.enable", "true");
      // Principal and keytab are passed on only when set, so the provider sees a missing entry and
      // not an empty one.
      if (!YdoStrUtil::isEmpty(principal_)) {
        authProviderOptions_->setString("auth.authentication.principal", *principal_);
      }
      if (!YdoStrUtil::isEmpty(keytab_)) {
        authProviderOptions_->setString("auth.authentication.keytab.path", *keytab_);
      }
      // Dereferencing is fine here because getKrb5ConfigFile builds its result from the
      // environment value or a fixed path, never from a null pointer.
      authProviderOptions_->setString("java.security.krb5.conf", *getKrb5ConfigFile());
      authProviderOptions_->setString("hadoop.security.auth_to_local",
                                      YdoStrUtil::toStrAllowingEmtpy(authToLocal_));
    }
  }
  pluginDir_ = nsStr("namespace.plugin.dir", "");
  authPluginLogDir_ = nsStr("namespace.auth.logger.dir", "/tmp/yelvofsx-log/");
  authLogVerbose_ = nsInt("namespace.auth.logger.verbose", 0);
  authSasldbPath_ = nsStr("namespace.auth.sasldb.path", "");
  saslSessionExpirySeconds_ = nsInt("namespace.authentication.session.expiry.seconds", 300);
  // Zero and negative values fall back to the default here, so the getter can return the field
  // unchanged. The exchange timeout below follows the same rule.
  if (saslSessionExpirySeconds_ <= 0) saslSessionExpirySeconds_ = 300;
  saslExchangeTimeoutSeconds_ = nsInt("namespace.authentication.exchange.timeout.seconds", 30);
  if (saslExchangeTimeoutSeconds_ <= 0) saslExchangeTimeoutSeconds_ = 30;
}

// More than a check: on success metaDir_ has been rewritten as an absolute path and the directory
// exists. Services should read the directory only after this has returned true.
bool YfsxNsOptions::validate() {
  // Ports first: nothing is created for a configuration that is refused. An
  // RPC port of 0 or below is refused by the start ("Invalid RPC Server port").
  if ((rpcPort_ > 0 && !checkPortSetting("namespace.rpc.port", rpcPort_)) ||
      !checkPortSetting("namespace.backend.raft.own-port", raftOwnPort_, 0) ||
      !checkPortSetting("namespace.backend.raft.snapshot.port", raftSnapshotPort_, 0)) {
    return false;
  }
  if (YdoStrUtil::isEmpty(metaDir_)) {
    SAFE_LOG(ERROR) << "No valid metadata directory configured (namespace.meta-dir is empty)";
    return false;
  }
  // Relative to the start directory, once, for every service that uses it.
  metaDir_ = YdoStrUtil::toPtr(YcomFileUtil::absolutePath(*metaDir_));
  // Something other than a directory at the path is refused too.
  const std::string why = YcomFileUtil::ensureDirectory(metaDir_->c_str(), 0755);
  // ensureDirectory reports success as an empty string and otherwise gives the reason, which goes
  // into the log.
  if (!why.empty()) {
    SAFE_LOG(ERROR) << "Metadata directory '" << *metaDir_
                    << "' is not a directory and failed to create (namespace.meta-dir): " << why;
    return false;
  }
  return true;
}

// Writes to stderr and flushes at once. It only prints; ending the process is left to the caller.
void YfsxNsOptions::printHelp() {
  std::cerr << "Usage: " << YdoStrUtil::toPrint(getProgram()) << " [-_options]\n"
            << "\n"
            << "Where _options include:\n"
            << "    -help | --help | -?\n"
            << "        show this help\n"
            << "\n"
            << "    -version\n"
            << "        show the version\n"
            << "    -server-address <server address>\n"
            << "        listen to the hostname or IP for yelvofsx-node connections\n"
            << "    -rpc-port <port>\n"
            << "        listen to the port for yelvofsx-node connections\n"
            << "    -web-port <port>\n"
            << "        listen to the port for web console\n"
            << "    -meta-dir <full path to metadata folder>\n"
            << "        set a root directory for metadata database\n"
            << "\n"
            << std::flush;
}

// Builds a new map on each call from the file's entries alone, so defaults and command-line
// overrides such as -meta-dir do not show up in it.
std::shared_ptr<YdoOptions> YfsxNsOptions::toYdoOptions() {
  auto out = std::make_shared<YdoOptions>();
  for (const auto& [key, value] : getConfMap(kNamespaceSection)) out->setString(key, value);
  return out;
}

// Extends the base class's fields. Numbers are written as strings, and none of the keys or secrets
// held by this class are added, which should stay so if the result is logged or displayed.
void YfsxNsOptions::toJson(YcomJsonData& json) const {
  YcomOptions::toJson(json);
  json.put("clusterId", YdoStrUtil::toStrAllowingEmtpy(clusterId_));
  json.put("rpcPort", std::to_string(rpcPort_));
  json.put("metaDir", YdoStrUtil::toStrAllowingEmtpy(metaDir_));
  json.put("syncInterval", std::to_string(syncInterval_));
  json.put("loadtype", YdoStrUtil::toStrAllowingEmtpy(loadType_));
}

YdoStringPtr YfsxNsOptions::toString() const {
  YcomJsonData json;
  toJson(json);
  return json.toString();
}

// An unknown scheme and a known one without a method look the same to the caller: both give an
// empty string, while null is kept for a missing scheme name.
YdoStringPtr YfsxNsOptions::getAuthMethod(const YdoStringPtr& scheme) const {
  if (YdoStrUtil::isEmpty(scheme)) return nullptr;
  return YdoStrUtil::toPtr(objectAuthMethods_->getString(*scheme, ""));
}

// The fallback applies only when KRB5_CONFIG is unset; a variable set to an empty string is
// returned as it is.
YdoStringPtr YfsxNsOptions::getKrb5ConfigFile() {
  const char* env = std::getenv("KRB5_CONFIG");
  return YdoStrUtil::toPtr(env ? env : "/etc/krb5.conf");
}

std::vector<std::string> YfsxNsOptions::getLocalRoots() const {
  auto roots = YfsxLocalRoots::split(fileStoreConf_ ? fileStoreConf_->getValue("yelvofsx.local.roots", "")
                                                    : std::string());
  // The mount roots replace an empty store setting and are never merged with it: with /a in the
  // store setting and /b as mount root, only /a is returned. An empty result means that neither
  // setting names a directory.
  if (roots.empty()) {
    for (const auto& root : *mountLocalRoots_) {
      if (root) roots.push_back(*root);
    }
  }
  return roots;
}
