/*
 * Reads, copies and truncates one cloud block, once init() has found its layout and size. init()
 * tells a single data object from a directory of slices; read() splits a composed range by slice
 * and passes each piece to readObject(), which fetches whole chunks and compares them with the CRC
 * object's checksums, if there is one. Truncation writes CRC objects under a new generation stamp
 * and leaves the data alone. init() must come first and must not run beside other calls, since it
 * resets path, size and slices without a lock; crcMu_ guards only the checksum caches that
 * concurrent reads share.
 */
#include "cloudblock/cloud_block.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/checksum.h"
#include "common/logging.h"
#include "fscommon/data_checksum.h"
#include "fscommon/fs_util.h"
#include "fscommon/yfs_constant.h"
#include "http/http_error_codes.h"
#include "objectstore/objectstore_error_codes.h"

namespace {

// Chunk and checksum size used when truncation rewrites a CRC object. Reads take both from the CRC
// object's own header instead.
constexpr int32_t kChunk = YfsConstant::BYTES_PER_CHECKSUM_DEFAULT;
constexpr int32_t kHeader = YfsConstant::CHECKSUM_HEADER_SIZE;
constexpr int32_t kSumSize = 4;
// One stream read moves at most this many bytes (its length is 32-bit).
constexpr int64_t kMaxReadPiece = 1 << 30;
// Checksums fetched at a time (16 MiB of data in 512-byte chunks), and the
// windows a block keeps.
constexpr int64_t kCrcWindowSums = 32768;
// With 4-byte checksums a full window takes 32768 * 4 = 128 KiB, so a block keeps at most 512 KiB
// of them.
constexpr size_t kCrcWindows = 4;

YdoStringPtr str(const std::string& s) { return std::make_shared<std::string>(s); }
std::string shown(const YdoStringPtr& p) { return YfsNimboUrlParser::withoutUserInfo(p); }

// A status without a message yields an empty string, so callers can search or log the result
// without a null check.
std::string backendMessage(const YobjStatusPtr& st) {
  auto m = st->getErrMsg();
  return m ? *m : std::string();
}

// The store answered that the object is not there: the backend's not-found,
// or a 404 from a store that answers the lookup's listing so.
bool saysMissing(const YobjStatusPtr& st) {
  return st->getErrCode() == YobjErrorCode::kFileNotFound ||
         st->getErrCode() == YcomHttpErrorCode::kKnownHttpStatusBase + 404 ||
         backendMessage(st).find("File not found") != std::string::npos;
}

// Goes through unsigned char because a plain char of 0x80 or more may be negative and would spread
// its sign over the higher bytes. The bytes 00 00 01 02 give 258.
uint32_t loadBe32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

// The inverse of loadBe32(): the highest byte goes first, the order in which readObject() reads a
// checksum back.
void appendBe32(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>((v >> 24) & 0xff));
  s.push_back(static_cast<char>((v >> 16) & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
  s.push_back(static_cast<char>(v & 0xff));
}

// A null or empty location falls back to the default one, so the path built in fullPathOf() has a
// location part to start from.
YdoStringPtr backendLocationOf(const YdoStringPtr& location) {
  return location && !location->empty() ? location : str(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION);
}

}  // namespace

// The backend is fetched once here, so a backend put into the service later does not reach this
// block. Id and stamp are kept as text because they are only used to build object names and
// messages. No request is sent until init().
YfsCloudBlock::YfsCloudBlock(const YfsCloudBackendServicePtr& service, int64_t blockId, int64_t stamp,
                             const YdoStringPtr& backendLocation, const YfsRequestOptionsPtr& options)
    : service_(service),
      backend_(service->getBlockBackend()),
      options_(options),
      blockId_(str(std::to_string(blockId))),
      backendLocation_(backendLocationOf(backendLocation)),
      generationStamp_(str(std::to_string(stamp))) {}

YfsCloudBlock::YfsCloudBlock(const YfsCloudBackendServicePtr& service, const YfsExtendedBlockPtr& block,
                             const YfsRequestOptionsPtr& options)
    : YfsCloudBlock(service, block->getBlockId(), block->getGenerationStamp(), block->getBackendLocation(), options) {}

YfsCloudBlock::YfsCloudBlock(const YfsCloudBackendServicePtr& service, const YfsBlockInfoPtr& block,
                             const YfsRequestOptionsPtr& options)
    : YfsCloudBlock(service, block->getBlockId(), block->getGenerationStamp(), block->getBackendLocation(), options) {}

// Places name under the block's own backend location, below the service's data directory and
// without the endpoint. init() and copyTo() both use it, so a copy lands in the same location as
// its source.
YdoStringPtr YfsCloudBlock::fullPathOf(const YdoStringPtr& name) const {
  auto blockPath = YfsUtil::concatPath(backendLocation_, name);
  return service_->getNimboFullPath(blockPath->c_str(), false);
}

// Looks up the object at the block's path: a file makes a normal block, anything else that exists
// is listed as a composed one. State from an earlier call is dropped first, so a failed lookup
// leaves a normal block of size 0 whose non-empty reads are refused by the range check.
YfsStatusPtr YfsCloudBlock::init() {
  type_ = NORMAL;
  totalSize_ = 0;
  crcFile_.reset();
  slices_.reset();
  {
    // Headers and windows are cached by CRC object name; dropping them makes a repeated init()
    // fetch checksums again along with the new sizes.
    YcomMutexLock l(crcMu_);
    crcHeaders_.clear();
    crcWindows_.clear();
  }
  nimboPath_ = fullPathOf(blockId_);

  YfsNimboFileStatus status;
  auto request = std::make_shared<YfsBeGetStatusRequest>(nimboPath_, status);
  request->options = options_;
  auto st = backend_->getStatus(request);
  if (!st->isOk()) {
    const std::string msg = backendMessage(st);
    // The backend interface promises this text for a missing object. Other failures must not be
    // taken for an empty block, as that would hide existing data.
    if (msg.find("File not found") != std::string::npos) {
      LOG(WARNING) << "No object for cloud block " << *blockId_ << " at " << shown(nimboPath_)
                   << ", taken as an empty normal block";
      return YfsStatus::OK();
    }
    return YfsStatus::IOError("Failed to get nimbo path for block", msg);
  }
  if (status.isFile()) {
    VLOG(99) << "Normal block " << shown(nimboPath_) << ", size " << status.getSize();
    totalSize_ = status.getSize();
    auto crc = std::make_shared<YfsNimboFileStatus>();
    // For block 1001 with stamp 7 this asks for "1001_7.meta" beside the data object. A CRC object
    // under another stamp is not found, so the stamp given to the constructor decides which
    // checksums apply.
    auto crcRequest =
        std::make_shared<YfsBeGetStatusRequest>(str(*nimboPath_ + "_" + *generationStamp_ + ".meta"), *crc);
    crcRequest->options = options_;
    auto crcSt = backend_->getStatus(crcRequest);
    if (crcSt->isOk()) {
      crcFile_ = crc;
      VLOG(99) << "Normal block " << shown(nimboPath_) << ", crc file " << shown(crc->getName());
      return YfsStatus::OK();
    }
    // Only a CRC object the store says is missing leaves the block without
    // checksums; a failed lookup must not pass unchecked bytes off as such.
    if (!saysMissing(crcSt)) {
      return YfsStatus::IOError("Failed to get crc file for block " + *blockId_, backendMessage(crcSt));
    }
    LOG(INFO) << "Failed to find crc file for " << shown(nimboPath_);
    return YfsStatus::OK();
  }
  VLOG(99) << "Composed block " << shown(nimboPath_);
  // Set before the listing, so if initComposed() fails the block stays composed with size 0 and no
  // slices, and non-empty reads fail on their range.
  type_ = COMPOSED;
  return initComposed();
}

// Lists the block's directory, sorts the entries into slices and CRC objects, then joins the two
// by name. slices_ and totalSize_ are set only at the end, so a failed check publishes no partial
// list.
YfsStatusPtr YfsCloudBlock::initComposed() {
  YfsNimboFileStatusList entries;
  auto request = std::make_shared<YfsBeListRequest>(nimboPath_, false, entries);
  request->options = options_;
  // Every page: a block with more entries than one page holds must not lose
  // its later slices.
  for (;;) {
    auto st = backend_->list(request);
    if (!st->isOk()) return YfsStatus::IOError("Failed to list block slices for block", backendMessage(st));
    // The same request is sent again, and its marker tells the backend where to go on. Without a
    // marker another round would have no new starting point, so the loop ends.
    if (!request->truncated || YdoStrUtil::isEmpty(request->marker)) break;
  }
  VLOG(99) << "Total file number under the composed block dir " << entries.size();
  auto slices = std::make_shared<YfsBlockSliceList>();
  std::unordered_map<std::string, YfsNimboFileStatusPtr> crcs;
  int64_t total = 0;
  for (const auto& entry : entries) {
    const auto& name = entry->getName();
    VLOG(99) << "Process file " << shown(name);
    auto pieces = YdoStrUtil::splitString(name ? *name : std::string(), "/");
    const YdoStringPtr last = pieces->empty() ? str("") : pieces->back();
    // CRC objects are set aside by their last name component, because a listing may return one
    // before its slice. They are matched once the slice list is complete.
    if (last->find(".meta") != std::string::npos) {
      crcs[*last] = entry;
      continue;
    }
    int32_t index = -1;
    // Turning the number back into text refuses spellings such as "01" or "+1", which would
    // otherwise parse to the index of another slice. An empty name is refused here too.
    if (!YdoStrUtil::stoi(last, index) || index < 0 || std::to_string(index) != *last) {
      return YfsStatus::IOError("Invalid block slice path " + shown(name));
    }
    VLOG(99) << "Slice index " << index;
    // Entries may arrive in any order: if "2" comes first, the list grows to three slots and slots
    // 0 and 1 stay null until their entries turn up.
    if (static_cast<size_t>(index) >= slices->size()) slices->resize(static_cast<size_t>(index) + 1);
    // A filled slot means the same index was listed twice; accepting it would count the size twice
    // in total.
    if ((*slices)[index]) return YfsStatus::IOError("Invalid block slice path " + shown(name));
    auto slice = std::make_shared<YfsBlockSlice>();
    slice->index = index;
    slice->path = name;
    slice->size = entry->getSize();
    (*slices)[index] = slice;
    total += slice->size;
  }
  // Slices must be exactly 0 .. n - 1: a gap would misplace every later byte.
  for (size_t i = 0; i < slices->size(); ++i) {
    // With only "0" and "2" listed, slot 1 is still null and the block is refused. The loops below
    // and in the read and truncate paths rely on this and use slice pointers unchecked.
    if (!(*slices)[i]) {
      return YfsStatus::IOError("Invalid block slice path " + shown(nimboPath_) + ": slice " + std::to_string(i) +
                                " is missing");
    }
  }
  VLOG(99) << "Composed block slice number " << slices->size() << ", total size " << total;
  for (const auto& slice : *slices) {
    // Only the CRC object of the block's own stamp counts: slice 2 with stamp 7 needs "2_7.meta".
    // Those of other stamps, such as the ones truncate() writes beside the old, are ignored. A
    // slice without a match is read unchecked.
    auto it = crcs.find(std::to_string(slice->index) + "_" + *generationStamp_ + ".meta");
    if (it != crcs.end()) {
      slice->crcFile = it->second;
    } else {
      LOG(INFO) << "Failed to find crc file for " << shown(slice->path);
    }
  }
  slices_ = slices;
  totalSize_ = total;
  return YfsStatus::OK();
}

// ---- Reads ----

YfsStatusPtr YfsCloudBlock::read(char* buffer, int64_t offset, int64_t length) {
  if (type_ == NORMAL) return readNormalBlock(buffer, offset, length);
  if (type_ == COMPOSED) return readComposedBlock(buffer, offset, length);
  return YfsStatus::InvalidArgument("Unknown block type");
}

namespace {

YfsStatusPtr rangeError(const char* kind, const YdoStringPtr& id, int64_t total, int64_t offset, int64_t length) {
  const std::string text = std::string("Invalid range to read ") + kind + " cloud block " + *id + ", total size " +
                           std::to_string(total) + ", offset " + std::to_string(offset) + ", length " +
                           std::to_string(length);
  LOG(WARNING) << text;
  return YfsStatus::InvalidArgument(text);
}

// Compares length with total - offset because offset + length could overflow. The earlier offset
// test keeps that difference from going negative. With total 100 and offset 90, length 20 is
// refused as 20 > 10; offset 100 with length 0 passes.
bool badRange(int64_t total, int64_t offset, int64_t length) {
  return offset < 0 || length < 0 || offset > total || length > total - offset;
}

}  // namespace

YfsStatusPtr YfsCloudBlock::readNormalBlock(char* buffer, int64_t offset, int64_t length) {
  if (badRange(totalSize_, offset, length)) return rangeError("normal", blockId_, totalSize_, offset, length);
  if (length == 0) return YfsStatus::OK();
  return readObject(nimboPath_, crcFile_, totalSize_, offset, length, buffer);
}

// Walks the slices with cursor at the block offset where the current one starts. For slices of
// 100, 50 and 80 bytes, offset 120 and length 60: slice 0 is passed over, slice 1 gives 30 bytes
// from its offset 20, slice 2 gives 30 from its start. An error ends the walk with the buffer
// partly filled, so its contents count only on OK.
YfsStatusPtr YfsCloudBlock::readComposedBlock(char* buffer, int64_t offset, int64_t length) {
  if (badRange(totalSize_, offset, length)) return rangeError("composed", blockId_, totalSize_, offset, length);
  int64_t cursor = 0;
  int64_t remaining = length;
  char* out = buffer;
  for (size_t i = 0; slices_ && i < slices_->size() && remaining > 0; ++i) {
    const auto& slice = (*slices_)[i];
    if (offset < cursor + slice->size) {
      // Once the range has begun in an earlier slice, offset lies before cursor and reading starts
      // at the slice's first byte. An empty slice gives n = 0, which readObject() accepts without
      // a request.
      const int64_t at = offset < cursor ? 0 : offset - cursor;
      const int64_t n = std::min(remaining, slice->size - at);
      auto st = readObject(slice->path, slice->crcFile, slice->size, at, n, out);
      if (!st->isOk()) return st;
      out += n;
      remaining -= n;
    }
    cursor += slice->size;
  }
  return YfsStatus::OK();
}

namespace {

// Positioned full reads of at most kMaxReadPiece bytes each.
YfsStatusPtr readPieces(YfsBackendFileInputStream& stream, int64_t offset, int64_t length, char* out) {
  while (length > 0) {
    const int64_t piece = std::min(length, kMaxReadPiece);
    auto st = stream.readFully(offset, out, static_cast<int32_t>(piece));
    if (!st->isOk()) return st;
    offset += piece;
    out += piece;
    length -= piece;
  }
  return YfsStatus::OK();
}

}  // namespace

// Opens a new stream for each call and shares none, so concurrent reads do not disturb each
// other's position. The bytes come back unchecked; comparing them is left to readObject().
YfsStatusPtr YfsCloudBlock::readRaw(const YdoStringPtr& path, int64_t offset, int64_t length, char* out) {
  YfsBackendFileInputStreamPtr stream;
  auto st = backend_->open(path, options_, stream);
  if (!st->isOk()) return st;
  return readPieces(*stream, offset, length, out);
}

// One cached run of checksums from one CRC object. Name and index are const, so crcSums() can
// compare them under crcMu_ alone, without waiting for a window that is still loading.
struct YfsCloudBlock::CrcWindow {
  CrcWindow(std::string n, int64_t i) : crcName(std::move(n)), index(i) {}
  const std::string crcName;
  // Checksums [index * kCrcWindowSums, (index + 1) * kCrcWindowSums).
  const int64_t index;
  // Held while the checksums are fetched, so a second reader of this window waits and then finds
  // loaded set.
  YcomMutex mu;
  bool loaded ABSL_GUARDED_BY(mu) = false;
  std::string sums ABSL_GUARDED_BY(mu);
};

// The lock is released during the request, so two threads may both fetch the same header; the
// later one just stores the same bytes again. A failed read is not cached and the next caller
// tries anew.
YfsStatusPtr YfsCloudBlock::crcHeader(const YdoStringPtr& crcName, std::string& header) {
  {
    YcomMutexLock l(crcMu_);
    if (auto it = crcHeaders_.find(*crcName); it != crcHeaders_.end()) {
      header = it->second;
      return YfsStatus::OK();
    }
  }
  header.assign(kHeader, '\0');
  auto st = readRaw(crcName, 0, kHeader, header.data());
  if (!st->isOk()) return st;
  YcomMutexLock l(crcMu_);
  crcHeaders_[*crcName] = header;
  return st;
}

// Gathers the checksums window by window, loading those not cached. With first 32760 and last
// 32775, window 0 gives its last 8 checksums and window 1 its first 8. The caller must make sure
// that last < covered, or count and the copied range would go wrong.
YfsStatusPtr YfsCloudBlock::crcSums(const YdoStringPtr& crcName, int64_t sumSize, int64_t covered, int64_t first,
                                    int64_t last, std::string& out) {
  out.clear();
  out.reserve(static_cast<size_t>((last - first + 1) * sumSize));
  for (int64_t w = first / kCrcWindowSums; w <= last / kCrcWindowSums; ++w) {
    std::shared_ptr<CrcWindow> window;
    {
      // crcMu_ covers only finding or adding the window and is released before window->mu is
      // taken, so a slow fetch does not block readers of other windows.
      YcomMutexLock l(crcMu_);
      for (const auto& k : crcWindows_) {
        if (k->index == w && k->crcName == *crcName) window = k;
      }
      if (window == nullptr) {
        window = std::make_shared<CrcWindow>(*crcName, w);
        // Drops the window added longest ago, even if it was used recently. A thread still reading
        // it holds its own shared_ptr, so the window lives until that thread is done.
        if (crcWindows_.size() >= kCrcWindows) crcWindows_.erase(crcWindows_.begin());
        crcWindows_.push_back(window);
      }
    }
    const int64_t windowFirst = w * kCrcWindowSums;
    // The last window may be short: with 40000 checksums covered, window 1 holds 40000 - 32768 =
    // 7232. Asking for a full one would read past the end of the CRC object.
    const int64_t count = std::min(kCrcWindowSums, covered - windowFirst);
    // Readers of the same window wait for one request.
    YcomMutexLock l(window->mu);
    if (!window->loaded) {
      window->sums.resize(static_cast<size_t>(count * sumSize));
      auto st = readRaw(crcName, kHeader + windowFirst * sumSize, count * sumSize, window->sums.data());
      // loaded stays false on failure, so the window remains in the cache and the next reader
      // repeats the request.
      if (!st->isOk()) return st;
      window->loaded = true;
    }
    // Cuts [first, last] down to this window and makes it relative to the window's start, since
    // sums holds only this window's checksums.
    const int64_t from = std::max(first, windowFirst) - windowFirst;
    const int64_t to = std::min(last, windowFirst + count - 1) - windowFirst;
    out.append(window->sums, static_cast<size_t>(from * sumSize), static_cast<size_t>((to - from + 1) * sumSize));
  }
  return YfsStatus::OK();
}

// Widens the range to whole chunks, because a checksum can only be compared over its whole chunk,
// then checks each chunk and hands out the bytes asked for. For 512-byte chunks, an object of 1400
// bytes, offset 700 and length 600, chunks 1 and 2 are read, bytes 512 to 1399. A whole-chunk read
// fills out before the check, so out counts only on OK.
YfsStatusPtr YfsCloudBlock::readObject(const YdoStringPtr& path, const YfsNimboFileStatusPtr& crc, int64_t objectSize,
                                       int64_t offset, int64_t length, char* out) {
  if (length <= 0) return YfsStatus::OK();
  if (!crc) return readRaw(path, offset, length, out);

  const YdoStringPtr crcName = crc->getName();
  std::string header;
  auto st = crcHeader(crcName, header);
  if (!st->isOk()) return st;
  // The first two header bytes are a big-endian version; the checksum description that
  // newDataChecksum() parses starts after them, at offset 2.
  const int32_t version = (static_cast<unsigned char>(header[0]) << 8) | static_cast<unsigned char>(header[1]);
  auto sum = YfsDataChecksum::newDataChecksum(header.data(), kHeader, 2);
  if (version != 1 || !sum) {
    return YfsStatus::ChecksumException("Invalid crc file header of cloud block " + *blockId_, shown(crcName));
  }
  // Must come before the divisions below: with the NULL type there are no checksums to compare, so
  // the data is returned as read.
  if (sum->getChecksumType() == YfsChecksumType_NULL) return readRaw(path, offset, length, out);
  const int64_t bpc = sum->getBytesPerChecksum();
  const int64_t sumSize = sum->getChecksumSize();
  const int64_t covered = (crc->getSize() - kHeader) / sumSize;  // chunks with a checksum
  const int64_t first = offset / bpc;
  const int64_t last = (offset + length - 1) / bpc;
  // Refuses the range instead of returning bytes that no checksum vouches for. A CRC object of 19
  // bytes with 4-byte checksums covers (19 - 7) / 4 = 3 chunks, so a read reaching chunk 3 fails.
  // It also keeps the precondition of crcSums().
  if (last >= covered) {
    return YfsStatus::ChecksumException("No checksum covers bytes of cloud block " + *blockId_,
                                        shown(path) + " offset " + std::to_string(last * bpc) + ", crc file " +
                                            shown(crcName) + " holds " + std::to_string(covered) + " checksums");
  }
  const int64_t start = first * bpc;
  // The object's last chunk may be short, so the end is capped at the object's size: 1400 in the
  // example above, not 1536.
  const int64_t end = std::min(objectSize, (last + 1) * bpc);
  // Whole chunks are read straight into out; a range with a partial chunk
  // at either end goes through a buffer of its whole chunks.
  const bool whole = start == offset && end == offset + length;
  std::unique_ptr<char[]> staged;
  if (!whole) staged = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(end - start));
  char* data = whole ? out : staged.get();
  st = readRaw(path, start, end - start, data);
  if (!st->isOk()) return st;
  std::string sums;
  st = crcSums(crcName, sumSize, covered, first, last, sums);
  if (!st->isOk()) return st;

