/*
 * Opens a data-lake file for writing and passes later calls to the write path chosen at that time.
 * Opening checks the arguments, tries an append when asked, falls back to creating the file if
 * allowed, and then selects an implementation from the delta generation in the file status. State
 * lives in Impl behind one mutex, and the public operations hold it while they work, so they run
 * one after another. Until an open succeeds there is no write path and the other operations report
 * an error in the context. Appends and random writes may also trigger a timed flush.
 */
#include "datalake/output_stream.h"

#include "common/logging.h"
#include "common/timer.h"
#include "datalake/creation_calls.h"
#include "datalake/delta_output_stream.h"
#include "datalake/ns_calls.h"
#include "datalake/sequential_output_stream.h"
#include "datalake/session_config.h"

namespace {

std::string text(const YdoStringPtr& s) { return YdoStrUtil::toStrAllowingEmtpy(s); }

YfsStatusPtr notOpened() { return YfsStatus::IOError("YlkvFileOutputStream: not opened."); }

YfsStatusPtr noRandomWrite() {
  return YfsStatus::IOError(
      "YlkvFileOutputStream: random write not supported without RANDOM_WRITE flag.");
}

}  // namespace

// Everything from path to status is read and changed by the stream's operations with mu held.
struct YlkvFileOutputStream::Impl {
  YlkvOutputStreamInterPtr path;
  int64_t lastFlushMs = 0;
  // In milliseconds, taken from the store configuration on open. A negative value turns the timed
  // flush off.
  int32_t flushInterval = -1;
  int32_t flag = 0;
  bool openedForAppend = false;
  YfsLocatedBlockPtr lastBlock;
  YdoFileStatusPtr status;
  YcomMutex mu;

  void flushLocked(const YlkvContextPtr& ctx) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    path->flush(ctx);
    // Stamped whatever the flush left in the context, so after a failure the next timed attempt
    // waits a full interval.
    lastFlushMs = currentTimeMillis();
  }

  void autoFlush(const YlkvContextPtr& ctx) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    // With an interval of 1000 and a last flush at 5000, a call at 5999 returns and one at 6000
    // flushes. An interval of 0 flushes on every call. There is no timer, so an idle stream is not
    // flushed from here.
    if (flushInterval < 0 || currentTimeMillis() - lastFlushMs < flushInterval) return;
    flushLocked(ctx);
  }

  // Reopens the file for append; the failure stays in the context.
  bool reopen(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& store,
              const YdoStringPtr& normalized) {
    YlkvAppendFileCall call;
    call.setPath(normalized);
    call.setClientName(store->getClientName());
    call.execute(ctx);
    if (!ctx->isOk()) return false;
    lastBlock = call.getLastBlock();
    status = call.getFileStatus();
    // The append reply may come without a status, and open needs one to pick the write path, so it
    // is fetched with a second request.
    if (status == nullptr) {
      YlkvGetFileInfoCall info;
      info.setPath(normalized);
      info.execute(ctx);
      if (!ctx->isOk()) {
        LOG(WARNING) << "Failed to get info " << text(normalized) << ", err "
                     << ctx->getStatus()->toString();
        return false;
      }
      status = info.getFileStatus();
    }
    // Set last: open decides between creating and initAppend by this flag, so it must stay false
    // when either request fails.
    openedForAppend = true;
    return true;
  }
};

YlkvFileOutputStream::YlkvFileOutputStream() : impl_(std::make_shared<Impl>()) {}

YlkvOutputStreamInterPtr YlkvFileOutputStream::getWritePath() const { return impl_->path; }

void YlkvFileOutputStream::open(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& store,
                                const YdoStringPtr& path, int32_t flag, int16_t permission,
                                bool createParent, int32_t replication, int64_t blockSize) {
  Impl& s = *impl_;
  // Held through the network requests too, so other operations on this stream wait until open has
  // finished.
  YcomMutexLock lock(s.mu);
  if (store == nullptr || !store->isConnected()) {
    return ctx->setStatus(YfsStatus::IOError("LkvFileSystem: not connected."));
  }
  if (YdoStrUtil::isEmpty(path) || replication < 0 || blockSize < 0) {
    return ctx->setStatus(YfsStatus::InvalidArgument("Invalid parameter."));
  }
  if (!ylkvIsValidWriteFlag(flag))
    return ctx->setStatus(YfsStatus::InvalidArgument("Invalid flag."));
  s.flag = flag;
  const auto& conf = store->getConf();
  // 0 means "use the store's default"; negative values were refused above. A replication of 0 with
  // a configured default of 3 becomes 3.
  if (replication == 0) replication = conf->getDefaultReplica();
  if (blockSize == 0) blockSize = conf->getDefaultBlockSize();
  s.flushInterval = conf->flushInterval;
  s.lastFlushMs = currentTimeMillis();
  YdoStringPtr normalized;
  store->getStandardPath(ctx, path, normalized);
  if (!ctx->isOk()) {
    LOG(WARNING) << "Failed to standarize path for " << text(path) << ", err "
                 << ctx->getStatus()->toString();
    return;
  }
  const bool append = (flag & kAppend) != 0;
  VLOG(99) << "Open file " << text(normalized) << " for " << (append ? "append" : "write")
           << ", replication " << replication << ", block size " << blockSize << ", flush interval "
           << s.flushInterval;
  // Cleared so that a second open on the same stream does not pick up the append state of the
  // previous file.
  s.openedForAppend = false;
  s.lastBlock.reset();
  s.status.reset();
  if (append && !s.reopen(ctx, store, normalized)) {
    // A failed append goes on only if the file was not found and kCreate is set. With kAppend |
    // kCreate (4 + 1 = 5) a missing file is created; with kAppend alone the error is returned.
    if (!(ctx->getStatus()->isFileNotFound() && (flag & kCreate) != 0)) return;
  }
  // Drops the file-not-found status that a tolerated append failure leaves behind, so it is not
  // taken for a failure of the create step.
  ctx->reset();
  if (!s.openedForAppend) {
    YlkvCreateFileCall call;
    call.setPath(normalized);
    call.setClientName(store->getClientName());
    call.setBlockSize(blockSize);
    call.setFlag(flag);
    call.setCreateParent(createParent);
    call.setReplication(replication);
    call.setPermission(permission);
    call.execute(ctx);
    if (!ctx->isOk()) {
      LOG(WARNING) << "Failed to create outputstream for " << text(path) << ", err "
                   << ctx->getStatus()->toString();
      return;
    }
    s.status = call.getFileStatus();
  }
  // The generation is read through this pointer next, so a null status has to stop the open here.
  if (s.status == nullptr) {
    return ctx->setStatus(YfsStatus::IOError("No file status returned for " + text(normalized)));
  }
  const int64_t generation = s.status->deltaGeneration;
  if (generation < 0) {
    return ctx->setStatus(
        YfsStatus::InvalidArgument("Invalid generation " + std::to_string(generation)));
  }
  YlkvOutputStreamInterPtr chosen;
  if (generation == 0) {
    chosen = std::make_shared<YlkvFileOutputStreamImpl>();
  } else {
    chosen = std::make_shared<YlkvDeltaFileOutputStreamImpl>();
  }
  chosen->open(ctx, store, normalized, s.status, flag, permission, createParent, replication,
               blockSize);
  if (!ctx->isOk()) return;
  // Comes after the path's own open, and applies only to a file that was really reopened; one
  // created by the fallback has no last block to continue.
  if (s.openedForAppend) {
    chosen->initAppend(ctx, normalized, s.status, s.lastBlock);
    if (!ctx->isOk()) return;
  }
  // Published last, so a failed open leaves the earlier value in place, which is null on a first
  // open.
  s.path = chosen;
}

