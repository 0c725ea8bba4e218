/*
 * Answers path queries against the data-lake store: existence, deletion, listing, content summary
 * and file checksum. Delete, single listing pages and the service-side summary hand a request and
 * response pair to runExchange, while the larger calls are assembled from those smaller ones.
 * Listings follow truncated pages by marker, the client-side summary does the same on tbb tasks
 * that share one summary and one error list, and the checksum looks up blocks and then reads their
 * CRC objects from the block store. Failures are left as a status on the context, so a caller runs
 * execute, checks the context, and then reads the result.
 */
#include "datalake/store_calls.h"

#include <sstream>
#include <utility>
#include <vector>

#include <tbb/task_group.h>

#include "common/logging.h"
#include "common/mutex.h"
#include "common/progress_count.h"
#include "fscommon/yfs_constant.h"

namespace {

// Text for log lines and call messages; paths that are joined or compared go through
// toStrAllowingEmtpy instead.
std::string p(const YdoStringPtr& s) { return YdoStrUtil::toPrint(s); }

// Shared by both paging loops, which stop with this status when the next request would repeat the
// last one.
YfsStatusPtr markerStuck(const YdoStringPtr& path) {
  return YfsStatus::IOError("listing marker did not advance for " + YdoStrUtil::toStrAllowingEmtpy(path));
}

// Whether `listed`, an entry of the listing of `self`, is that directory
// itself: the service may list a directory under an empty name, which
// getDirectoryListing turns into the listed path. Walking it would never end.
bool isSelfEntry(const std::string& self, const std::string& listed) {
  // A trailing slash on either side is ignored: "/a" matches "/a/" and "/a/" matches "/a", while
  // "/a/b" matches neither.
  return listed == self || listed == self + "/" || listed + "/" == self;
}

// Appends the entries of one listing page of `path` but the self entries.
void appendListed(const YdoStringPtr& path, const YdoFileStatusList& entries, YdoFileStatusList& target) {
  const std::string self = YdoStrUtil::toStrAllowingEmtpy(path);
  for (const auto& e : entries) {
    if (isSelfEntry(self, YdoStrUtil::toStrAllowingEmtpy(e->path))) {
      VLOG(99) << "Skip self " << self;
      continue;
    }
    target.push_back(e);
  }
}

}  // namespace

// Reduces a full path to the name after its last slash, so "/a/b" becomes "b"; the paging loops
// hold full paths and cut them just before sending.
YdoStringPtr ylkvCutMarker(const YdoStringPtr& marker) {
  if (YdoStrUtil::isEmpty(marker)) return marker;
  const size_t slash = marker->rfind('/');
  // A marker ending in a slash, such as "/a/b/", is returned whole, since cutting it would leave
  // an empty name and lose the position.
  if (slash == std::string::npos || slash + 1 == marker->size()) return marker;
  return YdoStrUtil::toPtr(marker->substr(slash + 1));
}

// Existence is derived from a file-info call. Not found is an answer here, so the context is reset
// and the result is false; other failures stay on the context and leave result_ as it was, so
// check the status before the result.
void YlkvFileExistCall::execute(const YlkvContextPtr& ctx) {
  YlkvGetFileInfoCall call;
  call.setPath(path_);
  call.execute(ctx);
  if (ctx->isOk()) {
    result_ = true;
  } else if (ctx->getStatus()->isFileNotFound()) {
    ctx->reset();
    result_ = false;
  }
}

void YlkvDeleteCall::execute(const YlkvContextPtr& ctx) {
  // Built once on first use and shared by later calls. The lambda captures this, so it must not
  // outlive the call object.
  static const YlkvCallTexts texts{"delete path ", "Failed to delete path ", "Successfully delete path "};
  runExchange(ctx, request_, response_, texts, [this] { return p(request_->getPath()); });
}

