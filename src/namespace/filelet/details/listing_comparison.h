// The comparison of a namespace listing with the under-storage listing of
// the same path, shared by the metadata diff and the atomic cache.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filestore/file_store.h"
#include "namespace/filelet/filelet_service.h"

class YfsxFileStoreConf;
class YfsxFileStoreManager;
class YfsxNsOfferService;
class YfsxNsOptions;

// Entries keyed by full path, in the order they were listed. A key taken
// out of `byKey` stays in `order`; iterate with `forEach`.
struct YfsxNsListingTable {
  std::vector<YdoStringPtr> order;
  YfsxNsInodeMap byKey;

  void add(const YdoStringPtr& key, const YfsxInodeInfoPtr& inode) {
    if (byKey.emplace(key, inode).second) order.push_back(key);
  }
  YfsxInodeInfoPtr find(const YdoStringPtr& key) const {
    auto it = byKey.find(key);
    return it == byKey.end() ? nullptr : it->second;
  }
  template <typename F>
  void forEach(F&& f) const {
    for (const auto& key : order) {
      auto it = byKey.find(key);
      if (it != byKey.end()) f(key, it->second);
    }
  }
};

// The store serving `storePath`, brought up to date with it; null with ctx
// set when there is none. A call of the under-storage: inside a store step
// only (YfsxNsFileletService::runStoreStep).
YfsxFileStorePtr yfsxNsChooseStore(YfsxNsHandleCtx& ctx, YfsxFileStoreManager& manager,
                                   const std::shared_ptr<YfsxFileStoreConf>& conf, const YfsxPathPtr& storePath);

// Appends the under-storage listing of `path` (its whole subtree when
// `recursive`) to `listed`; failures (path, store, listing, 13018 for a
// place that does not answer) go to ctx. One store step.
void yfsxNsListUnderStorage(YfsxNsFileletService& service, YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                            bool recursive, std::vector<YfsxInodeInfo>& listed);

// Lists `path` in the under-storage (recursively when asked) and fills the
// remote table by normalised full path and the local table from
// `localList` (the entry named "/" left out). Errors go to ctx.
void yfsxNsBuildListingTables(YfsxNsFileletService& service, YfsxNsHandleCtx& ctx, const YdoStringPtr& path,
                              const YfsxResolvedPathInfo& resolved, bool recursive,
                              const YfsxInodeInfoListPtr& localList, YfsxNsListingTable& remote,
                              YfsxNsListingTable& local);

// A namespace file disagrees with its under-storage record unless time,
// ETag and size are all equal; other entries never disagree.
inline bool yfsxNsDisagrees(const YfsxInodeInfoPtr& local, const YfsxInodeInfoPtr& remote) {
  if (!local->isFile()) return false;
  return !(local->getMtime() == remote->getMtime() && YdoStrUtil::equals(local->getEtag(), remote->getEtag()) &&
           local->getSize() == remote->getSize());
}
