/*
 * Prepares the state of one object store and derives per-request values from it. The public class
 * forwards to a shared implementation object, whose init must run first and in a fixed order: URL,
 * settings, endpoint, credential, then resource manager, cleaner and capability sets. A failure in
 * the early steps leaves its error in the context and skips the rest. Later calls read that state
 * to assemble request options, headers and rename settings. The temporary-file cleaner is static
 * and guarded by a mutex, and the storage-class conversions need no instance.
 */
#include "objsystem/store_system.h"

#include <strings.h>

#include "common/logging.h"
#include "common/resource_manager.h"
#include "objectstore/obj_constants.h"
#include "objectstore/object_url.h"
#include "objectstore/objectstore_error_codes.h"
#include "objectstore/tmp_file_prefix.h"
#include "objsystem/details/store_system_impl.h"

namespace {

using Impl = YobjStoreSystem::YobjStoreSystemImpl;

void setCommonCaps(YdoCapSet& set) {
  set.setCap(Impl::kMpu, "YDO_STORE_MPU");
  set.setCap(Impl::kArchive, "YDO_STORE_ARCHIVE");
  set.setCap(Impl::kObjectEtag, "YDO_STORE_OBJECT_ETAG");
  set.setCap(Impl::kObjectChecksum, "YDO_STORE_OBJECT_CHECKSUM");
}

// A credential from the five texts: a provider when its endpoint is set,
// else static keys when the id or the secret is set, else null.
std::shared_ptr<YdoCredentialInfo> chooseCredential(const YdoStringPtr& id, const YdoStringPtr& secret,
                                                    const YdoStringPtr& token, const YdoStringPtr& provider,
                                                    const YdoStringPtr& format) {
  // The provider is tested first, so it wins even when static keys are filled in as well; id,
  // secret and token are then ignored.
  if (!YdoStrUtil::isEmpty(provider)) return std::make_shared<YdoCredentialInfo>(provider, format);
  // Both must be empty to give up. An id without a secret still yields a static credential, while
  // a token alone yields null.
  if (YdoStrUtil::isEmpty(id) && YdoStrUtil::isEmpty(secret)) return nullptr;
  return std::make_shared<YdoCredentialInfo>(id, secret, token);
}

}  // namespace

std::shared_ptr<YcomTmpfileCleaner> YobjStoreSystem::YobjStoreSystemImpl::_tmpCleaner;
std::mutex YobjStoreSystem::YobjStoreSystemImpl::_tmpCleanerMtx;

// Each step feeds the next: scheme and bucket go into loading the settings, which then supply the
// endpoint and the credential texts. Nothing is returned, so callers must check ctx. After an
// early return the fields set so far keep their new values.
void YobjStoreSystem::YobjStoreSystemImpl::init(const YobjContextPtr& ctx) {
  const YobjUrl url(YdoStrUtil::toStrAllowingEmtpy(uri_));
  if (uri_ == nullptr || !url.isValid()) {
    ctx->setContextError(YobjErrorCode::kInvalidArgument, "Init url is not valid.");
    return;
  }
  scheme_ = YdoStrUtil::toPtr(url.getScheme());
  bucket_ = YdoStrUtil::toPtr(url.getBucket());
  config_->load(ctx, scheme_, bucket_);
  if (!ctx->isOk()) return;
  endpoint_ = config_->getEndpoint();
  initYdoCredentialInfo(ctx);
  if (!ctx->isOk()) return;
  // The process-wide steps come after the credential check, so a store without a credential
  // neither touches the resource manager nor starts the cleaner.
  initSdkService();
  startCleanerService();
  initCapSet();
}

void YobjStoreSystem::YobjStoreSystemImpl::initYdoCredentialInfo(const YobjContextPtr& ctx) {
  auto credential = chooseCredential(config_->getAccessKey(), config_->getAccessKeySecret(), config_->getAccessToken(),
                                     config_->getTokenProviderEndpoint(), config_->getTokenProviderFormat());
  if (credential == nullptr) {
    ctx->setContextError(YobjErrorCode::kInvalidArgument, "Init credential failed.");
    return;
  }
  credential_ = credential;
}