  for (int64_t chunk = first; chunk <= last; ++chunk) {
    const char* bytes = data + (chunk * bpc - start);
    const int64_t chunkLen = std::min(end, (chunk + 1) * bpc) - chunk * bpc;
    const uint32_t want = loadBe32(sums.data() + (chunk - first) * sumSize);
    // One checksum object serves all chunks, so it has to be reset before each or the previous
    // chunk would run into the value.
    sum->reset();
    sum->update(bytes, static_cast<int32_t>(chunkLen));
    bool ok = sum->getValue() == want;
    if (!ok && chunk == covered - 1) {
      // The last checksum of a CRC object written for a shorter length
      // covers a prefix of this chunk: any prefix that holds the wanted
      // bytes and matches will do.
      const int64_t need = std::min(chunkLen, offset + length - chunk * bpc);
      // Adds one byte at a time, so every prefix is tried in a single pass. Say the data has 1400
      // bytes and the block was truncated to 1300: the checksum of chunk 2 covers 276 of its 376
      // bytes, and the match comes at n = 276. A read ending at 1300 has need = 276; one reaching
      // further needs a longer prefix and fails, since its extra bytes would be unchecked.
      sum->reset();
      for (int64_t n = 1; n <= chunkLen && !ok; ++n) {
        sum->update(bytes + n - 1, 1);
        ok = n >= need && sum->getValue() == want;
      }
    }
    if (!ok) {
      const std::string detail = shown(path) + " chunk at offset " + std::to_string(chunk * bpc) +
                                 " does not match its checksum in " + shown(crcName);
      LOG(WARNING) << "Checksum mismatch in cloud block " << *blockId_ << ": " << detail;
      return YfsStatus::ChecksumException("Checksum mismatch in cloud block " + *blockId_, detail);
    }
  }
  // Drops the lead-in that was read only for the check: with offset 700 and start 512, copying
  // begins 188 bytes into the buffer.
  if (!whole) std::memcpy(out, data + (offset - start), static_cast<size_t>(length));
  return YfsStatus::OK();
}

