// Loopback datanodes that accept write-block and transfer-block requests of
// the data-transfer protocol. The datanode a client connects to acts for
// the whole pipeline named in the request: it checks each chunk's CRC-32C
// (computed here, bit by bit), stores the packet's bytes at their block
// offset in the replica of every live datanode of the pipeline and answers
// one ack with a status per datanode. Faults are scripted per datanode: a
// refused set-up (status and firstBadLink), an ack error from a chosen
// sequence number on, a connection dropped before an ack.

#ifndef YELVO_TESTS_HDFS_FAKE_WRITE_DATANODE_H_
#define YELVO_TESTS_HDFS_FAKE_WRITE_DATANODE_H_

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/test_ports.h"
#include "datatransfer.pb.h"
#include "fake_datanode.h"

namespace yfs::test {

// Plays a whole write pipeline inside one process: the node a client connects to reads the request
// and acts for the others. An accept thread per node starts a handler thread per connection, and
// the handler reads one request, then either answers a transfer or sets up a pipeline and loops
// over its packets. No bytes travel between nodes; the handler writes straight into the replica
// maps of the other nodes, so replicas, faults and recorded requests share one mutex. Faults must
// be set before the request or packet they should hit.
class FakeWriteCluster {
 public:
  struct Faults {
    int refuseSetups = 0;          // write-block requests answered with setupStatus
    int setupStatus = 1;           // DT_PROTO_ERROR
    std::string firstBadLink;      // sent with a refused set-up
    // A negative value turns this off. With 2, packets 0 and 1 are acked as good and packet 2
    // marks the node failed for good.
    int64_t failAtSeqno = -1;      // from this data packet on, acks name this node failed
    int64_t dropAtSeqno = -1;      // as first node: close without ack once this packet arrives
    int transferStatus = 0;        // answer to transfer-block
    bool dropHeartbeat = false;    // as first node: close instead of acking the next heartbeat
  };
  // Heartbeats are counted but not recorded here; a packet whose connection is then dropped is
  // recorded.
  struct Packet {
    int port;  // the datanode that received it
    int64_t seqno;
    int64_t offset;
    int32_t dataLen;
    bool last;
    bool sync;
  };