void YobjStoreSystem::YobjStoreSystemImpl::initSdkService() {
  // The RPC layer runs no bthread pool, so rpc.thread.concurrency has no
  // process flag to set; it stays a loaded setting.
  YcomResourceManagerConf conf;
  conf.uploadThreads = config_->getUploadThreads();
  conf.uploadQueueSize = config_->getUploadQueueSize();
  conf.downloadThreads = config_->getDownloadThreads();
  conf.downloadQueueSize = config_->getDownloadQueueSize();
  conf.maxBufferSize = config_->getMaxBufferSize();
  conf.bufferSizeWatermark = config_->getBufferSizeWatermark();
  YcomResourceManager::Instance()->init(conf);
}

// The first store system that enables the cleaner creates it and fixes its minimum age; later ones
// only add directories. If the first store configures 24 hours and a second 48, the cleaner was
// built with 24.
void YobjStoreSystem::YobjStoreSystemImpl::startCleanerService() {
  if (!config_->enableTmpfileCleaner()) {
    VLOG(99) << " Disabled tmp file cleaner thread.";
    return;
  }
  std::shared_ptr<YcomTmpfileCleaner> cleaner;
  {
    std::lock_guard<std::mutex> l(_tmpCleanerMtx);
    // Test, creation and start stay under one lock, so two stores initialised at the same time
    // cannot start two cleaners.
    if (_tmpCleaner == nullptr) {
      VLOG(99) << "Tmp file cleaner enabled, start cleaner with min clean hour "
               << config_->getMinTmpfileHoursDiff();
      _tmpCleaner = std::make_shared<YcomTmpfileCleaner>(static_cast<int32_t>(config_->getMinTmpfileHoursDiff()),
                                                         OBJECT_WRITER_TMP_FILE_PREFIX);
      _tmpCleaner->start();
    }
    // The local copy lets addDirs run without holding the mutex that tmpCleaner() also takes.
    cleaner = _tmpCleaner;
  }
  cleaner->addDirs(config_->getTmpDataDirs());
}

void YobjStoreSystem::YobjStoreSystemImpl::initCapSet() {
  setCommonCaps(*objectCaps_);
  setCommonCaps(*genericCaps_);
  // For other schemes both sets end with the four common entries.
  if (!isNimbo()) return;
  objectCaps_->setCap(kPrefixLinkRename, "YDO_STORE_PREFIX_LINK_RENAME");
  objectCaps_->setCap(kBatchCopy, "YDO_STORE_BATCH_COPY");
  objectCaps_->setCap(kShallowCopy, "YDO_STORE_SHALLOW_COPY");
  objectCaps_->setCap(kAtomicRenameObject, "YDO_STORE_ATOMIC_RENAME_OBJECT");
  objectCaps_->setCap(kStagingFlush, "YDO_STORE_STAGING_FLUSH");
  objectCaps_->setCap(kMultiVersion, "YDO_STORE_MULTI_VERSION");
  objectCaps_->setCap(kObjectChecksum2, "YDO_STORE_OBJECT_CHECKSUM2");
  objectCaps_->setCap(kRenameGlob, "YDO_STORE_RENAME_GLOB");
  if (config_->getAppendEnable()) {
    objectCaps_->setCap(kAppendObject, "YDO_STORE_APPEND_OBJECT");
    objectCaps_->setCap(kFlush, "YDO_STORE_FLUSH");
  }
  objectCaps_->setCap(kSetMeta, "YDO_STORE_SET_META");
  objectCaps_->setCap(kTagging, "YDO_STORE_TAGGING");
}

