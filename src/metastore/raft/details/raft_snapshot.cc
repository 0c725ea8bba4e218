/*
 * Stores, serves and fetches checkpoint directories, and encodes the manifest that describes one.
 * A serving member starts YdoxRaftSnapshotServer, whose address and token belong in the manifest;
 * a member lacking the files passes the decoded manifest to fetch, which pulls them in chunks
 * through SnapshotFileService on the other side. Files arrive in a temporary directory that is
 * renamed to its final path once they are all complete. materialize then makes a separate working
 * copy, so that opening the store does not alter the checkpoint.
 */
#include "metastore/raft/details/raft_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "common/checksum.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "rpc/channel.h"
#include "raft_snapshot.pb.h"
#include "rpc/closure_guard.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "rpc/server.h"

namespace fs = std::filesystem;

namespace {

// Eight bytes with no terminating zero, so they are written and compared by sizeof, not as a C
// string.
const char kManifestMagic[8] = {'Y', 'D', 'X', 'S', 'N', 'P', '0', '2'};
// Must not exceed kMaxChunkBytes if a fetcher is to get the full count it asks for.
constexpr uint32_t kChunkBytes = 1 << 20;     // asked per call
constexpr uint32_t kMaxChunkBytes = 4 << 20;  // served per call at most
constexpr size_t kFetchStreams = 4;           // files fetched at once

// Fixed-width integers go out lowest byte first, whatever the host's byte order: 0x01020304
// becomes 04 03 02 01.
void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putText(std::string& out, const std::string& s) {
  putU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}
// The get functions move p past a value only after checking that the bytes are there. The cast to
// unsigned char keeps bytes of 0x80 and above from being sign-extended into the higher bits.
bool getU32(const char*& p, const char* end, uint32_t& v) {
  if (end - p < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  p += 4;
  return true;
}
bool getU64(const char*& p, const char* end, uint64_t& v) {
  if (end - p < 8) return false;
  v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  p += 8;
  return true;
}
bool getText(const char*& p, const char* end, std::string& s) {
  uint32_t len = 0;
  // The length comes from the input, so it is compared with what remains before p moves; computing
  // p + len first could point past the buffer.
  if (!getU32(p, end, len) || static_cast<size_t>(end - p) < len) return false;
  s.assign(p, len);
  p += len;
  return true;
}

// A name that stays inside the checkpoint directory.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Feeds the data in slices of at most 1 GiB because the length is passed as an int32_t. Both ends
// of a transfer use this function, so their checksums are comparable.
uint32_t crc32c(const char* data, size_t len) {
  auto crc = YcomChecksum::newCrc32c();
  while (len > 0) {
    auto n = static_cast<int32_t>(std::min<size_t>(len, 1 << 30));
    crc->update(data, n);
    data += n;
    len -= n;
  }
  return crc->getValue();
}

// Also used on directories, where fsync covers the entries rather than file contents; a read-only
// descriptor is enough for both.
bool syncPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// write may accept fewer bytes than asked, so the loop continues from where it stopped. An
// interrupted call is repeated; a return of 0 counts as failure, as retrying it could loop
// forever.
bool writeAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Four 32-bit values at eight hex digits each give 32 characters.
std::string newToken() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    uint32_t v = rd();
    for (int j = 0; j < 8; ++j) out.push_back(hex[(v >> (4 * j)) & 0xF]);
  }
  return out;
}

// Answers one chunk per call and keeps no state between calls: the request names the checkpoint,
// file and offset, so several files can be read in parallel and a failed call repeated.
class SnapshotFileService : public ydoxraft::RaftSnapshotService {
 public:
  SnapshotFileService(std::shared_ptr<YdoxRaftCheckpoints> checkpoints, std::string token,
                      YdoxRaftSnapshotServer::AllowFn allow)
      : checkpoints_(std::move(checkpoints)), token_(std::move(token)), allow_(std::move(allow)) {}

