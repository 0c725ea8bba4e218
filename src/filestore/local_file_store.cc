#include "filestore/local_file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>


#include "common/logging.h"
#include "common/process_util.h"
#include "common/timer.h"
#include "filestore/local_file_util.h"
#include "filestore/local_stream.h"
#include "filestore/store_gate.h"
#include "inode/inode_info.h"
#include "inode/inode_summary.h"
#include "inode/path.h"

namespace {

using Util = YfsxLocalFileUtil;

// A directory listing reads the status of this many entries or more on
// several threads, this many to a task.
constexpr size_t kParallelStatusFrom = 1024;
constexpr size_t kStatusesPerTask = 512;
constexpr size_t kStatusThreads = 8;

void setOk(YcomHandleCtxPtr& ctx) { ctx = std::make_shared<YcomHandleCtx>(); }

void setError(YcomHandleCtxPtr& ctx, int32_t code, const std::string& msg) {
  ctx = std::make_shared<YcomHandleCtx>(code, YdoStrUtil::toPtr(msg));
}

// Sets the error and writes the trace "<msg> and time <t>".
void fail(YcomHandleCtxPtr& ctx, int32_t code, const std::string& msg, const CommonTimer& timer,
          int traceLevel = 99) {
  setError(ctx, code, msg);
  VLOG(traceLevel) << msg << " and time " << timer.elapsed2();
}

std::string localPathOf(const YfsxPathPtr& path) {
  return path != nullptr ? path->getPath() : std::string();
}

std::string uriOf(const YfsxPathPtr& path) {
  return path != nullptr ? path->toString() : std::string();
}

// Refuses an absent path, an invalid one, and one with "." or ".."
// components before any file-system call.
bool checkPath(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path) {
  if (path == nullptr || !path->isValid() || path->hasDotComponent()) {
    setError(ctx, YfsxLocalFileStore::kInvalidPath,
             "Not valid " + (path != nullptr ? path->toString() : std::string("<null>")));
    return false;
  }
  return true;
}

YfsxInodeInfo directoryRecord(std::string name) {
  YfsxInodeInfo info;
  info.setName(YdoStrUtil::moveToPtr(std::move(name)));
  info.setSize(0);
  info.setType(YfsxFileletType_Directory);
  info.setState(YfsxFileState_FINALIZED);
  return info;
}

// One entry of a listing from the status of what it is (for a link, of
// what it points to; null when that cannot be read): files carry size and
// times, directories none; both carry owner, group and permission. A link
// is its target (a changed target reads changed, and a link never opens a
// file wider than the file itself is); anything else keeps the record's
// defaults.
YfsxInodeInfo entryRecord(std::string name, const struct stat* target, Util::OwnerNames& names) {
  if (target != nullptr && S_ISDIR(target->st_mode)) {
    YfsxInodeInfo info = directoryRecord(std::move(name));
    Util::fillOwnership(*target, info, &names);
    return info;
  }
  YfsxInodeInfo info;
  info.setName(YdoStrUtil::moveToPtr(std::move(name)));
  info.setState(YfsxFileState_FINALIZED);
  if (target != nullptr && S_ISREG(target->st_mode)) {
    info.setSize(static_cast<int64_t>(target->st_size));
    info.setType(YfsxFileletType_File);
    info.setAtime(Util::getATimeFromStat(*target));
    info.setMtime(Util::getMTimeFromStat(*target));
    Util::fillOwnership(*target, info, &names);
  }
  return info;
}

// The status of `rel` relative to `dirFd` (AT_SYMLINK_NOFOLLOW in `flags`:
// of a link itself). With `admits`, read through a descriptor whose real
// path it accepts; a bare name in an open directory passes no link on the
// way, so its own status needs no check.
bool statAt(int dirFd, const char* rel, int flags, const Util::RealPathCheck& admits,
            struct stat& st) {
  const bool own = (flags & AT_SYMLINK_NOFOLLOW) != 0;
  if (!admits || (own && dirFd != AT_FDCWD && std::strchr(rel, '/') == nullptr)) {
    return fstatat(dirFd, rel, &st, flags) == 0;
  }
  const int fd = Util::openCheckedAt(dirFd, rel, O_PATH | (own ? O_NOFOLLOW : 0), admits);
  if (fd < 0) return false;
  const bool ok = fstat(fd, &st) == 0;
  close(fd);
  return ok;
}

// The record of `rel` (relative to `dirFd`, or a path with AT_FDCWD) from
// its own status, and for a link the status of what it leads to (none when
// `admits` refuses that). An entry whose status cannot be read is a bare
// directory record when the directory read reported one (`listedDir`).
YfsxInodeInfo entryRecordAt(int dirFd, const char* rel, std::string name,
                            const Util::RealPathCheck& admits, Util::OwnerNames& names,
                            bool listedDir = false, bool* admitted = nullptr) {
  if (admitted) *admitted = false;
  struct stat own;
  if (!statAt(dirFd, rel, AT_SYMLINK_NOFOLLOW, admits, own)) {
    return listedDir ? directoryRecord(std::move(name))
                     : entryRecord(std::move(name), nullptr, names);
  }
  if (!S_ISLNK(own.st_mode)) {
    if (admitted) *admitted = true;
    return entryRecord(std::move(name), &own, names);
  }
  struct stat target;
  const bool reached = statAt(dirFd, rel, 0, admits, target);
  if (admitted) *admitted = reached;
  return entryRecord(std::move(name), reached ? &target : nullptr, names);
}

// `path` opened with `flags`, through `admits` when it is set.
int openAt(const char* path, int flags, const Util::RealPathCheck& admits) {
  return admits ? Util::openCheckedAt(AT_FDCWD, path, flags, admits)
                : open(path, flags | O_CLOEXEC);
}

std::string withSlash(std::string s) {
  if (s.empty() || s.back() != '/') {
    s.push_back('/');
  }
  return s;
}

}  // namespace

