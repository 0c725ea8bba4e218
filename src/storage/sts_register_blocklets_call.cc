#include "storage/sts_register_blocklets_call.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cachestore/cache_store.h"
#include "common/handle_ctx.h"
#include "common/logging.h"
#include "inode/util.h"
#include "storage/blocklet_service.h"
#include "storage/details/sts_file_binding.h"
#include "storage/sts2ns_calls.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_storage_request_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

// Why the blocklet is not one of a file `user` is writing; empty when it
// is: the namespace holds a file under the blocklet's blob id, in state
// CREATING, owned by that user.
std::string notBeingWritten(const std::shared_ptr<YfsxStsMain>& root,
                            const YdoStringPtr& blockletId, const YdoStringPtr& user) {
  YdoStringPtr blobId;
  int32_t index = 0;
  if (!YfsxUtil::parseBlockletId(blockletId, blobId, index)) return "not a blocklet id";
  YcomHandleCtx ctx;
  return yfsx_sts_not_written_by(YfsxSts2NsFileletStatusCall::fetchById(root, blobId, ctx), ctx,
                                 blobId, user);
}

// Whether `path` names a file directly in the temporary directory of one of
// the data directories, by text only: nothing else is looked at.
bool inTempDirectory(const std::shared_ptr<YfsxStsMain>& root, const std::string& path) {
  auto options = root ? root->getOptions() : nullptr;
  const auto& dirs = options ? options->getDataDirs() : nullptr;
  if (!dirs || path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
    return false;
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  const std::string name = normal.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  const std::string parent = normal.parent_path().string();
  return std::any_of(dirs->begin(), dirs->end(), [&](const YdoStringPtr& dir) {
    if (!dir || dir->empty()) return false;
    std::string tmp = std::filesystem::path(*dir + "/tmp").lexically_normal().string();
    while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
    return tmp == parent;
  });
}

}  // namespace

void YfsxStsRegisterBlockletsCall::execute() {
  auto request = YfsxStsRegisterBlockletsRequestProto::fromData(getRequest());
  infos_ = request ? request->getBlockletRegisterInfos() : nullptr;
  if (!infos_ || !infos_->getPath() || infos_->getPath()->empty()) {
    // Nothing names a file: nothing is touched.
    finishWith(YfsxStsErrorCode::kParseFailed, "Failed to parse argument");
    return;
  }
  auto root = context_ ? context_->root : nullptr;
  auto blocklets = root ? root->getBlockletService() : nullptr;
  if (!blocklets || !root->getCacheStore()) {
    finishNotServed(yelvofsxrpc::stsBlockletsRegisterRequestId);
    return;
  }
  blocklets->handleCall(shared_from_this());
}

void YfsxStsRegisterBlockletsCall::handle() {
  const std::string path = *infos_->getPath();
  auto list = infos_->getRegisterInfos();
  const size_t count = list ? list->size() : 0;
  VLOG(99) << "Register path " << path << " for totally " << count << " blocklets";
  auto store = context_->root->getCacheStore();
  auto ctx = std::make_shared<YcomHandleCtx>();
  // Every blocklet is one of a file its sender is writing: registered bytes
  // never become another file's blocklets. Nothing is touched otherwise.
  const auto& header = getRequestHeader();
  const YdoStringPtr user = header ? header->getUsername() : nullptr;
  auto service = context_->root->getBlockletService();
  for (size_t i = 0; i < count; ++i) {
    const YdoStringPtr id = (*list)[i] ? (*list)[i]->getBlockletId() : nullptr;
    const std::string why = service && service->getRegisterCheck()
                                ? service->getRegisterCheck()(id, user)
                                : notBeingWritten(context_->root, id, user);
    if (why.empty()) continue;
    LOG(WARNING) << "Refused to register " << path << " (" << YfsxStsErrorCode::kNotFileBlocklet
                 << "): blocklet " << YdoStrUtil::toPrint(id) << ": " << why;
    finishWith(YfsxStsErrorCode::kNotFileBlocklet,
               YdoStrUtil::moveToPtr("Failed to register " + path + ": blocklet " +
                                     YdoStrUtil::toPrint(id) + ": " + why));
    return;
  }
  // A client names the file: only a regular file is adopted, never a link
  // or anything else placed there (the cache store takes only a plain name
  // directly in a temporary directory, and opens containers without
  // following links).
  // The path is looked at only once it names one of those by text: a
  // client-named path elsewhere (a hung mount) is never touched.
  struct stat st {};
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  if (!inTempDirectory(context_->root, path)) {
    LOG(WARNING) << "Refused to register " << path
                 << ": not in a cache partition's temporary directory";
    ctx->setErr(YfsxStsErrorCode::kNoPartition, "not in a cache partition's temporary directory");
  } else if (::lstat(normal.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LOG(WARNING) << "Refused to register " << path << ": not a regular file";
    ctx->setErr(YfsxStsErrorCode::kNoPartition, "not a regular file");
  }
  const int32_t partitionId = store && ctx->isOk() ? store->registerBlocklets(ctx, infos_) : -1;
  if (!store || ctx->hasErr()) {
    const std::string text = "Failed to register " + path;
    LOG(WARNING) << text;
    finishWith(store ? ctx->getErrCode() : YfsxStsErrorCode::kNotServed, YdoStrUtil::toPtr(text));
    return;
  }
  VLOG(99) << "Successfully register path " << path << " for totally " << count << " blocklets";
  YfsxBlockletPartitionInfosProto infos;
  const YdoStringPtr partition = YdoStrUtil::toPtr(std::to_string(partitionId));
  for (size_t i = 0; i < count; ++i) {
    const auto& entry = (*list)[i];
    auto info = std::make_shared<YfsxBlockletPartitionInfoProto>();
    info->setBlockletId(entry->getBlockletId());
    info->setPartitionId(partition);
    info->setSize(entry->getSize());
    infos.addInfo(info);
  }
  YfsxStsRegisterBlockletsReplyProto reply;
  reply.setBlockletPartionInfosData(infos.encode());
  setResponse(reply.encode());
  finish();
}
