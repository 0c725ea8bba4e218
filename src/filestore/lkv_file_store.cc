#include "filestore/lkv_file_store.h"

#include <string>
#include <utility>

#include "common/logging.h"
#include "common/timer.h"
#include "datalake/creation_calls.h"
#include "datalake/lkv_context.h"
#include "datalake/ns_calls.h"
#include "datalake/store_calls.h"
#include "datalake/store_system.h"
#include "filestore/file_store_conf.h"
#include "filestore/file_store_op_context.h"
#include "filestore/lkv_input_stream.h"
#include "filestore/lkv_output_stream.h"
#include "filestore/remote_status.h"
#include "fscommon/file_checksum.h"
#include "inode/inode_info.h"
#include "inode/inode_summary.h"
#include "inode/path.h"

namespace {

std::string uriOf(const YfsxPathPtr& path) {
  return path != nullptr ? path->toString() : std::string();
}

YdoStringPtr rawPathOf(const YfsxPathPtr& path) {
  return YdoStrUtil::toPtr(path != nullptr ? path->getRawPath() : std::string());
}

int b(bool v) { return v ? 1 : 0; }

void toHandleCtx(YcomHandleCtxPtr& ctx, bool ok, const YlkvContext& client) {
  YfsxRemoteStatus::toHandleCtx(ctx, ok, static_cast<int32_t>(client.errorCode), client.errorMessage,
                                YfsxLkvFileStore::kFalseMessage);
}

// true with a clean context: success (ctx untouched); otherwise the outcome.
bool settle(YcomHandleCtxPtr& ctx, bool result, const YlkvContext& client) {
  if (result && client.isOk()) {
    return true;
  }
  toHandleCtx(ctx, result, client);
  return false;
}

void failConf(YcomHandleCtxPtr& ctx, int32_t code, const char* msg) {
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  LOG(ERROR) << msg;
  ctx->setErr(code, msg);
}

std::shared_ptr<YdoCredentialInfo> credentialOf(const YfsxFileStoreOpContextPtr& opContext) {
  return opContext != nullptr ? opContext->getCredential() : nullptr;
}

}  // namespace

YfsxLkvFileStore::YfsxLkvFileStore(const YdoStringPtr& uri, const YdoStringPtr& user)
    : uri_(uri), user_(user) {}

YfsxLkvFileStore::~YfsxLkvFileStore() = default;

namespace {

YlkvContextPtr createContext(const std::shared_ptr<YlkvStoreSystem>& system,
                             const std::shared_ptr<YdoCredentialInfo>& credential = nullptr,
                             const std::shared_ptr<YdoHandle>& handle = nullptr) {
  return std::make_shared<YlkvContext>(system, handle, nullptr, credential);
}

bool isTrueText(const std::string& v) { return v == "true" || v == "1" || v == "TRUE" || v == "True"; }

}  // namespace

