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
// reported. The path is checked (and answered) on the blocklet service's
// call pool, never on the thread that received the call; a check that
// needs a place that does not answer is answered 13018 naming it. Every
// call of the under-storage goes through the gate: one that does not
// answer within the bound, or the stop, ends the copy there, its group
// aborted.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "storage/details/sts_written_blocklets.h"
#include "storage/sts_write_call.h"

class YcsBlockletOutputWriter;
class YfsxFileStoreOpContext;
class YfsxPath;
class YfsxStsDynamicCacheRequestProto;
class YfsxStsUfsInput;

class YfsxStsDynamicCacheCall : public YfsxStsWriteCall {
 public:
  static constexpr int64_t kBlockletSize = 8388608;
  static constexpr size_t kGroupSize = 16;
  static constexpr const char* kNotMountedMessage = "is not under a mount point of this storage service";
  static constexpr const char* kEntryOutOfRangeMessage =
      "A blocklet entry has a negative index or a size outside 0 to 8 MiB";

  using YfsxStsWriteCall::YfsxStsWriteCall;
  ~YfsxStsDynamicCacheCall() override;

  // Hands the call to the blocklet service's call pool.
  void execute() override;
  // There, first: answers a refused path or entry; queues the rest on the
  // dynamic-cache pool (or drops it when too many wait), then replies
  // success. On the dynamic-cache pool: the copy.
  void handle() override;

 private:
  void admit();
  [[nodiscard]] bool prepare(const std::shared_ptr<YfsxStsDynamicCacheRequestProto>& request);
  void initLocalStream();
  // 0, or -1 after a logged failure.
  [[nodiscard]] int32_t readFromStore(int32_t index, int64_t size);
  void writeLocal(YcomHandleCtxPtr& ctx);
  // Closes the stream (not waited for), commits the group and reports it
  // (a failed commit aborts it, logged).
  void closeStream(YcomHandleCtxPtr& ctx);
  // Aborts the group in progress (nothing of it is reported).
  void abortGroup();

  // Whether the call was checked and answered (the copy runs next).
  bool admitted_ = false;
  std::shared_ptr<YfsxStsUfsInput> input_;
  std::shared_ptr<YcsBlockletOutputWriter> writer_;
  // The group's written blocklets (id, size), by partition once registered.
  YfsxStsWrittenBlocklets<std::pair<YdoStringPtr, int64_t>> group_;
  std::shared_ptr<YfsxPath> parsedPath_;
  std::shared_ptr<YfsxFileStoreOpContext> opContext_;
  std::shared_ptr<YfsxStsDynamicCacheRequestProto> request_;
};