// Each call builds a new object, so changing one request's options does not affect another's.
// Without an explicit credential the one chosen by init is used, so init must have succeeded.
YobjRequestOptionsPtr YobjStoreSystem::YobjStoreSystemImpl::getObjectRequestOptions(
    const std::shared_ptr<YdoCredentialInfo>& credential) {
  auto o = std::make_shared<YobjRequestOptions>(endpoint_, credential != nullptr ? credential : credential_);
  o->setSecondLevelDomain(config_->getUseSLD());
  o->setEnableHttps(config_->getEnableHttps());
  o->setEnableCrc64(config_->getEnableCrc64());
  o->setEnableMd5(config_->getEnableMd5());
  o->setMaxConnsPerHost(config_->getMaxConnsPerHost());
  o->setRetryCount(config_->getRetryCount());
  o->setRetryInterval(config_->getRetryInterval());
  o->setTimeout(config_->getTimeout());
  o->setConnectionTimeout(config_->getConnectionTimeout());
  // An empty region is not passed on, so the options keep their initial value. The settings must
  // supply a non-null pointer, since it is dereferenced here.
  if (YdoStringPtr region = config_->getRegion(); !region->empty()) o->setRegion(region);
  // The comparison is exact: "curl" selects curl, whereas "CURL" or an empty value selects the
  // other library.
  o->setHttpLib(*config_->getHttpImpl() == "curl" ? HTTP_LIB_CURL : HTTP_LIB_BRPC);
  o->setObjectType(isNimbo() ? NIMBO_OBJECT : S3_OBJECT);
  return o;
}

// Makes two passes over one table of names, settings before call options, so both sources use
// identical header names. The two prefix headers come from call options alone. Empty values never
// become headers.
YobjHeaderMapPtr YobjStoreSystem::YobjStoreSystemImpl::getRequestHeadersFromOptions(
    const std::shared_ptr<YdoOptions>& options) {
  auto headers = std::make_shared<YobjHeaderMap>();
  // The table points to the shared name strings, so **name goes first to the YdoStringPtr and then
  // to its text.
  const std::pair<const YdoStringPtr*, YdoStringPtr> agent[] = {
      {&NIMBO_USER_AGENT_MODULE_KEY, config_->getUserAgentModule()},
      {&NIMBO_USER_AGENT_FEATURES_KEY, config_->getUserAgentFeatures()},
      {&NIMBO_USER_AGENT_EXTENDED_KEY, config_->getUserAgentExtended()},
  };
  for (const auto& [name, configured] : agent) {
    if (!configured->empty()) headers->emplace(**name, configured);
  }
  if (options != nullptr) {
    for (const auto& [name, configured] : agent) {
      const std::string v = options->getString(**name, "");
      if (!v.empty()) headers->emplace(**name, YdoStrUtil::toPtr(v));
    }
    for (const YdoStringPtr* name : {&NIMBO_PREFIX_COPY_SOURCE_PREFIX_KEY, &NIMBO_PREFIX_COMMON_PREFIX_KEY}) {
      const std::string v = options->getString(**name, "");
      if (!v.empty()) headers->emplace(**name, YdoStrUtil::toPtr(v));
    }
  }
  // Having no headers is reported as null and not as an empty map, so callers must test the
  // pointer before iterating.
  return headers->empty() ? nullptr : headers;
}

