/*
 * Both public checks start with the shared one, which settles that the entry exists, is no
 * directory and has the claimed id. Only then do they read its state, owner or size. The first
 * mismatch is put into words and returned, so the order of the tests decides which reason a caller
 * sees.
 */
#include "storage/details/sts_file_binding.h"

#include "inode/inode_info.h"

namespace {

// The reason shared by both checks: no entry, a directory, another id.
std::string notFileOfId(const std::shared_ptr<YfsxInodeInfo>& status, const YcomHandleCtx& ctx,
                        const YdoStringPtr& blobId) {
  if (!status) {
    return "no file status from the namespace service (" + std::to_string(ctx.getErrCode()) + ": " +
           YdoStrUtil::toPrint(ctx.getErrMsg()) + ")";
  }
  if (status->isDir()) return "the path is a directory";
  // An empty claimed id is refused before the comparison, so it cannot match an entry whose own id
  // is empty too.
  if (YdoStrUtil::isEmpty(blobId) || !YdoStrUtil::equals(status->getId(), blobId)) {
    return std::string("the file's id is ") + YdoStrUtil::toPrint(status->getId()) + ", not " +
           YdoStrUtil::toPrint(blobId);
  }
  return {};
}

}  // namespace

std::string yfsx_sts_not_written_by(const std::shared_ptr<YfsxInodeInfo>& status,
                                    const YcomHandleCtx& ctx, const YdoStringPtr& blobId,
                                    const YdoStringPtr& user) {
  std::string why = notFileOfId(status, ctx, blobId);
  if (!why.empty()) return why;
  if (status->getState() != YfsxFileState_CREATING) return "the file is not being written";
  // As with the id, an empty user matches no owner, not even an empty one.
  if (YdoStrUtil::isEmpty(user) || !YdoStrUtil::equals(status->getOwner(), user)) {
    return std::string("the file is written by ") + YdoStrUtil::toPrint(status->getOwner()) +
           ", not " + YdoStrUtil::toPrint(user);
  }
  return {};
}

std::string yfsx_sts_not_the_file(const std::shared_ptr<YfsxInodeInfo>& status,
                                  const YcomHandleCtx& ctx, const YdoStringPtr& blobId,
                                  int64_t size) {
  std::string why = notFileOfId(status, ctx, blobId);
  if (!why.empty()) return why;
  // Exact equality: an entry of 100 bytes against a claim of 99 is refused as "the file has 100
  // bytes, not 99".
  if (status->getSize() != size) {
    return "the file has " + std::to_string(status->getSize()) + " bytes, not " +
           std::to_string(size);
  }
  return {};
}