// The path is stored twice: the request sends it, and getDirectoryListing needs path_ to turn
// listed names into full paths.
void YlkvGetListingCall::setPath(const YdoStringPtr& path) {
  path_ = path;
  request_->setPath(path);
}

void YlkvGetListingCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"getListing path ", "Failed to getListing path ", "Successfully getListing path "};
  runExchange(ctx, request_, response_, texts, [this] { return p(request_->getPath()); });
}

// Turns the names in the response into full paths by rewriting the entries in place. Take it once
// per response, as the callers here do: a second pass over "/a/b" under "/a" would yield
// "/a//a/b".
YdoFileStatusListPtr YlkvGetListingCall::getDirectoryListing() {
  auto out = std::make_shared<YdoFileStatusList>();
  const std::string base = YdoStrUtil::toStrAllowingEmtpy(path_);
  for (const auto& entry : *response_->getDirectoryListing()) {
    const std::string name = YdoStrUtil::toStrAllowingEmtpy(entry->path);
    // The root is joined without its own slash, so "x" under "/" becomes "/x" and not "//x".
    if (base.empty() || base == "/") {
      entry->path = YdoStrUtil::toPtr("/" + name);
    } else if (name.empty()) {
      entry->path = YdoStrUtil::toPtr(base);
    } else {
      entry->path = YdoStrUtil::toPtr(base + "/" + name);
    }
    out->push_back(entry);
  }
  return out;
}

// Iterative fetches one page and keeps the marker to resume from; recursive reads whole
// directories down the tree; with neither, the one directory is paged to its end. Entries are
// appended to listResult_, and those gathered before a failure remain there.
void YlkvListDirectoryCall::execute(const YlkvContextPtr& ctx) {
  if (iterative_ && recursive_) {
    ctx->setStatus(YfsStatus::InvalidArgument("not support iterative and recursive at same time."));
    return;
  }
  if (recursive_) {
    walk(ctx, path_);
  } else {
    listAll(ctx, path_, *listResult_, iterative_);
  }
  VLOG(1) << "listDirectory in " << p(path_) << " result " << listResult_->size();
}

// Appends the entries of one directory to target. The iterative form uses marker_ and maxKeys_ for
// a single page; the other form starts at the beginning, uses neither for its requests, and loops
// until a page is not truncated. After a failure target still holds the earlier pages.
void YlkvListDirectoryCall::listAll(const YlkvContextPtr& ctx, const YdoStringPtr& path, YdoFileStatusList& target,
                                    bool iterative) {
  auto fields = [&] {
    std::ostringstream s;
    s << p(path_) << " iterative " << (iterative ? 1 : 0) << " marker " << p(marker_) << " maxKeys " << maxKeys_
      << " isCmd " << (isCmd_ ? 1 : 0);
    return s.str();
  };
  VLOG(3) << "List directory path " << fields();
  if (iterative) {
    YlkvGetListingCall page;
    page.setPath(path);
    page.setNeedLocation(false);
    page.setIsCmd(isCmd_);
    page.setMarker(marker_);
    page.setMaxkeys(maxKeys_);
    page.execute(ctx);
    if (!ctx->isOk()) return;
    // Set after a successful page, so a failed one leaves the previous resume position in place.
    nextMarker_ = page.getNextMarker();
    truncated_ = page.isIsTruncated();
    appendListed(path, *page.getDirectoryListing(), target);
  } else {
    YdoStringPtr marker = YdoStrUtil::toPtr();
    bool more = true;
    while (more) {
      YlkvGetListingCall page;
      page.setPath(path);
      page.setNeedLocation(false);
      page.setIsCmd(isCmd_);
      // The first request carries no marker; later ones carry the name where the previous page
      // ended.
      if (!YdoStrUtil::isEmpty(marker)) page.setMarker(ylkvCutMarker(marker));
      page.execute(ctx);
      if (!ctx->isOk()) return;
      // A page is progress for whoever watches this call.
      YcomProgress::note();
      appendListed(path, *page.getDirectoryListing(), target);
      more = page.isIsTruncated();
      // A service that repeats its marker would be asked forever.
      if (more && (YdoStrUtil::isEmpty(page.getNextMarker()) || YdoStrUtil::equals(page.getNextMarker(), marker))) {
        // An empty marker on a truncated page counts as stuck too, because the next request would
        // go out without one and start the listing over.
        ctx->setStatus(markerStuck(path));
        return;
      }
      marker = page.getNextMarker();
    }
  }
  VLOG(3) << "Successfully list directory path " << fields();
}