// ---- Copies ----

YfsStatusPtr YfsCloudBlock::copyTo(const YdoStringPtr& newBlockName) {
  const YdoStringPtr target = fullPathOf(newBlockName);
  if (type_ == COMPOSED) {
    auto request = std::make_shared<YfsBeCopyRequest>(nimboPath_, target);
    request->options = options_;
    auto st = backend_->copyDir(request);
    if (!st->isOk()) {
      LOG(WARNING) << "Failed to copy composed block " << shown(nimboPath_) << ", error " << backendMessage(st);
      return YfsStatus::IOError("Failed to copy block data for composed block");
    }
    LOG(INFO) << "Successfully copy composed block " << shown(nimboPath_) << " to " << shown(target);
    return YfsStatus::OK();
  }
  if (type_ != NORMAL) return YfsStatus::IOError("Bug: Invalid cloud block type");
  auto request = std::make_shared<YfsBeCopyRequest>(nimboPath_, target);
  request->options = options_;
  auto st = backend_->copyFile(request);
  // The data goes first and the CRC object second; if the second copy fails, an error is returned
  // and the copied data stays at the target.
  if (!st->isOk()) {
    LOG(WARNING) << "Failed to copy block data, " << backendMessage(st);
    return YfsStatus::IOError("Failed to copy block data for normal block");
  }
  if (!crcFile_) {
    LOG(WARNING) << "Successfully copy normal block " << shown(nimboPath_) << " to " << shown(target)
                 << " with missing crc file";
    return YfsStatus::OK();
  }
  auto crcRequest =
      std::make_shared<YfsBeCopyRequest>(crcFile_->getName(), str(*target + "_" + *generationStamp_ + ".meta"));
  crcRequest->options = options_;
  st = backend_->copyFile(crcRequest);
  if (!st->isOk()) {
    LOG(WARNING) << "Failed to copy crc file, " << backendMessage(st);
    return YfsStatus::IOError("Failed to copy crc file");
  }
  LOG(INFO) << "Successfully copy normal block " << shown(nimboPath_) << " to " << shown(target);
  return YfsStatus::OK();
}

