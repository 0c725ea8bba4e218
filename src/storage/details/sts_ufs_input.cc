/*
 * Opens, reads and closes one under-storage path, running each step through the manager's store
 * gate at the path's place. open and both reads wrap their work in call, which hands it the store
 * and stream from the shared State and takes them back when it returns. A call the gate gives up
 * may still be running, so State, not this object, settles who closes the stream. Once that has
 * happened the input is lost: later opens and reads fail with the same error. Closes are posted
 * and their errors merely logged.
 */
#include "storage/details/sts_ufs_input.h"

#include <algorithm>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "common/buffer_manager.h"
#include "common/logging.h"
#include "common/mutex.h"
#include "filestore/file_store.h"
#include "filestore/file_store_manager.h"
#include "filestore/file_store_options.h"
#include "filestore/local_real_path.h"
#include "filestore/store_gate.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"
#include "storage/details/sts_linked_places.h"
#include "storage/sts_error_codes.h"

namespace {

using Stream = std::shared_ptr<YfsxFileStoreInputStream>;

}  // namespace

// What the calls of one input share. The store and the stream are handed
// to one call at a time and written back when it returns; a stream is
// closed by whoever takes it last, never while a call uses it.
struct YfsxStsUfsInput::State {
  struct Handles {
    std::shared_ptr<YfsxFileStore> store;
    Stream stream;
  };

  // The handles for a call; false when its caller gave the input up.
  bool begin(Handles* handles) {
    YcomMutexLock lock(mu);
    // Checked and marked running under one lock, so abandon either stops the call here or learns
    // that it is under way.
    if (abandoned) return false;
    running = true;
    handles->store = store;
    handles->stream = stream;
    return true;
  }
  // Writes back even when the input was given up meanwhile: the late hook then finds a stream that
  // was opened too late and closes it.
  void end(Handles handles) {
    YcomMutexLock lock(mu);
    running = false;
    store = std::move(handles.store);
    stream = std::move(handles.stream);
  }
  // Gives the input up; whether no call uses the stream (the caller closes
  // it then; otherwise the call's `late` does once it returns).
  bool abandon() {
    YcomMutexLock lock(mu);
    abandoned = true;
    return !running;
  }
  // The stream to close now; null while a call uses it.
  Stream take() {
    YcomMutexLock lock(mu);
    // The running call holds its own copy of the stream, so closing it now would pull it away in
    // the middle of a read.
    if (running) return nullptr;
    // Emptied as it is taken, so a second taker gets null and the stream is closed once.
    return std::exchange(stream, nullptr);
  }
  bool hasStream() const {
    YcomMutexLock lock(mu);
    return stream != nullptr;
  }

  mutable YcomMutex mu;
  std::shared_ptr<YfsxFileStore> store ABSL_GUARDED_BY(mu);
  Stream stream ABSL_GUARDED_BY(mu);
  bool running ABSL_GUARDED_BY(mu) = false;
  bool abandoned ABSL_GUARDED_BY(mu) = false;
};

namespace {

void closeTaken(const std::shared_ptr<YfsxStsUfsInput::State>& state, const std::string& url) {
  Stream stream = state->take();
  if (!stream) return;
  auto ctx = std::make_shared<YcomHandleCtx>();
  stream->close(ctx);
  // A close never fails the read.
  if (ctx->hasErr())
    VLOG(1) << "Closing " << url << " failed: " << YdoStrUtil::toPrint(ctx->getErrMsg());
}

void copyErr(YcomHandleCtx& to, const YcomHandleCtx& from, const char* otherwise) {
  if (from.hasErr()) {
    to.setErr(from.getErrCode(), from.getErrMsg());
  } else {
    to.setErr(YfsxStsErrorCode::kFailed, otherwise);
  }
}

}  // namespace

YfsxStsUfsInput::YfsxStsUfsInput(Source source)
    : source_(std::move(source)),
      url_(source_.path ? source_.path->toString() : std::string()),
      state_(std::make_shared<State>()) {}

YfsxStsUfsInput::~YfsxStsUfsInput() { close(); }

bool YfsxStsUfsInput::isOpen() const { return lostCode_ == 0 && state_->hasStream(); }

bool YfsxStsUfsInput::failed(YcomHandleCtx& ctx) const {
  if (lostCode_ != 0) {
    // The first loss is kept and given again, so later opens and reads keep failing and a new
    // input is needed.
    ctx.setErr(lostCode_, lostMessage_);
    return true;
  }
  if (!source_.manager || !source_.path) {
    ctx.setErr(YfsxStsErrorCode::kFailed, "Failed to init filestore.");
    return true;
  }
  return false;
}

