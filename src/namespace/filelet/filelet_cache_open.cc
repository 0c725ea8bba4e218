// Open for the data cache of YfsxNsFileletService: the entry as the client
// describes it.
#include <sstream>
#include <string>

#include "common/logging.h"
#include "common/timer.h"
#include "namespace/filelet/details/shared_recursive_mutex.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/ns_error_codes.h"

namespace {

std::string shown(const YfsxInodeInfoPtr& inode) {
  if (!inode) return "<null>";
  std::ostringstream os;
  os << *inode;
  return os.str();
}

// Copying through the base type alone would cut a directory down to its `YfsxInodeInfo` part, so
// the directory type is tried first.
YfsxInodeInfoPtr copyOf(const YfsxInodeInfoPtr& inode) {
  auto dir = std::dynamic_pointer_cast<YfsxInodeDirectoryInfo>(inode);
  if (dir) return std::make_shared<YfsxInodeDirectoryInfo>(*dir);
  return std::make_shared<YfsxInodeInfo>(*inode);
}

}  // namespace

YfsxInodeInfoPtr YfsxNsFileletService::openCacheFilelet(YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                                                        const YfsxInodeInfoPtr& client) {
  // Rendered before any work because `createEntry` may write a new id, parent and name on
  // `client`; the later log lines still show what the client sent.
  const std::string status = shown(client);
  LOG(INFO) << "Open data cache entry " << YdoStrUtil::toPrint(path) << ", info " << status;
  CommonTimer watch;
  YfsxResolvedPathInfo resolved(path);
  if (!resolved.isValid()) {
    ctx.setErr(YfsxNsErrorCode::kInvalidPath, YdoStrUtil::concat("Not valid ", path));
    return nullptr;
  }
  // Held until the method returns, so the look-up and the create or overwrite that depends on it
  // happen under one guard.
  NsYcomGuardLock guard(this, resolved);
  YfsxInodeInfoListPtr inodes;
  auto existing = getInternalInfo(ctx, resolved, inodes);
  if (ctx.hasErr()) {
    if (ctx.getErrCode() != YfsxNsErrorCode::kNotFound) {
      LOG(WARNING) << "Failed to get internal info for " << YdoStrUtil::toPrint(path) << ", info " << status;
      return nullptr;
    }
    // Not found is the one look-up error that leads on to a create. It has to be cleared, or the
    // check after the create would report it as a failure.
    ctx.clear();
    existing.reset();
  }
  // A missing or empty entry is created, one that `needSync` finds out of step is overwritten from
  // `client`, and otherwise the existing entry is the answer.
  YfsxInodeInfoPtr result = existing;
  if (!existing || existing->isEmpty()) {
    createWithReadPermission(ctx, resolved, client, false);
    // The answer is a copy because its name becomes the full path below, while `client` has to
    // keep the name the create gave it.
    result = copyOf(client);
  } else if (needSync(client, existing)) {
    createWithReadPermission(ctx, resolved, client, true);
    result = copyOf(client);
  }
  if (ctx.hasErr()) {
    LOG(WARNING) << "Failed to open data cache entry for " << YdoStrUtil::toPrint(path) << ", info " << status;
    return nullptr;
  }
  result->setName(path);
  LOG(INFO) << "Successful open data cache entry " << *result << " time " << watch.elapsedMicro() << " wait "
            << guard.getWaitMicros();
  return result;
}

void YfsxNsFileletService::createWithReadPermission(YfsxNsHandleCtx& ctx, const YfsxResolvedPathInfo& path,
                                                    const YfsxInodeInfoPtr& inode, bool overwrite) {
  VLOG(99) << "Thread " << NsSharedRecursiveMutex::currentTid() << " create path "
           << YdoStrUtil::toPrint(path.getInternalPath()) << " overwrite " << (overwrite ? 1 : 0) << ", info:"
           << *inode;
  // A file takes its new id, parent and name on `inode` itself; an existing
  // directory is left as it is.
  YfsxInodeInfoPtr created = inode;
  // `created` is a second pointer to the same object: field changes reach the caller's inode, but
  // a replaced pointer would stay local.
  createEntry(ctx, path, created, overwrite, false, false);
}