// ---- Truncation ----

YfsStatusPtr YfsCloudBlock::truncate(int64_t newLength, int64_t newGenerationStamp) {
  // Checks the length before anything is written. The members are left as they were, so this
  // object still has its old size, stamp and CRC objects after a success.
  if (type_ != NORMAL && type_ != COMPOSED) return YfsStatus::IOError("Bug: Invalid cloud block type");
  if (newLength < 0 || newLength > totalSize_) {
    return YfsStatus::InvalidArgument("Invalid length to truncate cloud block " + *blockId_ + " to " +
                                      std::to_string(newLength) + ", total size " + std::to_string(totalSize_));
  }
  if (type_ == NORMAL) return updateCrcFile4Normal(newLength, newGenerationStamp);
  return updateCrcFile4Composed(newLength, newGenerationStamp);
}

YdoStringPtr YfsCloudBlock::getNewCrcFilename(const YdoStringPtr& name, const YdoStringPtr& oldStamp,
                                              int64_t newStamp) {
  const std::string tail = "_" + YdoStrUtil::toStrAllowingEmtpy(oldStamp) + ".meta";
  const std::string text = YdoStrUtil::toStrAllowingEmtpy(name);
  const size_t slash = text.rfind('/');
  const size_t lastStart = slash == std::string::npos ? 0 : slash + 1;
  // The size test comes first because the unsigned subtraction after it would wrap for a name
  // shorter than the tail. For old stamp 7 and new stamp 8, "1001_7.meta" becomes "1001_8.meta";
  // "1001_6.meta" is refused.
  if (text.size() < tail.size() || text.size() - tail.size() < lastStart ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    LOG(WARNING) << "Bug: Invalid crc filename " << shown(name) << " with generation stamp "
                 << YdoStrUtil::toPrint(oldStamp);
    return nullptr;
  }
  return str(text.substr(0, text.size() - tail.size()) + "_" + std::to_string(newStamp) + ".meta");
}