// Needs a non-null manager, which call and postClose check beforehand. The place learned from
// links wins over the one read from the URL, as long as it is a different one and is not hung.
YfsxStorePlace YfsxStsUfsInput::place() const {
  const auto& manager = source_.manager;
  YfsxStorePlace byText = manager->placeOf(url_);
  if (!source_.linked) return byText;
  YfsxStorePlace learned = source_.linked->placeOf(
      url_, [&manager](const std::string& url) { return manager->placeOf(url); });
  // A learned place that is hung is not trusted: the walk moves the call
  // there should the path still lead there.
  if (learned.key == byText.key || manager->gate()->isHung(learned.key)) return byText;
  return learned;
}

bool YfsxStsUfsInput::call(YcomHandleCtx& ctx, const std::string& what, const std::string& key,
                           Work work) {
  if (failed(ctx)) return false;
  struct Outcome {
    YcomHandleCtx result;
  };
  // On the heap and shared, because a given-up call may write its result after this method has
  // returned.
  auto outcome = std::make_shared<Outcome>();
  auto state = state_;
  YfsxStoreGate::Call c;
  c.place = place();
  c.what = what;
  c.key = key;
  c.work = [state, outcome, work = std::move(work)] {
    State::Handles handles;
    if (!state->begin(&handles)) return;
    work(outcome->result, handles.store, handles.stream);
    state->end(std::move(handles));
  };
  const std::string url = url_;
  // What a given-up call opened or used is closed once it returns.
  c.late = [state, url] { closeTaken(state, url); };
  if (!source_.manager->gate()->run(ctx, std::move(c))) {
    // Set for a failure of the gate alone; an error of the work itself, below, leaves the input
    // usable for another try.
    lostCode_ = ctx.hasErr() ? ctx.getErrCode() : YfsxStsErrorCode::kFailed;
    lostMessage_ = YdoStrUtil::toStrAllowingEmtpy(ctx.getErrMsg());
    // Nothing runs on the stream: it is closed now (otherwise by `late`).
    if (state_->abandon()) postClose();
    return false;
  }
  if (outcome->result.hasErr()) {
    ctx.setErr(outcome->result.getErrCode(), outcome->result.getErrMsg());
    return false;
  }
  return true;
}

bool YfsxStsUfsInput::open(YcomHandleCtx& ctx) {
  if (failed(ctx)) return false;
  if (state_->hasStream()) return true;
  const Source source = source_;
  return call(
      ctx, "Open of " + url_, "open " + url_,
      [source](YcomHandleCtx& result, std::shared_ptr<YfsxFileStore>& store, Stream& stream) {
        // Where the path leads: the call moves along before each link is
        // entered, and ends at once where the place it reaches refuses.
        if (!stream && source.path->isLocalPath()) {
          const auto& manager = source.manager;
          bool refused = false;
          const auto enter = [&](const std::string& next) {
            // The walk's own result is dropped, so this flag carries the refusal out; returning
            // false ends the walk.
            refused = !YfsxStoreGate::moveTo(manager->placeOf("local://" + next));
            return !refused;
          };
          const std::string local = source.path->getPath();
          if (source.linked) {
            (void)source.linked->walk(local, enter);
          } else {
            (void)YfsxLocalRealPath::resolve(local, enter);
          }
          if (refused) return;
        }
        auto ctx = std::make_shared<YcomHandleCtx>();
        // Kept from an earlier open if there was one, since a close takes the stream but leaves
        // the store in State.
        if (!store) {
          auto path = source.path;
          store = source.manager->getFileStore(ctx, path, source.conf);
          if (ctx->isOk() && !store) {
            ctx->setErr(YfsxStsErrorCode::kFailed,
                        "Failed to get filestore for " + source.path->toString());
          }
        }
        if (ctx->isOk() && !stream) {
          auto options = std::make_shared<OpenOptions>();
          options->opContext = source.opContext;
          options->admitsLocal = source.admitsLocal;
          store->open(ctx, source.path, stream, options);
          if (ctx->isOk() && !stream)
            ctx->setErr(YfsxStsErrorCode::kFailed, "Failed to open input stream");
          // A stream handed out together with an error must not be kept, or hasStream would report
          // the input as open.
          if (ctx->hasErr()) stream.reset();
        }
        if (ctx->hasErr()) result.setErr(ctx->getErrCode(), ctx->getErrMsg());
      });
}

