/*
 * Sets up a data-lake file-system client and then answers path, capability and settings queries on
 * it. init turns the option map and the store URI into an endpoint, a bucket or REST URLs, request
 * options and lastly a block backend, each step using what earlier ones stored. The settings
 * constructor skips that path and starts out connected. The temporary file cleaner and the
 * resource manager belong to the process, so all store systems share them. Failures after
 * construction are reported through the context, which callers must check.
 */
#include "datalake/store_system.h"

#include <strings.h>

#include <deque>
#include <mutex>
#include <stdexcept>

#include "common/logging.h"
#include "common/resource_manager.h"
#include "common/temp_file_cleaner.h"
#include "common/timer.h"
#include "common/url.h"
#include "datalake/cloud_block_store.h"
#include "datalake/lkv_context.h"
#include "fscommon/client_name.h"
#include "fscommon/fs_util.h"
#include "objcalls/bucket_tag_restore_calls.h"

namespace {

// The data-lake service's public domain and the object store's internal
// endpoint of the same region: prefix + region + internal suffix.
constexpr const char* kLkvPublicDomainSuffix = ".lkv.nimbo-cloud.net";
constexpr const char* kNimboInternalPrefix = "nimbo-";
constexpr const char* kNimboInternalSuffix = "-internal.nimbo-cloud.net";
// Joined to the configured user-agent features with a space, unless they already contain it.
constexpr const char* kUserAgentFeature = "NIMBO-HDFS";

// One cleaner for every store system of the process.
std::shared_ptr<YcomTmpfileCleaner> _tmpCleaner;
// Guards the pointer above; the cleaner's own work runs outside this lock.
std::mutex _tmpCleanerMtx;
// Serialises the creation of backend services.
std::mutex _backendMtx;

YdoStringPtr S(const std::string& s) { return YdoStrUtil::toPtr(s); }

// The HTTP settings the REST options and the block backend's options share.
void ApplyPrimarySettings(const YlkvSessionConfig& c, YfsRequestOptions& o) {
  // Retry interval and connections per host are not set here; initRequestOptions sets them on the
  // REST options alone.
  o.setRetryCount(c.retryCount);
  o.setConnectionTimeout(c.connectionTimeout);
  o.setTimeout(c.timeout);
  o.setIdleTimeout(c.idleTimeout);
  o.setEnableHttps(c.httpsEnable);
  o.setEnableMd5(c.checksumMd5Enable);
  o.setEnableCrc64(c.checksumCrc64Enable);
  o.setSecondLevelDomain(c.secondLevelDomainEnable);
}

std::shared_ptr<YdoCredentialInfo> StaticCredential(const std::string& id, const std::string& secret,
                                                    const std::string& token) {
  return std::make_shared<YdoCredentialInfo>(S(id), S(secret), S(token));
}

std::shared_ptr<YdoCredentialInfo> ProviderCredential(const std::string& endpoint, const std::string& format) {
  return std::make_shared<YdoCredentialInfo>(S(endpoint), S(format));
}

// The pieces of path from the last, dropping "" and ".", and those that
// ".." climbs over; null when a kept piece holds ":".
YdoStringPtr Canonicalize(const std::string& full) {
  // Walking from the end lets one counter resolve "..". For "/a/./b/../c", "c" is kept, ".."
  // raises skip to 1, "b" uses it up, "." is ignored and "a" is kept, which gives "/a/c".
  std::deque<std::string> kept;
  int32_t skip = 0;
  size_t end = full.size();
  while (true) {
    // The test for end == 0 matters for absolute paths: once the leading "/" is reached, end - 1
    // would wrap round and rfind would search the whole string again, so the loop would not end.
    const size_t slash = end == 0 ? std::string::npos : full.rfind('/', end - 1);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string piece = full.substr(start, end - start);
    if (piece.empty() || piece == ".") {
    } else if (piece == "..") {
      // Any count left when the start is reached is dropped, so ".." cannot climb above the root:
      // "/../a" becomes "/a".
      ++skip;
    } else if (skip > 0) {
      --skip;
    } else {
      // The check comes after the ".." handling, so a ":" in a dropped piece does no harm:
      // "/x:y/../c" is accepted as "/c".
      if (piece.find(':') != std::string::npos) return nullptr;
      kept.push_front(std::move(piece));
    }
    if (slash == std::string::npos) break;
    end = slash;
  }
  std::string result;
  for (const auto& k : kept) result += "/" + k;
  // Nothing is kept for "/", "/." or "/a/..", and these all mean the root.
  if (result.empty()) result = "/";
  return YdoStrUtil::moveToPtr(std::move(result));
}

}  // namespace

