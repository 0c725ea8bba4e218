// A loopback datanode that serves read-block requests of the data-transfer
// protocol from in-memory replicas, with CRC-32C chunk sums computed here
// (bit by bit, independent of the client's code). Faults are injected per
// replica: a flipped byte after the sums were taken, an error status, a
// block that ends early.

#ifndef YELVO_TESTS_HDFS_FAKE_DATANODE_H_
#define YELVO_TESTS_HDFS_FAKE_DATANODE_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/test_ports.h"
#include "datatransfer.pb.h"
#include "hadoop/test_util.h"

namespace yfs::test {

inline uint32_t Crc32c(const char* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<unsigned char>(p[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return ~crc;
}

class FakeDatanode {
 public:
  struct Replica {
    std::string data;
    int64_t corruptAt = -1;       // block offset of a byte flipped on the wire
    int status = 0;               // BlockOpResponseProto status
    int64_t endEarlyAt = -1;      // closing packet once this offset is reached
    int64_t packetLenDelta = 0;   // added to the first data packet's length field
    int64_t offsetDelta = 0;      // added to the first data packet's offset in block
    bool seqnoGap = false;        // the second data packet skips a sequence number
    int checksumType = 2;         // CRC-32C
    int bytesPerChecksum = 512;
    // Big-endian chunk sums of data taken elsewhere (a benchmark's hardware
    // CRC); computed here per packet when empty.
    std::string sums;
  };

  explicit FakeDatanode(int chunksPerPacket = 4) : chunksPerPacket_(chunksPerPacket) {
    fd_ = testports::bindLoopback(0);
    ::listen(fd_, 64);
    port_ = testports::boundPort(fd_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~FakeDatanode() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> l(mu_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : handlers_) t.join();
    for (int c : conns_) ::close(c);
    ::close(fd_);
  }

  int port() const { return port_; }
  void setReplica(int64_t blockId, const Replica& r) {
    std::lock_guard<std::mutex> l(mu_);
    replicas_[blockId] = std::make_shared<const Replica>(r);
  }
  int connections() const { return connections_; }
  int reads() const { return reads_; }
  // Status codes of the ClientReadStatusProto messages received.
  std::vector<int> readStatuses() {
    std::lock_guard<std::mutex> l(mu_);
    return statuses_;
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      const int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      ++connections_;
      std::lock_guard<std::mutex> l(mu_);
      conns_.push_back(c);
      handlers_.emplace_back([this, c] {
        while (Serve(c)) {
        }
        ::shutdown(c, SHUT_RDWR);  // the client sees the end at once
      });
    }
  }

  static bool ReadN(int fd, char* p, size_t n) {
    while (n > 0) {
      const ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  static bool ReadVarint(int fd, uint32_t* v) {
    *v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      char b;
      if (!ReadN(fd, &b, 1)) return false;
      *v |= static_cast<uint32_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  static std::string Be(uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  }
  static std::string Packet(int64_t offset, int64_t seqno, bool last, const std::string& sums,
                            const char* data, size_t n, int64_t lenDelta = 0) {
    hadoop::hdfs::PacketHeaderProto h;
    h.set_offsetinblock(offset);
    h.set_seqno(seqno);
    h.set_lastpacketinblock(last);
    h.set_datalen(static_cast<int32_t>(n));
    const std::string hb = h.SerializeAsString();
    std::string p = Be(static_cast<uint64_t>(static_cast<int64_t>(4 + sums.size() + n) + lenDelta), 4);
    p.reserve(p.size() + 2 + hb.size() + sums.size() + n);
    p += Be(hb.size(), 2);
    p += hb;
    p += sums;
    if (n > 0) p.append(data, n);
    return p;
  }

  // One read-block exchange; false when the connection is done.
  bool Serve(int fd) {
    char head[3];
    if (!ReadN(fd, head, 3) || head[2] != 81) return false;
    uint32_t len = 0;
    if (!ReadVarint(fd, &len)) return false;
    std::string body(len, '\0');
    if (!ReadN(fd, body.data(), len)) return false;
    hadoop::hdfs::OpReadBlockProto op;
    if (!op.ParseFromString(body)) return false;
    ++reads_;
    std::shared_ptr<const Replica> held;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = replicas_.find(static_cast<int64_t>(op.header().baseheader().block().blockid()));
      if (it != replicas_.end()) held = it->second;
    }
    if (held == nullptr) {
      auto missing = std::make_shared<Replica>();
      missing->status = 1;
      held = missing;
    }
    const Replica& r = *held;
    hadoop::hdfs::BlockOpResponseProto resp;
    resp.set_status(static_cast<hadoop::hdfs::Status>(r.status));
    const int64_t bpc = r.bytesPerChecksum;
    const int64_t first = bpc > 0 ? static_cast<int64_t>(op.offset()) / bpc * bpc : static_cast<int64_t>(op.offset());
    auto* ci = resp.mutable_readopchecksuminfo();
    ci->mutable_checksum()->set_type(static_cast<hadoop::hdfs::ChecksumTypeProto>(r.checksumType));
    ci->mutable_checksum()->set_bytesperchecksum(static_cast<uint32_t>(bpc));
    ci->set_chunkoffset(static_cast<uint64_t>(first));
    const std::string rb = resp.SerializeAsString();
    if (!SendAll(fd, Varint(rb.size()) + rb)) return false;
    if (r.status != 0 || bpc <= 0) return false;
    int64_t end = std::min<int64_t>(static_cast<int64_t>(op.offset() + op.len()), r.data.size());
    if (r.endEarlyAt >= 0) end = std::min(end, r.endEarlyAt);
    int64_t seqno = 0;
    for (int64_t off = first; off < end; ++seqno) {
      const int64_t n = std::min<int64_t>(bpc * chunksPerPacket_, end - off);
      const char* data = r.data.data() + off;
      std::string sums;
      if (r.checksumType != 0 && !r.sums.empty()) {
        sums = r.sums.substr(static_cast<size_t>(off / bpc * 4), static_cast<size_t>((n + bpc - 1) / bpc * 4));
      } else if (r.checksumType != 0) {
        for (int64_t c = 0; c < n; c += bpc) {
          sums += Be(Crc32c(data + c, static_cast<size_t>(std::min(bpc, n - c))), 4);
        }
      }
      if (r.seqnoGap && seqno == 1) ++seqno;
      std::string packet = Packet(off + (off == first ? r.offsetDelta : 0), seqno, false, sums, data,
                                  static_cast<size_t>(n),
                                  off == first ? r.packetLenDelta : 0);
      if (r.corruptAt >= off && r.corruptAt < off + n) packet[packet.size() - static_cast<size_t>(n) + static_cast<size_t>(r.corruptAt - off)] ^= 0x5A;
      if (!SendAll(fd, packet)) return false;
      off += n;
    }
    if (!SendAll(fd, Packet(end, seqno, true, "", nullptr, 0))) return false;
    uint32_t slen = 0;
    if (!ReadVarint(fd, &slen)) return false;
    std::string sb(slen, '\0');
    if (!ReadN(fd, sb.data(), slen)) return false;
    hadoop::hdfs::ClientReadStatusProto st;
    if (!st.ParseFromString(sb)) return false;
    std::lock_guard<std::mutex> l(mu_);
    statuses_.push_back(st.status());
    return true;
  }

  int chunksPerPacket_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> reads_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::map<int64_t, std::shared_ptr<const Replica>> replicas_;  // guarded by mu_
  std::vector<int> statuses_;            // guarded by mu_
  std::vector<int> conns_;               // guarded by mu_
  std::vector<std::thread> handlers_;    // guarded by mu_ while the acceptor runs
};

}  // namespace yfs::test

#endif  // YELVO_TESTS_HDFS_FAKE_DATANODE_H_