bool YfsxStsUfsInput::read(YcomHandleCtx& ctx, Mode mode, int64_t position,
                           const std::shared_ptr<YcomBlockletBuffer>& buffer, int64_t at,
                           int64_t length) {
  if (failed(ctx)) return false;
  // For a buffer of 100 bytes, at 60 with length 50 ends at 110 and is refused; length 40 ends at
  // 100 and just fits.
  if (!buffer || at < 0 || length < 0 || at + length > buffer->getBufferSize()) {
    ctx.setErr(YfsxStsErrorCode::kFailed, "A read of " + url_ + " that does not fit its buffer");
    return false;
  }
  // The modes differ in step size: sequential reads go in pieces of kReadPiece, others take the
  // whole length at once. With a piece of 4, a length of 10 would be read as 4, 4 and 2.
  const int64_t piece = mode == Mode::kSequential ? kReadPiece : std::max<int64_t>(length, 1);
  return call(ctx, "Read of " + url_ + " at " + std::to_string(position), "read " + url_,
              [=](YcomHandleCtx& result, std::shared_ptr<YfsxFileStore>&, Stream& stream) {
                auto ctx = std::make_shared<YcomHandleCtx>();
                if (!stream) {
                  result.setErr(YfsxStsErrorCode::kFailed, "Read of a closed input");
                  return;
                }
                // The lambda holds the buffer, so this address stays valid for a call that was
                // given up and still writes.
                char* dst = buffer->getAddress() + at;
                // One seek is enough: the sequential readFully continues from where the last piece
                // ended.
                if (mode == Mode::kSequential) stream->seek(ctx, position);
                for (int64_t done = 0; ctx->isOk() && done < length; done += piece) {
                  const int64_t n = std::min(piece, length - done);
                  if (mode == Mode::kSequential) {
                    stream->readFully(ctx, dst + done, n);
                  } else {
                    stream->readFully(ctx, position + done, dst + done, n);
                  }
                  // Reported once a piece, so a long sequential read shows the gate that it is
                  // moving, while a single-piece read reports at its end.
                  YfsxStoreGate::noteProgress();
                }
                if (ctx->hasErr()) copyErr(result, *ctx, "Read failed");
              });
}

bool YfsxStsUfsInput::read(YcomHandleCtx& ctx, int64_t position, int64_t length,
                           std::shared_ptr<yrpc::IOBuf>& data) {
  if (failed(ctx)) return false;
  // Read into a buffer of its own and joined to data after success, so a failed or given-up read
  // leaves the caller's data as it was.
  auto out = std::make_shared<yrpc::IOBuf>();
  const int64_t piece = std::max<int64_t>(length, 1);
  const bool ok =
      call(ctx, "Read of " + url_ + " at " + std::to_string(position), "read " + url_,
           [=](YcomHandleCtx& result, std::shared_ptr<YfsxFileStore>&, Stream& stream) {
             if (!stream) {
               result.setErr(YfsxStsErrorCode::kFailed, "Read of a closed input");
               return;
             }
             auto ctx = std::make_shared<YcomHandleCtx>();
             auto into = out;
             for (int64_t done = 0; ctx->isOk() && done < length; done += piece) {
               stream->readFully(ctx, position + done, into, std::min(piece, length - done));
               YfsxStoreGate::noteProgress();
             }
             if (ctx->hasErr()) copyErr(result, *ctx, "Read failed");
           });
  if (!ok) return false;
  if (!data) data = std::make_shared<yrpc::IOBuf>();
  // Goes behind what data already holds.
  data->append(std::move(*out));
  return true;
}

void YfsxStsUfsInput::close() {
  // After a loss the closing is already arranged, by call or by the late hook.
  if (lostCode_ == 0) postClose();
}

void YfsxStsUfsInput::postClose() {
  // Taken now: a later open opens anew.
  Stream stream = state_->take();
  if (!stream || !source_.manager) return;
  YfsxStoreGate::Call c;
  c.place = place();
  c.what = "Close of " + url_;
  const std::string url = url_;
  // Holds the stream and a copy of the URL and uses nothing of this object, so it can run after
  // the destructor has finished.
  c.work = [stream, url] {
    auto ctx = std::make_shared<YcomHandleCtx>();
    stream->close(ctx);
    if (ctx->hasErr())
      VLOG(1) << "Closing " << url << " failed: " << YdoStrUtil::toPrint(ctx->getErrMsg());
  };
  source_.manager->gate()->post(std::move(c));
}