// Leaves the object unconnected and only stores its inputs; the options are not loaded until init.
// A null option map is replaced by an empty one.
YlkvStoreSystem::YlkvStoreSystem(const std::shared_ptr<YdoOptions>& options, const YdoStringPtr& uri)
    : uri_(uri) {
  this->options = options != nullptr ? options : std::make_shared<YdoOptions>();
  // Clears the "/" that the settings record starts with; init sets the user's directory once the
  // user is parsed.
  settings_.workingDirectory = nullptr;
}

// connected_ is true from the start, so a later init is refused with an IOError. No user is parsed
// and no client name is made on this path, so those members keep their initial values.
YlkvStoreSystem::YlkvStoreSystem(YlkvStoreSettings settings) : settings_(std::move(settings)), connected_(true) {
  this->options = settings_.options != nullptr ? settings_.options : std::make_shared<YdoOptions>();
  conf_->load(this->options);
  backendService_ = settings_.backendService;
  // A block store supplied by the caller wins, which lets tests use their own. Otherwise one is
  // built over the backend service, and with neither it stays null.
  if (settings_.blockStore == nullptr && backendService_ != nullptr) {
    settings_.blockStore = std::make_shared<YlkvCloudBlockStore>(backendService_);
  }
  // Must follow the load above, because the checksum capability depends on the loaded mode.
  initCapSet();
  initResources(*conf_);
}

void YlkvStoreSystem::initResources(const YlkvSessionConfig& c) {
  // The RPC layer runs no bthread pool, so fs.nimbo.rpc.thread.concurrency
  // has no process flag to set; it stays a loaded setting.
  YcomResourceManagerConf rm;
  rm.uploadThreads = c.getUploadThreads();
  rm.uploadQueueSize = c.getUploadQueueSize();
  rm.downloadThreads = c.getDownloadThreads();
  rm.downloadQueueSize = c.getDownloadQueueSize();
  // The setting is in units of 1048576 bytes and the manager takes bytes: 2 becomes 2097152.
  rm.maxBufferSize = c.getMaxBufferSize() * 1048576;
  rm.bufferSizeWatermark = c.getBufferSizeWatermark();
  YcomResourceManager::Instance()->init(rm);
}

YdoStringPtr YlkvStoreSystem::getClientName() {
  // The pointer is copied under the lock, so a caller's name stays alive when setClientName
  // replaces it.
  YcomMutexLock l(mutex_);
  return clientName_;
}

void YlkvStoreSystem::setClientName(const YdoStringPtr& name) {
  YcomMutexLock l(mutex_);
  clientName_ = YdoStrUtil::toPtr(name);
}

YdoStringPtr YlkvStoreSystem::getWorkingDirectory() {
  YcomMutexLock l(workingDirMutex_);
  return settings_.workingDirectory;
}

bool YlkvStoreSystem::unregisterOpenedOutputStream() {
  // A failed exchange reloads n, so the loop tests for 0 again before each try. If two threads
  // both read 1, one stores 0 and the other then sees 0 and stops, so the count does not go
  // negative.
  int32_t n = openedOutputStreams_.load();
  while (n > 0 && !openedOutputStreams_.compare_exchange_weak(n, n - 1)) {
  }
  // This is a fresh read, not the value this call stored, so a stream registered in between makes
  // the result false.
  return openedOutputStreams_.load() == 0;
}