  // Binds to port 0 and reads the chosen port back. All nodes exist before the first acceptor
  // starts, so the threads can walk nodes_ while it no longer changes.
  explicit FakeWriteCluster(int n) {
    for (int i = 0; i < n; ++i) {
      auto node = std::make_unique<Node>();
      node->fd = testports::bindLoopback(0);
      ::listen(node->fd, 64);
      node->port = testports::boundPort(node->fd);
      nodes_.push_back(std::move(node));
    }
    for (auto& node : nodes_) {
      Node* raw = node.get();
      raw->acceptor = std::thread([this, raw] { AcceptLoop(raw); });
    }
  }
  // The order matters. Shutting the listeners down wakes the blocked accepts, and joining the
  // acceptors first means no connection or handler can be added afterwards. Shutting the
  // connections down then wakes handlers blocked in recv. Descriptors are closed only after the
  // joins, so no thread can use a number that has been given to another socket.
  ~FakeWriteCluster() {
    stop_ = true;
    for (auto& n : nodes_) ::shutdown(n->fd, SHUT_RDWR);
    for (auto& n : nodes_) n->acceptor.join();
    {
      std::lock_guard<std::mutex> l(mu_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    // Joined without mu_, since a handler may still need that lock to finish.
    for (auto& t : handlers_) t.join();
    for (int c : conns_) ::close(c);
    for (auto& n : nodes_) ::close(n->fd);
  }

  int port(int i) const { return nodes_[static_cast<size_t>(i)]->port; }
  std::vector<int> ports() const {
    std::vector<int> out;
    for (const auto& n : nodes_) out.push_back(n->port);
    return out;
  }
  // Replaces the whole set, counters included, but does not revive a node already marked failed.
  void setFaults(int i, const Faults& f) {
    std::lock_guard<std::mutex> l(mu_);
    nodes_[static_cast<size_t>(i)]->faults = f;
  }
  // The bytes a datanode holds for a block ("" when none).
  std::string replica(int i, uint64_t blockId) {
    std::lock_guard<std::mutex> l(mu_);
    auto& r = nodes_[static_cast<size_t>(i)]->replicas;
    auto it = r.find(blockId);
    return it == r.end() ? std::string() : it->second;
  }
  void seedReplica(int i, uint64_t blockId, const std::string& data) {
    std::lock_guard<std::mutex> l(mu_);
    nodes_[static_cast<size_t>(i)]->replicas[blockId] = data;
  }
  // Tells an empty replica, as set-up creates it, from none; replica() returns "" for both.
  bool hasReplica(int i, uint64_t blockId) {
    std::lock_guard<std::mutex> l(mu_);
    return nodes_[static_cast<size_t>(i)]->replicas.count(blockId) != 0;
  }
  std::vector<hadoop::hdfs::OpWriteBlockProto> writeRequests() {
    std::lock_guard<std::mutex> l(mu_);
    return writes_;
  }
  std::vector<std::pair<int, hadoop::hdfs::OpTransferBlockProto>> transfers() {
    std::lock_guard<std::mutex> l(mu_);
    return transfers_;
  }
  std::vector<Packet> packets() {
    std::lock_guard<std::mutex> l(mu_);
    return packets_;
  }
  int heartbeats() const { return heartbeats_.load(); }
  int checksumErrors() const { return checksumErrors_.load(); }
  // Waits until n heartbeats arrived.
  bool waitHeartbeats(int n, int timeoutMs) {
    // The handler raises the count under this lock, so a heartbeat cannot slip in between the test
    // and the wait. The result is false on timeout.
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return heartbeats_.load() >= n; });
  }

 private:
  struct Node {
    int fd = -1;
    int port = 0;
    Faults faults;
    bool failed = false;  // an ack named it failed; it refuses every later set-up
    std::map<uint64_t, std::string> replicas;
    std::thread acceptor;
  };

  // Returns null for a port outside the cluster; callers must check before using the node.
  Node* ByPort(int port) {
    for (auto& n : nodes_) {
      if (n->port == port) return n.get();
    }
    return nullptr;
  }

  void AcceptLoop(Node* node) {
    while (!stop_) {
      const int c = ::accept(node->fd, nullptr, nullptr);
      if (c < 0) return;
      const int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      std::lock_guard<std::mutex> l(mu_);
      conns_.push_back(c);
      // The handler only shuts its socket down, which ends the stream for the client; the
      // descriptor stays open in conns_ until the destructor closes it.
      handlers_.emplace_back([this, c, node] {
        Serve(c, node);
        ::shutdown(c, SHUT_RDWR);
      });
    }
  }

