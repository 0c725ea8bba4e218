/*
 * Reads a file sequentially or at given offsets through slices that name where their bytes come
 * from. refresh() fetches block locations, merges them into cache_ and builds sliceMap_ for a
 * window; a read then finds its slice and makeReader() opens the source. Sequential reads keep
 * curSlice_, sliceEnd_, blockReader_ and cursor_ between calls, while positional reads use readers
 * of their own. Reads and seeks hold readMutex_ and take blockInfoMutex_ inside it for the cached
 * locations. Failures of sequential reads and seeks, other than end of file, stay in sticky_ until
 * close().
 */
#include "datalake/file_input_stream.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "cloudblock/cloud_block.h"
#include "common/logging.h"
#include "common/stop_signal.h"
#include "common/timer.h"
#include "datalake/block_reader.h"
#include "datalake/delta_block.h"
#include "datalake/normal_block_reader.h"
#include "datalake/ns_calls.h"
#include "datalake/session_config.h"

namespace {

std::string text(const YdoStringPtr& s) { return YdoStrUtil::toStrAllowingEmtpy(s); }

std::string sliceText(const YfsReadSlice& slice) {
  std::ostringstream os;
  os << slice;
  return os.str();
}

// A null status counts as success.
bool failed(const YfsStatusPtr& st) { return st != nullptr && !st->isOk(); }

}  // namespace

YlkvFileInputStream::YlkvFileInputStream() : sticky_(YfsStatus::OK()) {}

std::string YlkvFileInputStream::self() const {
  return std::to_string(reinterpret_cast<uintptr_t>(this));
}

// True means a stop was raised, and callers then give up instead of retrying. A sleeper_ replaces
// only the waiting; the stop signal is still looked at afterwards.
bool YlkvFileInputStream::pause(int64_t ms) const {
  if (!sleeper_) return YcomStopSignal::pause(ms);
  sleeper_(ms);
  return YcomStopSignal::raised();
}

YfsStatusPtr YlkvFileInputStream::checkStream() const {
  // Being closed takes precedence over a stored error. End of file is never stored in sticky_, so
  // reaching the end does not disable the stream.
  if (closed_) return YfsStatus::IOError("YfsInputStream: stream is not opened.");
  if (failed(sticky_)) return sticky_;
  return YfsStatus::OK();
}

void YlkvFileInputStream::open(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& store,
                               const YdoStringPtr& path, bool verifyChecksum) {
  if (YdoStrUtil::isEmpty(path))
    return ctx->setStatus(YfsStatus::InvalidArgument("path is invalid."));
  // A stream opened again starts from nothing it learned before.
  close(nullptr);
  store_ = store;
  backend_ = store != nullptr ? store->getBackendService() : nullptr;
  if (backend_ == nullptr) {
    ctx->setStatus(YfsStatus::IOError("Failed to initialize cloud backend service"));
    return close(nullptr);
  }
  options_ = backend_->getRequestOptions();
  if (ctx->getCredentialInfo() != nullptr && options_ != nullptr) {
    // Copied before the credential is set, so the options object held by the backend service keeps
    // its own.
    options_ = std::make_shared<YfsRequestOptions>(*options_);
    options_->setCredential(ctx->getCredentialInfo());
  }
  verifyChecksum_ = verifyChecksum;
  store->getStandardPath(ctx, path, path_);
  if (!ctx->isOk()) return close(nullptr);
  config_ = store->getConf();
  clientName_ = store->getClientName();
  // This is the span one refresh asks about: a default block size of 100 and a prefetch of 10 give
  // 1000 bytes.
  locateLength_ = config_->getDefaultBlockSize() * config_->getPrefetchSize();
  // Has to be set before the refresh below, since lastBlockLength() takes its number of tries from
  // it.
  locateAttempts_ = config_->getMaxGetBlockInfoRetry();
  refreshInterval_ = config_->getLkvBlocksUpdateInterval();
  YfsStatusPtr st;
  {
    // The lock ends with this scope, because close() on the failure path takes blockInfoMutex_
    // itself.
    YcomMutexLock lock(blockInfoMutex_);
    st = refresh(ctx, cursor_, locateLength_);
  }
  if (failed(st)) {
    ctx->setStatus(st);
    return close(nullptr);
  }
  LOG(INFO) << self() << ", open file " << *path_ << " for read, verfyChecksum is "
            << (verifyChecksum_ ? "true" : "false") << " readOnly "
            << (config_->isReadOnly() ? 1 : 0) << " updateInterval " << refreshInterval_
            << " hasDelta " << (hasDelta_ ? "true" : "false") << " hasMigrate "
            << (hasMigrate_ ? "true" : "false");
  // Set only after everything above succeeded; until then checkStream() turns operations away.
  closed_ = false;
}

