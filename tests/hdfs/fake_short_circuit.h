// The short-circuit side of a fake datanode: replica files (data and meta,
// the meta sums computed here bit by bit) in a directory, and a
// UNIX-domain socket there that answers the short-circuit descriptor
// request with a status and, on success, the two open files passed as
// descriptors. Faults per replica: an error status, no descriptors, one
// descriptor only.

#ifndef YELVO_TESTS_HDFS_FAKE_SHORT_CIRCUIT_H_
#define YELVO_TESTS_HDFS_FAKE_SHORT_CIRCUIT_H_

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/test_files.h"
#include "datatransfer.pb.h"
#include "fake_datanode.h"

namespace yfs::test {

// A block metadata file: header (version, type, bytes per checksum) and
// the CRC-32C of every chunk of data when the type is 2.
inline std::string MetaFile(const std::string& data, int type = 2, int32_t bytesPerChecksum = 512,
                            int16_t version = 1) {
  std::string m;
  m += static_cast<char>((version >> 8) & 0xFF);
  m += static_cast<char>(version & 0xFF);
  m += static_cast<char>(type);
  for (int i = 3; i >= 0; --i)
    m += static_cast<char>((static_cast<uint32_t>(bytesPerChecksum) >> (8 * i)) & 0xFF);
  if (type == 2 && bytesPerChecksum > 0) {
    for (size_t off = 0; off < data.size(); off += static_cast<size_t>(bytesPerChecksum)) {
      const uint32_t c =
          Crc32c(data.data() + off,
                 std::min<size_t>(static_cast<size_t>(bytesPerChecksum), data.size() - off));
      for (int i = 3; i >= 0; --i) m += static_cast<char>((c >> (8 * i)) & 0xFF);
    }
  }
  return m;
}

class FakeShortCircuitDatanode {
 public:
  struct Replica {
    Replica(std::string d = "", int s = 0, std::string m = "",
            int fds = 2)  // NOLINT: implicit from the data
        : data(std::move(d)), status(s), message(std::move(m)), descriptors(fds) {}
    std::string data;
    int status;           // BlockOpResponseProto status
    std::string message;  // its message, when not empty
    int descriptors;      // passed with the one-byte message (0: none sent)
  };
  static constexpr int64_t kGenerationStamp = 1001;

  // The socket is dir/dn.<port>.
  FakeShortCircuitDatanode(const std::string& dir, int port)
      : dir_(dir), path_(dir + "/dn." + std::to_string(port)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
          ::listen(fd_, 16) == 0 && ::pipe2(wake_, O_CLOEXEC) == 0;
    if (ok_) thread_ = std::thread([this] { Loop(); });
  }
  ~FakeShortCircuitDatanode() {
    if (thread_.joinable()) {
      const char b = 0;
      (void)!::write(wake_[1], &b, 1);
      thread_.join();
    }
    ::close(fd_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
    ::unlink(path_.c_str());
  }
  FakeShortCircuitDatanode(const FakeShortCircuitDatanode&) = delete;
  FakeShortCircuitDatanode& operator=(const FakeShortCircuitDatanode&) = delete;

  bool ok() const { return ok_; }
  const std::string& socketPath() const { return path_; }
  std::string dataPath(int64_t id) const { return dir_ + "/blk_" + std::to_string(id); }
  std::string metaPath(int64_t id) const {
    return dir_ + "/blk_" + std::to_string(id) + "_" + std::to_string(kGenerationStamp) + ".meta";
  }
  // Writes the replica's files (CRC-32C, chunks of 512) and serves them.
  void setReplica(int64_t id, const Replica& r) {
    testfiles::writeFile(dataPath(id), r.data);
    testfiles::writeFile(metaPath(id), MetaFile(r.data));
    std::lock_guard<std::mutex> l(mu_);
    replicas_[id] = r;
  }
  int requests() const { return requests_; }
  // True when every connection accepted so far is served and closed, with
  // the descriptors the fake opened for it.
  bool idle() const { return accepted_ == closed_; }
  // The last request received.
  hadoop::hdfs::OpRequestShortCircuitAccessProto lastRequest() {
    std::lock_guard<std::mutex> l(mu_);
    return last_;
  }

 private:
  void Loop() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) return;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      Serve(c);
      ::close(c);
      ++closed_;
    }
  }

  static bool ReadN(int fd, char* p, size_t n) {
    return n == 0 || ::recv(fd, p, n, MSG_WAITALL) == static_cast<ssize_t>(n);
  }

  void Serve(int c) {
    char head[3];
    if (!ReadN(c, head, 3) || head[2] != 87) return;
    uint32_t len = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      char b;
      if (!ReadN(c, &b, 1)) return;
      len |= static_cast<uint32_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    std::string body(len, '\0');
    if (!ReadN(c, body.data(), len)) return;
    hadoop::hdfs::OpRequestShortCircuitAccessProto op;
    if (!op.ParseFromString(body)) return;
    ++requests_;
    const int64_t id = static_cast<int64_t>(op.header().block().blockid());
    Replica r;
    {
      std::lock_guard<std::mutex> l(mu_);
      last_ = op;
      const auto it = replicas_.find(id);
      r = it != replicas_.end() ? it->second : Replica{"", 1};  // unknown block: an error
    }
    hadoop::hdfs::BlockOpResponseProto resp;
    resp.set_status(static_cast<hadoop::hdfs::Status>(r.status));
    if (!r.message.empty()) resp.set_message(r.message);
    const std::string rb = resp.SerializeAsString();
    std::string out;
    for (uint64_t v = rb.size();; v >>= 7) {
      if (v < 0x80) {
        out += static_cast<char>(v);
        break;
      }
      out += static_cast<char>((v & 0x7F) | 0x80);
    }
    out += rb;
    if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return;
    if (r.status != 0 || r.descriptors == 0) return;
    int fds[2] = {::open(dataPath(id).c_str(), O_RDONLY | O_CLOEXEC),
                  ::open(metaPath(id).c_str(), O_RDONLY | O_CLOEXEC)};
    const size_t n = static_cast<size_t>(r.descriptors);
    char byte = 0;
    iovec iov{&byte, 1};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * n), 0);
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int) * n);
    std::memcpy(CMSG_DATA(cm), fds, sizeof(int) * n);
    (void)::sendmsg(c, &msg, MSG_NOSIGNAL);
    ::close(fds[0]);
    ::close(fds[1]);
  }

  std::string dir_;
  std::string path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  bool ok_ = false;
  std::atomic<int> requests_{0};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};
  std::thread thread_;
  std::mutex mu_;
  std::map<int64_t, Replica> replicas_;                  // guarded by mu_
  hadoop::hdfs::OpRequestShortCircuitAccessProto last_;  // guarded by mu_
};

}  // namespace yfs::test

#endif  // YELVO_TESTS_HDFS_FAKE_SHORT_CIRCUIT_H_
