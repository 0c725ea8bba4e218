// The call that carries out a Cache command of a heartbeat reply: reads a
// run of consecutive blocklets of one file from the under-storage, writes
// the ones not held yet into the cache store through one writer, pins the
// held ones when asked, and queues a Cache result for the next heartbeat.
//
// Only blocklets whose container was registered are reported, each with the
// partition of its own container: blocklets discarded by an aborted writer
// are withdrawn. A command not carried out in full (no store, a failed
// read, write or commit) is reported with the first failure's code and
// message beside what it did cache; the first failed read ends the fill.
//
// The pin flag writes the blocklets pinned (never evicted) and pins held
// ones; the load-into-memory flag writes them into the RAM cache, and is
// refused (kPolicyNotServed) where there is none.
//
// Every change of the cache store and the result go through the call's
// claim on its command (YfsxStsCacheFills): once a new attempt of the
// command replaced it, the call stops at its next step, without a result.
// Every call to the under-storage is marked on the claim, so that one that
// does not return lets the call's thread go out of the pool; a file is read
// in pieces of kReadPiece, each a call of its own (the streams of objects
// and HDFS files read ahead, so a piece costs no request of its own; a local
// file's stream notes its progress after each request it makes, on a FUSE
// file system 128 KiB each).
//
// The path of a local file is walked before it is opened, one component at
// a time: before the walk enters where a link leads, the fill moves to that
// place (its claim), so that a link into another file system is charged
// there, within that place's bounds: the fill waits its turn there where no
// fill may start now, and is refused (13017 naming the place) rather than
// touch a place that refuses fills; the links met are learned
// (YfsxStsLinkedPlaces).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/details/sts_cache_fills.h"
#include "storage/details/sts_written_blocklets.h"
#include "storage/sts_cmdlet_calls.h"
#include "storage/sts_write_call.h"

class CommonTimer;
class YcsBlockletOutputWriter;
class YcsCacheStore;
class YfsxCacheCmdlet;
class YfsxCacheCmdletResult;
class YfsxFileStore;
class YfsxFileStoreInputStream;
class YfsxFileStoreOpContext;
class YfsxPath;

class YfsxStsCacheBlockletCall : public YfsxStsWriteCall {
 public:
  static constexpr int64_t kBlockletSize = 8388608;
  // What one under-storage call reads at most.
  static constexpr int64_t kReadPiece = 1048576;
  // The failure code of a command refused before any store call answered.
  static constexpr int32_t kNotCarriedOut = -1;
  // The partition id of RAM-cached blocklets.
  static constexpr int32_t kRamPartition = 0;

  // The place of a URL (YfsxStorePlaces::placeOf).
  using PlaceOf = std::function<YfsxStorePlace(const std::string& url)>;

  // `claim` (not null) is held as long as the call lives; once the open of
  // a local file found where its path leads, the claim moves to the place
  // `placeOf` gives that real path (when set).
  YfsxStsCacheBlockletCall(std::shared_ptr<YfsxStsCallContext> context,
                           std::shared_ptr<YfsxStsCmdletRunner> runner,
                           std::shared_ptr<YfsxCacheCmdlet> cmdlet,
                           YfsxStsCacheFills::ClaimPtr claim, PlaceOf placeOf = nullptr);
  ~YfsxStsCacheBlockletCall() override;

  // Queues the failed result of a command refused at once (`grant`'s
  // refusal): no blocklet, the reason with code 13017.
  static void refuse(const std::shared_ptr<YfsxStsCallContext>& context,
                     const YfsxCacheCmdlet& cmdlet, const YfsxStsCacheFills::Grant& grant);
  // Why `grant` refuses a fill of `path`, as its result says it.
  static std::string refusalReason(const YfsxStsCacheFills::Grant& grant, const std::string& path);

  // Logs the command and hands the call to the asynchronous-task pool.
  void execute() override;
  // Nobody is answered: the result travels in a later heartbeat.
  void finish() override {}
  // The fill; runs once.
  void handle() override;

 private:
  // The local replicas of the blob: blocklet id, partition, length.
  struct HeldBlocklet {
    std::string id;
    int32_t partitionId = -1;
    int64_t length = 0;
  };
  using Held = std::vector<HeldBlocklet>;

  // Opens the under-storage file (first time or after a failed open).
  [[nodiscard]] bool prepareStore();
  // True when the current blocklet (pass `pass`) needs no fill: held
  // already with the length this command gives it (pinned when asked, and
  // reported with its partition), or held in another length that could not
  // be removed (a failure noted). Copies of another length are removed and
  // false returned: the blocklet is fetched again.
  [[nodiscard]] bool getBlockletAndPin(const Held& held, int32_t pass);
  // Opens the under-storage file (once) and seeks it to the current
  // blocklet; 0, or -1 after a logged failure.
  [[nodiscard]] int32_t openAtBlocklet();
  // Walks a local path to where it leads, the claim moving with it (see
  // above); false, the refusal noted, when a place on the way refuses.
  [[nodiscard]] bool walkLocalPath();
  // Reads `length` bytes of the current blocklet from byte `from` on into
  // the buffer; 0, or -1 after a logged failure.
  [[nodiscard]] int32_t readFromStore(int64_t from, int64_t length);
  // Failure in ctx (the writer is then aborted and dropped).
  void writeLocal(YcomHandleCtxPtr& ctx, int32_t pass);
  // Commits the writer.
  void commit(YcomHandleCtxPtr& ctx);
  // Keeps the first failure.
  void noteFailure(int32_t code, const std::string& message);
  // `step` through the claim; false (logged, the input closed) once a new
  // attempt replaced this one.
  [[nodiscard]] bool stillHeld(const std::function<void()>& step);
  // `call` to the under-storage, marked on the claim; false as stillHeld.
  [[nodiscard]] bool underStorage(YfsxStsCacheFills::Claim::StoreCall kind,
                                  const std::function<void()>& call);
  // Logs that the call ends without a result and closes the input.
  void endReplaced();
  // Closes the input, marked on the claim.
  void closeInput();
  // Queues the result through the claim: the blocklets held and written,
  // and the failure.
  void report(const YdoStringPtr& startId, const CommonTimer& timer);
  void queueResult(const YdoStringPtr& startId, const CommonTimer& timer);

  std::shared_ptr<YfsxStsCmdletRunner> runner_;
  std::shared_ptr<YfsxCacheCmdlet> cmdlet_;
  std::shared_ptr<YcsCacheStore> cacheStore_;
  int32_t blockletIdx_ = 0;
  bool pin_ = false;
  bool loadMemory_ = false;
  std::shared_ptr<YfsxPath> path_;
  std::shared_ptr<YfsxFileStoreOpContext> opContext_;
  std::shared_ptr<YfsxFileStore> store_;
  std::shared_ptr<YfsxFileStoreInputStream> input_;
  std::shared_ptr<YcsBlockletOutputWriter> writer_;
  // Passes written, by partition once registered.
  YfsxStsWrittenBlocklets<int32_t> written_;
  // Passes held before the fill, with their partitions.
  std::vector<std::pair<int32_t, int32_t>> held_;
  int32_t errCode_ = 0;
  std::string errMsg_;
  YfsxStsCacheFills::ClaimPtr claim_;
  const PlaceOf placeOf_;
};