  void getFile(google::protobuf::RpcController* controller, const ydoxraft::GetSnapshotFileRequest* request,
               ydoxraft::GetSnapshotFileResponse* response, google::protobuf::Closure* done) override {
    yrpc::ClosureGuard guard(done);
    auto* cntl = static_cast<yrpc::Controller*>(controller);
    std::string ip = cntl->remote_side().ip.to_string();
    // Both conditions must hold: the caller's address is accepted by allow_, and the request
    // carries the token of this server start.
    if (!allow_(ip) || request->token() != token_) {
      LOG(WARNING) << "Refused snapshot file request from " << ip << ": not a member or wrong token";
      cntl->SetFailed(yrpc::ERPCAUTH, "not a member of the group");
      return;
    }
    // The name is appended to a path below, so one with a slash, or "..", is refused before the
    // file system is touched.
    if (!plainName(request->name())) {
      cntl->SetFailed(yrpc::EREQUEST, "bad file name");
      return;
    }
    std::string path = checkpoints_->pathOf(request->index()) + "/" + request->name();
    // O_NOFOLLOW makes open fail on a symbolic link as the last component, and the S_ISREG test
    // turns away directories and devices.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      cntl->SetFailed(yrpc::EREQUEST, "no file %s in snapshot %llu", request->name().c_str(),
                      static_cast<unsigned long long>(request->index()));
      return;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // An offset past the end is clamped to the size, which keeps size - offset from wrapping
    // around; such a call gets an empty chunk. For a file of 2500000 bytes read at offset 2097152
    // with a count of 1048576, want is the remaining 402848.
    uint64_t offset = std::min<uint64_t>(request->offset(), size);
    size_t want = static_cast<size_t>(std::min<uint64_t>({request->count(), kMaxChunkBytes, size - offset}));
    std::string data(want, '\0');
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd, data.data() + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    // The file ended early or the read failed. Sending fewer bytes than computed is avoided by
    // failing the call.
    if (got != want) {
      LOG(ERROR) << "Short read of snapshot file " << path;
      cntl->SetFailed(yrpc::EINTERNAL, "short read of %s", request->name().c_str());
      return;
    }
    // The full file size goes with every chunk, so the fetcher can compare it with the manifest
    // each time.
    response->set_file_size(size);
    response->set_crc32c(crc32c(data.data(), data.size()));
    cntl->response_attachment().append(data);
  }

 private:
  std::shared_ptr<YdoxRaftCheckpoints> checkpoints_;
  std::string token_;
  YdoxRaftSnapshotServer::AllowFn allow_;
};

}  // namespace

// ---- manifest ----

std::string YdoxRaftSnapshotManifest::encode() const {
  // The layout is magic, index, server, token, file count, then a name and size per file. Texts
  // carry a four-byte length, so a file named "a" takes 4 + 1 + 8 = 13 bytes. decode must read the
  // fields in the same order.
  std::string out(kManifestMagic, sizeof(kManifestMagic));
  putU64(out, index);
  putText(out, server);
  putText(out, token);
  putU32(out, static_cast<uint32_t>(files.size()));
  for (const auto& f : files) {
    putText(out, f.name);
    putU64(out, f.size);
  }
  return out;
}