void YfsxLkvFileStore::init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) {
  if (conf == nullptr) {
    failConf(ctx, YfsxFileStoreErrorCode::kNoConf, "YfsxFileStoreConf can not be nullptr");
    return;
  }
  auto root = std::make_shared<YfsxPath>(uri_);
  if (!root->isValid()) {
    failConf(ctx, YfsxFileStoreErrorCode::kInvalidPath,
             "Init YfsxLkvFileStore failed due to invalid path.");
    return;
  }
  YdoStringPtr endpoint;
  if (!conf->getEndpoint(root, endpoint)) {
    failConf(ctx, YfsxFileStoreErrorCode::kNoConf, "Can not get endpoint info from configuration.");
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
  options->setString("fs.nimbo.endpoint", *endpoint);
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

  storeSystem_ = std::make_shared<YlkvStoreSystem>(options, uri_);
  auto client = createContext(storeSystem_);
  storeSystem_->init(client, user_);
  toHandleCtx(ctx, true, *client);
}

void YfsxLkvFileStore::cleanup(YcomHandleCtxPtr& ctx) { ctx = std::make_shared<YcomHandleCtx>(); }

void YfsxLkvFileStore::isObject(YcomHandleCtxPtr&, bool& isObject) { isObject = false; }

void YfsxLkvFileStore::mkdirs(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                              std::shared_ptr<MkdirOptions>) {
  VLOG(99) << "Create lkv directory " << uriOf(path);
  const CommonTimer timer;
  auto client = createContext(storeSystem_);
  YlkvMkdirsCall call;
  call.setPath(rawPathOf(path));
  call.setPermission(0755);
  call.setCreateParent(true);
  call.execute(client);
  if (settle(ctx, call.getResult(), *client)) {
    VLOG(99) << "Successfully create lkv directory " << uriOf(path) << " time " << timer.elapsed2();
  }
}

void YfsxLkvFileStore::exists(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, bool& exist,
                              std::shared_ptr<ExistOptions>) {
  VLOG(99) << "Check lkv path exist " << uriOf(path);
  const CommonTimer timer;
  auto client = createContext(storeSystem_);
  YlkvFileExistCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  exist = client->isOk() && call.getResult();
  toHandleCtx(ctx, exist, *client);
  VLOG(99) << "Successfully check lkv path " << uriOf(path) << " exist " << b(exist) << " time "
           << timer.elapsed2();
}

void YfsxLkvFileStore::remove(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                              std::shared_ptr<RemoveFSOptions> options) {
  VLOG(99) << "Remove lkv path " << uriOf(path) << " recursive " << b(options->recursive)
           << " ignoreHidden " << b(options->ignoreHidden);
  const CommonTimer timer;
  auto client = createContext(storeSystem_);
  YlkvDeleteCall call;
  call.setPath(rawPathOf(path));
  call.setRecursive(options->recursive);
  call.execute(client);
  if (settle(ctx, call.getResult(), *client)) {
    VLOG(99) << "Successfully remove lkv path " << uriOf(path) << " time " << timer.elapsed2();
  }
}

void YfsxLkvFileStore::rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
                              std::shared_ptr<RenameFSOptions>) {
  VLOG(99) << "Rename lkv path " << uriOf(src) << " to " << uriOf(dst);
  const CommonTimer timer;
  auto client = createContext(storeSystem_);
  YlkvRenameCall call;
  call.setSrcPath(rawPathOf(src));
  call.setDstPath(rawPathOf(dst));
  call.execute(client);
  if (settle(ctx, call.getResult(), *client)) {
    VLOG(99) << "Successfully rename lkv path " << uriOf(src) << " to " << uriOf(dst) << " time "
             << timer.elapsed2();
  }
}

void YfsxLkvFileStore::getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                 std::shared_ptr<GetStatusOptions> options) {
  VLOG(99) << "Get lkv status " << uriOf(path) << ", lsExtended " << b(options->lsExtended);
  const CommonTimer timer;
  auto client = createContext(storeSystem_, credentialOf(options->opContext));
  YlkvGetFileInfoCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  const YdoFileStatusPtr status = client->isOk() ? call.getFileStatus() : nullptr;
  // An absent status is a failure too: an untouched record must not pass
  // for a loaded one.
  if (!settle(ctx, status != nullptr, *client)) {
    return;
  }
  YfsxRemoteStatus::fillInode(*status, YdoStrUtil::toPtr(uriOf(path)), options->inode);
  VLOG(99) << "Successfully get lkv status, path " << uriOf(path) << ", extend "
           << b(options->lsExtended) << ", inode info " << options->inode << ", time "
           << timer.elapsed2();
}

void YfsxLkvFileStore::listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                     std::shared_ptr<ListDirOptions> options) {
  VLOG(99) << "List lkv path " << uriOf(path) << " recursive " << b(options->recursive)
           << " detail " << b(options->detail);
  const CommonTimer timer;
  auto client = createContext(storeSystem_);
  YlkvListDirectoryCall call;
  call.setPath(rawPathOf(path));
  call.setRecursive(options->recursive);
  call.execute(client);
  const auto& list = call.getListResult();
  if (list == nullptr || !client->isOk()) {
    toHandleCtx(ctx, true, *client);
    return;
  }
  const std::string prefix = path != nullptr ? YfsxRemoteStatus::listingPrefix(*path) : std::string();
  for (const auto& status : *list) {
    if (status == nullptr) {
      continue;
    }
    YfsxInodeInfo info;
    YfsxRemoteStatus::fillInode(*status, YdoStrUtil::toPtr(prefix + YdoStrUtil::toPrint(status->path)),
                                info);
    options->entries.push_back(info);
  }
  VLOG(99) << "Successfully list lkv path " << uriOf(path) << " size " << options->entries.size()
           << " time " << timer.elapsed2();
}