void YlkvStoreSystem::getStandardPath(const std::shared_ptr<YlkvContext>& ctx, const YdoStringPtr& path,
                                      YdoStringPtr& out) {
  // Cleared first, so that an empty path leaves no stale value from the caller.
  out = nullptr;
  if (YdoStrUtil::isEmpty(path)) {
    ctx->setStatus(YfsStatus::InvalidArgument("Empty path"));
    return;
  }
  std::string full = *path;
  // With the working directory "/user/u1", the path "a/../b" becomes "/user/u1/a/../b" and then
  // "/user/u1/b".
  if (full[0] != '/') full = YdoStrUtil::toStrAllowingEmtpy(getWorkingDirectory()) + "/" + full;
  out = Canonicalize(full);
  if (out == nullptr) {
    ctx->setStatus(YfsStatus::InvalidArgument("Path is not a valid filename"));
    return;
  }
  // On this failure out still holds the path, so callers must test the context and not whether out
  // is null.
  if (!YfsUtil::utf8Check(out)) ctx->setStatus(YfsStatus::InvalidArgument("Path is not in UTF-8 format"));
}

bool YlkvStoreSystem::hasCapOf(const std::shared_ptr<YlkvContext>& ctx, const YdoStringPtr& /*path*/, int32_t cap) {
  // Checked before the lookup, so only indexes from 0 to kSize - 1 reach the set. A missing set
  // counts as having no capability and is not an error.
  if (cap < 0 || cap >= YdoCapSet::kSize) {
    LOG(WARNING) << "cap " << cap << " is not valid";
    ctx->setStatus(YfsStatus::InvalidArgument("cap " + std::to_string(cap) + "is not valid"));
    return false;
  }
  return capSet_ != nullptr && capSet_->hasCapOf(cap);
}

void YlkvStoreSystem::setServerDefaults(const std::shared_ptr<YdoServerDefaults>& defaults) {
  // The defaults and their time change under one writer lock, so no reader gets in between the two
  // writes.
  YcomWriterLock l(serverDefaultsMutex_);
  serverDefaults_ = defaults;
  serverDefaultsTime_ = currentTimeMillis();
}

std::shared_ptr<YdoServerDefaults> YlkvStoreSystem::getServerDefaults() {
  YcomReaderLock l(serverDefaultsMutex_);
  return serverDefaults_;
}

int64_t YlkvStoreSystem::getServerDefaultsTime() {
  YcomReaderLock l(serverDefaultsMutex_);
  return serverDefaultsTime_;
}

// The table leaves out bits 4 and 5, the two checksum kinds, because exactly one of them is set
// below according to the configured mode. Needs a loaded conf_.
void YlkvStoreSystem::initCapSet() {
  static const std::pair<int32_t, const char*> kCaps[] = {
      {0, "YDO_STORE_SNAPSHOT"},
      {1, "YDO_STORE_ACL"},
      {2, "YDO_STORE_TRUNCATE"},
      {3, "YDO_STORE_FLUSH"},
      {6, "YDO_STORE_APPEND"},
      {7, "YDO_STORE_XATTR"},
      {8, "YDO_STORE_SET_TIMES"},
      {9, "YDO_STORE_SET_OWNER_PERMISSION"},
      {10, "YDO_STORE_SET_REPLICA"},
      {11, "YDO_STORE_CONCAT"},
      {12, "YDO_STORE_SYMLINK"},
      {13, "YDO_STORE_TRASH_CLEANER"},
      {14, "YDO_STORE_LIST_ITERATOR"},
      {16, "YDO_STORE_ATOMIC_RENAME"},
      {17, "YDO_STORE_LEASE"},
      {18, "YDO_STORE_IS_FILE_CLOSED"},
      {19, "YDO_STORE_SERVER_DEFAULTS"},
      {30, "YDO_STORE_RANDOM_WRITE"},
      {31, "YDO_STORE_BATCH_IMPORT"},
      {32, "YDO_STORE_FALLOCATE"},
      {33, "YDO_STORE_POSIX_LOCK"},
      {34, "YDO_STORE_READ_WHILE_WRITE"},
      {35, "YDO_STORE_DUMP_FILE_INFO"},
      {36, "YDO_STORE_MANAGE_USER_GROUPS"},
      {37, "YDO_STORE_MANAGE_PROXY_USERS"},
      {38, "YDO_STORE_CREATE_FILE_ONLY_PARENT_EXIST"},
      {39, "YDO_STORE_DUMP_INVENTORY"},
      {80, "YDO_STORE_SET_META"},
      {82, "YDO_STORE_STORAGE_POLICY"},
  };
  // Filled completely before it is stored in capSet_, so the member does not point to a
  // half-filled set.
  auto caps = std::make_shared<YdoCapSet>();
  for (const auto& [bit, name] : kCaps) caps->setCap(bit, name);
  const std::string& mode = conf_->getChecksumMode();
  if (mode == "MD5MD5CRC") {
    caps->setCap(4, "YDO_STORE_FILE_CHECKSUM_MD5MD5_CRC32");
  } else {
    // An unknown mode is not an error: it is logged and gets the composite capability, as
    // COMPOSITE_CRC does.
    if (mode != "COMPOSITE_CRC") VLOG(1) << "Unknown checksum mode " << mode << ", will use default COMPOSITE_CRC";
    caps->setCap(5, "YDO_STORE_FILE_CHECKSUM_COMPOSITE_CRC");
  }
  capSet_ = caps;
}