// The type is compared without regard to case, so "tvo" selects the table lock too. Any other
// text, an empty one included, selects the object store's own kind, which needs no credential
// here. The lock timeout is set before the branch and so applies to both.
std::shared_ptr<YobjAtomicRenameInfo> YobjStoreSystem::YobjStoreSystemImpl::getAtomicRenameInfoFromOptions(
    const YobjContextPtr& ctx) {
  auto info = std::make_shared<YobjAtomicRenameInfo>();
  const YdoStringPtr type = config_->getAtomicRenameType();
  VLOG(99) << "atomic rename type: " << *type << "\n";
  info->setLockTimeout(config_->getAtomicRenameTimeout());
  if (strcasecmp(type->c_str(), "TVO") != 0) {
    info->setAtomicType(YobjAtomicRenameInfo::kObjectStore);
    return info;
  }
  info->setAtomicType(YobjAtomicRenameInfo::kTableServiceLock);
  auto opt = [&ctx](const char* key) {
    return YdoStrUtil::toPtr(ctx->options != nullptr ? ctx->options->getString(key, "") : std::string());
  };
  // The lock credential is read from the call options alone; the store's own credential_ is no
  // fallback. A context without options gives five empty texts and therefore ends in the error
  // below.
  auto credential = chooseCredential(opt("YDO_RENAME_OPTS_ATOMIC_RENAME_TVO_ACCESS_KEY_ID"),
                                     opt("YDO_RENAME_OPTS_ATOMIC_RENAME_TVO_ACCESS_KEY_SECRET"),
                                     opt("YDO_RENAME_OPTS_ATOMIC_RENAME_TVO_SECURITY_TOKEN"),
                                     opt("YDO_RENAME_OPTS_ATOMIC_RENAME_TVO_PROVIDER_ENDPOINT"),
                                     opt("YDO_RENAME_OPTS_ATOMIC_RENAME_TVO_PROVIDER_FORMAT"));
  if (credential == nullptr) {
    ctx->setContextError(YobjErrorCode::kInvalidArgument, "Init tvo credential failed.");
    return nullptr;
  }
  info->setTvoOptions(
      std::make_shared<YobjTvoOptions>(config_->getTvoEndpoint(), config_->getTvoTableName(), credential));
  return info;
}

YobjStoreSystem::YobjStoreSystem(const std::shared_ptr<YdoOptions>& options, const YdoStringPtr& uri) {
  setOptions(options);
  impl_ = std::make_shared<YobjStoreSystemImpl>(options, uri);
}

YobjStoreSystem::~YobjStoreSystem() = default;

void YobjStoreSystem::init(const YobjContextPtr& ctx) { impl_->init(ctx); }

// These accessors return references into impl_, so a caller that may outlive the store system has
// to copy the pointer.
const YdoStringPtr& YobjStoreSystem::getScheme() const { return impl_->scheme_; }
const YdoStringPtr& YobjStoreSystem::getUri() const { return impl_->uri_; }
const YobjSessionConfigPtr& YobjStoreSystem::getSessionConfig() const { return impl_->config_; }
const std::shared_ptr<YdoCredentialInfo>& YobjStoreSystem::getCredential() const { return impl_->credential_; }

YobjRequestOptionsPtr YobjStoreSystem::getObjectRequestOptions(const std::shared_ptr<YdoCredentialInfo>& credential) {
  return impl_->getObjectRequestOptions(credential);
}

YobjHeaderMapPtr YobjStoreSystem::getRequestHeadersFromOptions(const std::shared_ptr<YdoOptions>& options) {
  return impl_->getRequestHeadersFromOptions(options);
}

std::shared_ptr<YobjAtomicRenameInfo> YobjStoreSystem::getAtomicRenameInfoFromOptions(const YobjContextPtr& ctx) {
  return impl_->getAtomicRenameInfoFromOptions(ctx);
}

std::shared_ptr<YobjWriter> YobjStoreSystem::create(const YobjContextPtr& ctx, const YdoStringPtr& path) {
  return impl_->create(ctx, path);
}

std::shared_ptr<YobjReader> YobjStoreSystem::open(const YobjContextPtr& ctx, const YdoStringPtr& path) {
  return impl_->open(ctx, path);
}

std::shared_ptr<YdoFileStatus> YobjStoreSystem::getFileStatus(const YobjContextPtr& ctx, const YdoStringPtr& path,
                                                              bool extended) {
  return impl_->getFileStatus(ctx, path, extended);
}