// Finds how many bytes of an unfinished last block are readable by asking the cloud object for its
// size. A complete or absent last block gives 0. refresh() calls this with blockInfoMutex_ held,
// so the waits between tries also hold up getFileLength() and slice lookups.
YfsStatusPtr YlkvFileInputStream::lastBlockLength(const YlkvContextPtr&,
                                                  const YfsLocatedBlocksInfoPtr& info,
                                                  int64_t& length) {
  length = 0;
  if (info->isLastBlockComplete()) return YfsStatus::OK();
  VLOG(99) << "Last block not completed, calculate bytes being written";
  const YfsLocatedBlockPtr& last = info->getLastLocatedBlock();
  if (last == nullptr) {
    VLOG(99) << "Last block null, set last block size to zero";
    return YfsStatus::OK();
  }
  const int32_t attempts = std::max(locateAttempts_, 1);
  for (int32_t i = 0; i < attempts; ++i) {
    // Another try would not change the backend type, so this fails without using up the remaining
    // ones.
    if (last->getBackendType() != YfsBackendType_CLOUD) {
      return YfsStatus::Corruption("Not a valid block " + std::to_string(last->getBlockId()));
    }
    // -1 stands for unknown, which keeps a real size of 0 a valid answer.
    int64_t visible = -1;
    YfsCloudBlock block(backend_, last->getBlock(), options_);
    YfsStatusPtr st = block.init();
    if (st->isOk()) {
      visible = block.getTotalSize();
    } else {
      LOG(WARNING) << "Failed to initialize cloud block for block id " << last->getBlockId()
                   << ", error " << st->toString();
    }
    if (visible != -1) {
      length = visible;
      // The size goes into the block record as well, because the slice map takes the last block's
      // length from there.
      last->setNumBytes(visible);
      VLOG(99) << "Set last block size to " << visible;
      return YfsStatus::OK();
    }
    // No wait follows the final try: three tries have two pauses.
    if (i + 1 < attempts) {
      LOG(ERROR) << "YfsInputStream: failed to get block visible length for Block: "
                 << last->toString() << " file " << text(path_) << " from all Datanode.";
      if (pause(kVisibleLengthRetryMs)) {
        return YfsStatus::IOError("YfsInputStream: stopping, gave up getting the visible length of Block: " +
                                  last->toString());
      }
    }
  }
  return YfsStatus::IOError("YfsInputStream: failed to get block visible length for Block: " +
                            last->toString() + " from all Datanode.");
}

