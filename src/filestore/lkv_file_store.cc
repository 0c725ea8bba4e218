/*
 * Builds the client options for a data-lake bucket from configuration, and turns the client's
 * checksum answer into fields of the caller's options. init must run first: it resolves the
 * endpoint, lays the bucket's own values over the copied settings and creates the storeSystem_
 * from which getFileChecksum takes its client context. Both use a client context of their own and
 * report through ctx, so no error state passes from one call to the next. The remaining store
 * operations come from the base template instantiated here.
 */
#include "filestore/lkv_file_store.h"

#include <string>

#include "common/logging.h"
#include "filestore/details/lkv_client.h"
#include "filestore/details/remote_file_store_impl.h"
#include "filestore/file_store_conf.h"
#include "fscommon/file_checksum.h"
#include "inode/path.h"

template class YfsxRemoteFileStore<YfsxLkvClient, YlkvStoreSystem>;

namespace {

// Exact, case-sensitive match of four spellings: "tRUE", "yes" and empty text all count as false.
bool isTrueText(const std::string& v) { return v == "true" || v == "1" || v == "TRUE" || v == "True"; }

}  // namespace

YfsxLkvFileStore::YfsxLkvFileStore(const YdoStringPtr& uri, const YdoStringPtr& user)
    : YfsxRemoteFileStore(uri, user) {}

YfsxLkvFileStore::~YfsxLkvFileStore() = default;

void YfsxLkvFileStore::init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) {
  const auto root = initRoot(ctx, conf, "Init YfsxLkvFileStore failed due to invalid path.");
  if (root == nullptr) {
    return;
  }
  YdoStringPtr endpoint;
  // Without an endpoint init stops before storeSystem_ is assigned, so no client store system is
  // made from incomplete options.
  if (!conf->getEndpoint(root, endpoint)) {
    failInit(ctx, YfsxFileStoreErrorCode::kNoConf, "Can not get endpoint info from configuration.");
    return;
  }
  const std::string scheme = root->getScheme();
  const std::string bucket = root->getBucket();
  const std::string accessKeyId = conf->getValue(scheme, bucket, "accessKeyId", "");
  const std::string accessKeySecret = conf->getValue(scheme, bucket, "accessKeySecret", "");
  const std::string providerEndpoint = conf->getValue(scheme, bucket, "provider.endpoint", "");
  const std::string sld = conf->getValue(scheme, bucket, "second.level.domain.enable", "");
  const std::string combineMode =
      conf->getValue(scheme, bucket, "checksum.combine.mode", "COMPOSITE_CRC");

  std::shared_ptr<YdoOptions> options =
      getYdoOptionsFromFileStoreConf(conf, YdoStrUtil::toPtr("nimbo"));
  // The client reads its stream settings by their own names:
  // "yelvofsx.nimbo.<key>" arrives as "fs.nimbo.<key>" and is given on as
  // <key> too.
  static constexpr std::string_view kPrefix = "fs.nimbo.";
  for (const auto& [key, value] : options->getAll()) {
    // For example "fs.nimbo.input.read.max.retry" is also stored as "input.read.max.retry". The
    // strict length test skips a key that is just the prefix, whose short name would be empty.
    if (key.size() > kPrefix.size() && key.compare(0, kPrefix.size(), kPrefix) == 0) {
      options->setString(key.substr(kPrefix.size()), value);
    }
  }
  // Each of a cache job's tries of a file reads it once: a block that
  // cannot be read fails the try after a few seconds, not a minute.
  options->setString(kReadRetryKey, conf->getValue(scheme, bucket, kReadRetryKey,
                                                   std::to_string(kDefaultReadRetries)));
  // These writes follow the copying loop, so the values looked up for this bucket are the last
  // ones set under their names, and the loop makes no short-named copies of them.
  options->setString("fs.nimbo.endpoint", *endpoint);
  // Empty means not configured; writing it anyway could blank a key that the copied options
  // already hold.
  if (!accessKeyId.empty()) {
    options->setString("fs.nimbo.accessKeyId", accessKeyId);
  }
  if (!accessKeySecret.empty()) {
    options->setString("fs.nimbo.accessKeySecret", accessKeySecret);
  }
  if (!providerEndpoint.empty()) {
    options->setString("fs.nimbo.provider.endpoint", providerEndpoint);
    options->setString("fs.nimbo.provider.format", "JSON");
  }
  options->setString("fs.nimbo.second.level.domain.enable", isTrueText(sld) ? "1" : "0");
  options->setString("fs.nimbo.checksum.combine.mode", combineMode);

  // Assigned before its own init has run, so a non-null storeSystem_ does not show that
  // initialisation succeeded; the outcome in ctx does.
  storeSystem_ = std::make_shared<YlkvStoreSystem>(options, uri_);
  auto client = YfsxLkvClient::newContext(storeSystem_);
  storeSystem_->init(client, user_);
  YfsxLkvClient::outcome(ctx, true, *client);
}

void YfsxLkvFileStore::getFileChecksum(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                       std::shared_ptr<ChecksumOptions> options) {
  VLOG(99) << "Get file checksum for lkv file path " << yfsx_remote::uriOf(path);
  auto client = YfsxLkvClient::newContext(storeSystem_, options->opContext);
  YlkvGetFileChecksumCall call;
  call.setPath(yfsx_remote::rawPathOf(path));
  call.setBlockSize(options->blockSize);
  call.execute(client);
  const auto& checksum = call.getFileChecksum();
  // No checksum with a clean context is a failure too: nothing to report.
  if (!yfsx_remote::settle<YfsxLkvClient>(ctx, checksum != nullptr, *client)) {
    return;
  }
  options->fileSize = checksum->getFileSize();
  options->checksum = checksum->toString();
  // The mode decides which concrete class the unchecked static_cast assumes, so a further mode
  // needs its own branch here. The composite branch leaves crcsPerBlock as the caller had it.
  if (checksum->getMode() == 0) {
    const auto& crc = static_cast<const YdoCompositeCrcFileChecksum&>(*checksum);
    options->checksumKind = 1;
    options->checksumBytes = YfsCrcUtil::intToBytes(static_cast<uint32_t>(crc.getCrc()));
    options->combineMode = crc.getCrcType();
    options->bytesPerCrc = crc.getBytesPerCrc();
  } else {
    const auto& md5 = static_cast<const YdoMD5MD5CRC32FileChecksum&>(*checksum);
    options->checksumKind = 2;
    options->checksumBytes = md5.getMd5();
    options->combineMode = md5.getCrcType();
    options->bytesPerCrc = md5.getBytesPerCrc();
    options->crcsPerBlock = md5.getCrcsPerBlock();
  }
  VLOG(99) << "Successfully get file checksum for " << yfsx_remote::uriOf(path) << " mode "
           << checksum->getMode();
}
