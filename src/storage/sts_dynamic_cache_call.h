// Dynamic cache (2015): a client names an under-storage file and some of its
// blocklets; the call answers success at once and copies the blocklets into
// the cache later on the dynamic-cache pool, in groups of 16 with one writer,
// one commit and one add-blocklet report (1006) each.
//
// The path must lie under a mount point of this node, and every entry must
// have an index >= 0 and a size in [0, 8 MiB]; otherwise nothing is copied
// (logged). A group interrupted by a failure is aborted and not reported;
// earlier groups stay cached and reported.
#pragma once

#include <memory>
#include <utility>

#include "storage/details/sts_written_blocklets.h"
#include "storage/sts_write_call.h"

class YcsBlockletOutputWriter;
class YfsxFileStore;
class YfsxFileStoreInputStream;
class YfsxFileStoreOpContext;
class YfsxPath;
class YfsxStsDynamicCacheRequestProto;

class YfsxStsDynamicCacheCall : public YfsxStsWriteCall {
 public:
  static constexpr int64_t kBlockletSize = 8388608;
  static constexpr size_t kGroupSize = 16;

  using YfsxStsWriteCall::YfsxStsWriteCall;
  ~YfsxStsDynamicCacheCall() override;

  // Queues the call on the dynamic-cache pool (or drops it when too many
  // wait), then replies success.
  void execute() override;
  // The copy.
  void handle() override;

 private:
  [[nodiscard]] bool prepare(const std::shared_ptr<YfsxStsDynamicCacheRequestProto>& request);
  void initLocalStream();
  // 0, or -1 after a logged failure.
  [[nodiscard]] int32_t readFromStore(int32_t index, int64_t size);
  void writeLocal(YcomHandleCtxPtr& ctx);
  // Closes the stream, commits the group and reports it.
  void closeStream(YcomHandleCtxPtr& ctx);
  // Aborts the group in progress (nothing of it is reported).
  void abortGroup();

  std::shared_ptr<YfsxFileStoreInputStream> input_;
  std::shared_ptr<YcsBlockletOutputWriter> writer_;
  // The group's written blocklets (id, size), by partition once registered.
  YfsxStsWrittenBlocklets<std::pair<YdoStringPtr, int64_t>> group_;
  std::shared_ptr<YfsxFileStore> store_;
  std::shared_ptr<YfsxPath> parsedPath_;
  std::shared_ptr<YfsxFileStoreOpContext> opContext_;
};
