/*
 * Stateless helpers that turn the results of a remote client into the store's own records, names
 * and operation outcomes.
 */
#include "filestore/remote_status.h"

#include "common/file_permission.h"
#include "common/file_status.h"
#include "filestore/file_store_base.h"
#include "inode/inode_info.h"
#include "inode/path.h"

void YfsxRemoteStatus::fillInode(const YdoFileStatus& status, const YdoStringPtr& name,
                                 YfsxInodeInfo& inode) {
  inode.setName(name);
  // The directory test comes first, so it decides the type whatever status.type holds.
  if (status.isDir()) {
    inode.setType(YfsxFileletType_Directory);
  } else if (status.type == YdoFileStatus::kTypeSymlink) {
    inode.setType(YfsxFileletType_Symlink);
    inode.setHdfsSymlink(status.symlink);
  } else {
    inode.setType(YfsxFileletType_File);
  }
  inode.setHdfsBlockSize(status.blockSize);
  inode.setSize(status.length);
  inode.setMtime(status.modificationTime);
  inode.setAtime(status.accessTime);
  inode.setState(YfsxFileState_FINALIZED);
  // A status without a permission gives 0.
  inode.setPermission(status.permission != nullptr ? status.permission->toShort() : 0);
  inode.setOwner(status.owner);
  inode.setOwnerGroup(status.group);
}

std::string YfsxRemoteStatus::listingPrefix(const YfsxPath& path) {
  const std::string full = path.toString();
  const size_t raw = path.getRawPath().size();
  return raw <= full.size() ? full.substr(0, full.size() - raw) : full;
}

bool YfsxRemoteStatus::isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) {
  if (inode == nullptr || inode->getMtime() == 0) {
    return true;
  }
  // Only the File type needs an access time; a directory or symlink with 0 there still counts as
  // complete.
  return inode->getFileletType() == YfsxFileletType_File && inode->getAtime() == 0;
}

void YfsxRemoteStatus::toHandleCtx(YcomHandleCtxPtr& ctx, bool ok, int32_t clientCode,
                                   const YdoStringPtr& message, const char* falseMessage) {
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  // Clearing first keeps an error of an earlier operation from surviving a success.
  ctx->clear();
  // A client code outranks ok, which is looked at only when the code is 0.
  if (clientCode != 0) {
    ctx->setErr(YfsxErrorCodeParser::fromDeps(clientCode), message);
  } else if (!ok) {
    ctx->setErr(YfsxFileStoreErrorCode::kNotFound, falseMessage);
  }
}