void YlkvFileOutputStream::append(const YlkvContextPtr& ctx, const char* data, int64_t length) {
  if (length < 0) {
    return ctx->setStatus(
        YfsStatus::InvalidArgument("Size is a negative value: " + std::to_string(length)));
  }
  Impl& s = *impl_;
  YcomMutexLock lock(s.mu);
  if (s.path == nullptr) return ctx->setStatus(notOpened());
  s.path->append(ctx, data, length);
  // The flush check runs whatever the append gave; a failed append has
  // recorded its error, which the flush then reports again.
  if (!ctx->isOk()) {
    // Kept aside because the flush uses the same context and could replace the append's error; the
    // caller should see the original one.
    const YfsStatusPtr failure = ctx->getStatus();
    s.autoFlush(ctx);
    ctx->setStatus(failure);
    return;
  }
  s.autoFlush(ctx);
}

void YlkvFileOutputStream::write(const YlkvContextPtr& ctx, int64_t position, const char* data,
                                 int64_t length) {
  if (position < 0) {
    return ctx->setStatus(
        YfsStatus::InvalidArgument("Position is a negative value: " + std::to_string(position)));
  }
  if (length < 0) {
    return ctx->setStatus(
        YfsStatus::InvalidArgument("Size is a negative value: " + std::to_string(length)));
  }
  Impl& s = *impl_;
  YcomMutexLock lock(s.mu);
  if (s.path == nullptr) return ctx->setStatus(notOpened());
  // Tests the one bit: flag 32769 (kRandomWrite | kCreate) passes, flag 1 does not. The open check
  // comes first, since the flag means nothing before an open.
  if ((s.flag & kRandomWrite) == 0) return ctx->setStatus(noRandomWrite());
  s.path->write(ctx, position, data, length);
  if (!ctx->isOk()) {
    LOG(WARNING) << "Failed to write, due to " << ctx->getStatus()->toString();
    // Returns without the timed flush, whereas a failed append still runs it.
    return;
  }
  s.autoFlush(ctx);
}

void YlkvFileOutputStream::seek(const YlkvContextPtr& ctx, int64_t position) {
  if (position < 0) {
    return ctx->setStatus(
        YfsStatus::InvalidArgument("Position is a negative value: " + std::to_string(position)));
  }
  Impl& s = *impl_;
  YcomMutexLock lock(s.mu);
  if (s.path == nullptr) return ctx->setStatus(notOpened());
  if ((s.flag & kRandomWrite) == 0) return ctx->setStatus(noRandomWrite());
  s.path->seek(ctx, position);
  if (!ctx->isOk()) LOG(WARNING) << "Failed to seek, due to " << ctx->getStatus()->toString();
}

void YlkvFileOutputStream::flush(const YlkvContextPtr& ctx) {
  Impl& s = *impl_;
  YcomMutexLock lock(s.mu);
  if (s.path == nullptr) return ctx->setStatus(notOpened());
  // An explicit flush restarts the interval as well, pushing back the next timed one.
  s.flushLocked(ctx);
}

void YlkvFileOutputStream::tell(const YlkvContextPtr& ctx, int64_t& position) {
  Impl& s = *impl_;
  YcomMutexLock lock(s.mu);
  // Leaves position untouched on this error, so the caller must look at the context before using
  // it.
  if (s.path == nullptr) return ctx->setStatus(notOpened());
  s.path->tell(ctx, position);
}

void YlkvFileOutputStream::close(const YlkvContextPtr& ctx) {
  Impl& s = *impl_;
  YcomMutexLock lock(s.mu);
  if (s.path == nullptr) return ctx->setStatus(notOpened());
  // The path is kept after closing, so a later call is still forwarded and its outcome is up to
  // the write path.
  s.path->close(ctx);
}
