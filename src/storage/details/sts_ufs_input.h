// An under-storage file read through the program's under-storage gate
// (filestore/store_gate.h): setting its store up, the open and every read
// are calls at the file's place, waited for within the gate's bound. Each
// call works on state it owns (the stream, the buffer it reads into), so a
// call its caller gave up (13018: the place did not answer) never touches
// the caller's objects afterwards; what it opened is closed once it
// returns, and closes nobody waits for are posted to the gate.
//
// A local path is walked one component at a time in the open's call before
// it is opened: before the walk enters where a link leads, the call moves
// to that place (YfsxStoreGate::moveTo), so that a link into another file
// system is charged there, never to the one the link lies on, and is
// refused at once (13018 naming it) while that place does not answer; the
// links met are learned. A call starts at the place the learned links lead
// its path to, unless that place is hung: then where the path lies.
//
// Once a call was given up or refused, the input stays failed: every later
// call fails at once with that call's code and message.
//
// One caller thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/handle_ctx.h"

namespace yrpc {
class IOBuf;
}
class YcomBlockletBuffer;
class YfsxFileStore;
class YfsxFileStoreConf;
class YfsxFileStoreInputStream;
class YfsxFileStoreManager;
class YfsxFileStoreOpContext;
class YfsxPath;
class YfsxStsLinkedPlaces;
struct YfsxStorePlace;

class YfsxStsUfsInput {
 public:
  // What one piece of a sequential read reads before it notes progress: a
  // slow store that serves each piece is never taken for a hung one. (A
  // local file's stream notes each request it makes, on a FUSE file system
  // 128 KiB each.)
  static constexpr int64_t kReadPiece = 1048576;

  struct Source {
    std::shared_ptr<YfsxFileStoreManager> manager;
    std::shared_ptr<YfsxFileStoreConf> conf;
    std::shared_ptr<YfsxPath> path;
    std::shared_ptr<YfsxFileStoreOpContext> opContext;
    // A local file is kept open only when the real path of what was opened
    // passes (when set); it must touch nothing.
    std::function<bool(const std::string& realPath)> admitsLocal;
    // Where a local path through a link is read (learned from the walk).
    std::shared_ptr<YfsxStsLinkedPlaces> linked;
  };

  explicit YfsxStsUfsInput(Source source);
  ~YfsxStsUfsInput();
  YfsxStsUfsInput(const YfsxStsUfsInput&) = delete;
  YfsxStsUfsInput& operator=(const YfsxStsUfsInput&) = delete;

  // Sets the store up (synced with the path) and opens the file, unless it
  // is open. False with ctx set: the store's or the open's failure, 13018
  // naming the place, or the gate's stop code.
  [[nodiscard]] bool open(YcomHandleCtx& ctx);
  bool isOpen() const;

  // How a read reaches its bytes.
  enum class Mode {
    // A seek, then pieces read on from there (the stream's read-ahead
    // serves objects and HDFS files; a piece costs no request of its own).
    kSequential,
    // Positioned: one request of the whole range (a positioned request per
    // piece would cost more; a local file's stream makes the requests a
    // FUSE file system needs).
    kPositioned,
  };
  // Reads exactly `length` bytes at `position` into `buffer` from byte `at`
  // on (open first). The buffer is shared with the call: after false the
  // caller must not touch it again (a given-up read may still write it).
  [[nodiscard]] bool read(YcomHandleCtx& ctx, Mode mode, int64_t position,
                          const std::shared_ptr<YcomBlockletBuffer>& buffer, int64_t at,
                          int64_t length);
  // Reads `length` bytes at `position` (positioned) and appends them to
  // `data` (created when null) on success only.
  [[nodiscard]] bool read(YcomHandleCtx& ctx, int64_t position, int64_t length,
                          std::shared_ptr<yrpc::IOBuf>& data);

  // Closes what is open without waiting (posted at the place); also run by
  // the destructor.
  void close();

  struct State;

 private:
  // What a call does with the store and the stream it was handed (both
  // written back once it returns); its failure goes into `result`.
  using Work = std::function<void(YcomHandleCtx& result, std::shared_ptr<YfsxFileStore>& store,
                                  std::shared_ptr<YfsxFileStoreInputStream>& stream)>;
  // Runs `work` through the gate at the file's place; false with ctx set
  // as open() says.
  bool call(YcomHandleCtx& ctx, const std::string& what, const std::string& key, Work work);
  bool failed(YcomHandleCtx& ctx) const;
  // Closes the stream at its place without waiting.
  void postClose();
  YfsxStorePlace place() const;

  const Source source_;
  const std::string url_;
  std::shared_ptr<State> state_;
  // Set once a call was given up or refused.
  int32_t lostCode_ = 0;
  std::string lostMessage_;
};
