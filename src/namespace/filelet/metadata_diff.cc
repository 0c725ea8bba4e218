// Metadata diff of YfsxNsFileletService and the listing comparison it
// shares with the atomic cache.
#include "common/logging.h"
#include "common/timer.h"
#include "filestore/file_store_op_context.h"
#include "inode/path.h"
#include "inode/util.h"
#include "namespace/filelet/details/listing_comparison.h"
#include "namespace/ns_error_codes.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"

// Fills both tables so that one key means the same path on either side: under-storage names are
// rewritten onto the resolved root, while namespace records keep their own names. Failure is
// reported through ctx alone, before anything is added to either table.
void yfsxNsBuildListingTables(YfsxNsFileletService& service, YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                              const YfsxResolvedPathInfo& resolved, bool recursive,
                              const YfsxInodeInfoListPtr& localList, YfsxNsListingTable& remote,
                              YfsxNsListingTable& local) {
  std::vector<YfsxInodeInfo> listed;
  yfsxNsListUnderStorage(service, ctx, path, recursive, listed);
  if (ctx.hasErr()) return;
  const std::string prefix = *YfsxUtil::maybeAddTrailingSlash(YdoStrUtil::toPtr(resolved.getRoot().toString()));
  std::string keys;
  for (const auto& entry : listed) {
    const std::string name = YdoStrUtil::toPrint(entry.getName());
    const std::string rest = name.size() > prefix.size() ? name.substr(prefix.size()) : std::string();
    auto key = YfsxUtil::pathToLegalPath(YdoStrUtil::toPtr(prefix + rest));
    auto record = std::make_shared<YfsxInodeInfo>(entry);
    record->setName(key);
    remote.add(key, record);
  }
  if (VLOG_IS_ON(99)) {
    for (const auto& key : remote.order) keys.append(*key).append(",");
    VLOG(99) << "Get infos from backend size " << remote.byKey.size() << ", paths " << keys;
  }
  if (localList) {
    for (const auto& inode : *localList) {
      // The namespace root and null entries get no key; a null list leaves the table empty.
      if (!inode || YdoStrUtil::equals(inode->getName(), "/")) continue;
      local.add(inode->getName(), inode);
    }
  }
  if (VLOG_IS_ON(99)) {
    keys.clear();
    for (const auto& key : local.order) keys.append(*key).append(",");
    VLOG(99) << "Get Infos from local size " << local.byKey.size() << ", paths " << keys;
  }
}

namespace {

void logReturn(const YfsxNsHandleCtx& ctx) {
  LOG(WARNING) << "Return as error " << ctx.getErrCode() << YdoStrUtil::toPrint(ctx.getErrMsg());
}

}  // namespace

// Takes out of the remote table each key the local one also holds, so the remainder is what the
// namespace lacks. With files a and b and directory d local, and files a and c remote, an a that
// disagrees goes into both not-synced lists, b into notOnRemote and c into notInLocal, while d is
// only logged.
void YfsxNsFileletService::metaDiff(YfsxNsHandleCtx& ctx, const YdoStringPtr& path, bool recursive,
                                    YfsxInodeInfoListPtr& notInLocal, YfsxInodeInfoListPtr& notOnRemote,
                                    YfsxInodeInfoListPtr& notSyncedLocal, YfsxInodeInfoListPtr& notSyncedRemote) {
  // Created before the first check, so the caller gets four non-null lists even when an error ends
  // the diff.
  notInLocal = std::make_shared<YfsxInodeInfoList>();
  notOnRemote = std::make_shared<YfsxInodeInfoList>();
  notSyncedLocal = std::make_shared<YfsxInodeInfoList>();
  notSyncedRemote = std::make_shared<YfsxInodeInfoList>();
  LOG(INFO) << "Get diff " << YdoStrUtil::toPrint(path) << " recursive " << (recursive ? 1 : 0);
  CommonTimer watch;
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return;
  }
  LOG(INFO) << "Diff " << YdoStrUtil::toPrint(path);
  YfsxInodeInfoListPtr localList;
  listStatusLocal(ctx, path, recursive, localList);
  // A path the namespace lacks is a valid case: with the error cleared and an empty list, what the
  // under-storage holds there ends up in notInLocal. Left in ctx, the error would end the diff
  // below.
  if (ctx.getErrCode() == YfsxNsErrorCode::kNotFound) {
    ctx.clear();
    localList = std::make_shared<YfsxInodeInfoList>();
  }
  if (ctx.hasErr()) return logReturn(ctx);
  // A file path lists as itself; a missing one as nothing.
  YfsxInodeInfoPtr remoteRoot;
  getRemoteInfo(ctx, path, remoteRoot);
  if (ctx.hasErr()) return logReturn(ctx);
  YfsxNsListingTable remote;
  YfsxNsListingTable local;
  yfsxNsBuildListingTables(*this, ctx, path, resolved, recursive, localList, remote, local);
  // Without this check a failed listing would look like two empty tables and be logged as a
  // successful diff.
  if (ctx.hasErr()) return logReturn(ctx);
  for (const auto& key : local.order) {
    const auto& localInode = local.byKey[key];
    auto remoteInode = remote.find(key);
    if (remoteInode) {
      if (localInode->isFile()) {
        if (yfsxNsDisagrees(localInode, remoteInode)) {
          LOG(WARNING) << "Metadata of " << *localInode << " in local is inconsistent " << " with backend "
                       << remoteInode->getMtime() << "#" << YdoStrUtil::toPrint(remoteInode->getEtag()) << "#"
                       << remoteInode->getSize();
          // Pushed in pairs: entries at the same index of the two lists describe the same path.
          notSyncedLocal->push_back(localInode);
          notSyncedRemote->push_back(remoteInode);
        }
      } else if (localInode->isDir()) {
        LOG(INFO) << "Exist on local & backend as directory " << YdoStrUtil::toPrint(key);
      }
      // Directories and agreeing files go too; a key left here would be reported below as missing
      // from the namespace.
      remote.byKey.erase(key);
    } else if (localInode->isFile()) {
      LOG(INFO) << "Exist in local but not on backend " << *localInode;
      notOnRemote->push_back(localInode);
    } else {
      LOG(INFO) << "Directory exist in local but not on backend, skip " << *localInode;
    }
  }
  if (remote.byKey.empty()) {
    LOG(INFO) << "Successfully diff with remote infos being empty, path " << YdoStrUtil::toPrint(path);
    return;
  }
  remote.forEach([&](const YdoStringPtr&, const YfsxInodeInfoPtr& inode) {
    if (inode->isFile()) {
      LOG(INFO) << "Exist on backend but not in local " << *inode;
    } else {
      LOG(INFO) << "Exist on backend as directory but not in local " << *inode;
    }
    notInLocal->push_back(inode);
  });
  LOG(INFO) << "Successfully diff path " << YdoStrUtil::toPrint(path) << " time " << watch.elapsed2();
}
