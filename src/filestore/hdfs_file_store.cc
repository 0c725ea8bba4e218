#include "filestore/hdfs_file_store.h"

#include <string>
#include <utility>
#include <vector>

#include "common/logging.h"
#include "common/timer.h"
#include "filestore/file_store_conf.h"
#include "filestore/hdfs_input_stream.h"
#include "filestore/hdfs_output_stream.h"
#include "filestore/remote_status.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/reader.h"
#include "hdfs/store_calls.h"
#include "hdfs/store_system.h"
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

// The public code of a failed client context (0 when it is OK).
int32_t clientCode(const YhdfsContext& client) {
  return client.isOk() ? 0 : static_cast<int32_t>(client.errorCode);
}

// The client's code in decimal, then its message.
YdoStringPtr clientMessage(const YhdfsContext& client) {
  return YdoStrUtil::toPtr(std::to_string(client.errorCode) +
                           YdoStrUtil::toPrint(client.errorMessage));
}

void toHandleCtx(YcomHandleCtxPtr& ctx, bool ok, const YhdfsContext& client) {
  const int32_t code = clientCode(client);
  YfsxRemoteStatus::toHandleCtx(ctx, ok, code, code != 0 ? clientMessage(client) : nullptr,
                                YfsxHdfsFileStore::kFalseMessage);
}

// true with a clean context: success (ctx untouched); otherwise the outcome.
bool settle(YcomHandleCtxPtr& ctx, bool result, const YhdfsContext& client) {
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

}  // namespace

YfsxHdfsFileStore::YfsxHdfsFileStore(const YdoStringPtr& uri, const YdoStringPtr& user)
    : uri_(uri), user_(user) {}

YfsxHdfsFileStore::~YfsxHdfsFileStore() {
  storeSystem_.reset();
  user_.reset();
  uri_.reset();
}

namespace {

YhdfsContextPtr createHdfsHandleCtx(const std::shared_ptr<YhdfsStoreSystem>& system) {
  return std::make_shared<YhdfsContext>(system, nullptr, nullptr);
}

}  // namespace

void YfsxHdfsFileStore::init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) {
  if (conf == nullptr) {
    failConf(ctx, YfsxFileStoreErrorCode::kNoConf, "YfsxFileStoreConf can not be nullptr");
    return;
  }
  const YfsxPath root(uri_);
  if (!root.isValid()) {
    failConf(ctx, YfsxFileStoreErrorCode::kInvalidPath,
             "Init YfsxHdfsFileStore failed due to invalid path.");
    return;
  }
  std::shared_ptr<YdoOptions> options =
      getYdoOptionsFromFileStoreConf(conf, YdoStrUtil::toPtr("hdfs"));
  const std::string nameService = root.getHost();
  YdoStringPtr nameNodes;
  std::vector<std::pair<std::string, std::string>> addresses;
  if (conf->getHdfsHAConf(nameService, nameNodes, addresses)) {
    options->setString("dfs.nameservices", nameService);
    VLOG(99) << "HDFS HA configuration: dfs.nameservices -> " << nameService;
    const std::string listKey = "dfs.ha.namenodes." + nameService;
    options->setString(listKey, *nameNodes);
    VLOG(99) << "HDFS HA configuration: " << listKey << " -> " << *nameNodes;
    for (const auto& [nameNode, address] : addresses) {
      const std::string key = "dfs.namenode.rpc-address." + nameService + "." + nameNode;
      options->setString(key, address);
      VLOG(99) << "HDFS HA configuration: " << key << " -> " << address;
    }
  }
  storeSystem_ = std::make_shared<YhdfsStoreSystem>(options, uri_);
  auto client = std::make_shared<YhdfsContext>();
  storeSystem_->init(client, user_);
  toHandleCtx(ctx, true, *client);
}

void YfsxHdfsFileStore::cleanup(YcomHandleCtxPtr& ctx) { ctx = std::make_shared<YcomHandleCtx>(); }

void YfsxHdfsFileStore::isObject(YcomHandleCtxPtr&, bool& isObject) { isObject = false; }

void YfsxHdfsFileStore::mkdirs(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                               std::shared_ptr<MkdirOptions>) {
  VLOG(99) << "Create hdfs directory " << uriOf(path);
  const CommonTimer timer;
  auto client = createHdfsHandleCtx(storeSystem_);
  YhdfsMkdirsCall call;
  call.setPath(rawPathOf(path));
  call.setPermission(0755);
  call.setCreateParent(true);
  call.execute(client);
  if (settle(ctx, call.getResult(), *client)) {
    VLOG(99) << "Successfully create hdfs directory " << uriOf(path) << " time " << timer.elapsed2();
  }
}

void YfsxHdfsFileStore::exists(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, bool& exist,
                               std::shared_ptr<ExistOptions>) {
  VLOG(99) << "Check hdfs path exist " << uriOf(path);
  const CommonTimer timer;
  auto client = createHdfsHandleCtx(storeSystem_);
  YhdfsFileExistCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  exist = client->isOk() && call.getResult();
  toHandleCtx(ctx, exist, *client);
  VLOG(99) << "Successfully check hdfs path " << uriOf(path) << " exist " << b(exist) << " time "
           << timer.elapsed2();
}