// Builds the CRC object for the first length bytes of one data object. With 512-byte chunks and
// length 1300, sums is 3 * 4 = 12 and partial is 276: the header and two old checksums are kept
// (15 bytes), bytes 1024 to 1299 are summed anew, and the result has 19 bytes.
YfsStatusPtr YfsCloudBlock::rewriteCrc(const YfsNimboFileStatusPtr& oldCrc, const YdoStringPtr& newName,
                                       const YdoStringPtr& dataPath, int64_t length) {
  const int64_t sums = ((length - 1) / kChunk + 1) * kSumSize;
  const int64_t partial = length % kChunk;
  std::string content;
  if (partial != 0) {
    // Leaves out the checksum of the chunk that is cut, as it was computed over more bytes. The
    // content then ends exactly where the new value is appended.
    auto old = readBackendFile(oldCrc->getName(), 0, sums + kHeader - kSumSize);
    if (!old) return YfsStatus::IOError("Failed to read old crc file from backend");
    auto tailBytes = readBackendFile(dataPath, length - partial, partial);
    if (!tailBytes) return YfsStatus::IOError("Failed to read block data from backend for re-calculating crc");
    auto crc = YcomChecksum::newCrc32c();
    crc->update(tailBytes->data(), static_cast<int32_t>(tailBytes->size()));
    const uint32_t value = crc->getValue();
    VLOG(99) << "Calculate the last chunk " << partial << ", new crc result " << value;
    content = std::move(*old);
    appendBe32(content, value);
  } else {
    // The length ends on a chunk boundary, so the old checksums up to there still hold and no
    // block data has to be read.
    auto old = readBackendFile(oldCrc->getName(), 0, sums + kHeader);
    if (!old) return YfsStatus::IOError("Failed to read old crc file from backend");
    content = std::move(*old);
  }
  if (writeNewCrcFile(newName, content) != 0) return YfsStatus::IOError("Failed to write new crc file to backend");
  return YfsStatus::OK();
}

