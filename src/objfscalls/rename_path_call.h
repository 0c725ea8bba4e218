// Rename of a file or directory inside one bucket, or of every match of a
// wildcard in the last component of the source, one after another, each to
// a free target name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "objectstore/atomic_rename_info.h"
#include "objectstore/client_factory.h"
#include "objectstore/fs_requests.h"
#include "objectstore/obj_status.h"

class YobjRenamePathCall : public YobjCallBase {
 public:
  // Prefix-link headers in the options give the wildcard listing and
  // source probes (copy-source prefix) and the destination probes
  // (destination prefix) options of their own.
  explicit YobjRenamePathCall(const YobjRequestOptionsPtr& options);

  void setSrcBucket(const YdoStringPtr& v) { request_->setSrcBucket(v); }
  void setSrcPath(const YdoStringPtr& v) { request_->setSrcPath(v); }
  // Must be empty or the source bucket (4001 otherwise, nothing sent).
  void setDstBucket(const YdoStringPtr& v) { request_->setDstBucket(v); }
  void setDstPath(const YdoStringPtr& v) { request_->setDstPath(v); }
  void setAtomic(bool v) { request_->setAtomic(v); }
  void setIgnoreHidden(bool v) { request_->setIgnoreHidden(v); }
  void setAppendName(bool v) { request_->setAppendName(v); }
  void setPrefixMove(bool v) { request_->setPrefixMove(v); }
  void setQuiet(bool v) { request_->setQuiet(v); }
  void setBatchSize(int32_t v) { request_->setBatchSize(v); }
  void setAtomicRenameInfo(const std::shared_ptr<YobjAtomicRenameInfo>& v) {
    request_->setAtomicRenameInfo(v);
  }
  // A wildcard rename goes on past a failed match and ends with the first
  // such failure; a failed check or source probe stops it.
  void execute(const YobjContextPtr& ctx);

 private:
  void renameGlob(const YobjContextPtr& ctx);
  // One inner rename in the source bucket; a wildcard match (plain false)
  // is never atomic.
  void runInner(const YobjContextPtr& ctx, const YdoStringPtr& src, const YdoStringPtr& dst,
                bool plain);
  // Settles the target D of the match src (may rewrite D). False with ctx
  // holding why the match cannot go there.
  bool renameGlobChecker(const YobjContextPtr& ctx, const YdoStringPtr& bucket,
                         const YdoStringPtr& src, YdoStringPtr& dst);
  const YobjRequestOptionsPtr& srcOptions() const {
    return srcOptions_ != nullptr ? srcOptions_ : options_;
  }
  const YobjRequestOptionsPtr& dstOptions() const {
    return dstOptions_ != nullptr ? dstOptions_ : options_;
  }

  std::shared_ptr<YobjRenamePathRequest> request_;
  YobjRequestOptionsPtr srcOptions_;
  YobjRequestOptionsPtr dstOptions_;
};
