// Dynamic cache (2015): a client names an under-storage file and some of its
// blocklets; the call answers at once and copies the blocklets into the
// cache later on the dynamic-cache pool, in groups of 16 with one writer,
// one commit and one add-blocklet report (1006) each.
//
// The path must be in its one form (else 14112 with the form's refusal) and
// lie under a mount point of this node (else 13005 kNotMountedMessage), and
// every entry must have an index >= 0 and a size in [0, 8 MiB] (else 23004
// kEntryOutOfRangeMessage): these are answered, nothing is copied. The
// entries that the namespace's record of the file does not match are
// skipped later (logged), after an answer of success. A group interrupted
// by a failure is aborted and not reported; earlier groups stay cached and
// reported. Each call to the under-storage is marked (YfsxStsStoreCalls),
// so that a stop does not wait for one that hangs; a call that returns
// after the stop ends the copy there, its group aborted.
#pragma once

#include <functional>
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
class YfsxStsStoreCalls;

class YfsxStsDynamicCacheCall : public YfsxStsWriteCall {
 public:
  static constexpr int64_t kBlockletSize = 8388608;
  static constexpr size_t kGroupSize = 16;
  static constexpr const char* kNotMountedMessage = "is not under a mount point of this storage service";
  static constexpr const char* kEntryOutOfRangeMessage =
      "A blocklet entry has a negative index or a size outside 0 to 8 MiB";

  using YfsxStsWriteCall::YfsxStsWriteCall;
  ~YfsxStsDynamicCacheCall() override;

  // Answers a refused path or entry; queues the rest on the dynamic-cache
  // pool (or drops it when too many wait), then replies success.
  void execute() override;
  // The copy.
  void handle() override;

 private:
  [[nodiscard]] bool prepare(const std::shared_ptr<YfsxStsDynamicCacheRequestProto>& request);
  void initLocalStream();
  // 0, or -1 after a logged failure.
  [[nodiscard]] int32_t readFromStore(int32_t index, int64_t size);
  void writeLocal(YcomHandleCtxPtr& ctx);
  // Closes the stream, commits the group and reports it; false (the group
  // aborted) once the service stops.
  [[nodiscard]] bool closeStream(YcomHandleCtxPtr& ctx);
  // Aborts the group in progress (nothing of it is reported).
  void abortGroup();
  // `call` to the under-storage, marked; false once the service stops (then
  // not made at all, unless `closing`).
  [[nodiscard]] bool underStorage(const std::function<void()>& call, bool closing = false);

  std::shared_ptr<YfsxFileStoreInputStream> input_;
  std::shared_ptr<YcsBlockletOutputWriter> writer_;
  // The group's written blocklets (id, size), by partition once registered.
  YfsxStsWrittenBlocklets<std::pair<YdoStringPtr, int64_t>> group_;
  std::shared_ptr<YfsxFileStore> store_;
  std::shared_ptr<YfsxPath> parsedPath_;
  std::shared_ptr<YfsxFileStoreOpContext> opContext_;
  std::shared_ptr<YfsxStsDynamicCacheRequestProto> request_;
  std::shared_ptr<YfsxStsStoreCalls> storeCalls_;
};