bool YdoxRaftSnapshotManifest::decode(const char* data, size_t len, YdoxRaftSnapshotManifest& out) {
  const char* p = data;
  const char* end = data + len;
  if (len < sizeof(kManifestMagic) || memcmp(p, kManifestMagic, sizeof(kManifestMagic)) != 0) return false;
  p += sizeof(kManifestMagic);
  // Fields are read into a local manifest, so out is untouched when decoding fails.
  YdoxRaftSnapshotManifest m;
  uint32_t count = 0;
  if (!getU64(p, end, m.index) || !getText(p, end, m.server) || !getText(p, end, m.token) ||
      !getU32(p, end, count)) {
    return false;
  }
  // The count is not used to reserve memory. A count larger than the data supports ends at the
  // first entry that cannot be read.
  for (uint32_t i = 0; i < count; ++i) {
    YdoxRaftSnapshotFile f;
    // File names become local paths in fetch, so a name that would lead out of the checkpoint
    // directory rejects the whole manifest.
    if (!getText(p, end, f.name) || !getU64(p, end, f.size) || !plainName(f.name)) return false;
    m.files.push_back(std::move(f));
  }
  // The Raft library pads what it stores; only zero bytes may follow.
  for (; p < end; ++p) {
    if (*p != 0) return false;
  }
  out = std::move(m);
  return true;
}

bool YdoxRaftSnapshotManifest::has(const std::string& name) const {
  return std::any_of(files.begin(), files.end(), [&](const YdoxRaftSnapshotFile& f) { return f.name == name; });
}

// ---- checkpoints ----

std::string YdoxRaftCheckpoints::pathOf(uint64_t index) const {
  return dir_ + "/" + std::to_string(index) + "/checkpoint_dir";
}

bool YdoxRaftCheckpoints::list(uint64_t index, std::vector<YdoxRaftSnapshotFile>& files) const {
  std::error_code ec;
  files.clear();
  for (const auto& e : fs::directory_iterator(pathOf(index), ec)) {
    if (!e.is_regular_file()) continue;
    files.push_back({e.path().filename().string(), static_cast<uint64_t>(e.file_size())});
  }
  // Directory iteration has no defined order; sorting gives the same list for the same files.
  std::sort(files.begin(), files.end(),
            [](const YdoxRaftSnapshotFile& a, const YdoxRaftSnapshotFile& b) { return a.name < b.name; });
  return !ec;
}

// Compares sizes, not contents, and ignores additional files in the directory. A manifest without
// files counts as incomplete.
bool YdoxRaftCheckpoints::complete(const YdoxRaftSnapshotManifest& m) const {
  for (const auto& f : m.files) {
    std::error_code ec;
    std::string path = pathOf(m.index) + "/" + f.name;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != f.size || ec) return false;
  }
  return !m.files.empty();
}

void YdoxRaftCheckpoints::prune(size_t keep) const {
  std::error_code ec;
  std::vector<std::pair<uint64_t, fs::path>> checkpoints;
  std::vector<fs::path> other;
  for (const auto& e : fs::directory_iterator(dir_, ec)) {
    std::string name = e.path().filename().string();
    // At most 19 digits are accepted, which fits in 64 bits, so stoull below cannot overflow.
    bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 20;
    if (numeric && e.is_directory()) {
      checkpoints.emplace_back(std::stoull(name), e.path());
    } else {
      // Paths are gathered first and removed after the loop, so the directory is not changed while
      // it is being iterated. The ".fetch" directories land here too, so prune must not run while
      // a fetch into the same directory is under way.
      other.push_back(e.path());
    }
  }
  // Sorts by number, newest first, since as text "999" would come after "1000". With keep = 2 and
  // checkpoints 300, 200 and 100, only 100 is added to the removals.
  std::sort(checkpoints.begin(), checkpoints.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = keep; i < checkpoints.size(); ++i) other.push_back(checkpoints[i].second);
  for (const auto& p : other) {
    fs::remove_all(p, ec);
    if (!ec) LOG(INFO) << "deleted " << p.string();
  }
}

