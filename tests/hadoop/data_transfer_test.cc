// The data-transfer pieces over real loopback sockets: sockets and peer
// streams, op requests (decoded by protoc), packets and headers, delimited
// replies and pipeline acks, the message converters, and descriptor passing
// from a Python peer in another process.

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/fs_status.h"
#include "ClientNamenodeProtocol.pb.h"
#include "hadoop/data_transfer.h"
#include "hadoop/packet.h"
#include "hadoop/pb_helper_client.h"
#include "hadoop/peer_stream.h"
#include "hadoop/socket.h"
#include "hadoop/test_util.h"

namespace {

using namespace yfs::test;
namespace hh = hadoop::hdfs;

// Makes a shared copy of the string, as the constructors and setters below take shared pointers.
YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

// A connected pair: our TCP socket and the peer's raw descriptor.
struct TcpPair {
  // Declared first, so it is already listening when the constructor body connects to its port.
  Listener listener;
  std::shared_ptr<YfsTcpSocketImpl> sock = std::make_shared<YfsTcpSocketImpl>();
  int peer = -1;
  // One thread can connect and then accept, because the kernel completes the handshake for a
  // listening socket before accept is called.
  TcpPair() {
    sock->connect("127.0.0.1", listener.port());
    peer = listener.Accept();
  }
  // The raw peer descriptor belongs to this struct; tests may shut it down but must not close it
  // themselves.
  ~TcpPair() {
    sock->close();
    if (peer >= 0) ::close(peer);
  }
  // Each stream wraps the same socket, so several of them would read from one shared sequence of
  // bytes.
  YfsSocketInputStream In(int32_t timeoutMs = 5000) { return YfsSocketInputStream(sock, timeoutMs); }
};

// ---- sockets ----

TEST(YfsTcpSocket, ConnectTakesNumericAddressesOnly) {
  YfsTcpSocketImpl s;
  // A host name is refused rather than resolved, and the socket ends up closed. A refused numeric
  // address, in a later test, leaves it open instead.
  EXPECT_THROW(s.connect("localhost", 1), std::runtime_error);
  EXPECT_TRUE(s.isClosed());
  EXPECT_EQ(s.toString(), "Socket[unconnected]");
}

// A peer that never answers the connect: the connect gives up at its
// time-out with an error that says so, and the socket is left unconnected.
TEST(YfsTcpSocket, ConnectToAPeerThatNeverAnswersEndsAtItsTimeout) {
  UnansweredListener silent;
  ASSERT_TRUE(silent.ok());
  YfsTcpSocketImpl s;
  try {
    // The last argument is the time-out in milliseconds, which the expected message repeats.
    s.connect("127.0.0.1", silent.port(), 200);
    ADD_FAILURE() << "connected to a full accept queue";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Connect to 127.0.0.1:" + std::to_string(silent.port()) + " timed out after 200 ms");
  }
  char buf[4];
  // The failed connect must not leave a half-open socket behind that a read could wait on.
  EXPECT_THROW(s.readFully(buf, 4, 100), std::runtime_error);
  s.close();
  EXPECT_TRUE(s.isClosed());

  // With a time-out, a listening peer is reached as before and a refused
  // connect still raises at once.
  Listener listener;
  YfsTcpSocketImpl good;
  good.connect("127.0.0.1", listener.port(), 5000);
  // Accepting and reading a few bytes shows that a connect made with a time-out leaves a socket
  // that still works for normal reads.
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(SendAll(peer, "ping"));
  good.readFully(buf, 4, 5000);
  EXPECT_EQ(std::string(buf, 4), "ping");
  good.close();
  ::close(peer);
  testports::ClosedPort closed(0);
  ASSERT_TRUE(closed.ok());
  YfsTcpSocketImpl refused;
  EXPECT_THROW(refused.connect("127.0.0.1", closed.port(), 5000), std::runtime_error);
}

TEST(YfsTcpSocket, RefusedConnectLeavesAnOpenUnconnectedSocket) {
  testports::ClosedPort closed(0);
  ASSERT_TRUE(closed.ok());
  YfsTcpSocketImpl s;
  EXPECT_THROW(s.connect("127.0.0.1", closed.port()), std::runtime_error);
  // The failure does not close the socket, so closing it remains the caller's task.
  EXPECT_FALSE(s.isClosed());
  // Reading an unconnected socket raises instead of waiting forever.
  char buf[4];
  EXPECT_THROW(s.readFully(buf, 4, 100), std::runtime_error);
  s.close();
  EXPECT_TRUE(s.isClosed());
  s.close();  // twice: nothing
}

TEST(YfsTcpSocket, TimedReadsRaiseAndNeverTouchTheBufferAfterwards) {
  TcpPair p;
  ASSERT_GE(p.peer, 0);
  // The address part is empty even while connected; the error texts below repeat this form.
  EXPECT_EQ(p.sock->toString(), "Socket[addr=]");
  ASSERT_TRUE(SendAll(p.peer, "abcd"));
  std::string buf(10, '.');
  try {
    // Only 4 of the 10 bytes have been sent, so the read has to run into its 200 ms limit.
    p.sock->readFully(buf.data(), 10, 200);
    FAIL() << "no time-out";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Read 10 bytes timeout to Socket[addr=]");
  }
  // The snapshot is taken after the failure because the timed-out read may already have stored
  // part of "abcd"; only later changes matter.
  const std::string after = buf;
  // Bytes that arrive now must not land in the caller's buffer.
  ASSERT_TRUE(SendAll(p.peer, "efghijklmn"));
  char one;
  // Waiting for one byte makes sure that data is readable on the socket before the old buffer is
  // compared.
  EXPECT_EQ(p.sock->read(&one, 1, 2000), 1);
  EXPECT_EQ(buf, after);
  // Close must not hang on the read that timed out; five seconds is a wide margin for slow
  // machines.
  const auto t0 = std::chrono::steady_clock::now();
  p.sock->close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(YfsTcpSocket, EndOfStream) {
  TcpPair p;
  ::shutdown(p.peer, SHUT_WR);
  char c;
  try {
    // End of stream is raised as an error, not returned as a count of 0.
    p.sock->read(&c, 1, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Read socket EOF Socket[addr=]");
  }
  EXPECT_THROW(p.sock->read(&c, 1, 1000), std::runtime_error);
  auto in = p.In();
  char buf[4];
  // The stream wrapper turns the socket's exception into a status, so callers at this level check
  // a code instead of catching.
  const YfsStatusPtr st = in.readFully(buf, 4);
  EXPECT_EQ(st->code(), YfsCode::kIOError);
  EXPECT_FALSE(st->message().empty());
}

TEST(YfsDomainSocket, PathLengthLimit) {
  // "/tmp/" is 5 characters, so this path has 103 and the next one 104. The first gets as far as a
  // real connect, which fails as nothing listens there; the second is refused before that.
  const std::string p103 = "/tmp/" + std::string(98, 'a');
  const std::string p104 = p103 + "b";
  YfsDomainSocketImpl a;
  try {
    a.connect(p103, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    // Only the start of the text is compared, since the rest is the reason for the failed connect.
    EXPECT_EQ(std::string(e.what()).rfind("Connect to \"" + p103 + ":\" failed: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(a.isClosed());
  YfsDomainSocketImpl b;
  try {
    b.connect(p104, 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "error computing UNIX domain socket path: " + p104);
  }
  EXPECT_TRUE(b.isClosed());
  EXPECT_EQ(b.toString(), "DomainSocket[unconnected]");
}

// Counts the entries in /proc/self/fd, including the descriptor opened for the listing itself.
// That extra one is in each count, so two results can be compared but one alone is one too high.
int OpenFdCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

// A Python peer in its own process: listens on path, accepts one
// connection and then, by mode, sends two descriptors, one, or closes.
class PythonFdPeer {
 public:
  // Writes the script to a temporary file and starts it through popen. It prints "ready" only
  // after listen, so a caller that has seen ready() can connect without a race. Each pipe gets its
  // text before its write end is closed, so the reader finds the data and then end of file.
  PythonFdPeer(const std::string& path, const std::string& mode) {
    const std::string script =
        "import os, socket, sys\n"
        "path, mode = sys.argv[1], sys.argv[2]\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
        "s.bind(path); s.listen(1)\n"
        "print('ready', flush=True)\n"
        "c, _ = s.accept()\n"
        "fds = []\n"
        "for i, text in enumerate([b'block data', b'meta data']):\n"
        "    r, w = os.pipe(); os.write(w, text); os.close(w); fds.append(r)\n"
        "if mode == 'two': socket.send_fds(c, [b'x'], fds)\n"
        "elif mode == 'one': socket.send_fds(c, [b'x'], fds[:1])\n"
        "elif mode == 'none': c.sendall(b'x')\n"
        "if mode != 'close': c.recv(1)\n"
        "c.close()\n";
    char tmpl[] = "/tmp/yfs_fd_peer_XXXXXX";
    const int fd = mkstemp(tmpl);
    script_ = tmpl;
    EXPECT_EQ(::write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    ::close(fd);
    pipe_ = popen(("python3 " + script_ + " " + path + " " + mode).c_str(), "r");
    // fgets waits for the line or for end of file; if Python cannot start, no line comes and
    // ready_ is false.
    char line[64] = {};
    ready_ = pipe_ != nullptr && std::fgets(line, sizeof(line), pipe_) != nullptr &&
             std::string(line) == "ready\n";
  }
  ~PythonFdPeer() {
    // pclose waits for the script to end, and the script waits for a connection and then, except
    // in close mode, for a byte or a hang-up. The test therefore has to finish with its socket
    // before this object goes.
    if (pipe_ != nullptr) pclose(pipe_);
    ::unlink(script_.c_str());
  }
  bool ready() const { return ready_; }

 private:
  FILE* pipe_ = nullptr;
  std::string script_;
  bool ready_ = false;
};

TEST(YfsDomainSocket, ReceivesDescriptorsFromAnotherProcess) {
  struct Case {
    const char* mode;
    const char* error;  // suffix after the path; null: success
  } cases[] = {{"two", nullptr}, {"one", "."}, {"none", "."}, {"close", ": End of the stream"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The process id and the mode keep parallel runs and successive cases on separate socket
    // paths.
    const std::string path = "/tmp/yfs_dn_" + std::to_string(::getpid()) + "_" + c.mode;
    ::unlink(path.c_str());
    PythonFdPeer peer(path, c.mode);
    ASSERT_TRUE(peer.ready());
    YfsDomainSocketImpl s;
    s.connect(path, 0);
    EXPECT_EQ(s.toString(), "DomainSocket[addr=" + path + "]");
    // Counted after the connect, so the socket itself is in both counts and only received
    // descriptors can make a difference.
    const int before = OpenFdCount();
    int32_t fds[2] = {-1, -1};
    char b;
    if (c.error == nullptr) {
      // The result is the number of ordinary bytes read, here the single "x", not the number of
      // descriptors.
      EXPECT_EQ(s.receiveFileDescriptors(fds, 2, &b, 1), 1);
      char text[32] = {};
      // The descriptors arrive in the order sent: "block data" is 10 bytes long and "meta data" is
      // 9.
      ASSERT_EQ(::read(fds[0], text, sizeof(text)), 10);
      EXPECT_STREQ(text, "block data");
      std::memset(text, 0, sizeof(text));
      ASSERT_EQ(::read(fds[1], text, sizeof(text)), 9);
      EXPECT_STREQ(text, "meta data");
      ::close(fds[0]);
      ::close(fds[1]);
    } else {
      try {
        // In mode "one" a descriptor does arrive although two were asked for. It must be closed
        // before the error is raised, or the count below would grow.
        s.receiveFileDescriptors(fds, 2, &b, 1);
        FAIL();
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Read file descriptors failed from " + path + c.error);
      }
      // Nothing that arrived stays open.
      EXPECT_EQ(OpenFdCount(), before);
    }
    // The script sits in recv until this byte comes; in close mode it has already hung up, so
    // nothing is written.
    if (std::string(c.mode) != "close") s.write("k", 1);
    s.close();
    ::unlink(path.c_str());
  }
}

// ---- peer streams ----

TEST(YfsPeerStreams, TypedReads) {
  TcpPair p;
  auto in = p.In();
  // Both reads are unsigned, and the short is big-endian: FF FE gives 65534 rather than -2, and 80
  // gives 128 rather than -128.
  ASSERT_TRUE(SendAll(p.peer, std::string("\xff\xfe\x80", 3)));
  int32_t v = 0;
  ASSERT_TRUE(in.readShort(&v)->isOk());
  EXPECT_EQ(v, 65534);
  ASSERT_TRUE(in.readByte(&v)->isOk());
  EXPECT_EQ(v, 128);
  // The caller has already taken the first byte and passes it in; rest is what is still on the
  // wire.
  struct Case {
    int first;
    std::string rest;
    int32_t value;
  } cases[] = {
      {0x05, "", 5},
      {0x96, "\x01", 150},
      {0xac, "\x02", 300},
      {0xff, "\xff\xff\xff\x0f", -1},
      {0xff, std::string(8, '\xff') + "\x01", -1},
  };
  // Each byte adds seven bits, lowest first: 96 01 is 22 + 128 = 150, and AC 02 is 44 + 256 = 300.
  // Minus one is accepted in its 5-byte form and in its 10-byte, 64-bit form, whose upper bits are
  // dropped.
  for (const Case& c : cases) {
    // The Z marks the end of the varint: one byte read too many or too few would show in the next
    // read.
    ASSERT_TRUE(SendAll(p.peer, c.rest + "Z"));
    int32_t out = 0;
    ASSERT_TRUE(in.readRawVarint32(c.first, &out)->isOk());
    EXPECT_EQ(out, c.value);
    // The varint was consumed exactly.
    ASSERT_TRUE(in.readByte(&v)->isOk());
    EXPECT_EQ(v, 'Z');
  }
  // A tenth byte with the continuation bit: 30012.
  ASSERT_TRUE(SendAll(p.peer, std::string(9, '\xff')));
  int32_t out = 0;
  EXPECT_EQ(in.readRawVarint32(0xff, &out)->code(), YfsCode::kFailed);
}

TEST(YfsPeerStreams, WriteSendsTheRangeAsked) {
  TcpPair p;
  YfsSocketOutputStream out(p.sock, 5000);
  const std::string data = "0123456789ABCDEFGHIJ";
  // The arguments are the buffer, the offset and the length, so five bytes go out starting at
  // index 10.
  ASSERT_TRUE(out.write(data.data(), 10, 5)->isOk());
  EXPECT_EQ(RecvN(p.peer, 5), "ABCDE");
}

// ---- delimited replies and acks ----

TEST(YfsPipelineAck, ReadsAcks) {
  TcpPair p;
  auto in = p.In();
  YfsPipelineAck ack;
  // 02 is the message length, 08 the tag of field 1 as a varint, and 0E the zigzag form of 7 (14 /
  // 2).
  ASSERT_TRUE(SendAll(p.peer, std::string("\x02\x08\x0e", 3)));
  ASSERT_TRUE(ack.readFields(&in)->isOk());
  EXPECT_EQ(ack.getSeqno(), 7);
  EXPECT_EQ(ack.getNumOfReplies(), 0);
  // An ack without replies counts as a success, since no reply reports an error.
  EXPECT_TRUE(ack.isSuccess());

  hh::PipelineAckProto two;
  two.set_seqno(9);
  two.add_reply(hh::DT_PROTO_SUCCESS);
  two.add_reply(hh::DT_PROTO_ERROR_CHECKSUM);
  ASSERT_TRUE(SendAll(p.peer, Delimited(two.SerializeAsString())));
  // The same ack object is read into again, so the fields of the earlier message must be replaced,
  // not added to.
  ASSERT_TRUE(ack.readFields(&in)->isOk());
  // A single reply other than SUCCESS is enough to make the whole ack a failure.
  EXPECT_FALSE(ack.isSuccess());
  EXPECT_EQ(ack.getNumOfReplies(), 2);
  EXPECT_EQ(ack.getReply(1), hh::DT_PROTO_ERROR_CHECKSUM);

  // A length of 0: 30012, nothing more read.
  ASSERT_TRUE(SendAll(p.peer, std::string("\x00Q", 2)));
  EXPECT_EQ(ack.readFields(&in)->code(), YfsCode::kFailed);
  int32_t v = 0;
  ASSERT_TRUE(in.readByte(&v)->isOk());
  // The Q is still unread, so the stream is in step for the next message.
  EXPECT_EQ(v, 'Q');
  // An undecodable body.
  ASSERT_TRUE(SendAll(p.peer, std::string("\x02\xff\xff", 3)));
  const YfsStatusPtr bad = ack.readFields(&in);
  EXPECT_EQ(bad->code(), YfsCode::kIOError);
  EXPECT_EQ(bad->message(), "Failed to parse ack proto");
  // A length over the cap is refused before anything is allocated.
  ASSERT_TRUE(SendAll(p.peer, Varint(YfsPBHelperClient::kMaxProtoSize + 1)));
  // No body follows the length, so the call can only return by refusing it; trying to read the
  // body would wait until the time-out.
  std::string dest;
  const YfsStatusPtr big = YfsPBHelperClient::getProtoData(&dest, &in);
  EXPECT_EQ(big->code(), YfsCode::kIOError);
  EXPECT_NE(big->message().find("too large"), std::string::npos);
  EXPECT_TRUE(dest.empty());
  // End of stream before the first byte.
  ::shutdown(p.peer, SHUT_WR);
  const YfsStatusPtr eof = ack.readFields(&in);
  // A clean end before a message has its own code, so callers can tell it from a damaged reply,
  // which gives kIOError.
  EXPECT_EQ(eof->code(), YfsCode::kEOFError);
  EXPECT_EQ(eof->message(), "Unexpected EOF while trying to read response from server");
}

// ---- packets ----

TEST(YfsPacket, FullAndShortPackets) {
  // The size is exactly what 127 chunks need: 33 for the header, 127 * 4 = 508 for checksums and
  // 127 * 512 = 65024 for data, 65565 together.
  YfsPacket full(65565, 127, 0, 1, 4);
  for (int i = 0; i < 127; ++i) {
    ASSERT_TRUE(full.addChecksum(0x01020304u + i)->isOk());
    const std::string chunk(512, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(full.addData(chunk.data(), 512)->isOk());
    // Adding data does not count the chunk; the caller has to do so after each one.
    full.increaseNumChunks();
  }
  EXPECT_TRUE(full.isFull());
  YfsConstPacketBuffer b = full.getBuffer();
  // With the checksum area full there is no gap to close, so the header starts at the front of the
  // buffer.
  EXPECT_EQ(full.getHeaderStart(), 0);
  EXPECT_EQ(b.length, 65565);

  YfsPacket shortPkt(65565, 127, 1048576, 2, 4);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(shortPkt.addChecksum(0xa0b0c0d0u + i)->isOk());
    const std::string chunk(512, 'x');
    ASSERT_TRUE(shortPkt.addData(chunk.data(), 512)->isOk());
    shortPkt.increaseNumChunks();
  }
  // The block offset plus the data: 1048576 + 3 * 512 = 1050112.
  EXPECT_EQ(shortPkt.getLastByteOffsetBlock(), 1050112);
  b = shortPkt.getBuffer();
  // Room was kept for 127 checksums but only 3 are used. The unused 124 * 4 = 496 bytes are
  // skipped by moving header and checksums up against the data.
  EXPECT_EQ(shortPkt.getHeaderStart(), 496);
  // 33 for the header, 12 for checksums and 1536 for data.
  ASSERT_EQ(b.length, 1581);
  const std::string bytes(b.data, static_cast<size_t>(b.length));
  // The length field counts itself, the checksums and the data, 4 + 12 + 1536 = 1552, but not the
  // header message or its own length.
  EXPECT_EQ(bytes.substr(0, 4), Be32(1552));
  // The header message is 27 bytes long, 0x1B, so the whole header is 4 + 2 + 27 = 33 bytes.
  EXPECT_EQ(bytes.substr(4, 2), std::string("\x00\x1b", 2));
  // Checksums directly after the header, then the data.
  EXPECT_EQ(bytes.substr(33, 4), std::string("\xa0\xb0\xc0\xd0", 4));
  // The third checksum lies 8 bytes after the first and is stored big-endian; its last byte is D0
  // + 2.
  EXPECT_EQ(bytes.substr(41, 4), std::string("\xa0\xb0\xc0\xd2", 4));
  EXPECT_EQ(bytes.substr(45, 1536), std::string(1536, 'x'));
  // protoc decodes the header, so the check does not rest on the code that wrote it.
  const std::string decoded = ProtocDecode("hadoop.hdfs.PacketHeaderProto", bytes.substr(6, 27),
                                           "datatransfer.proto");
  EXPECT_NE(decoded.find("offsetInBlock: 1048576"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("dataLen: 1536"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("syncBlock: false"), std::string::npos) << decoded;
  // Resending gives the same bytes.
  const YfsConstPacketBuffer again = shortPkt.getBuffer();
  // A second getBuffer must not move the checksums again or rewrite the header differently.
  EXPECT_EQ(std::string(again.data, static_cast<size_t>(again.length)), bytes);
}

TEST(YfsPacket, HeartbeatAndLimits) {
  EXPECT_EQ(YfsPacketHeader::GetPkgHeaderSize(), 33);
  YfsPacket hb;
  EXPECT_TRUE(hb.isHeartbeat());
  const YfsConstPacketBuffer b = hb.getBuffer();
  // A heartbeat is only a header: no checksums and no data, so its length field holds 4, the size
  // of the field itself.
  ASSERT_EQ(b.length, 33);
  const std::string bytes(b.data, 33);
  EXPECT_EQ(bytes.substr(0, 6), Be32(4) + std::string("\x00\x1b", 2));
  const std::string decoded =
      ProtocDecode("hadoop.hdfs.PacketHeaderProto", bytes.substr(6), "datatransfer.proto");
  EXPECT_NE(decoded.find("seqno: -1"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("lastPacketInBlock: false"), std::string::npos) << decoded;

  // Two chunks of 4-byte checksums; data area 10 bytes.
  YfsPacket p(33 + 8 + 10, 2, 0, 0, 4);
  ASSERT_TRUE(p.addChecksum(1)->isOk());
  ASSERT_TRUE(p.addChecksum(2)->isOk());
  // The checksum area has 2 * 4 = 8 bytes, which the first two calls have used up.
  EXPECT_EQ(p.addChecksum(3)->message(), "Packet: failed to add checksum into packet, checksum is too large");
  const std::string data(11, 'd');
  EXPECT_EQ(p.addData(data.data(), 11)->message(), "Packet: failed add data to packet, packet size is too small");
  // The refused call left nothing behind, which is why the 10 bytes that fit exactly can still be
  // added next.
  EXPECT_EQ(p.getDataLength(), 0);
  ASSERT_TRUE(p.addData(data.data(), 10)->isOk());
  // reset grows the buffer, never shrinks it.
  p.reset(20, 0, 5, 6, 4);
  // The new values come from the reset call: offset 5, sequence number 6, and no data carried
  // over.
  EXPECT_EQ(p.getSeqno(), 6);
  EXPECT_EQ(p.getDataLength(), 0);
}

TEST(YfsPacketHeader, SanityCheck) {
  // The previous sequence number is 5 in each case, so only 6 can follow. The last packet must
  // carry no data, and any other packet must carry some.
  struct Case {
    int64_t seqno;
    bool last;
    int32_t dataLen;
    bool ok;
  } cases[] = {{6, false, 100, true}, {7, false, 100, false}, {6, true, 0, true},
               {6, true, 1, false},   {6, false, 0, false},   {6, false, -1, false}};
  for (const Case& c : cases) {
    const YfsPacketHeader h(4 + c.dataLen, 0, c.seqno, c.last, c.dataLen, false);
    EXPECT_EQ(h.sanityCheck(5), c.ok) << c.seqno << " " << c.last << " " << c.dataLen;
  }
}

TEST(YfsPacketHeader, ReadFieldsFromAStream) {
  TcpPair p;
  auto in = p.In();
  char buf[33];
  // The packet length is 996 bytes of data plus 4 for the length field; this header describes a
  // packet without checksums.
  YfsPacketHeader(1000, 512, 3, false, 996, true).writeInBuffer(buf, 33);
  ASSERT_TRUE(SendAll(p.peer, std::string(buf, 33)));
  YfsPacketHeader h;
  ASSERT_TRUE(h.readFields(&in)->isOk());
  EXPECT_EQ(h.getPacketLen(), 1000);
  EXPECT_EQ(h.getOffsetInBlock(), 512);
  EXPECT_EQ(h.getSeqno(), 3);
  EXPECT_EQ(h.getDataLen(), 996);
  // A header length of 0 parses an empty message, which lacks required fields.
  ASSERT_TRUE(SendAll(p.peer, Be32(4) + std::string("\x00\x00", 2)));
  const YfsStatusPtr st = h.readFields(&in);
  EXPECT_EQ(st->code(), YfsCode::kIOError);
  EXPECT_EQ(st->message(), "YfsPacketHeader cannot parse PacketHeaderProto from datanode response");
}

// ---- op sender ----

YfsExtendedBlockPtr Block() { return std::make_shared<YfsExtendedBlock>(S("BP-1"), 5, 100, 7); }

// A null location leaves the node's location unset rather than empty.
YfsDatanodeInfoPtr Node(const std::string& ip, const char* location) {
  auto id = std::make_shared<YfsDatanodeID>(S(ip), S("host-" + ip), S("uuid-" + ip), 50010, 50075,
                                           50475, 50020);
  auto n = std::make_shared<YfsDatanodeInfo>(id);
  if (location != nullptr) n->setNetworkLocation(S(location));
  return n;
}

// The op message of one request read from the peer: version and op checked.
std::string ReadOp(int fd, uint8_t op) {
  // Two bytes of version, 28 in big-endian, and then the op code.
  const std::string head = RecvN(fd, 3);
  EXPECT_EQ(head, std::string("\x00\x1c", 2) + static_cast<char>(op));
  uint32_t n = 0;
  // The length is read one byte at a time so that nothing of the message itself is taken. A short
  // read ends the loop with an empty string instead of spinning.
  for (int shift = 0;; shift += 7) {
    const std::string b = RecvN(fd, 1);
    if (b.size() != 1) return "";
    n |= (static_cast<uint32_t>(b[0]) & 0x7f) << shift;
    if ((b[0] & 0x80) == 0) break;
  }
  return RecvN(fd, n);
}

TEST(YfsSender, ReadBlockAndUnimplementedOps) {
  TcpPair p;
  auto out = std::make_shared<YfsSocketOutputStream>(p.sock, 5000);
  YfsSender sender(out);
  // The unimplemented ops write nothing and say so.
  EXPECT_EQ(sender.blockChecksum(Block(), nullptr)->code(), YfsCode::kNotSupported);
  EXPECT_EQ(sender.releaseShortCircuitFds(nullptr)->code(), YfsCode::kNotSupported);
  EXPECT_EQ(sender.requestShortCircuitShm("c")->code(), YfsCode::kNotSupported);
  EXPECT_EQ(sender.replaceBlock(Block(), nullptr, nullptr, "", nullptr)->code(), YfsCode::kNotSupported);
  EXPECT_EQ(sender.copyBlock(Block(), nullptr)->code(), YfsCode::kNotSupported);

  // The token has no kind, so the decoded message can show that a null part is left out rather
  // than sent empty.
  auto token = std::make_shared<YfsToken>(S("id"), S("pw"), nullptr, S("svc"));
  ASSERT_TRUE(sender
                  .readBlock(Block(), token, S("client-1"), 0, 4096, true,
                             YfsCachingStrategy::newDefaultStrategy())
                  ->isOk());
  // The first bytes on the wire are this request's: 00 1C 51.
  const std::string msg = ReadOp(p.peer, 81);
  const std::string decoded = ProtocDecode("hadoop.hdfs.OpReadBlockProto", msg, "datatransfer.proto");
  EXPECT_NE(decoded.find("poolId: \"BP-1\""), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("clientName: \"client-1\""), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("len: 4096"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("sendChecksums: true"), std::string::npos) << decoded;
  // The default caching strategy is sent as a message that is present but has no fields set.
  EXPECT_NE(decoded.find("cachingStrategy {\n}"), std::string::npos) << decoded;
  // Token without kind; no backend fields in an op header.
  EXPECT_NE(decoded.find("service: \"svc\""), std::string::npos) << decoded;
  EXPECT_EQ(decoded.find("kind"), std::string::npos) << decoded;
  // The block converter can write a backend type and location, as a later test shows, but they do
  // not belong in an op header.
  EXPECT_EQ(decoded.find("backend"), std::string::npos) << decoded;
}

// Keeps each write apart.
class RecordingOutput : public YfsPeerOutputStream {
 public:
  // Copies the bytes, so a record stays valid after the sender's buffer is gone; every write
  // reports success.
  YfsStatusPtr write(const char* buffer, int64_t offset, int64_t length) override {
    writes.emplace_back(buffer + offset, static_cast<size_t>(length));
    return YfsStatus::OK();
  }
  std::vector<std::string> writes;
};

TEST(YfsSender, EachRequestIsOneWriteAndUnimplementedOpsWriteNothing) {
  auto out = std::make_shared<RecordingOutput>();
  YfsSender sender(out);
  EXPECT_EQ(sender.blockChecksum(Block(), nullptr)->code(), YfsCode::kNotSupported);
  EXPECT_EQ(sender.copyBlock(Block(), nullptr)->code(), YfsCode::kNotSupported);
  EXPECT_TRUE(out->writes.empty());
  ASSERT_TRUE(sender
                  .readBlock(Block(), nullptr, S("c"), 0, 4096, true,
                             YfsCachingStrategy::newDefaultStrategy())
                  ->isOk());
  // Version, op code, length and message must leave in one write, not as a string of small ones.
  ASSERT_EQ(out->writes.size(), 1u);
  const std::string& w = out->writes[0];
  ASSERT_GT(w.size(), 4u);
  EXPECT_EQ(w.substr(0, 3), std::string("\x00\x1c\x51", 3));
  // The varint length covers exactly the rest.
  size_t n = 0, pos = 3;
  // The bound on pos ends the loop even when the last byte still has its continuation bit set.
  for (int shift = 0; pos < w.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(w[pos++]);
    n |= static_cast<size_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) break;
  }
  EXPECT_EQ(n, w.size() - pos);
}

TEST(YfsSender, WriteBlockSendsTheDownstreamTargets) {
  TcpPair p;
  YfsSender sender(std::make_shared<YfsSocketOutputStream>(p.sock, 5000));
  const YfsDataChecksumPtr checksum = YfsDataChecksum::newDataChecksum(YfsChecksumType_CRC32C, 512);
  // With one target there is nobody downstream and the lists must be empty; with three, two
  // entries must be passed on.
  for (int count : {1, 3}) {
    SCOPED_TRACE(count);
    auto targets = std::make_shared<YfsDatanodeInfoList>();
    auto types = std::make_shared<YfsStorageTypePtrList>();
    auto pins = std::make_shared<YfsBoolList>();
    for (int i = 0; i < count; ++i) {
      targets->push_back(Node("10.0.0." + std::to_string(i + 1), "/rack"));
      // The targets differ on purpose: only the second is SSD and only the third is pinned, so a
      // list shifted by one place would show.
      types->push_back(std::make_shared<YfsStorageType>(i == 1 ? YfsStorageTypeEnum::SSD
                                                               : YfsStorageTypeEnum::ARCHIVE));
      pins->push_back(i == 2);
    }
    (*targets)[0]->setDecommissioned();
    // The first target is the node that receives this request; it is told only about the nodes
    // after it.
    ASSERT_TRUE(sender
                    .writeBlock(Block(), nullptr, nullptr, S("c"), targets, types, nullptr,
                                YfsBlockConstructionStage::PIPELINE_SETUP_CREATE, count, 0, 0, 7,
                                *checksum, YfsCachingStrategy::newDefaultStrategy(), false, false, pins)
                    ->isOk());
    hh::OpWriteBlockProto op;
    ASSERT_TRUE(op.ParseFromString(ReadOp(p.peer, 80)));
    EXPECT_EQ(op.storagetype(), hh::DISK);  // absent: DISK
    EXPECT_EQ(op.stage(), hh::OpWriteBlockProto::PIPELINE_SETUP_CREATE);
    EXPECT_EQ(op.requestedchecksum().type(), hh::CHECKSUM_CRC32C);
    EXPECT_EQ(op.requestedchecksum().bytesperchecksum(), 512u);
    // The three lists are matched by index, so each must drop the same first entry.
    ASSERT_EQ(op.targets_size(), count - 1);
    ASSERT_EQ(op.targetstoragetypes_size(), count - 1);
    ASSERT_EQ(op.targetpinnings_size(), count - 1);
    if (count == 3) {
      // Entry 0 of the message is entry 1 of the list, hence 10.0.0.2.
      EXPECT_EQ(op.targets(0).id().ipaddr(), "10.0.0.2");
      EXPECT_EQ(op.targets(1).id().ipaddr(), "10.0.0.3");
      // Only the dropped first node was marked decommissioned, so its state must not appear here.
      EXPECT_EQ(op.targets(0).adminstate(), hh::DatanodeInfoProto::NORMAL);
      EXPECT_EQ(op.targetstoragetypes(0), hh::SSD);
      EXPECT_EQ(op.targetstoragetypes(1), hh::ARCHIVE);
      EXPECT_FALSE(op.targetpinnings(0));
      EXPECT_TRUE(op.targetpinnings(1));
    }
  }
}

TEST(YfsSender, TransferBlockSendsReducedTargets) {
  TcpPair p;
  YfsSender sender(std::make_shared<YfsSocketOutputStream>(p.sock, 5000));
  auto targets = std::make_shared<YfsDatanodeInfoList>();
  targets->push_back(Node("10.0.0.1", "/r1"));
  // This node has an address and ports but no host name or uuid; null parts are simply not set in
  // the message.
  auto bare = std::make_shared<YfsDatanodeInfo>(
      std::make_shared<YfsDatanodeID>(S("10.0.0.9"), nullptr, nullptr, 1, 2, 3, 4));
  bare->setCapacity(1000);
  targets->push_back(bare);
  ASSERT_TRUE(sender.transferBlock(Block(), nullptr, S("c"), targets, nullptr)->isOk());
  hh::OpTransferBlockProto op;
  // The bare target lacks required identity fields: read it partially.
  ASSERT_TRUE(op.ParsePartialFromString(ReadOp(p.peer, 86)));
  // Unlike a block write, the transfer passes on the whole list, including the first target.
  ASSERT_EQ(op.targets_size(), 2);
  EXPECT_EQ(op.targets(0).location(), "/r1");
  EXPECT_FALSE(op.targets(1).id().has_datanodeuuid());
  // The capacity was set above but is not sent: a target carries only what is needed to reach it.
  EXPECT_FALSE(op.targets(1).has_capacity());
  // The first port given to the constructor is the transfer port.
  EXPECT_EQ(op.targets(1).id().xferport(), 1u);

  ASSERT_TRUE(sender.requestShortCircuitFds(Block(), nullptr, nullptr, 1, true)->isOk());
  hh::OpRequestShortCircuitAccessProto sc;
  ASSERT_TRUE(sc.ParseFromString(ReadOp(p.peer, 87)));
  EXPECT_EQ(sc.maxversion(), 1u);
  // A null token leaves the field out of the header altogether.
  EXPECT_FALSE(sc.header().has_token());
  EXPECT_EQ(sc.header().block().poolid(), "BP-1");
}

// ---- converters ----

TEST(YfsPBHelperClient, Conversions) {
  // No pool id is given; the converter writes an empty string, which keeps the required field set.
  auto block = std::make_shared<YfsExtendedBlock>(nullptr, 5, 100, 7);
  block->setBackendLocation(S(".lkvdata"));
  hh::ExtendedBlockProto m;
  YfsPBHelperClient::convertExtendedBlock(&m, block);
  EXPECT_EQ(m.poolid(), "");
  EXPECT_EQ(m.blockid(), 5u);
  EXPECT_EQ(m.numbytes(), 100u);
  EXPECT_EQ(m.generationstamp(), 7u);
  // The type was not set on the block, yet the field is written, so the receiver sees an explicit
  // value.
  EXPECT_TRUE(m.has_backendtype());
  EXPECT_EQ(m.backendlocation(), ".lkvdata");
  // Fields 20001 and 20002 on the wire, as protoc reads them.
  block->setBackendType(YfsBackendType_CLOUD);
  block->setBackendLocation(S("bucket/x"));
  // The same message is filled a second time, so the new backend values have to replace the old
  // ones.
  YfsPBHelperClient::convertExtendedBlock(&m, block);
  const std::string raw = ProtocDecodeRaw(m.SerializeAsString());
  EXPECT_NE(raw.find("20001: 1"), std::string::npos) << raw;
  EXPECT_NE(raw.find("20002: \"bucket/x\""), std::string::npos) << raw;

  // No backend fields are set here; reading such a message falls back to LOCAL and the ".lkvdata"
  // location.
  hh::ExtendedBlockProto plain;
  plain.set_poolid("BP");
  plain.set_blockid(1);
  plain.set_generationstamp(2);
  YfsExtendedBlockPtr b = YfsPBHelperClient::convertExtendedBlockProto(plain);
  EXPECT_EQ(b->getBackendType(), YfsBackendType_LOCAL);
  EXPECT_EQ(*b->getBackendLocation(), ".lkvdata");
  // The reverse conversion of the filled message must return the cloud type and the bucket path
  // unchanged.
  b = YfsPBHelperClient::convertExtendedBlockProto(m);
  EXPECT_EQ(b->getBackendType(), YfsBackendType_CLOUD);
  EXPECT_EQ(*b->getBackendLocation(), "bucket/x");

  hadoop::common::TokenProto t;
  YfsPBHelperClient::convertToken(&t, std::make_shared<YfsToken>(S("i"), nullptr, S("k"), S("s")));
  // A null password is left out rather than sent as an empty one.
  EXPECT_FALSE(t.has_password());
  EXPECT_EQ(t.kind(), "k");

  // The table includes a null type, which is sent as DISK.
  struct St {
    YfsStorageTypePtr in;
    hh::StorageTypeProto out;
  } st[] = {{nullptr, hh::DISK},
            {std::make_shared<YfsStorageType>(YfsStorageTypeEnum::RAM_DISK), hh::RAM_DISK},
            {std::make_shared<YfsStorageType>(YfsStorageTypeEnum::SSD), hh::SSD},
            {std::make_shared<YfsStorageType>(YfsStorageTypeEnum::DISK), hh::DISK},
            {std::make_shared<YfsStorageType>(YfsStorageTypeEnum::ARCHIVE), hh::ARCHIVE}};
  for (const St& c : st) EXPECT_EQ(YfsPBHelperClient::convertStorageType(c.in), c.out);
  // These are raw wire numbers: 1, 2 and 4 map to their own types, while 5 comes back as DISK.
  EXPECT_EQ(YfsPBHelperClient::convertStorageTypeProto(1), YfsStorageTypeEnum::DISK);
  EXPECT_EQ(YfsPBHelperClient::convertStorageTypeProto(2), YfsStorageTypeEnum::SSD);
  EXPECT_EQ(YfsPBHelperClient::convertStorageTypeProto(4), YfsStorageTypeEnum::RAM_DISK);
  EXPECT_EQ(YfsPBHelperClient::convertStorageTypeProto(5), YfsStorageTypeEnum::DISK);
}

TEST(HadoopProtos, SystemAdditionsArePresent) {
  hh::HdfsFileStatusProto s;
  // A negative value takes the 64-bit two's complement form on the wire, so -3 is printed as 2^64
  // - 3 in the raw decoding below.
  s.set_deltageneration(-3);
  s.set_backendlocation("loc");
  // The required fields of the status are not set, and only the partial form of serializing allows
  // that.
  const std::string raw = ProtocDecodeRaw(s.SerializePartialAsString());
  EXPECT_NE(raw.find("17: 18446744073709551613"), std::string::npos) << raw;
  EXPECT_NE(raw.find("18: \"loc\""), std::string::npos) << raw;
  // 32768 is 2^15, a single bit, so the flag can be combined with others in one mask.
  EXPECT_EQ(hh::RANDOM_WRITE, 32768);
  hh::AddBlockRequestProto a;
  // An unset backend type reads as LOCAL, so requests that leave the field out keep that meaning.
  EXPECT_EQ(a.backendtype(), hh::LOCAL);
  // Both numbers travel in replies between processes, so they must stay exactly as they are.
  EXPECT_EQ(hh::DT_PROTO_SUCCESS, 0);
  EXPECT_EQ(hh::DT_PROTO_ERROR_BLOCK_PINNED, 13);
}

}  // namespace