void YfsxLocalFileStore::init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>&) {
  setOk(ctx);
}

void YfsxLocalFileStore::cleanup(YcomHandleCtxPtr& ctx) { setOk(ctx); }

void YfsxLocalFileStore::isObject(YcomHandleCtxPtr&, bool& isObject) { isObject = false; }

void YfsxLocalFileStore::mkdirs(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                std::shared_ptr<MkdirOptions>) {
  const CommonTimer timer;
  if (!checkPath(ctx, path)) {
    return;
  }
  const std::string p = localPathOf(path);
  VLOG(99) << "Mkdirs local directory " << p;
  if (!Util::mkdirIfNotExists(p.c_str(), 0755)) {
    fail(ctx, kFailed, "Failed to create Local directory with " + p, timer);
    return;
  }
  VLOG(99) << "Successfully create Local directory " << p << " time " << timer.elapsed2();
  setOk(ctx);
}

void YfsxLocalFileStore::exists(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, bool& exist,
                                std::shared_ptr<ExistOptions>) {
  const CommonTimer timer;
  if (!checkPath(ctx, path)) {
    return;
  }
  const std::string p = localPathOf(path);
  VLOG(99) << "Exists local file start " << p;
  exist = Util::exist(p.c_str());
  if (!exist) {
    fail(ctx, kNotFound, "Local File " + p + " not Exist", timer);
    return;
  }
  setOk(ctx);
  VLOG(99) << "Exists local file " << p << " with exist " << 1;
}

void YfsxLocalFileStore::remove(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                std::shared_ptr<RemoveFSOptions>) {
  const CommonTimer timer;
  if (!checkPath(ctx, path)) {
    return;
  }
  const std::string p = localPathOf(path);
  VLOG(99) << "Remove local file start " << p;
  struct stat st;
  bool removed;
  if (Util::checkFile(p.c_str()) || (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
    removed = Util::deleteFile(p.c_str());
  } else {
    removed = Util::removeDir(p.c_str()) == 0;
  }
  if (!removed) {
    fail(ctx, kFailed, "Failed to remove Local file with " + p, timer);
    return;
  }
  setOk(ctx);
  VLOG(99) << "Remove local file finish " << p;
}

void YfsxLocalFileStore::rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src,
                                const YfsxPathPtr& dst, std::shared_ptr<RenameFSOptions>) {
  const CommonTimer timer;
  if (!checkPath(ctx, src) || !checkPath(ctx, dst)) {
    return;
  }
  const std::string from = localPathOf(src);
  const std::string to = localPathOf(dst);
  VLOG(99) << "Rename local file from " << from << " to " << to;
  if (from == to) {
    fail(ctx, kFailed, "The src path " + uriOf(src) + " and dst path " + uriOf(dst) + " is same",
         timer);
    return;
  }
  if (Util::rename(from.c_str(), to.c_str()) != 0) {
    fail(ctx, kFailed, "Failed to remove Local file from src " + from + " to dst " + to, timer);
    return;
  }
  setOk(ctx);
  VLOG(99) << "Rename local file finish from " << from << " to " << to;
}