bool YdoxRaftCheckpoints::materialize(uint64_t index, const std::string& target, std::string* err) const {
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::create_directories(target, ec);
  std::vector<YdoxRaftSnapshotFile> files;
  // list succeeds on an empty directory, so the empty case is tested separately.
  if (ec || !list(index, files) || files.empty()) {
    *err = "cannot list " + pathOf(index);
    fs::remove_all(target, ec);
    return false;
  }
  for (const auto& f : files) {
    std::string from = pathOf(index) + "/" + f.name;
    std::string to = target + "/" + f.name;
    std::string ext = fs::path(f.name).extension().string();
    bool linked = false;
    // A hard link shares the file's data with the checkpoint, which suits only files that are not
    // rewritten. Linking fails across file systems, for instance, and the file is then copied like
    // the others.
    if (ext == ".sst" || ext == ".blob") {
      fs::create_hard_link(from, to, ec);
      linked = !ec;
    }
    if (!linked) {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec || !syncPath(to)) {
        *err = "cannot copy " + from + " to " + to + ": " + ec.message();
        fs::remove_all(target, ec);
        return false;
      }
    }
  }
  syncPath(target);
  return true;
}

namespace {

// Fetches one file of `m` into `path` in checked chunks; "" or the reason.
std::string fetchFile(ydoxraft::RaftSnapshotService_Stub& stub, const YdoxRaftSnapshotManifest& m,
                      const YdoxRaftSnapshotFile& f, const std::string& path) {
  // O_TRUNC starts the file afresh. A file of size 0 skips the loop and is still created and
  // synced.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return "cannot create " + path + ": " + strerror(errno);
  uint64_t offset = 0;
  std::string why;
  while (why.empty() && offset < f.size) {
    ydoxraft::GetSnapshotFileRequest request;
    request.set_token(m.token);
    request.set_index(m.index);
    request.set_name(f.name);
    request.set_offset(offset);
    request.set_count(static_cast<uint32_t>(std::min<uint64_t>(kChunkBytes, f.size - offset)));
    ydoxraft::GetSnapshotFileResponse response;
    yrpc::Controller cntl;
    // With no closure passed, the call is synchronous; its outcome is read right after it returns.
    stub.getFile(&cntl, &request, &response, nullptr);
    if (cntl.Failed()) {
      why = "fetching " + f.name + " from " + m.server + " failed: " + cntl.ErrorText();
      break;
    }
    std::string data = cntl.response_attachment().to_string();
    // An empty chunk would leave offset where it is and repeat the same request without end, and
    // an oversized one would push offset past f.size, where the unsigned subtraction wraps.
    if (response.file_size() != f.size || data.empty() || data.size() > f.size - offset) {
      why = f.name + " on " + m.server + " is not the file of the manifest";
    } else if (crc32c(data.data(), data.size()) != response.crc32c()) {
      why = "checksum mismatch in " + f.name + " at offset " + std::to_string(offset);
    } else if (!writeAll(fd, data.data(), data.size())) {
      why = "cannot write " + path + ": " + strerror(errno);
    }
    offset += data.size();
  }
  if (why.empty() && ::fsync(fd) != 0) why = "cannot sync " + path;
  ::close(fd);
  return why;
}

}  // namespace