// Depth first, parent before children: if "/a" lists directory "b" and then file "c", the result
// is "/a/b", the contents of "/a/b", then "/a/c". The first failure unwinds the whole recursion.
// It relies on listAll dropping the self entry, without which it would descend into the same
// directory again.
void YlkvListDirectoryCall::walk(const YlkvContextPtr& ctx, const YdoStringPtr& path) {
  // Held apart from listResult_, which grows during the recursion and so must not be the list
  // being iterated.
  YdoFileStatusList entries;
  listAll(ctx, path, entries, false);
  if (!ctx->isOk()) return;
  for (const auto& e : entries) {
    listResult_->push_back(e);
    if (e->isDir()) {
      walk(ctx, e->path);
      if (!ctx->isOk()) return;
    }
  }
}

// ---- Content summary ----

namespace {

// Failures of the walk's tasks.
class SummaryErrors {
 public:
  // Called from several tbb threads at once, so the order of the list is the order in which
  // failures happened to arrive.
  void add(std::string key, const YfsStatusPtr& status) ABSL_LOCKS_EXCLUDED(mutex_) {
    YcomMutexLock l(mutex_);
    errors_.emplace_back(std::move(key), status);
  }
  // Moves the list out, so call it once, after the walk's tasks have finished.
  std::vector<std::pair<std::string, YfsStatusPtr>> take() ABSL_LOCKS_EXCLUDED(mutex_) {
    YcomMutexLock l(mutex_);
    return std::move(errors_);
  }

 private:
  YcomMutex mutex_;
  std::vector<std::pair<std::string, YfsStatusPtr>> errors_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace

// Lists one directory page by page, counting its entries and running one
// task per subdirectory; a page's subdirectories finish before the next
// page is asked for.
class YfsContentSummaryTask {
 public:
  // The summary and error list are shared by the whole tree of tasks, so the summary's add methods
  // must tolerate concurrent calls. progress is a plain pointer that has to outlive the task.
  YfsContentSummaryTask(const std::shared_ptr<YdoContentSummary>& summary, const YdoStringPtr& path,
                        const YdoStringPtr& startAfter, const YlkvStoreSystemPtr& store,
                        const std::shared_ptr<SummaryErrors>& errors,
                        const std::shared_ptr<YdoCredentialInfo>& credential,
                        YcomProgressCount* progress)
      : summary_(summary),
        path_(path),
        startAfter_(startAfter),
        store_(store),
        errors_(errors),
        credential_(credential),
        progress_(progress) {}