// Needs an existing CRC object, since its header and leading checksums are reused. The result goes
// to a new name, so the old object remains for readers with the old stamp.
YfsStatusPtr YfsCloudBlock::updateCrcFile4Normal(int64_t length, int64_t newStamp) {
  if (!crcFile_) {
    LOG(WARNING) << "Failed to find old crc file for " << shown(nimboPath_);
    return YfsStatus::IOError("Failed to find old crc file");
  }
  auto newName = getNewCrcFilename(crcFile_->getName(), generationStamp_, newStamp);
  if (!newName) return YfsStatus::IOError("Failed to get new crc file name");
  auto st = rewriteCrc(crcFile_, newName, nimboPath_, length);
  if (!st->isOk()) return st;
  LOG(INFO) << "Successfully truncate normal block " << *blockId_ << " to " << length << ", generation stamp "
            << newStamp;
  return YfsStatus::OK();
}

// Slices wholly within the new length get their CRC object copied to the new stamp; the one that
// is cut gets a rewritten one. For three slices of 1000 bytes cut to 1500, slice 0 is copied and
// slice 1 rewritten for 500 bytes, while slice 2 gets nothing under the new stamp. A failure
// midway leaves the CRC objects already written in place.
YfsStatusPtr YfsCloudBlock::updateCrcFile4Composed(int64_t length, int64_t newStamp) {
  int64_t cursor = 0;
  size_t i = 0;
  const size_t count = slices_ ? slices_->size() : 0;
  for (; i < count; ++i) {
    const auto& slice = (*slices_)[i];
    if (length < cursor + slice->size) break;
    if (!slice->crcFile) {
      LOG(WARNING) << "Failed to find crc file for " << shown(slice->path);
      return YfsStatus::IOError("Failed to find crc file");
    }
    auto newName = getNewCrcFilename(slice->crcFile->getName(), generationStamp_, newStamp);
    if (!newName) return YfsStatus::IOError("Failed to get new crc file name");
    auto request = std::make_shared<YfsBeCopyRequest>(slice->crcFile->getName(), newName);
    request->options = options_;
    auto st = backend_->copyFile(request);
    if (!st->isOk()) {
      LOG(WARNING) << "Failed to copy crc file " << shown(slice->crcFile->getName()) << " to " << shown(newName);
      return YfsStatus::IOError("Failed to copy to new crc file");
    }
    VLOG(99) << "Successfully update block slice from " << shown(slice->crcFile->getName()) << " to "
             << shown(newName);
    cursor += slice->size;
  }
  // False when the cut falls on a slice boundary: at length 2000 the loop has copied slices 0 and
  // 1, cursor equals length, and no slice is cut.
  if (cursor < length && i < count) {
    const auto& slice = (*slices_)[i];
    if (!slice->crcFile) {
      LOG(WARNING) << "Failed to find crc file for " << shown(slice->path);
      return YfsStatus::IOError("Failed to find crc file");
    }
    auto newName = getNewCrcFilename(slice->crcFile->getName(), generationStamp_, newStamp);
    if (!newName) return YfsStatus::IOError("Failed to get new crc file name");
    auto st = rewriteCrc(slice->crcFile, newName, slice->path, length - cursor);
    if (!st->isOk()) return st;
  }
  LOG(INFO) << "Successfully truncate composed block " << *blockId_ << " to " << length << ", generation stamp "
            << newStamp;
  return YfsStatus::OK();
}