// Needs blockInfoMutex_ held. Brings cache_ up to date and replaces sliceMap_ with one for the
// requested window. When the new map cannot be built, sliceMap_ ends up null, which the reading
// methods take as a cue to refresh; a failure before that point leaves the old map in place.
YfsStatusPtr YlkvFileInputStream::refresh(const YlkvContextPtr& ctx, int64_t start,
                                          int64_t length) {
  VLOG(99) << "Request block locations from namespace, path " << text(path_) << ", start " << start
           << ", length " << length << ", retry 0";
  ++refreshes_;
  YlkvGetBlockLocationsCall call;
  call.setPath(path_);
  call.setOffset(start);
  call.setLength(length);
  call.execute(ctx);
  if (!ctx->isOk()) {
    YfsStatusPtr st = ctx->getStatus();
    return failed(st) ? st : YfsStatus::IOError("Failed to get block locations of " + text(path_));
  }
  const YfsLocatedBlocksInfoPtr& info = call.getBlocks();
  if (info == nullptr) return YfsStatus::IOError("No block information for " + text(path_));
  int64_t lastLength = 0;
  if (YfsStatusPtr st = lastBlockLength(ctx, info, lastLength); failed(st)) return st;
  // Must be stored before fileLength() is asked below, as that adds it to the cached length while
  // the last block is unfinished.
  lastBlockLength_ = lastLength;
  lastRefreshMs_ = currentTimeMillis();
  if (cache_ == nullptr) {
    cache_ = info;
  } else {
    // The length and the last block are overwritten because they change while a file is being
    // written, whereas located blocks and delta records accumulate.
    cache_->setFileLength(info->getFileLength());
    cache_->setUnderConstruction(info->isUnderConstruction());
    cache_->setLastLocatedBlock(info->getLastLocatedBlock());
    cache_->setIsLastBlockComplete(info->isLastBlockComplete());
    if (!cache_->insertRange(info->getLocatedBlocks())) {
      // Out of step with what is cached: start over from this reply.
      LOG(WARNING) << "Block locations of " << text(path_)
                   << " out of step with the cache, replaced";
      cache_ = info;
    } else if (info->getDeltaBlocks() != nullptr) {
      cache_->addDeltaBlocks(info->getDeltaBlocks());
    }
  }
  const int64_t fileLen = fileLength();
  int64_t window = length;
  // Cuts the window at the end of the file, so no zero slice is made past it: start 900, length
  // 1000 and a file length of 1200 leave 300. A start beyond the end leaves 0.
  if (start + window > fileLen) window = std::max<int64_t>(fileLen - start, 0);
  fileId_ = cache_->getFileId();
  // Built from cache_ rather than from the reply alone, so blocks and deltas learned earlier take
  // part.
  auto map = std::make_shared<YlkvDeltaLocatedBlocks>(start, window, cache_);
  YfsStatusPtr st = map->init();
  if (failed(st)) {
    LOG(WARNING) << "Failed to init delta block, err " << st->toString();
    sliceMap_.reset();
    return st;
  }
  sliceMap_ = map;
  // Both flags go only from false to true here, even if a later window has no such slice; close()
  // is what clears them.
  if (map->hasDeltaSlice() && !hasDelta_) {
    hasDelta_ = true;
    VLOG(1) << "Found delta slices";
  }
  if (map->hasMigrateSlice() && !hasMigrate_) {
    hasMigrate_ = true;
    VLOG(1) << "Found migrate slices";
  }
  return YfsStatus::OK();
}

// With nothing cached, -1 makes any valid offset look past the end, which sends the caller into a
// refresh. The visible size of an unfinished last block is added on top: 1000 in the cache and 50
// visible give 1050.
int64_t YlkvFileInputStream::fileLength() const {
  if (cache_ == nullptr) return -1;
  return cache_->getFileLength() + (cache_->isLastBlockComplete() ? 0 : lastBlockLength_);
}

int64_t YlkvFileInputStream::getFileLength(const YlkvContextPtr&) {
  YcomMutexLock lock(blockInfoMutex_);
  return fileLength();
}

// Drops the cached locations of a file with delta slices once they are refreshInterval_ old; true
// obliges the caller to refresh. With an interval of 5000 and a refresh at 1000, a call at 5999 is
// too early and one at 6000 is not. A negative interval or a file with import slices switches this
// off. blockInfoMutex_ must not be held on entry.
bool YlkvFileInputStream::forceRefresh(int64_t position) {
  if (!hasDelta_ || refreshInterval_ < 0 || hasMigrate_) return false;
  // Unsigned subtraction turns a clock that went back into a huge elapsed time: 900 now against
  // 1000 then wraps round and forces a refresh.
  const auto elapsed =
      static_cast<uint64_t>(currentTimeMillis()) - static_cast<uint64_t>(lastRefreshMs_);
  if (elapsed < static_cast<uint64_t>(refreshInterval_)) return false;
  LOG(INFO) << "force update block info, at " << position << " interval " << refreshInterval_;
  YcomMutexLock lock(blockInfoMutex_);
  cache_.reset();
  sliceMap_.reset();
  blockReader_.reset();
  // Zero means there is no current slice: the next sequential read finds cursor_ >= sliceEnd_ and
  // looks its slice up again.
  sliceEnd_ = 0;
  return true;
}

YfsReadSlicePtr YlkvFileInputStream::findSlice(const YlkvContextPtr& ctx, int64_t position) {
  YcomMutexLock lock(blockInfoMutex_);
  return findSliceLocked(ctx, position);
}