std::shared_ptr<YcomTmpfileCleaner> YlkvStoreSystem::tmpCleaner() {
  std::lock_guard<std::mutex> l(_tmpCleanerMtx);
  return _tmpCleaner;
}

void YlkvStoreSystem::startTmpCleaner() {
  std::shared_ptr<YcomTmpfileCleaner> cleaner;
  {
    std::lock_guard<std::mutex> l(_tmpCleanerMtx);
    // Only the first caller in the process creates and starts the cleaner, so its minimum age in
    // hours applies to all. Later store systems add their directories, but their own hour setting
    // has no effect.
    if (_tmpCleaner == nullptr) {
      _tmpCleaner = std::make_shared<YcomTmpfileCleaner>(conf_->tmpDataCleanerMinHour,
                                                         YdoStrUtil::toPtr(LKV_WRITER_TMP_FILE_PREFIX));
      _tmpCleaner->start();
    }
    cleaner = _tmpCleaner;
  }
  // Called on the local copy after the lock is released, so that adding directories does not hold
  // up other users of the pointer.
  cleaner->addDirs(conf_->getTempDataDirs());
}

YobjHeaderMapPtr YlkvStoreSystem::makeUserAgentHeaders() const {
  auto headers = std::make_shared<YobjHeaderMap>();
  (*headers)[USER_AGENT_MODULE_KEY] = S(conf_->userAgentModule);
  (*headers)[USER_AGENT_FEATURES_KEY] = S(conf_->userAgentFeatures);
  (*headers)[USER_AGENT_EXTENDED_KEY] = S(conf_->userAgentExtended);
  return headers;
}