void YfsxLkvFileStore::create(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                              YfsxFileStoreOutputStreamPtr& stream,
                              std::shared_ptr<CreateFSOptions> options) {
  VLOG(99) << "Create output stream for lkv file path " << uriOf(path);
  auto client = createContext(storeSystem_, nullptr, std::make_shared<YlkvHandle>());
  YlkvCreateWriterCall call;
  call.setPath(rawPathOf(path));
  call.setBlockSize(options->blockSize);
  call.setCreateParent(options->createParent);
  call.setPermission(options->permission);
  call.setFlag(options->createFlag);
  call.setReplication(options->replication);
  call.execute(client);
  if (!client->isOk() || client->handle == nullptr || client->handle->writer == nullptr) {
    toHandleCtx(ctx, true, *client);
    return;
  }
  auto out = std::make_shared<YfsxLkvOutputStream>(path, client);
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  out->init(ctx);
  stream = std::move(out);
}

void YfsxLkvFileStore::open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                            YfsxFileStoreInputStreamPtr& stream, std::shared_ptr<OpenOptions> options) {
  VLOG(99) << "Open input stream lkv file path " << uriOf(path);
  auto client = createContext(storeSystem_, options != nullptr ? credentialOf(options->opContext) : nullptr,
                              std::make_shared<YlkvHandle>());
  YlkvCreateReaderCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  if (!client->isOk() || client->handle == nullptr || client->handle->reader == nullptr) {
    toHandleCtx(ctx, true, *client);
    return;
  }
  auto in = std::make_shared<YfsxLkvInputStream>(path, client);
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  in->init(ctx);
  stream = std::move(in);
}

void YfsxLkvFileStore::truncate(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t newLength,
                                bool& truncated) {
  VLOG(99) << "Truncate for lkv path " << uriOf(path);
  const CommonTimer timer;
  auto client = createContext(storeSystem_);
  YlkvTruncateFileCall call;
  call.setPath(rawPathOf(path));
  call.setSize(newLength);
  call.execute(client);
  truncated = call.getResult();
  if (truncated && client->isOk()) {
    VLOG(99) << "Successfully truncate for lkv path " << uriOf(path) << " time " << timer.elapsed2();
    return;
  }
  toHandleCtx(ctx, true, *client);
}

void YfsxLkvFileStore::getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                         std::shared_ptr<GetContentSummaryOptions> options) {
  VLOG(99) << "Get content summary for lkv path " << uriOf(path);
  const CommonTimer timer;
  auto client = createContext(storeSystem_);
  YlkvGetContentSummaryCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  const auto summary = client->isOk() ? call.getSummary() : nullptr;
  if (summary == nullptr || options->summary == nullptr) {
    toHandleCtx(ctx, true, *client);
    return;
  }
  options->summary->setPathName(uriOf(path));
  options->summary->addDirectoryCount(summary->getDirectoryCount());
  options->summary->addFileCount(summary->getFileCount());
  options->summary->addFileSize(summary->getLength());
  VLOG(99) << "Successfully get content summary for lkv path " << uriOf(path) << " time "
           << timer.elapsed2();
}

void YfsxLkvFileStore::getFileChecksum(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                       std::shared_ptr<ChecksumOptions> options) {
  VLOG(99) << "Get file checksum for lkv file path " << uriOf(path);
  auto client = createContext(storeSystem_);
  YlkvGetFileChecksumCall call;
  call.setPath(rawPathOf(path));
  call.setBlockSize(options->blockSize);
  call.execute(client);
  const auto& checksum = call.getFileChecksum();
  // No checksum with a clean context is a failure too: nothing to report.
  if (!settle(ctx, checksum != nullptr, *client)) {
    return;
  }
  options->fileSize = checksum->getFileSize();
  options->checksum = checksum->toString();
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
  VLOG(99) << "Successfully get file checksum for " << uriOf(path) << " mode "
           << checksum->getMode();
}

bool YfsxLkvFileStore::isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) {
  return YfsxRemoteStatus::isIncomplete(inode);
}