  // Counts what lies beneath the directory but not the directory itself, which whoever created the
  // task has already counted. A failure is recorded in errors_ and ends this directory alone; its
  // siblings carry on.
  void execute() {
    VLOG(99) << "GetContentSummaryCall->YfsContentSummaryTask execute on path : [" << p(path_)
             << "], startAfter : [" << p(startAfter_) << "]";
    const std::string self = YdoStrUtil::toStrAllowingEmtpy(path_);
    YdoStringPtr marker = startAfter_;
    bool more = true;
    while (more) {
      // Each page has its own context, since tasks run on different threads and one directory's
      // failure must not mark the caller's context.
      auto ctx = std::make_shared<YlkvContext>(store_, nullptr, nullptr, credential_);
      YlkvGetListingCall page;
      page.setPath(path_);
      page.setNeedLocation(false);
      if (!YdoStrUtil::isEmpty(marker)) page.setMarker(ylkvCutMarker(marker));
      page.execute(ctx);
      if (!ctx->isOk()) {
        errors_->add(ctx->getStatus()->toString() + " on " + self, ctx->getStatus());
        return;
      }
      YcomProgress::note();
      const YdoFileStatusListPtr entries = page.getDirectoryListing();
      // Ends the listing even if the page claims to be truncated: there is no last entry to
      // continue from, and back() on an empty list is undefined.
      if (entries->empty()) return;
      const YdoStringPtr previous = marker;
      // The position is the full path of the last entry, say "/a/z"; the next request sends it as
      // "z".
      marker = entries->back()->path;
      more = page.isIsTruncated();
      if (more && YdoStrUtil::equals(marker, previous)) {
        errors_->add("listing marker did not advance on " + self, markerStuck(path_));
        return;
      }
      VLOG(11) << "GetContentSummaryCall->YfsContentSummaryTask execute on path : [" << self << "], hasNext: ["
               << (more ? 1 : 0) << "], resultCount : [" << entries->size() << "], startAfter : [" << p(marker)
               << "]";
      VLOG(99) << "GetContentSummaryCall->YfsContentSummaryTask iter " << entries->size();
      // Filled completely before any task starts, because emplace_back may move the elements and
      // the tasks below hold references to them.
      std::vector<YfsContentSummaryTask> children;
      for (const auto& e : *entries) {
        const std::string listed = YdoStrUtil::toStrAllowingEmtpy(e->path);
        if (isSelfEntry(self, listed)) {
          VLOG(99) << "Skip self " << self << " listed path " << listed;
          continue;
        }
        if (e->isDir()) {
          summary_->addDirectoryCount(1);
          VLOG(99) << "GetContentSummaryCall dir " << self << " listed path " << listed;
          children.emplace_back(summary_, e->path, YdoStrUtil::toPtr(), store_, errors_,
                                credential_, progress_);
        } else {
          summary_->addFileCount(1);
          summary_->addLength(e->length);
        }
      }
      tbb::task_group group;
      for (auto& child : children) {
        group.run([this, &child] {
          // Entered inside the task, as the child may run on another thread than the one that
          // queued it.
          YcomProgressCount::Scope noted(*progress_);
          child.execute();
        });
      }
      // Must come before children goes out of scope. While waiting, tbb may run other tasks on
      // this thread, so no lock may be held here.
      group.wait();
    }
  }