  // recv may return fewer bytes than asked for, so this loops until n have arrived. End of stream
  // counts as failure, like an error.
  static bool ReadN(int fd, char* p, size_t n) {
    while (n > 0) {
      const ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  // Seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 gives
  // 44 + (2 << 7) = 300. A fifth byte that still has the high bit set is a failure.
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
  // Big-endian read. The unsigned cast keeps bytes from 0x80 up from being sign-extended into the
  // higher bits.
  static uint64_t Be(const char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
  }
  static bool SendMsg(int fd, const google::protobuf::Message& m) {
    const std::string b = m.SerializeAsString();
    return SendAll(fd, Varint(b.size()) + b);
  }

  void Serve(int fd, Node* self) {
    char head[3];
    if (!ReadN(fd, head, 3)) return;
    uint32_t len = 0;
    if (!ReadVarint(fd, &len)) return;
    std::string body(len, '\0');
    if (!ReadN(fd, body.data(), len)) return;
    if (head[2] == 86) {
      ServeTransfer(fd, self, body);
      return;
    }
    if (head[2] != 80) return;
    hadoop::hdfs::OpWriteBlockProto op;
    if (!op.ParseFromString(body)) return;
    hadoop::hdfs::BlockOpResponseProto resp;
    resp.set_status(hadoop::hdfs::DT_PROTO_SUCCESS);
    // This node comes first, then the targets in request order; ack replies follow the same order.
    std::vector<Node*> pipeline{self};
    {
      std::lock_guard<std::mutex> l(mu_);
      writes_.push_back(op);
      // An unknown port adds a null entry, which the check below turns into a refused set-up
      // before anything dereferences it.
      for (const auto& t : op.targets()) pipeline.push_back(ByPort(static_cast<int>(t.id().xferport())));
      if (self->faults.refuseSetups > 0 || self->failed) {
        if (self->faults.refuseSetups > 0) --self->faults.refuseSetups;
        resp.set_status(static_cast<hadoop::hdfs::Status>(self->faults.setupStatus));
        resp.set_firstbadlink(self->faults.firstBadLink);
      } else {
        for (Node* n : pipeline) {
          if (n == nullptr || n->failed) {
            resp.set_status(hadoop::hdfs::DT_PROTO_ERROR);
            resp.set_firstbadlink(n == nullptr ? "" : "127.0.0.1:" + std::to_string(n->port));
            break;
          }
        }
      }
      const uint64_t id = op.header().baseheader().block().blockid();
      if (resp.status() == hadoop::hdfs::DT_PROTO_SUCCESS) {
        // A replica that already exists keeps its bytes, so a later set-up for the same block can
        // continue from them.
        for (Node* n : pipeline) n->replicas[id];  // the replica exists from set-up on
      }
    }
    if (!SendMsg(fd, resp) || resp.status() != hadoop::hdfs::DT_PROTO_SUCCESS) return;
    const uint64_t blockId = op.header().baseheader().block().blockid();
    const int32_t bpc = static_cast<int32_t>(op.requestedchecksum().bytesperchecksum());
    while (true) {
      char fixed[6];
      if (!ReadN(fd, fixed, 6)) return;
      const uint32_t plen = static_cast<uint32_t>(Be(fixed, 4));
      const uint32_t hlen = static_cast<uint32_t>(Be(fixed + 4, 2));
      std::string hb(hlen, '\0');
      if (!ReadN(fd, hb.data(), hlen)) return;
      hadoop::hdfs::PacketHeaderProto h;
      if (!h.ParseFromString(hb) || plen < 4) return;
      // plen counts its own four bytes, the checksums and the data, but not the header. For 1000
      // data bytes in chunks of 512 there are two sums, so plen is 4 + 8 + 1000 = 1012 and rest
      // holds 1008.
      std::string rest(plen - 4, '\0');
      if (!ReadN(fd, rest.data(), rest.size())) return;
      const size_t dataLen = static_cast<size_t>(h.datalen());
      // Keeps the subtractions below from wrapping; a negative length turns into a huge size_t and
      // is rejected too.
      if (dataLen > rest.size()) return;
      const std::string sums = rest.substr(0, rest.size() - dataLen);
      const std::string data = rest.substr(rest.size() - dataLen);
      hadoop::hdfs::PipelineAckProto ack;
      ack.set_seqno(h.seqno());
      // Sequence number -1 marks a heartbeat, acked as success for every node, even one marked
      // failed.
      if (h.seqno() == -1) {
        for (size_t i = 0; i < pipeline.size(); ++i) ack.add_reply(hadoop::hdfs::DT_PROTO_SUCCESS);
        bool dropIt = false;
        {
          std::lock_guard<std::mutex> l(mu_);
          ++heartbeats_;
          dropIt = self->faults.dropHeartbeat;
          self->faults.dropHeartbeat = false;
        }
        cv_.notify_all();
        if (dropIt || !SendMsg(fd, ack)) return;
        continue;
      }
      // The last chunk may be short: 1000 bytes make chunks of 512 and 488. A missing sum counts
      // as a mismatch. Errors are only counted; the packet is still stored and acked as usual.
      for (size_t c = 0, k = 0; bpc > 0 && c < dataLen; c += static_cast<size_t>(bpc), ++k) {
        const size_t n = std::min(static_cast<size_t>(bpc), dataLen - c);
        if (4 * k + 4 > sums.size() || Be(sums.data() + 4 * k, 4) != Crc32c(data.data() + c, n)) ++checksumErrors_;
      }
      bool drop = false;
      {
        std::lock_guard<std::mutex> l(mu_);
        packets_.push_back({self->port, h.seqno(), h.offsetinblock(), h.datalen(), h.lastpacketinblock(),
                            h.syncblock()});
        if (self->faults.dropAtSeqno >= 0 && h.seqno() >= self->faults.dropAtSeqno) {
          // Fires once, so a client that reconnects to this node can resend the packet.
          self->faults.dropAtSeqno = -1;
          drop = true;
        }
        for (Node* n : pipeline) {
          // The mark is set before the reply and the store, so the packet that triggers it is
          // already refused and not kept by that node.
          if (!n->failed && n->faults.failAtSeqno >= 0 && h.seqno() >= n->faults.failAtSeqno) n->failed = true;
          ack.add_reply(n->failed ? hadoop::hdfs::DT_PROTO_ERROR : hadoop::hdfs::DT_PROTO_SUCCESS);
          if (n->failed || drop || data.empty()) continue;
          std::string& r = n->replicas[blockId];
          const size_t off = static_cast<size_t>(h.offsetinblock());
          if (off > r.size()) continue;  // a gap: keep what is there
          // Cuts the replica at the packet's offset, so a resent packet replaces the old tail
          // instead of repeating it. With 1000 bytes held, 100 bytes at offset 512 leave 612.
          r.resize(off);
          r += data;
        }
      }
      if (drop) return;
      // Sent after mu_ is released, so a slow client cannot stall the other handlers.
      if (!SendMsg(fd, ack)) return;
      if (h.lastpacketinblock()) return;
    }
  }

  // Copies this node's replica over that of each target in the cluster and skips unknown ports. A
  // scripted error status leaves the targets untouched, though the request is still recorded.
  void ServeTransfer(int fd, Node* self, const std::string& body) {
    hadoop::hdfs::OpTransferBlockProto op;
    if (!op.ParseFromString(body)) return;
    hadoop::hdfs::BlockOpResponseProto resp;
    {
      std::lock_guard<std::mutex> l(mu_);
      transfers_.emplace_back(self->port, op);
      resp.set_status(static_cast<hadoop::hdfs::Status>(self->faults.transferStatus));
      if (resp.status() == hadoop::hdfs::DT_PROTO_SUCCESS) {
        const uint64_t id = op.header().baseheader().block().blockid();
        const std::string data = self->replicas[id];
        for (const auto& t : op.targets()) {
          Node* n = ByPort(static_cast<int>(t.id().xferport()));
          if (n != nullptr) n->replicas[id] = data;
        }
      }
    }
    SendMsg(fd, resp);
  }

  // Fixed once the constructor ends; the faults, failed mark and replicas inside each node are
  // guarded by mu_.
  std::vector<std::unique_ptr<Node>> nodes_;
  std::atomic<bool> stop_{false};
  std::atomic<int> heartbeats_{0};
  std::atomic<int> checksumErrors_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<hadoop::hdfs::OpWriteBlockProto> writes_;                            // guarded by mu_
  std::vector<std::pair<int, hadoop::hdfs::OpTransferBlockProto>> transfers_;      // guarded by mu_
  std::vector<Packet> packets_;                                                    // guarded by mu_
  std::vector<int> conns_;                                                         // guarded by mu_
  std::vector<std::thread> handlers_;  // guarded by mu_ while the acceptors run
};

}  // namespace yfs::test

#endif  // YELVO_TESTS_HDFS_FAKE_WRITE_DATANODE_H_