bool YdoxRaftCheckpoints::fetch(const YdoxRaftSnapshotManifest& m, std::string* err) const {
  std::error_code ec;
  // Lies in the same parent directory as the final path, so the rename at the end stays within one
  // file system. Leftovers of an earlier attempt are removed first.
  std::string tmp = dir_ + "/" + std::to_string(m.index) + ".fetch";
  fs::remove_all(tmp, ec);
  fs::create_directories(tmp, ec);
  // Cleans up the temporary directory only. It reuses ec, so a caller that reports ec.message()
  // has to build its text before the call, as the rename failure does.
  auto fail = [&](const std::string& msg) {
    *err = msg;
    fs::remove_all(tmp, ec);
    return false;
  };
  if (ec) return fail("cannot create " + tmp);
  yrpc::ChannelOptions options;
  // A chunk is 1 MiB: a call that takes this long has a dead peer behind it.
  options.timeout_ms = 30000;
  options.max_retry = 2;
  yrpc::Channel channel;
  if (channel.Init(m.server.c_str(), &options) != 0) return fail("bad snapshot server " + m.server);
  ydoxraft::RaftSnapshotService_Stub stub(&channel);
  // A few files at a time: one stream alone leaves the link and disks idle
  // between chunks.
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::string firstError;
  auto worker = [&] {
    // The atomic increment gives each index to one worker. After an error the others finish the
    // file they are on and stop before starting another.
    for (size_t i = next++; i < m.files.size(); i = next++) {
      {
        std::lock_guard<std::mutex> g(mu);
        if (!firstError.empty()) return;
      }
      std::string why = fetchFile(stub, m, m.files[i], tmp + "/" + m.files[i].name);
      if (!why.empty()) {
        std::lock_guard<std::mutex> g(mu);
        // Keeps the first error, as later ones are often consequences of the same cause.
        if (firstError.empty()) firstError = why;
        return;
      }
    }
  };
  // The calling thread is one of the workers: three files mean two extra threads, and four or more
  // files mean three.
  size_t n = std::min<size_t>(kFetchStreams, m.files.size());
  std::vector<std::thread> threads;
  for (size_t i = 1; i < n; ++i) {
    threads.emplace_back([&worker] {
      YcomUtil::setThreadName("raft_snap_fetch");
      worker();
    });
  }
  worker();
  for (auto& t : threads) t.join();
  // All threads are joined by now, so firstError can be read without the lock.
  if (!firstError.empty()) return fail(firstError);
  syncPath(tmp);
  uint64_t bytes = 0;
  for (const auto& f : m.files) bytes += f.size;
  LOG(INFO) << "fetched snapshot " << m.index << " from " << m.server << ": " << m.files.size() << " files, " << bytes
            << " bytes";
  std::string final = pathOf(m.index);
  // A rename cannot replace a directory that has entries, so an older copy has to go first. It is
  // removed only after the new files have been fetched.
  fs::remove_all(final, ec);
  fs::create_directories(fs::path(final).parent_path(), ec);
  fs::rename(tmp, final, ec);
  if (ec) return fail("cannot rename " + tmp + " to " + final + ": " + ec.message());
  syncPath(fs::path(final).parent_path().string());
  return true;
}

// ---- file service ----

YdoxRaftSnapshotServer::YdoxRaftSnapshotServer() = default;

// Defined here, where yrpc::Server is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
YdoxRaftSnapshotServer::~YdoxRaftSnapshotServer() { stop(); }

int YdoxRaftSnapshotServer::start(const std::string& advertiseIp, int port,
                                  std::shared_ptr<YdoxRaftCheckpoints> checkpoints, AllowFn allow) {
  // A running server is not replaced; stop must come first. Each start draws a new token, so
  // manifests carrying an earlier one are refused.
  if (server_) return -1;
  token_ = newToken();
  auto server = std::make_unique<yrpc::Server>();
  if (server->AddService(new SnapshotFileService(std::move(checkpoints), token_, std::move(allow)),
                         yrpc::SERVER_OWNS_SERVICE) != 0) {
    return -1;
  }
  yrpc::ServerOptions options;
  // One thread for each file that a single fetcher requests at once.
  options.num_threads = static_cast<int>(kFetchStreams);
  std::string listen = "0.0.0.0:" + std::to_string(port);
  if (server->Start(listen.c_str(), &options) != 0) {
    LOG(ERROR) << "Fail to start snapshot file service on port " << port;
    return -1;
  }
  // Reads the port from the running server because port may be 0, where the system picks one.
  // server_ is set last, so a failed start leaves it null and start can be tried again.
  address_ = advertiseIp + ":" + std::to_string(server->listen_address().port);
  server_ = std::move(server);
  return 0;
}

// Does nothing when the server is not running, so the destructor may call it after an explicit
// stop. Join comes before reset so that the server is not destroyed while calls are still being
// handled.
void YdoxRaftSnapshotServer::stop() {
  if (!server_) return;
  server_->Stop(0);
  server_->Join();
  server_.reset();
}
