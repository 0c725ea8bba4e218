#include "namespace/found_inside.h"

#include "filestore/file_store_manager.h"
#include "inode/resolved_path.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/offer_service.h"

bool yfsxNsFoundInsideBefore(const YfsxNsOfferService& root, const std::string& local) {
  const auto& manager = root.getFileStoreManager();
  if (!manager) return false;
  YfsxAdmittedPaths& admitted = manager->admittedPaths();
  if (const auto known = admitted.found(local)) return *known;
  const auto& filelets = root.getFileletService();
  if (!filelets) return false;
  YfsxNsHandleCtx ctx;
  YfsxInodeInfoListPtr walked;
  // The entry carries only what the check or the listing that made it
  // found inside (a link found leading out of the roots shows nothing of
  // what it leads to).
  const auto entry =
      filelets->getInternalInfo(ctx, YfsxResolvedPathInfo("local://" + local), walked);
  if (ctx.hasErr() || !entry || entry->isEmpty()) return false;
  // Unless a check told of it meanwhile, which then answers.
  admitted.admitUnlessKnown(local);
  return admitted.admitted(local);
}