void YfsxLocalFileStore::getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                   std::shared_ptr<GetStatusOptions> options) {
  const CommonTimer timer;
  YfsxInodeInfo& inode = options->inode;
  inode.setState(YfsxFileState_FINALIZED);
  inode.setSize(0);
  if (!checkPath(ctx, path)) {
    return;
  }
  const std::string p = localPathOf(path);
  VLOG(99) << "GetStatus file status " << p << ", lsExtended " << (options->lsExtended ? 1 : 0);
  if (options->admitsLocal) {
    if (!Util::getStatusChecked(p.c_str(), options->admitsLocal, inode)) {
      const bool missing = errno == ENOENT;
      fail(ctx, missing ? kNotFound : kFailed,
           missing ? "Path " + p + " not Exists" : "Failed to get " + p + " status", timer, 2);
      return;
    }
  } else if (!Util::exist(p.c_str())) {
    fail(ctx, kNotFound, "Path " + p + " not Exists", timer, 2);
    return;
  } else if (!Util::getStatus(p.c_str(), inode)) {
    fail(ctx, kFailed, "Failed to get " + p + " status", timer, 2);
    return;
  }
  inode.setName(YdoStrUtil::toPtr(uriOf(path)));
  setOk(ctx);
}

void YfsxLocalFileStore::listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                       std::shared_ptr<ListDirOptions> options) {
  const CommonTimer timer;
  if (!checkPath(ctx, path)) {
    return;
  }
  const std::string p = localPathOf(path);
  VLOG(99) << "ListDirectory local file from " << p;
  const Util::RealPathCheck& admits = options->admitsLocal;
  auto& entries = options->entries;
  Util::OwnerNames names;
  // The directory is opened once (and checked, with `admits`); everything
  // below is read relative to that descriptor.
  const int dirFd = openAt(p.c_str(), O_RDONLY | O_DIRECTORY, admits);
  if (dirFd < 0) {
    const int err = errno;
    struct stat st;
    if (err == ENOENT) {
      setError(ctx, kNotFound, "Path not exist " + p);
    } else if (err != ENOTDIR) {
      // An unreadable directory is an error, never an empty listing.
      fail(ctx, kFailed, "Failed to list " + p + ": " + std::strerror(err), timer, 2);
    } else if (statAt(AT_FDCWD, p.c_str(), 0, admits, st) && S_ISREG(st.st_mode)) {
      // A file's listing is its own record; the context is left alone.
      entries.push_back(entryRecordAt(AT_FDCWD, p.c_str(), uriOf(path), admits, names));
    } else {
      setOk(ctx);
    }
    return;
  }
  const std::string uriPrefix = withSlash(uriOf(path));
  const std::string localPrefix = withSlash(p);
  if (options->recursive) {
    std::vector<YfsxInodeInfo> all;
    std::vector<std::string> passed;
    const bool complete = Util::walkDirectoryAt(
        dirFd, localPrefix, [&](int fd, const char* name, const std::string& local) {
          bool admitted = false;
          all.push_back(entryRecordAt(fd, name, "local://" + local, admits, names, false, &admitted));
          if (admitted && admits && options->admittedLocal) passed.push_back(local);
          // Each entry's status is a call of the file system: a slow one
          // that answers each is not taken for a hung one.
          YfsxStoreGate::noteProgress();
        });
    close(dirFd);
    if (!complete) {
      // A shorter list would read as deleted entries to whoever merges it.
      fail(ctx, kFailed, "Failed to list " + p + ": a directory below it could not be read", timer,
           2);
      return;
    }
    entries.reserve(entries.size() + all.size());
    for (auto& r : all) entries.push_back(std::move(r));
    for (const auto& local : passed) options->admittedLocal(local);
    setOk(ctx);
    VLOG(99) << "Successfully list with recursive local path " << p << " and time "
             << timer.elapsed2();
    return;
  }
  // The directory is read first, then each entry's status relative to it (a
  // large directory's on several threads).
  struct Found {
    std::string name;
    bool dir;
  };
  std::vector<Found> found;
  const bool listed = YcomFileUtil::visitEntriesAt(
      dirFd, YcomFileUtil::kListFiles | YcomFileUtil::kListLinks | YcomFileUtil::kListDirs,
      [&](int, const char* name, unsigned char type) {
        found.push_back(Found{name, type == DT_DIR});
        YfsxStoreGate::noteProgress();
      });
  if (!listed) {
    const int listErr = errno;
    close(dirFd);
    fail(ctx, kFailed, "Failed to list " + p + ": " + std::strerror(listErr), timer, 2);
    return;
  }
  std::vector<std::optional<YfsxInodeInfo>> records(found.size());
  // Which entries passed `admits` (bytes, not bools: written from several
  // threads, one each).
  std::vector<char> passed(found.size(), 0);
  const auto noteProgress = YfsxStoreGate::progressNoter();
  auto record = [&](size_t begin, size_t end) {
    for (size_t i = begin; i != end; ++i) {
      const Found& f = found[i];
      bool admitted = false;
      records[i] = entryRecordAt(dirFd, f.name.c_str(), uriPrefix + f.name, admits, names, f.dir,
                                 &admitted);
      passed[i] = admitted ? 1 : 0;
      noteProgress();
    }
  };
  if (found.size() < kParallelStatusFrom) {
    record(0, found.size());
  } else {
    // Threads of this listing's own, not a shared pool's: on a file system
    // that hangs they hold up only this call.
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    const size_t count = std::min(kStatusThreads, (found.size() + kStatusesPerTask - 1) / kStatusesPerTask);
    auto take = [&] {
      for (size_t begin = next.fetch_add(kStatusesPerTask); begin < found.size();
           begin = next.fetch_add(kStatusesPerTask)) {
        record(begin, std::min(found.size(), begin + kStatusesPerTask));
      }
    };
    for (size_t t = 1; t < count; ++t) {
      try {
        threads.emplace_back([&take] {
          YcomUtil::setThreadName("ufs_list");
          take();
        });
      } catch (const std::system_error&) {
        break;  // the calling thread reads the rest
      }
    }
    take();
    for (auto& thread : threads) thread.join();
  }
  close(dirFd);
  entries.reserve(entries.size() + records.size());
  for (auto& r : records) entries.push_back(std::move(*r));
  if (admits && options->admittedLocal) {
    for (size_t i = 0; i < found.size(); ++i) {
      if (passed[i]) options->admittedLocal(localPrefix + found[i].name);
    }
  }
  setOk(ctx);
  VLOG(99) << "Successfully list local path " << p << " and time " << timer.elapsed2();
}