// Needs endpoint_ to be set, and must run before initBackendService, whose user-agent headers rely
// on the feature added here.
void YlkvStoreSystem::initRequestOptions(const std::shared_ptr<YlkvContext>& /*ctx*/) {
  const YlkvSessionConfig& c = *conf_;
  // The provider is used only when both its endpoint and its format are set; otherwise the static
  // keys are taken, even if they are empty.
  std::shared_ptr<YdoCredentialInfo> primary =
      !c.providerEndpoint.empty() && !c.providerFormat.empty()
          ? ProviderCredential(c.providerEndpoint, c.providerFormat)
          : StaticCredential(c.accessKeyId, c.accessKeySecret, c.securityToken);
  auto o = std::make_shared<YfsRequestOptions>(endpoint_, primary);
  ApplyPrimarySettings(c, *o);
  o->setMaxConnsPerHost(c.maxConnectionsPerHost);
  o->setRetryInterval(c.retryInterval);
  // The record is not shared yet: init is its last writer.
  if (c.userAgentFeatures.find(kUserAgentFeature) == std::string::npos) {
    // c refers to the same record, so the header map built next and the one built for the backend
    // both contain the addition. The find above keeps a repeated init from adding it twice.
    conf_->userAgentFeatures += std::string(" ") + kUserAgentFeature;
  }
  const YobjHeaderMapPtr headers = makeUserAgentHeaders();
  o->setRequestHeaders(headers);

  // Stays null when neither a full provider pair nor a full key pair is configured, which means
  // there is no secondary credential.
  std::shared_ptr<YdoCredentialInfo> secondary;
  if (!c.secondaryProviderEndpoint.empty() && !c.secondaryProviderFormat.empty()) {
    secondary = ProviderCredential(c.secondaryProviderEndpoint, c.secondaryProviderFormat);
  } else if (!c.secondaryAccessKeyId.empty() && !c.secondaryAccessKeySecret.empty()) {
    secondary = StaticCredential(c.secondaryAccessKeyId, c.secondaryAccessKeySecret, c.secondarySecurityToken);
  }
  o->setSecondaryCredential(secondary);
  o->setSecondaryEndpoint(S(c.secondaryEndpoint));
  o->setSecondaryMaxConnsPerHost(c.secondaryMaxConnectionsPerHost);
  o->setSecondaryRetryCount(c.secondaryRetryCount);
  o->setSecondaryRetryInterval(c.secondaryRetryInterval);
  o->setSecondaryConnectionTimeout(c.secondaryConnectionTimeout);
  o->setSecondaryTimeout(c.secondaryTimeout);
  o->setSecondaryIdleTimeout(c.secondaryIdleTimeout);
  o->setSecondaryEnableHttps(c.secondaryHttpsEnable);
  o->setSecondaryUseSecondLevelDomain(c.secondarySecondLevelDomainEnable);
  o->setRequestHeaders(headers);
  settings_.requestOptions = o;

  // A security token is a bearer secret: say so when it travels in clear.
  const bool primaryToken = !c.providerEndpoint.empty() || !c.securityToken.empty();
  // This only warns; the options are already stored and the connection goes ahead.
  if (primaryToken && !c.httpsEnable) {
    LOG(WARNING) << "Security token of the primary object store will be sent over HTTP, set "
                    "fs.nimbo.https.enable to protect it";
  }
  // Tests the credential first: a lone secondary token without its key pair produces no
  // credential, so there is nothing to warn about.
  const bool secondaryToken = secondary != nullptr &&
                              (!c.secondaryProviderEndpoint.empty() || !c.secondarySecurityToken.empty());
  if (secondaryToken && !c.secondaryHttpsEnable) {
    LOG(WARNING) << "Security token of the secondary object store will be sent over HTTP, set "
                    "fs.nimbo.secondary.https.enable to protect it";
  }
}