// Looks in the current map, refreshes once at position on a miss and looks again. Null stands for
// a failed refresh as well as for a second miss, so callers supply an error of their own.
YfsReadSlicePtr YlkvFileInputStream::findSliceLocked(const YlkvContextPtr& ctx, int64_t position) {
  VLOG(99) << "Fetch slice at " << position;
  YfsReadSlicePtr slice;
  if (sliceMap_ != nullptr)
    (void)sliceMap_->findSlice(position, slice);  // only whether one came back
  if (slice != nullptr) {
    VLOG(99) << "Found slice " << sliceText(*slice);
    return slice;
  }
  VLOG(99) << "Slice not found at " << position;
  if (failed(refresh(ctx, position, locateLength_)) || sliceMap_ == nullptr) return nullptr;
  (void)sliceMap_->findSlice(position, slice);  // a miss leaves |slice| empty
  return slice;
}

// Picks the source by slice kind and opens it. rangeStart counts from the start of the block or
// object, not of the file. out is emptied first and filled only on success, so a failure never
// leaves an older reader in it.
YfsStatusPtr YlkvFileInputStream::makeReader(const YfsReadSlicePtr& slice, int64_t rangeStart,
                                             int64_t rangeLength,
                                             std::shared_ptr<YlkvBlockReader>& out) {
  out.reset();
  if (!slice->isDelta) {
    YfsLocatedBlockPtr located;
    {
      // The lock covers just the lookup; opening the block below goes on without it.
      YcomMutexLock lock(blockInfoMutex_);
      if (sliceMap_ != nullptr) located = sliceMap_->findLocatedBlock(slice->blockId);
    }
    if (located == nullptr) {
      return YfsStatus::IOError("YfsInputStream: cannot find block " +
                                std::to_string(slice->blockId) + " for file: " + text(path_));
    }
    auto block = std::make_shared<YfsCloudBlock>(backend_, located->getBlock(), options_);
    if (YfsStatusPtr st = block->init(); failed(st)) {
      LOG(ERROR) << st->toString();
      return st;
    }
    out = std::make_shared<YlkvNormalBlockReader>(path_, located, rangeStart, rangeLength,
                                                  clientName_, verifyChecksum_, config_, block);
    ++readersMade_;
    return YfsStatus::OK();
  }
  std::shared_ptr<YfsCloudBlockInter> source;
  std::string name;
  if (slice->sliceType == YfsReadSlice::MigrateImport) {
    hasMigrate_ = true;
    source = std::make_shared<YlkvDeltaMigrateImportBlock>(backend_, slice->migrateFileId, slice,
                                                           options_);
    name = text(slice->migrateFileId) + "/" + std::to_string(slice->generation);
  } else {
    // The import test comes before the data type, so an imported slice is read from its object
    // even if its type says zeros. The slice map reports only migrate imports, so an object import
    // is first noticed here; the flag then exempts the file from forced refreshes.
    if (slice->sliceType == YfsReadSlice::ObjDataImport) {
      hasMigrate_ = true;
      source = std::make_shared<YlkvDeltaObjImportBlock>(backend_, slice, options_);
    } else if (slice->dataType == YfsDataType_ZERO) {
      source = std::make_shared<YlkvDeltaHoleBlock>(backend_, fileId_, slice, options_);
    } else {
      source = std::make_shared<YlkvDeltaNormalBlock>(backend_, fileId_, slice, options_);
    }
    name = std::to_string(fileId_) + "/" + std::to_string(slice->generation);
  }
  if (YfsStatusPtr st = source->init(); failed(st)) {
    LOG(ERROR) << st->toString();
    return st;
  }
  out = std::make_shared<YlkvDeltaBlockReader>(path_, YdoStrUtil::toPtr(name), rangeStart,
                                               rangeLength, clientName_, verifyChecksum_, config_,
                                               source);
  ++readersMade_;
  return YfsStatus::OK();
}