void YfsxLocalFileStore::getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                           std::shared_ptr<GetContentSummaryOptions> options) {
  const CommonTimer timer;
  if (!checkPath(ctx, path)) {
    return;
  }
  const std::string p = localPathOf(path);
  const auto& summary = options->summary;
  if (Util::checkDir(p.c_str())) {
    const int64_t total = Util::getFolderSize(p.c_str());
    const auto files = static_cast<int64_t>(Util::listFiles(p.c_str())->size());
    const auto all = static_cast<int64_t>(Util::listFilesAndDirs(p.c_str())->size());
    if (summary != nullptr) {
      summary->addFileCount(files);
      summary->addDirectoryCount(all - files + 1);
      summary->addFileSize(total);
    }
    setOk(ctx);
    return;
  }
  int64_t size = 0;
  if (Util::getFileSize(p.c_str(), size)) {
    if (summary != nullptr) {
      summary->addFileCount(1);
      summary->addFileSize(size);
    }
    setOk(ctx);
    return;
  }
  fail(ctx, kNotFound, "Path not exist " + p, timer);
}

void YfsxLocalFileStore::create(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                YfsxFileStoreOutputStreamPtr& stream,
                                std::shared_ptr<CreateFSOptions> options) {
  const CommonTimer timer;
  if (!checkPath(ctx, path)) {
    return;
  }
  const std::string p = localPathOf(path);
  VLOG(99) << "Create Local file path " << p;
  if (const YdoStringPtr parent = Util::getParent(p.c_str())) {
    (void)Util::mkdirIfNotExists(parent->c_str(), 0755);  // openFile reports the failure
  }
  int fd = Util::openFile(p.c_str(), true);
  const int32_t flag = options != nullptr ? options->createFlag : 0;
  int64_t start = 0;
  if (flag == CreateFSOptions::kFlagAppend) {
    if (!Util::getFileSize(p.c_str(), start)) {
      if (fd >= 0) {
        Util::closeFile(fd);
      }
      fail(ctx, kFailed, "Failed to Create Local file with " + p + " not a appendable file", timer);
      return;
    }
  } else if (fd >= 0 && ftruncate(fd, 0) != 0) {
    // Not an append: cut the file, so that no old tail survives a shorter
    // rewrite.
    const int err = errno;
    LOG(WARNING) << "Failed to truncate " << p << ", errno " << err;
    Util::closeFile(fd);
    fd = -1;
  }
  stream = std::make_shared<YfsxLocalOutputStream>(path, fd, start);
  stream->init(ctx);
  if (fd < 0) {
    fail(ctx, kFailed, "Failed to Create Local file with " + p, timer);
    return;
  }
  VLOG(99) << "Create local file Succssfully with " << p;
  setOk(ctx);
}

