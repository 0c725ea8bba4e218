// Rename of a file or directory inside one bucket, by copy and delete: the
// destination is checked first (never overwritten; an existing directory
// receives the source under its own name), the sources are deleted only
// after every copy succeeded, and the source's parent keeps a marker.
// Atomic renames hold the rename lock on the destination; with the
// object-store kind the file copy forbids overwriting. A directory with
// prefix move set is handed to the store as one prefix link.
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/nimbo_utils.h"
#include "objectstore/obj_status.h"
#include "objfs/rename_lock.h"

class YobjRenamePathInnerCall : public YobjCallBase {
 public:
  // Prefix-link headers in the options give the destination probes
  // (destination prefix) and the source probe and deletes (copy-source
  // prefix) options of their own.
  explicit YobjRenamePathInnerCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& v) {
    request_->setSrcBucket(v);
    request_->setDstBucket(v);
  }
  void setSrcPath(const YdoStringPtr& v) { request_->setSrcPath(v); }
  void setDstPath(const YdoStringPtr& v) { request_->setDstPath(v); }
  void setBatchSize(int32_t v) { request_->setBatchSize(v); }
  void setPrefixMove(bool v) { request_->setPrefixMove(v); }
  void setAtomic(bool v) { request_->setAtomic(v); }
  void setAtomicRenameInfo(const std::shared_ptr<YobjAtomicRenameInfo>& v) {
    request_->setAtomicRenameInfo(v);
  }
  void setQuiet(bool v) { request_->setQuiet(v); }
  // The outcome is the context alone. A failed deletion of the sources is
  // reported even when the parent marker was then written.
  void execute(const YobjContextPtr& ctx);

 private:
  bool renameSrcPathChecker(const YobjContextPtr& ctx, const YdoStringPtr& src);
  // May replace dst by the extended destination.
  bool renameDstPathChecker(const YobjContextPtr& ctx, const YdoStringPtr& src, YdoStringPtr& dst);
  bool copyFile(const YobjContextPtr& ctx, const YdoStringPtr& src, const YdoStringPtr& dst);
  bool copyDir(const YobjContextPtr& ctx, const YdoStringPtr& src, const YdoStringPtr& dst,
               YobjCopyMapPtr& moved);
  void prefixMove(const YobjContextPtr& ctx, const YdoStringPtr& src, const YdoStringPtr& dst);
  void cleanSrc(const YobjContextPtr& ctx, const YobjCopyMapPtr& moved, const YdoStringPtr& src,
                bool quiet);
  const YobjRequestOptionsPtr& srcOptions() const {
    return srcOptions_ != nullptr ? srcOptions_ : options_;
  }
  const YobjRequestOptionsPtr& dstOptions() const {
    return dstOptions_ != nullptr ? dstOptions_ : options_;
  }

  std::shared_ptr<YobjRenamePathInnerRequest> request_;
  YobjRequestOptionsPtr srcOptions_;
  YobjRequestOptionsPtr dstOptions_;
  bool srcIsDir_ = false;
  YobjRenameGuardLockFactory lockFactory_;
};