void YlkvStoreSystem::init(const std::shared_ptr<YlkvContext>& ctx, const YdoStringPtr& user) {
  // Set at the end of a successful init, so a failed init may be called again but a successful one
  // may not.
  if (connected_) {
    ctx->setStatus(YfsStatus::IOError("YfsFileSystem: already connected."));
    return;
  }
  try {
    // load reports a bad option by throwing; that is turned into a status here, so callers of init
    // see a failure in the context.
    conf_->load(options);
  } catch (const std::exception& e) {
    ctx->setStatus(YfsStatus::InvalidArgument(e.what()));
    LOG(WARNING) << "Failed to validate configuration, errMsg " << ctx->getStatus()->toString();
    return;
  }
  conf_->validate(ctx);
  if (!ctx->isOk()) {
    LOG(WARNING) << "Failed to validate configuration, errMsg " << ctx->getStatus()->toString();
    return;
  }
  const YlkvSessionConfig& c = *conf_;
  // Copied because getChecksumMode reads settings_, while initCapSet reads conf_.
  settings_.checksumMode = c.getChecksumMode();
  initCapSet();
  // Happens before the user and the URI are checked, so the cleaner keeps running even if init
  // fails further on.
  if (c.tmpDataCleanerEnable) startTmpCleaner();

  if (YdoStrUtil::isEmpty(user)) {
    LOG(WARNING) << "User info is empty, request.user or request.token must be set properly";
    ctx->setStatus(YfsStatus::IOError("request.user or request.token must be set properly"));
    return;
  }
  userInfo_ = std::make_shared<YlkvUserInfo>();
  if (YfsStatusPtr s = userInfo_->parse(user); !s->isOk()) {
    ctx->setStatus(s);
    return;
  }
  setClientName(S(YfsMakeClientName()));
  VLOG(10) << "FileSystem clientName is " << *getClientName();
  {
    // getStandardPath reads this directory under the same lock. It uses the effective user, so
    // parsing must have succeeded by now.
    YcomMutexLock l(workingDirMutex_);
    settings_.workingDirectory = S("/user/" + userInfo_->getEffectiveUser());
  }

  if (YdoStrUtil::isEmpty(uri_)) {
    ctx->setStatus(YfsStatus::Corruption("uri is empty"));
    return;
  }
  YcomUri uri(*uri_);
  if (!uri.isValid()) {
    ctx->setStatus(YfsStatus::InvalidArgument("Invalid uri"));
    return;
  }
  const std::string authority = uri.getNs();
  std::string host = authority;
  std::string port;
  if (const size_t colon = authority.find(':'); colon != std::string::npos) {
    // At most one colon is allowed, the one before the port, so a bare IPv6 address is rejected as
    // well.
    if (authority.find(':', colon + 1) != std::string::npos) {
      ctx->setStatus(YfsStatus::InvalidArgument("Invalid uri"));
      return;
    }
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // In semi-managed mode the URI names the REST service and not a bucket: host and port go into
  // the three URLs, the endpoint comes from the settings and the bucket keeps its default.
  if (c.semiManaged) {
    endpoint_ = S(c.endpoint);
    const std::string base = "http://" + host + ":" + port + "/?";
    settings_.dfsRestUrl = S(base + "dfs");
    settings_.adminRestUrl = S(base + "dfsadmin");
    settings_.securityRestUrl = S(base + "dfssecurity");
  } else if (const size_t dot = host.find('.'); dot != std::string::npos) {
    // The first dot separates bucket from endpoint, and the port goes with the endpoint:
    // "b1.ep:80" gives bucket "b1" and endpoint "ep:80".
    settings_.bucket = S(host.substr(0, dot));
    endpoint_ = S(host.substr(dot + 1) + (port.empty() ? std::string() : ":" + port));
  } else {
    // Without a dot the whole host is the bucket, and the endpoint has to come from the settings.
    settings_.bucket = S(host);
    endpoint_ = S(c.endpoint);
  }
  if (YdoStrUtil::isEmpty(endpoint_)) {
    ctx->setStatus(YfsStatus::InvalidArgument("No endpoint provided"));
    return;
  }
  settings_.nsName = S(c.namespaceName);
  settings_.requestUser = YdoStrUtil::toPtr(user);
  settings_.nimboUser = S(c.nimboUser);
  settings_.clientAddress = S(c.clientAddress);
  initRequestOptions(ctx);

  initResources(c);

  // The semi-managed URI names no bucket, so there the backend location must be configured
  // separately.
  backendUri_ = c.semiManaged ? S(c.getString("client.backend.nimbo.uri", "")) : S(uri.getRoot());
  if (YdoStrUtil::isEmpty(backendUri_)) {
    ctx->setStatus(YfsStatus::InvalidArgument("backend uri is empty, should set client.backend.nimbo.uri"));
    return;
  }
  initBackendService(ctx);
  if (ctx->isOk()) {
    VLOG(2) << "Successfully init " << *uri_ << " with user " << *user << " backend uri " << *backendUri_;
    // Set last, since getBackendService hands out the service only when this is true.
    connected_ = true;
  } else {
    LOG(WARNING) << "Failed to init cloud backend, errMsg " << ctx->getStatus()->toString();
  }
}

YdoStringPtr YlkvStoreSystem::getBackendServiceEndpoint(const YdoStringPtr& endpoint) const {
  // An explicit data endpoint wins over any derivation from the REST endpoint.
  if (!conf_->dataEndpoint.empty()) {
    LOG(INFO) << "Data endpoint is explicitly configured as " << conf_->dataEndpoint;
    return S(conf_->dataEndpoint);
  }
  const std::string e = YdoStrUtil::toStrAllowingEmtpy(endpoint);
  if (const size_t at = e.find(kLkvPublicDomainSuffix); at != std::string::npos) {
    // For "eu1" followed by the public suffix, at is 3 and the result is "nimbo-eu1" followed by
    // the internal suffix. Whatever comes after the public suffix, such as a port, is dropped.
    // Endpoints without the suffix are returned unchanged.
    return S(kNimboInternalPrefix + e.substr(0, at) + kNimboInternalSuffix);
  }
  return endpoint;
}

void YlkvStoreSystem::initBackendService(const std::shared_ptr<YlkvContext>& ctx) {
  // Calling this again after success is an error, whereas the same test under the lock returns
  // quietly with the context untouched.
  if (backendService_ != nullptr) {
    ctx->setStatus(YfsStatus::Corruption("Cloud backend has been initialized"));
    return;
  }
  std::lock_guard<std::mutex> l(_backendMtx);
  if (backendService_ != nullptr) return;
  const YlkvSessionConfig& c = *conf_;
  std::shared_ptr<YdoCredentialInfo> credential =
      !c.providerEndpoint.empty() ? ProviderCredential(c.providerEndpoint, c.providerFormat)
                                  : StaticCredential(c.accessKeyId, c.accessKeySecret, c.securityToken);
  auto o = std::make_shared<YfsRequestOptions>(getBackendServiceEndpoint(endpoint_), credential);
  ApplyPrimarySettings(c, *o);
  // Built again from conf_ as a separate map, so the backend does not share the REST options'
  // header object.
  o->setRequestHeaders(makeUserAgentHeaders());
  YfsBackendConf bc;
  bc.backendUri = backendUri_;
  bc.requestOptions = o;
  auto service = std::make_shared<YfsCloudBackendService>(bc);
  // Kept only once it works, so that a later init can try again.
  if (YfsStatusPtr s = service->init(); !s->isOk()) {
    ctx->setStatus(s);
    return;
  }
  // Assigned together once init has succeeded, so the block store wraps the same service that
  // getBackendService returns.
  backendService_ = service;
  settings_.backendService = service;
  settings_.blockStore = std::make_shared<YlkvCloudBlockStore>(service);
}

YfsCloudBackendServicePtr YlkvStoreSystem::getBackendService() const {
  if (!connected_) {
    LOG(WARNING) << "Fail to get cloud backend as filesystem is not connected";
    return nullptr;
  }
  if (backendService_ == nullptr) {
    LOG(WARNING) << "Fail to get cloud backend as filesystem, cloud backend is not initialized";
    return nullptr;
  }
  return backendService_;
}

void YlkvStoreSystem::checkLkvEnabled(const std::shared_ptr<YlkvContext>& ctx) {
  // Semi-managed mode takes no bucket from the URI, so there is nothing to ask about.
  if (conf_->semiManaged) return;
  const YfsRequestOptionsPtr& rest = getRequestOptions();
  YobjRequestOptionsPtr primary = rest != nullptr ? rest->getObjectRequestOptions() : nullptr;
  // A credential in the context replaces the configured one for the primary side only; the
  // secondary is asked with its own.
  if (primary != nullptr && ctx->getCredentialInfo() != nullptr) primary->setCredential(ctx->getCredentialInfo());
  // True once the side gave a verdict; the failure text otherwise.
  auto ask = [&](const YobjRequestOptionsPtr& o, std::string& error) {
    YobjNimboGetBucketInfoCall call(o);
    call.setBucket(getBucket());
    auto octx = std::make_shared<YobjContext>();
    call.execute(octx);
    // Returning false means no answer was received, which lets the caller try the other side.
    if (!octx->isOk()) {
      error = YdoStrUtil::toStrAllowingEmtpy(octx->errorMessage);
      return false;
    }
    const std::string value = YdoStrUtil::toStrAllowingEmtpy(call.getResponse()->getLkvService());
    // Case is ignored, so "Enabled" passes. Any other value, including an empty one, sets
    // NotLkvBucket but still counts as an answer, so the secondary is not asked to overrule it.
    if (strcasecmp(value.c_str(), "enabled") != 0) {
      ctx->setStatus(YfsStatus::NotLkvBucket("The status of LkvService is not Enabled. " + value));
    }
    return true;
  };
  std::string firstError;
  if (primary != nullptr && ask(primary, firstError)) return;
  if (rest != nullptr) {
    if (const YobjRequestOptionsPtr secondary = rest->getSecondaryObjectRequestOptions(); secondary != nullptr) {
      std::string ignored;
      if (ask(secondary, ignored)) return;
    }
  }
  // Reached only when no side answered. The primary's error is reported and the secondary's is
  // dropped; without a primary the text is empty.
  ctx->setStatus(YfsStatus::NotSupported(firstError));
}