// Reads from the current slice at cursor_, opening its reader if there is none. An OK status with
// count -1 asks readLoop() for another try; that is given only when opening the reader failed,
// while a failed read is returned at once.
YfsStatusPtr YlkvFileInputStream::readOnce(char* buffer, int32_t length, bool retriesLeft,
                                           int32_t& count) {
  count = 0;
  const YfsReadSlice& slice = *curSlice_;
  if (!slice.isDelta && slice.backendType != YfsBackendType_CLOUD) {
    return YfsStatus::IOError("Unknow type of slice " + sliceText(slice));
  }
  if (slice.isDelta) VLOG(1) << "Read " << length << " from delta block " << sliceText(slice);
  if (blockReader_ == nullptr) {
    // Maps the file position into the block: a slice at file offset 1000 with blockOffset 200 and
    // the cursor at 1030 starts at 230. blockOffset matters for the tail of a slice that a delta
    // has split.
    const int64_t rangeStart = slice.blockOffset + (cursor_ - slice.fileOffset);
    YfsStatusPtr st = makeReader(curSlice_, rangeStart, sliceEnd_ - cursor_, blockReader_);
    if (failed(st)) {
      // Retried while the budget lasts, an invalid block token included:
      // a source that keeps failing must not loop for ever.
      if (retriesLeft) {
        LOG(ERROR) << "YfsInputStream: failed to read Block: " << sliceText(slice) << " file "
                   << text(path_) << ", retry after updating block informations.";
        count = -1;
        return YfsStatus::OK();
      }
      return st;
    }
  }
  // Stops at the slice end, so a read that spans slices comes back short and the rest takes
  // another call.
  const auto n = static_cast<int32_t>(std::min<int64_t>(length, sliceEnd_ - cursor_));
  int32_t got = 0;
  YfsStatusPtr st = blockReader_->read(buffer, n, got);
  if (failed(st)) return st;
  cursor_ += n;
  count = n;
  return YfsStatus::OK();
}

// Brings the locations up to date, moves to the slice under cursor_ and reads from it. A budget of
// 3 allows four tries in all, since the one at budget 0 still runs but returns its error.
YfsStatusPtr YlkvFileInputStream::readLoop(const YlkvContextPtr& ctx, char* buffer, int32_t length,
                                           int32_t& count) {
  count = 0;
  int32_t budget = config_->getMaxReadBlockRetry();
  for (;;) {
    // Taken before forceRefresh(), which empties cache_ and would turn the length into -1; the
    // read-only test below needs the old value.
    int64_t fileLen = fileLength();
    const bool forced = forceRefresh(cursor_);
    if (forced || sliceMap_ == nullptr || cursor_ >= fileLen) {
      // Read-only mode takes the known length as final and reports the end without another
      // request. Otherwise the file may have grown, so the end is believed only after a refresh.
      if (config_->isReadOnly() && fileLen >= 0 && cursor_ >= fileLen) {
        return YfsStatus::EOFError(
            "YfsInputStream: read over EOF, current position: " + std::to_string(cursor_) +
            ", read size: " + std::to_string(length) + ", from file: " + text(path_) +
            ", fileLen " + std::to_string(fileLen) + " and fs.nimbo.read.only.enable set to true");
      }
      {
        YcomMutexLock lock(blockInfoMutex_);
        if (YfsStatusPtr st = refresh(ctx, cursor_, locateLength_); failed(st)) return st;
        fileLen = fileLength();
      }
      if (cursor_ >= fileLen) {
        return YfsStatus::EOFError(
            "YfsInputStream: read over EOF, current position: " + std::to_string(cursor_) +
            ", read size: " + std::to_string(length) + ", from file: " + text(path_) +
            ", fileLen " + std::to_string(fileLen));
      }
    }
    if (cursor_ >= sliceEnd_) {
      YfsReadSlicePtr slice = findSlice(ctx, cursor_);
      // The slice has to contain cursor_, because readOnce() derives its offset and length from
      // that without checking.
      if (slice == nullptr || slice->size <= 0 || cursor_ < slice->fileOffset ||
          cursor_ >= slice->fileOffset + slice->size) {
        return YfsStatus::IOError("YfsInputStream: cannot find block information at position: " +
                                  std::to_string(cursor_) + " for file: " + text(path_));
      }
      VLOG(99) << "Seek to slice " << sliceText(*slice) << ", cursor " << cursor_;
      curSlice_ = slice;
      sliceEnd_ = slice->fileOffset + slice->size;
      // The old reader belongs to the previous slice, and readOnce() opens a new one only if there
      // is none.
      blockReader_.reset();
    }
    YfsStatusPtr st = readOnce(buffer, length, budget > 0, count);
    if (failed(st) || count >= 0) return st;
    {
      YcomMutexLock lock(blockInfoMutex_);
      // Without a map the next turn has to refresh, and a zero sliceEnd_ makes it look the slice
      // up again, so the retry does not reuse the location that just failed.
      sliceMap_.reset();
    }
    sliceEnd_ = 0;
    --budget;
    if (pause(kReadRetryMs)) {
      return YfsStatus::IOError("YfsInputStream: stopping, gave up reading file: " + text(path_));
    }
  }
}