void YfsxHdfsFileStore::remove(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                               std::shared_ptr<RemoveFSOptions> options) {
  VLOG(99) << "Remove hdfs path " << uriOf(path) << " recursive " << b(options->recursive)
           << " ignoreHidden " << b(options->ignoreHidden);
  const CommonTimer timer;
  auto client = createHdfsHandleCtx(storeSystem_);
  YhdfsDeleteFileCall call;
  call.setPath(rawPathOf(path));
  call.setRecursive(options->recursive);
  call.execute(client);
  if (settle(ctx, call.getResult(), *client)) {
    VLOG(99) << "Successfully remove hdfs path " << uriOf(path) << " time " << timer.elapsed2();
  }
}

void YfsxHdfsFileStore::rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src,
                               const YfsxPathPtr& dst, std::shared_ptr<RenameFSOptions>) {
  VLOG(99) << "Rename hdfs path " << uriOf(src) << " to " << uriOf(dst);
  const CommonTimer timer;
  auto client = createHdfsHandleCtx(storeSystem_);
  YhdfsRenameCall call;
  call.setSrc(rawPathOf(src));
  call.setDst(rawPathOf(dst));
  call.execute(client);
  if (settle(ctx, call.getResult(), *client)) {
    VLOG(99) << "Successfully rename hdfs path " << uriOf(src) << " to " << uriOf(dst) << " time "
             << timer.elapsed2();
  }
}

void YfsxHdfsFileStore::getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                  std::shared_ptr<GetStatusOptions> options) {
  VLOG(99) << "Get hdfs status " << uriOf(path) << ", lsExtended " << b(options->lsExtended);
  const CommonTimer timer;
  auto client = createHdfsHandleCtx(storeSystem_);
  YhdfsGetFileInfoCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  const auto& status = call.getFileStatus();
  // An absent status is a failure too: an untouched record must not pass
  // for a loaded one.
  if (!settle(ctx, status != nullptr, *client)) {
    return;
  }
  YfsxRemoteStatus::fillInode(*status, YdoStrUtil::toPtr(uriOf(path)), options->inode);
  VLOG(99) << "Successfully get hdfs status, path " << uriOf(path) << ", extend "
           << b(options->lsExtended) << ", inode info " << options->inode << ", time "
           << timer.elapsed2();
}

void YfsxHdfsFileStore::listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                      std::shared_ptr<ListDirOptions> options) {
  VLOG(99) << "List hdfs path " << uriOf(path) << " recursive " << b(options->recursive)
           << " detail " << b(options->detail);
  const CommonTimer timer;
  auto client = createHdfsHandleCtx(storeSystem_);
  YhdfsListDirectoryCall call;
  call.setPath(rawPathOf(path));
  call.setRecursive(options->recursive);
  call.execute(client);
  const auto& list = call.getFileStatuss();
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
  VLOG(99) << "Successfully list hdfs path " << uriOf(path) << " time " << timer.elapsed2();
}

void YfsxHdfsFileStore::create(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                               YfsxFileStoreOutputStreamPtr& stream,
                               std::shared_ptr<CreateFSOptions> options) {
  VLOG(99) << "Create output stream for hdfs file path " << uriOf(path);
  auto client = std::make_shared<YhdfsContext>(storeSystem_, std::make_shared<YhdfsHandle>(), nullptr);
  YhdfsCreateWriterCall call;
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
  auto out = std::make_shared<YfsxHdfsOutputStream>(path, client);
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  out->init(ctx);
  stream = std::move(out);
}

void YfsxHdfsFileStore::open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                             YfsxFileStoreInputStreamPtr& stream, std::shared_ptr<OpenOptions>) {
  VLOG(99) << "Open input stream hdfs file path " << uriOf(path);
  auto client = std::make_shared<YhdfsContext>(storeSystem_, std::make_shared<YhdfsHandle>(), nullptr);
  YhdfsCreateReaderCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  if (!client->isOk() || client->handle == nullptr || client->handle->reader == nullptr) {
    toHandleCtx(ctx, true, *client);
    return;
  }
  auto in = std::make_shared<YfsxHdfsInputStream>(path, client);
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  in->init(ctx);
  stream = std::move(in);
}

void YfsxHdfsFileStore::truncate(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t newLength,
                                 bool& truncated) {
  VLOG(99) << "Truncate for hdfs path " << uriOf(path);
  const CommonTimer timer;
  auto client = createHdfsHandleCtx(storeSystem_);
  YhdfsTruncateFileCall call;
  call.setPath(rawPathOf(path));
  call.setSize(newLength);
  call.execute(client);
  truncated = call.getResult();
  if (truncated && client->isOk()) {
    VLOG(99) << "Successfully truncate for hdfs path " << uriOf(path) << " time " << timer.elapsed2();
    return;
  }
  toHandleCtx(ctx, true, *client);
}

void YfsxHdfsFileStore::getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                          std::shared_ptr<GetContentSummaryOptions> options) {
  VLOG(99) << "Get content summary for hdfs path " << uriOf(path);
  const CommonTimer timer;
  auto client = createHdfsHandleCtx(storeSystem_);
  YhdfsGetContentSummaryCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  const auto& summary = call.getContentSummary();
  if (summary == nullptr || !client->isOk() || options->summary == nullptr) {
    toHandleCtx(ctx, true, *client);
    return;
  }
  options->summary->setPathName(uriOf(path));
  options->summary->addDirectoryCount(summary->getDirectoryCount());
  options->summary->addFileCount(summary->getFileCount());
  options->summary->addFileSize(summary->getLength());
  VLOG(99) << "Successfully get content summary for hdfs path " << uriOf(path) << " time "
           << timer.elapsed2();
}

bool YfsxHdfsFileStore::isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) {
  return YfsxRemoteStatus::isIncomplete(inode);
}