// Null stands for a failed open or read, with the cause logged here; rewriteCrc() turns it into an
// IOError. The whole range is held in memory.
YdoStringPtr YfsCloudBlock::readBackendFile(const YdoStringPtr& path, int64_t offset, int64_t length) {
  VLOG(99) << "Start to read backend file " << shown(path) << " offset " << offset << " len " << length;
  YfsBackendFileInputStreamPtr stream;
  auto st = backend_->open(path, options_, stream);
  if (!st->isOk()) {
    LOG(WARNING) << "Failed to open backend file " << shown(path) << ", error: " << st->toString();
    return nullptr;
  }
  auto out = std::make_shared<std::string>(static_cast<size_t>(length), '\0');
  st = readPieces(*stream, offset, length, out->data());
  if (!st->isOk()) {
    LOG(WARNING) << "Failed to read backend file " << shown(path) << ", error " << st->toString();
    return nullptr;
  }
  return out;
}

// Returns 0 on success and -1 on failure. content belongs to the caller and must stay alive and
// unchanged until put() returns, since the request is given a pointer to its bytes.
int32_t YfsCloudBlock::writeNewCrcFile(const YdoStringPtr& name, const std::string& content) {
  VLOG(99) << "Write new crc file " << shown(name) << ", length " << content.size();
  auto request = std::make_shared<YfsBePutRequest>(name, content.data(), content.size());
  request->options = options_;
  auto st = backend_->put(request);
  if (!st->isOk()) {
    LOG(WARNING) << "Failed to write new crc file " << shown(name) << ", error " << backendMessage(st);
    return -1;
  }
  return 0;
}