 private:
  std::shared_ptr<YdoContentSummary> summary_;
  YdoStringPtr path_;
  YdoStringPtr startAfter_;
  YlkvStoreSystemPtr store_;
  std::shared_ptr<SummaryErrors> errors_;
  std::shared_ptr<YdoCredentialInfo> credential_;
  // The walk's progress, passed on to the watcher of the thread that waits
  // for the walk.
  YcomProgressCount* progress_;
};

// Either flag lets the service do the counting; otherwise the tree is walked from here. Both ways
// end in response_, so getSummary need not know which one ran.
void YlkvGetContentSummaryCall::execute(const YlkvContextPtr& ctx) {
  if (useServiceSummary_ || useServiceSummaryForCmd_) {
    serviceSummary(ctx);
  } else {
    walk(ctx);
  }
}

void YlkvGetContentSummaryCall::serviceSummary(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"getContentSummary path ", "Failed to getContentSummary path ",
                                   "Successfully getContentSummary path ",
                                   "getContentSummary failed to parse response, err="};
  runExchange(ctx, request_, response_, texts, [this] { return p(request_->getPath()); });
}

void YlkvGetContentSummaryCall::walk(const YlkvContextPtr& ctx) {
  const YlkvStoreSystemPtr store = ylkvStoreOf(ctx);
  if (store == nullptr) {
    ctx->setStatus(YfsStatus::Corruption("Not Valid Lkv Store"));
    return;
  }
  YlkvGetFileInfoCall info;
  info.setPath(request_->getPath());
  info.execute(ctx);
  if (!ctx->isOk()) return;
  const YdoFileStatusPtr status = info.getFileStatus();
  auto summary = std::make_shared<YdoContentSummary>();
  auto errors = std::make_shared<SummaryErrors>();
  if (status->isDir()) {
    // The tasks count children only, so the starting directory is added here: "/a" with one file
    // and one empty subdirectory gives two directories and one file.
    summary->addDirectoryCount(1);
    YcomProgressCount progress(YcomProgress::noter());
    YfsContentSummaryTask root(summary, request_->getPath(), YdoStrUtil::toPtr(), store, errors,
                               ctx->getCredentialInfo(), &progress);
    tbb::task_group group;
    // root and progress are captured by reference and live in this block, so the wait below has to
    // finish before it is left.
    group.run([&root, &progress] {
      YcomProgressCount::Scope noted(progress);
      root.execute();
    });
    group.wait();
  } else {
    summary->addFileCount(1);
    summary->addLength(status->length);
  }
  for (const auto& [key, s] : errors->take()) {
    // A directory may be deleted between being listed and being visited. That does not fail the
    // summary, and whatever was counted for it stays in the totals.
    if (s->isFileNotFound()) {
      VLOG(1) << "Failed to count/du on " << key << " ERROR_CODE " << static_cast<uint16_t>(s->code());
      continue;
    }
    // The first other failure in the list becomes the call's status, and the response is left
    // unfilled rather than given partial totals.
    ctx->setStatus(s);
    return;
  }
  // The walk sets directory count, file count and length; the remaining fields carry the values a
  // new summary starts with.
  response_->setDirectoryCount(summary->getDirectoryCount());
  response_->setFileCount(summary->getFileCount());
  response_->setLength(summary->getLength());
  response_->setSnapshotFileCount(summary->getSnapshotFileCount());
  response_->setSnapshotDirectoryCount(summary->getSnapshotDirectoryCount());
  response_->setSnapshotLength(summary->getSnapshotLength());
  response_->setSnapshotSpaceConsumed(summary->getSnapshotSpaceConsumed());
  response_->setSpaceQuota(summary->getSpaceQuota());
  response_->setQuota(summary->getQuota());
  response_->setSpaceConsumed(summary->getSpaceConsumed());
}

std::shared_ptr<YdoContentSummary> YlkvGetContentSummaryCall::getSummary() const {
  auto s = std::make_shared<YdoContentSummary>(response_->getLength(), response_->getFileCount(),
                                               response_->getDirectoryCount(), response_->getQuota(),
                                               response_->getSpaceConsumed(), response_->getSpaceQuota());
  s->addSnapshotDirectoryCount(response_->getSnapshotDirectoryCount());
  s->addSnapshotFileCount(response_->getSnapshotFileCount());
  s->addSnapshotLength(response_->getSnapshotLength());
  s->addSnapshotSpaceConsumed(response_->getSnapshotSpaceConsumed());
  return s;
}

// ---- File checksum ----

namespace {

// Bytes of file data covered by one 4-byte CRC.
constexpr int64_t kBytesPerCrc = YfsConstant::BYTES_PER_CHECKSUM_DEFAULT;
// Bytes at the front of a CRC object that precede the CRCs and are skipped.
constexpr int64_t kHeader = YfsConstant::CHECKSUM_HEADER_SIZE;

// Rounds up to whole chunks: with 512-byte chunks, lengths 1 to 512 need 4 bytes and 513 needs 8.
// The length must be positive, since 0 would also give 4; callers deal with empty ranges first.
int64_t crcBytesFor(int64_t length) { return 4 * ((length - 1) / kBytesPerCrc + 1); }

YfsStatusPtr checksumFailed() { return YfsStatus::IOError("Failed to compute checksum"); }

}  // namespace

void YlkvGetFileChecksumCall::execute(const YlkvContextPtr& ctx) {
  // Cleared first, so a reused call that fails early does not show the previous checksum.
  result_ = nullptr;
  const YlkvStoreSystemPtr store = ylkvStoreOf(ctx);
  if (store == nullptr) {
    ctx->setStatus(YfsStatus::Corruption("Not Valid Lkv Store"));
    return;
  }
  YlkvGetFileInfoCall info;
  info.setPath(path_);
  info.execute(ctx);
  if (!ctx->isOk()) return;
  fileStatus_ = info.getFileStatus();
  if (fileStatus_->deltaGeneration > 0) {
    ctx->setStatus(YfsStatus::NotSupported("File checksum currently not supported for delta file"));
    return;
  }
  YlkvGetBlockLocationsCall locations;
  locations.setPath(path_);
  locations.setOffset(0);
  locations.setLength(fileStatus_->length);
  locations.execute(ctx);
  if (!ctx->isOk()) return;
  if (locations.getBlocks()->isUnderConstruction()) {
    ctx->setStatus(YfsStatus::IOError("Fail to get checksum, since file is under construction"));
    return;
  }
  blocks_ = locations.getBlocks()->getLocatedBlocks();
  store_ = store->getBlockStore();
  if (store_ == nullptr) {
    ctx->setStatus(YfsStatus::IOError("Failed to initialize cloud backend service"));
    return;
  }
  options_ = store_->getRequestOptions();
  if (const auto credential = ctx->getCredentialInfo(); credential != nullptr && options_ != nullptr) {
    // The credential goes into a copy, because setting it on the store's own options could carry
    // it into other callers' requests.
    options_ = std::make_shared<YfsRequestOptions>(*options_);
    options_->setCredential(credential);
  }
  // The match is exact: any text other than "MD5MD5CRC" ends in the composite checksum, with a
  // warning if it is not "COMPOSITE_CRC" either.
  const std::string& mode = store->getChecksumMode();
  YfsStatusPtr s;
  if (mode == "MD5MD5CRC") {
    VLOG(99) << "Start to compute MD5 checksum";
    s = md5Crc();
  } else {
    if (mode == "COMPOSITE_CRC") {
      VLOG(99) << "Start to compute COMPOSITE_CRC checksum";
    } else {
      LOG(WARNING) << "Unknown checksum mode " << mode << ", will use default COMPOSITE_CRC";
    }
    s = compositeCrc();
  }
  if (!s->isOk()) {
    result_ = nullptr;
    ctx->setStatus(s);
  }
}

// Reads the whole object, header included; the callers check the size and step over the header.
YfsStatusPtr YlkvGetFileChecksumCall::readCrc(const YlkvBlockStore::Object& object, std::string& out) {
  VLOG(99) << "Start to read crc file " << object.name;
  return store_->readFully(object.name, 0, object.size, options_, out);
}

// Computes one CRC per stored CRC object and then combines them using the length each covers.
// Because lengths are carried along, blocks may have different sizes and may be composed of
// slices, which md5Crc refuses.
YfsStatusPtr YlkvGetFileChecksumCall::compositeCrc() {
  auto lengths = std::make_shared<std::vector<int64_t>>();
  std::string crcs;
  YfsBlockChecksum checksum(static_cast<int32_t>(kBytesPerCrc), 1);
  // The CRC of the first length bytes a CRC object covers.
  auto add = [&](const YlkvBlockStore::Object& object, int64_t length) -> YfsStatusPtr {
    // An empty range adds nothing to the composition.
    if (length <= 0) return YfsStatus::OK();
    std::string bytes;
    YfsStatusPtr s = readCrc(object, bytes);
    if (!s->isOk()) return s;
    // The object may hold more CRCs than needed but not fewer: 1000 bytes at 512 per CRC need 8
    // bytes after the header.
    if (static_cast<int64_t>(bytes.size()) < kHeader + crcBytesFor(length)) return checksumFailed();
    YdoStringPtr crc;
    if (checksum.computeCompositeCrc(bytes.data() + kHeader, static_cast<int64_t>(bytes.size()) - kHeader, length,
                                     crc) != 0 ||
        YdoStrUtil::strSize(crc) != 4) {
      return checksumFailed();
    }
    // lengths and crcs grow together, so the length at index i belongs to the 4 bytes starting at
    // 4 * i.
    lengths->push_back(length);
    crcs += *crc;
    return YfsStatus::OK();
  };
  for (const auto& located : *blocks_) {
    YlkvBlockStore::Block block;
    YfsStatusPtr s = store_->getBlock(located->getBlock(), options_, block);
    if (!s->isOk()) return s;
    if (!block.composed) {
      VLOG(99) << "Compute composite crc for normal block " << located->toString();
      // Skipped before the check for a CRC object, so an empty block without one is not an error.
      if (located->getNumBytes() <= 0) continue;
      if (block.crc == nullptr) return YfsStatus::IOError("Fail to find crc file");
      s = add(*block.crc, located->getNumBytes());
      if (!s->isOk()) return s;
      continue;
    }
    VLOG(99) << "Compute composite crc for composed block " << located->toString() << ", total slices "
             << block.slices.size();
    int64_t remaining = located->getNumBytes();
    for (const auto& slice : block.slices) {
      if (remaining <= 0) break;
      if (!slice.present || slice.crc == nullptr) return YfsStatus::IOError("Fail to find crc file");
      // The slices may reach past the block's length. For a block of 1000 bytes with slices of 600
      // and 600, the second counts for 400; remaining then drops to -200 and the loop stops.
      const int64_t length = std::min(remaining, slice.size);
      VLOG(99) << "Compute crc for slice " << slice.crc->name << ", real block slice size " << length;
      s = add(*slice.crc, length);
      if (!s->isOk()) return s;
      remaining -= slice.size;
    }
  }
  // Stays 0 when no block had data, so an empty file still gets a result.
  int32_t crc = 0;
  if (!lengths->empty() &&
      checksum.makeCompositeCrcResult(fileStatus_->length, YdoStrUtil::toPtr(crcs), lengths, crc) != 0) {
    return checksumFailed();
  }
  result_ = std::make_shared<YdoCompositeCrcFileChecksum>(fileStatus_->length, crc, 1,
                                                          static_cast<int32_t>(kBytesPerCrc));
  return YfsStatus::OK();
}

// Regroups the stored CRCs into logical blocks of blockSize_ bytes, takes an MD5 over the CRCs of
// each, and a final one over those digests. The stored block sizes therefore do not affect the
// outcome, as long as the CRC chunks line up.
YfsStatusPtr YlkvGetFileChecksumCall::md5Crc() {
  if (blockSize_ <= 0) return YfsStatus::IOError("Block size is not a positive value");
  // A logical block has to end on a chunk boundary, or one CRC would belong to two blocks.
  if (blockSize_ % kBytesPerCrc != 0) return YfsStatus::IOError("Block size is not multiple of 512 bytes");
  YfsBlockChecksum checksum(static_cast<int32_t>(kBytesPerCrc), 1);
  const int64_t length = fileStatus_->length;
  std::stringstream digests;
  YdoStringPtr md5;
  // Handled apart because the rounding below would give an empty file one logical block wanting 4
  // CRC bytes that do not exist.
  if (length == 0) {
    if (checksum.makeMd5CrcResult(digests, md5) != 0) return checksumFailed();
    result_ = std::make_shared<YdoMD5MD5CRC32FileChecksum>(0, md5, 2, 0, 0);
    return YfsStatus::OK();
  }
  // Rounds up: 2500 bytes in blocks of 1024 make 3 logical blocks of 1024, 1024 and 452 bytes,
  // needing 8, 8 and 4 CRC bytes at 512 per chunk.
  const int64_t n = (length - 1) / blockSize_ + 1;
  // The read position outlives each logical block, since one stored block may feed several:
  // blockIndex is the stored block in use or next, object its CRC bytes, cursor the next unread
  // byte.
  size_t blockIndex = 0;
  std::string object;
  size_t cursor = 0;
  bool loaded = false;
  const std::string unaligned =
      "File with non-alligned blocks does not support MD5 checksum, which may be caused by flush or append operation";
  for (int64_t i = 0; i < n; ++i) {
    VLOG(99) << "Compute logic crc block " << i << " of totally " << n << " logic blocks";
    const int64_t logical = std::min(length - i * blockSize_, blockSize_);
    const size_t need = static_cast<size_t>(crcBytesFor(logical));
    std::string gathered;
    // One logical block may also draw on several stored ones: with stored blocks of 512 bytes and
    // blockSize_ 1024, two objects give 4 bytes each.
    while (gathered.size() < need) {
      if (!loaded) {
        if (blockIndex >= blocks_->size()) return YfsStatus::IOError("Bug: block index exceeds total block number");
        const auto& located = (*blocks_)[blockIndex];
        // Every stored block but the last must fill its chunks. A short chunk in the middle would
        // shift all later chunk boundaries, and the CRCs would no longer match those of the same
        // data stored without a gap.
        if (blockIndex + 1 < blocks_->size() && located->getNumBytes() % kBytesPerCrc != 0) {
          return YfsStatus::IOError(unaligned);
        }
        YlkvBlockStore::Block block;
        YfsStatusPtr s = store_->getBlock(located->getBlock(), options_, block);
        if (!s->isOk()) return s;
        if (block.composed) return YfsStatus::IOError(unaligned);
        if (block.crc == nullptr) return YfsStatus::FileNotFound("Cannot find crc file " + located->toString());
        s = readCrc(*block.crc, object);
        if (!s->isOk()) return s;
        // Keeps cursor within the object, so the unsigned subtraction below cannot wrap around.
        if (object.size() < static_cast<size_t>(kHeader)) return checksumFailed();
        cursor = static_cast<size_t>(kHeader);
        loaded = true;
      }
      // The cursor never passes the loaded object's end.
      const size_t take = std::min(need - gathered.size(), object.size() - cursor);
      gathered.append(object, cursor, take);
      cursor += take;
      // Moves on once the object is used up; one holding nothing but a header contributes no bytes
      // and is passed over here as well.
      if (cursor >= object.size()) {
        loaded = false;
        ++blockIndex;
      }
    }
    VLOG(1) << "Crc block " << i << " filled completely";
    YdoStringPtr blockMd5;
    if (checksum.computeMd5Crc(gathered.data(), static_cast<int64_t>(gathered.size()), blockMd5) != 0) {
      return checksumFailed();
    }
    VLOG(1) << "Compute md5 crc for block " << i << ", crc size " << YdoStrUtil::strSize(blockMd5);
    digests << *blockMd5;
  }
  if (checksum.makeMd5CrcResult(digests, md5) != 0) return checksumFailed();
  VLOG(1) << "Finished compute md5 crc for " << p(path_) << ", checksum size " << YdoStrUtil::strSize(md5);
  // Reported as 0 when there is a single logical block; otherwise 1024-byte blocks with 512-byte
  // chunks give 2.
  const int64_t crcsPerBlock = n == 1 ? 0 : blockSize_ / kBytesPerCrc;
  result_ = std::make_shared<YdoMD5MD5CRC32FileChecksum>(length, md5, 1, static_cast<int32_t>(kBytesPerCrc),
                                                         crcsPerBlock);
  return YfsStatus::OK();
}