// End of file is not an error here: ctx is cleared and count is -1. A positive count may be below
// length, as one call reads from one slice.
void YlkvFileInputStream::read(const YlkvContextPtr& ctx, char* buffer, int32_t length,
                               int32_t& count) {
  count = -1;
  if (YfsStatusPtr st = checkStream(); failed(st)) return ctx->setStatus(st);
  if (length < 0) {
    return ctx->setStatus(YfsStatus::InvalidArgument("Read size " + std::to_string(length) +
                                                     " should not less than zero"));
  }
  count = 0;
  if (length == 0) return;
  YcomMutexLock lock(readMutex_);
  const int64_t start = cursor_;
  VLOG(99) << self() << " start to read file " << text(path_) << " size is " << length
           << ", offset " << cursor_;
  YfsStatusPtr st = readLoop(ctx, buffer, length, count);
  if (failed(st) && st->isEOFError()) {
    ctx->reset();
    count = -1;
  } else if (failed(st)) {
    sticky_ = st;
    ctx->setStatus(st);
    count = -1;
  }
  VLOG(99) << self() << " read file " << text(path_) << " size is " << length << ", offset "
           << start << " done " << count << ", next pos " << cursor_;
}

// Unlike in read(), running into the end of the file is an error in ctx, and the bytes read before
// it stay consumed. It calls readLoop() directly because read() would take readMutex_ again.
void YlkvFileInputStream::readFully(const YlkvContextPtr& ctx, char* buffer, int64_t length) {
  if (YfsStatusPtr st = checkStream(); failed(st)) return ctx->setStatus(st);
  VLOG(99) << "readFully file " << text(path_) << " size is " << length << ", offset " << cursor_;
  if (length < 0) {
    return ctx->setStatus(YfsStatus::InvalidArgument("Read size " + std::to_string(length) +
                                                     " should not less than zero"));
  }
  YcomMutexLock lock(readMutex_);
  int64_t done = 0;
  while (done < length) {
    // readLoop() counts in 32 bits, so a longer request goes in pieces of at most 2147483647
    // bytes.
    const auto piece =
        static_cast<int32_t>(std::min<int64_t>(length - done, std::numeric_limits<int32_t>::max()));
    int32_t count = 0;
    YfsStatusPtr st = readLoop(ctx, buffer + done, piece, count);
    if (failed(st)) {
      if (!st->isEOFError()) sticky_ = st;
      return ctx->setStatus(st);
    }
    // Without this check a count of 0 would repeat the loop for ever.
    if (count <= 0)
      return ctx->setStatus(
          YfsStatus::IOError("YfsInputStream: no progress reading " + text(path_)));
    done += count;
  }
}