void YfsxLocalFileStore::open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                              YfsxFileStoreInputStreamPtr& stream,
                              std::shared_ptr<OpenOptions> options) {
  const CommonTimer timer;
  if (!checkPath(ctx, path)) {
    return;
  }
  const std::string p = localPathOf(path);
  VLOG(99) << "Open local file start " << p;
  const int fd = options && options->admitsLocal
                     ? Util::openCheckedForRead(p.c_str(), options->admitsLocal)
                     : Util::openFile(p.c_str(), false);
  stream =
      std::make_shared<YfsxLocalInputStream>(YdoStrUtil::toPtr(p), weak_from_this().lock(), fd);
  stream->init(ctx);
  if (fd < 0) {
    fail(ctx, kFailed, "Failed to Open Local file with " + p, timer);
    return;
  }
  VLOG(99) << "Open local file Succssfully with " << p;
  setOk(ctx);
}

void YfsxLocalFileStore::truncate(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t newLength,
                                  bool& truncated) {
  if (!checkPath(ctx, path)) {
    return;
  }
  const std::string p = localPathOf(path);
  VLOG(99) << "Truncate Local file path " << p << " with size=" << newLength;
  const std::string msg =
      "Failed to Truncate Local file " + p + " with size " + std::to_string(newLength);
  int64_t size = 0;
  if (!Util::getFileSize(p.c_str(), size) ||
      static_cast<uint64_t>(newLength) > static_cast<uint64_t>(size)) {
    setError(ctx, kNotFound, msg);
    return;
  }
  truncated = Util::truncate(p.c_str(), static_cast<uint64_t>(newLength));
  if (!truncated) {
    setError(ctx, kFailed, msg);
    return;
  }
  VLOG(99) << "Treate local file Succssfully with " << p;
  setOk(ctx);
}

void YfsxLocalFileStore::forceSync(const YfsxPathPtr& path) {
  if (path == nullptr || !path->isValid() || path->hasDotComponent()) {
    return;
  }
  Util::forceSync(path->getPath().c_str());
}

bool YfsxLocalFileStore::isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) {
  return inode == nullptr || inode->getAtime() == 0 || inode->getMtime() == 0;
}