bool YobjStoreSystem::hasCapOf(const YobjContextPtr& ctx, int32_t cap, const YdoStringPtr& path) {
  return impl_->hasCapOf(ctx, cap, path);
}

std::shared_ptr<YdoContentSummary> YobjStoreSystem::getContentSummary(const YobjContextPtr& ctx,
                                                                      const YdoStringPtr& path, bool) {
  return impl_->getContentSummary(ctx, path);
}

bool YobjStoreSystem::hasCap(int32_t cap) const {
  return impl_->isNimbo() ? impl_->objectCaps_->hasCapOf(cap) : impl_->genericCaps_->hasCapOf(cap);
}

// Code 0 also answers for an unknown name. The numbers must match the switch in fromStorageClass:
// the archive name gives 3, and 3 gives the archive name back.
int8_t YobjStoreSystem::getStorageClass(const YdoStringPtr& name) {
  if (YdoStrUtil::equals(name, STORAGE_CLASS_ARCHIVE)) return 3;
  if (YdoStrUtil::equals(name, STORAGE_CLASS_IA)) return 2;
  if (YdoStrUtil::equals(name, STORAGE_CLASS_STANDARD)) return 1;
  if (YdoStrUtil::equals(name, STORAGE_CLASS_COLD_ARCHIVE)) return 4;
  return 0;
}

// Each class has two accepted spellings, but fromS3StorageClass returns just the first.
// S3_STORAGE_CLASS_IA_NIMBO gives 2, and 2 turns back into S3_STORAGE_CLASS_IA, so a round trip
// normalises the name.
int8_t YobjStoreSystem::getS3StorageClass(const YdoStringPtr& name) {
  auto is = [&name](const YdoStringPtr& a, const YdoStringPtr& b) {
    return YdoStrUtil::equals(name, a) || YdoStrUtil::equals(name, b);
  };
  if (is(S3_STORAGE_CLASS_ARCHIVE, S3_STORAGE_CLASS_ARCHIVE_NIMBO)) return 3;
  if (is(S3_STORAGE_CLASS_IA, S3_STORAGE_CLASS_IA_NIMBO)) return 2;
  if (is(S3_STORAGE_CLASS_STANDARD, S3_STORAGE_CLASS_STANDARD_NIMBO)) return 1;
  if (is(S3_STORAGE_CLASS_COLD_ARCHIVE, S3_STORAGE_CLASS_COLD_ARCHIVE_NIMBO)) return 4;
  return 0;
}

YdoStringPtr YobjStoreSystem::fromStorageClass(int8_t code) {
  switch (code) {
    case 1: return STORAGE_CLASS_STANDARD;
    case 2: return STORAGE_CLASS_IA;
    case 3: return STORAGE_CLASS_ARCHIVE;
    case 4: return STORAGE_CLASS_COLD_ARCHIVE;
    default: return YdoStrUtil::toPtr();
  }
}

YdoStringPtr YobjStoreSystem::fromS3StorageClass(int8_t code) {
  switch (code) {
    case 1: return S3_STORAGE_CLASS_STANDARD;
    case 2: return S3_STORAGE_CLASS_IA;
    case 3: return S3_STORAGE_CLASS_ARCHIVE;
    case 4: return S3_STORAGE_CLASS_COLD_ARCHIVE;
    default: return YdoStrUtil::toPtr();
  }
}

int32_t YobjStoreSystem::getRestoreStatus(int32_t value) { return value == 1 || value == 2 ? value : 0; }

// Takes the same mutex as startCleanerService, so a reader sees either null or a cleaner whose
// start() has already been called. The returned pointer shares ownership and stays valid after the
// lock is released.
std::shared_ptr<YcomTmpfileCleaner> YobjStoreSystem::tmpCleaner() {
  std::lock_guard<std::mutex> l(YobjStoreSystemImpl::_tmpCleanerMtx);
  return YobjStoreSystemImpl::_tmpCleaner;
}