// Moves the cursor without delivering data. Either the open reader skips ahead, or the position
// state is dropped and the next read refreshes at the new place. Seeking exactly to the end is
// allowed, except in read-only mode, where it already counts as past the end.
YfsStatusPtr YlkvFileInputStream::seekLocked(const YlkvContextPtr& ctx, int64_t target) {
  if (target == cursor_) return YfsStatus::OK();
  int64_t fileLen = fileLength();
  const bool forced = forceRefresh(target);
  if (forced || sliceMap_ == nullptr || target >= fileLen) {
    if (config_->isReadOnly() && fileLen >= 0 && target >= fileLen) {
      return YfsStatus::EOFError(
          "YfsInputStream: read over EOF, current position: " + std::to_string(cursor_) +
          ", seek target: " + std::to_string(target) + ", in file: " + text(path_) + ", size " +
          std::to_string(fileLen) + " and fs.nimbo.read.only.enable set to true");
    }
    {
      YcomMutexLock lock(blockInfoMutex_);
      // Needed here for the current file length; the map it builds is discarded again unless the
      // skip below succeeds.
      if (YfsStatusPtr st = refresh(ctx, cursor_, locateLength_); failed(st)) return st;
      fileLen = fileLength();
    }
    if (target > fileLen) {
      return YfsStatus::EOFError(
          "YfsInputStream: seek over EOF, current position:" + std::to_string(cursor_) +
          ", seek target: " + std::to_string(target) + ", in file: " + text(path_) + " size " +
          std::to_string(fileLen));
    }
  }
  // With the cursor at 100 and the slice ending at 500, target 300 skips 200 bytes, while 50 or
  // 500 takes the long way below. A failed skip falls through to that as well.
  if (blockReader_ != nullptr && cursor_ < target && target < sliceEnd_) {
    const int64_t distance = target - cursor_;
    YfsStatusPtr st = blockReader_->skip(distance);
    if (!failed(st)) {
      cursor_ = target;
      return YfsStatus::OK();
    }
    LOG(ERROR) << "YfsInputStream: failed to skip " << distance
               << " bytes in current block reader for file " << text(path_) << "\n"
               << st->toString();
    LOG(INFO) << "YfsInputStream: retry to seek to position " << target << " for file "
              << text(path_);
  }
  sliceEnd_ = 0;
  {
    YcomMutexLock lock(blockInfoMutex_);
    sliceMap_.reset();
  }
  blockReader_.reset();
  // The cursor moves only after the checks have passed, so a refused seek leaves the position as
  // it was.
  cursor_ = target;
  return YfsStatus::OK();
}

void YlkvFileInputStream::seek(const YlkvContextPtr& ctx, int64_t target) {
  if (YfsStatusPtr st = checkStream(); failed(st)) return ctx->setStatus(st);
  VLOG(99) << self() << " seek file " << text(path_) << " to " << target << ", offset " << cursor_;
  if (target < 0) {
    return ctx->setStatus(YfsStatus::InvalidArgument("Seek pos " + std::to_string(target) +
                                                     " should not less than zero"));
  }
  YcomMutexLock lock(readMutex_);
  YfsStatusPtr st = seekLocked(ctx, target);
  if (failed(st)) {
    // Seeking past the end is reported but leaves the stream usable.
    if (!st->isEOFError()) sticky_ = st;
    ctx->setStatus(st);
  }
}

// Gathers the slices for the whole range first, then reads each through its own reader, leaving
// cursor_ alone. A request [70, 150) over slices [0, 100) and [100, 200) takes 30 bytes and then
// 50. An offset past the end gives OK with count -1, but an EOF error in read-only mode.
YfsStatusPtr YlkvFileInputStream::preadLocked(const YlkvContextPtr& ctx, int64_t offset,
                                              char* buffer, int32_t length, int32_t& count) {
  count = 0;
  int64_t fileLen = fileLength();
  const bool forced = forceRefresh(offset);
  if (forced || sliceMap_ == nullptr || offset >= fileLen) {
    if (config_->isReadOnly() && fileLen >= 0 && offset >= fileLen) {
      return YfsStatus::EOFError(
          "YfsInputStream: read over EOF, current position: " + std::to_string(cursor_) +
          ",  read size: " + std::to_string(length) + ", from file: " + text(path_) + ", size " +
          std::to_string(fileLen) + " and fs.nimbo.read.only.enable set to true");
    }
    {
      YcomMutexLock lock(blockInfoMutex_);
      // Asks just for the requested range, whereas findSlice() below asks for locateLength_ if it
      // has to refresh.
      if (YfsStatusPtr st = refresh(ctx, offset, length); failed(st)) return st;
      fileLen = fileLength();
    }
    if (offset >= fileLen) {
      LOG(WARNING) << "YfsInputStream: read over EOF, current position: " << offset
                   << ", read size: " << length << ", from file: " << text(path_) << ", fileLen "
                   << fileLen;
      count = -1;
      return YfsStatus::OK();
    }
  }
  // Cut at the end of the file: offset 900 and length 300 in a file of 1000 bytes give 100.
  const int64_t total = std::min<int64_t>(length, fileLen - offset);
  std::vector<YfsReadSlicePtr> slices;
  for (int64_t position = offset; position < offset + total;) {
    // A miss here may replace sliceMap_; the pointers in the vector keep the slices found so far
    // alive.
    YfsReadSlicePtr slice = findSlice(ctx, position);
    if (slice == nullptr || slice->size <= 0 || position < slice->fileOffset ||
        position >= slice->fileOffset + slice->size) {
      return YfsStatus::IOError("Failed to find located block at position " +
                                std::to_string(position));
    }
    slices.push_back(slice);
    position += slice->size - (position - slice->fileOffset);
  }
  int64_t position = offset;
  int64_t remaining = total;
  for (const auto& slice : slices) {
    if (remaining <= 0) break;
    const int64_t inSlice = position - slice->fileOffset;
    const int64_t n = std::min(remaining, slice->size - inSlice);
    if (!slice->isDelta && slice->backendType != YfsBackendType_CLOUD) {
      return YfsStatus::NotSupported("Random read not supported for local backend type");
    }
    std::shared_ptr<YlkvBlockReader> reader;
    // This reader spans the whole slice, so pread() takes an offset from the slice start, unlike
    // the reader in readOnce(), which begins at the cursor.
    if (YfsStatusPtr st = makeReader(slice, slice->blockOffset, slice->size, reader); failed(st))
      return st;
    if (YfsStatusPtr st = reader->pread(inSlice, buffer, static_cast<int32_t>(n)); failed(st))
      return st;
    position += n;
    buffer += n;
    remaining -= n;
  }
  count = static_cast<int32_t>(total);
  return YfsStatus::OK();
}

// Failures are reported but not stored in sticky_, so later calls still work. The lock is needed
// although the cursor stays put, because a forced refresh can drop the sequential reader.
void YlkvFileInputStream::read(const YlkvContextPtr& ctx, int64_t offset, char* buffer,
                               int32_t length, int32_t& count) {
  count = -1;
  if (YfsStatusPtr st = checkStream(); failed(st)) return ctx->setStatus(st);
  VLOG(99) << self() << " start to pread file " << text(path_) << " size is " << length
           << ", offset " << offset << ", cursor " << cursor_;
  if (length < 0) {
    return ctx->setStatus(YfsStatus::InvalidArgument("Read size " + std::to_string(length) +
                                                     " should not less than zero"));
  }
  count = 0;
  if (length == 0) return;
  if (offset < 0) {
    count = -1;
    return ctx->setStatus(YfsStatus::InvalidArgument("Read offset " + std::to_string(offset) +
                                                     " should not less than zero"));
  }
  YcomMutexLock lock(readMutex_);
  YfsStatusPtr st = preadLocked(ctx, offset, buffer, length, count);
  if (failed(st)) {
    count = -1;
    return ctx->setStatus(st);
  }
  // The end of the file is told by count -1 alone, so ctx is cleared as in the sequential read.
  if (count < 0) ctx->reset();
}

void YlkvFileInputStream::tell(const YlkvContextPtr& ctx, int64_t& position) {
  // position stays unchanged when the stream is closed or holds a stored error.
  if (YfsStatusPtr st = checkStream(); failed(st)) return ctx->setStatus(st);
  VLOG(99) << "tell file " << text(path_) << " at " << cursor_;
  position = cursor_;
}

// The context is not used, which is why open() can pass null. On its failure paths open() relies
// on this to undo a half-finished start, with the error already in ctx.
void YlkvFileInputStream::close(const YlkvContextPtr&) {
  if (path_ != nullptr) VLOG(99) << self() << " close file " << *path_ << " for read";
  // Waits for a running read or seek. blockInfoMutex_ comes second below, the same order as in the
  // reads; the reverse could deadlock with them.
  YcomMutexLock readLock(readMutex_);
  closed_ = true;
  store_.reset();
  blockReader_.reset();
  curSlice_.reset();
  config_.reset();
  path_.reset();
  cursor_ = 0;
  sliceEnd_ = 0;
  lastBlockLength_ = 0;
  locateLength_ = 0;
  sticky_ = YfsStatus::OK();
  // What was learned of this file must not serve the next open.
  YcomMutexLock lock(blockInfoMutex_);
  cache_.reset();
  sliceMap_.reset();
  hasDelta_ = false;
  hasMigrate_ = false;
  lastRefreshMs_ = 0;
}
