#include "iobuf/iobuf.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace yrpc {
namespace {

std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Flatten(const IOBuf& b) {
  std::string out;
  for (size_t i = 0; i < b.backing_block_num(); ++i) out.append(b.backing_block(i));
  return out;
}

TEST(IOBufTest, CopyAppendAcrossBlocksAndReads) {
  const std::string data = Pattern(3 * IOBuf::kDefaultBlockSize + 17);
  IOBuf buf;
  // Many small appends fill blocks; a large one spans several.
  for (size_t i = 0; i < 1000; ++i) buf.append(data.data() + i, 1);
  buf.append(data.data() + 1000, data.size() - 1000);
  ASSERT_EQ(buf.size(), data.size());
  EXPECT_EQ(buf.to_string(), data);
  EXPECT_EQ(Flatten(buf), data);
  EXPECT_TRUE(buf.equals(data));
  EXPECT_LT(buf.backing_block_num(), 10u);  // small appends filled shared blocks

  struct Case {
    size_t pos, n;
  } cases[] = {{0, 0}, {0, 1}, {5, 100}, {IOBuf::kDefaultBlockSize - 3, 10},
               {data.size() - 1, 10}, {data.size(), 10}, {data.size() + 5, 1}, {0, SIZE_MAX}};
  for (const Case& c : cases) {
    std::string got;
    const size_t n = buf.copy_to(&got, c.n, c.pos);
    const std::string want = c.pos >= data.size() ? "" : data.substr(c.pos, c.n);
    EXPECT_EQ(n, want.size()) << c.pos << "+" << c.n;
    EXPECT_EQ(got, want) << c.pos << "+" << c.n;
  }
  std::string aux(20, '\0');
  const void* p = buf.fetch(aux.data(), 20);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(p), 20), data.substr(0, 20));
  EXPECT_EQ(buf.fetch(aux.data(), data.size() + 1), nullptr);
  EXPECT_EQ(buf.front(), data[0]);
}

TEST(IOBufTest, CutnPopAndSwap) {
  const std::string data = Pattern(50000);
  IOBuf buf;
  buf.append(data);
  IOBuf head;
  EXPECT_EQ(buf.cutn(&head, 10000), 10000u);
  EXPECT_EQ(head.to_string(), data.substr(0, 10000));
  char flat[100];
  EXPECT_EQ(buf.cutn(flat, 100), 100u);
  EXPECT_EQ(std::string(flat, 100), data.substr(10000, 100));
  std::string s = "x";
  EXPECT_EQ(buf.cutn(&s, 50), 50u);
  EXPECT_EQ(s, std::string("x").append(data, 10100, 50));
  EXPECT_EQ(buf.pop_back(49), 49u);
  EXPECT_EQ(buf.pop_front(1), 1u);
  EXPECT_EQ(buf.to_string(), data.substr(10151, data.size() - 10151 - 49));
  // Over-long requests take what there is.
  IOBuf rest;
  EXPECT_EQ(buf.cutn(&rest, SIZE_MAX), data.size() - 10151 - 49);
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(buf.pop_back(3), 0u);
  EXPECT_EQ(buf.cutn(&rest, 3), 0u);

  IOBuf a, b;
  a.append("left");
  b.append("right side");
  a.swap(b);
  EXPECT_EQ(a.to_string(), "right side");
  EXPECT_EQ(b.to_string(), "left");
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.backing_block_num(), 0u);

  // Many cuts from the front of a buffer made of many pieces.
  IOBuf pieces;
  std::string want;
  for (int i = 0; i < 500; ++i) {
    std::string p = "piece" + std::to_string(i);
    IOBuf one;
    one.append(p);
    pieces.append(one);  // separate blocks
    want += p;
  }
  std::string got;
  while (!pieces.empty()) pieces.cutn(&got, 7);
  EXPECT_EQ(got, want);
}

TEST(IOBufTest, SharingDoesNotCopyAndAppendsNeverClobberSharedBytes) {
  IOBuf a;
  a.append("hello world");
  IOBuf b(a);  // shares the block
  ASSERT_EQ(b.backing_block_num(), 1u);
  EXPECT_EQ(a.backing_block(0).data(), b.backing_block(0).data());
  // Both now end at the same place in the same block; appending to each must
  // not overwrite what the other appended.
  a.append("AAAA");
  b.append("BBBB");
  EXPECT_EQ(a.to_string(), "hello worldAAAA");
  EXPECT_EQ(b.to_string(), "hello worldBBBB");
  // A buffer shortened at the back must not reuse bytes another one sees.
  IOBuf c(a);
  c.pop_back(4);
  c.append("CCCC");
  EXPECT_EQ(a.to_string(), "hello worldAAAA");
  EXPECT_EQ(c.to_string(), "hello worldCCCC");

  IOBuf d;
  d.append(a);
  d.append(a);  // contiguous pieces of one block merge
  EXPECT_EQ(d.to_string(), "hello worldAAAAhello worldAAAA");
  d.append(d);
  EXPECT_EQ(d.size(), 60u);
  IOBuf moved(std::move(d));
  EXPECT_TRUE(d.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.size(), 60u);
  IOBuf target;
  target.append("x");
  target.append(std::move(moved));
  EXPECT_EQ(target.size(), 61u);
  EXPECT_TRUE(target == target);
  IOBuf other;
  other.append(target.to_string());
  EXPECT_TRUE(target == other);
  other.pop_back(1);
  other.append("?");
  EXPECT_FALSE(target == other);
}

TEST(IOBufTest, UserDataDeleterRunsOnceWhenLastReferenceGoes) {
  std::atomic<int> deleted{0};
  char* mem = new char[1000];
  std::memset(mem, 'u', 1000);
  {
    IOBuf a;
    a.append("head:");
    ASSERT_EQ(a.append_user_data(mem, 1000, [&](void* p) {
      delete[] static_cast<char*>(p);
      deleted.fetch_add(1);
    }), 0);
    IOBuf b(a);
    IOBuf c;
    a.cutn(&c, 500);
    a.clear();
    EXPECT_EQ(deleted.load(), 0);
    b.clear();
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_EQ(c.size(), 500u);
    EXPECT_EQ(c.to_string().substr(5), std::string(495, 'u'));
    // Appending after user data copies into a new block.
    c.append("tail");
    EXPECT_EQ(c.to_string().substr(495), std::string("uuuuu") + "tail");
  }
  EXPECT_EQ(deleted.load(), 1);

  IOBuf n;
  EXPECT_EQ(n.append_user_data(nullptr, 5, [&](void*) { deleted.fetch_add(1); }), -1);
  EXPECT_EQ(n.append_user_data(mem, 0, [&](void*) { deleted.fetch_add(1); }), 0);
  EXPECT_TRUE(n.empty());
  EXPECT_EQ(deleted.load(), 2);  // empty user data is released at once
  static char fixed[] = "static";
  n.append_user_data(fixed, 6, nullptr);
  EXPECT_EQ(n.to_string(), "static");
}

TEST(IOBufTest, UserDataDeleterAcrossThreads) {
  std::atomic<int> deleted{0};
  std::vector<char> mem(1 << 16, 'z');
  IOBuf src;
  src.append_user_data(mem.data(), mem.size(), [&](void*) { deleted.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    IOBuf copy(src);
    threads.emplace_back([copy = std::move(copy)]() mutable {
      for (int i = 0; i < 1000; ++i) {
        IOBuf piece;
        copy.cutn(&piece, 64);
        copy.append(piece);  // rotate
        copy.append("x", 1);
        copy.pop_back(1);
      }
    });
  }
  src.clear();
  for (auto& t : threads) t.join();
  EXPECT_EQ(deleted.load(), 1);
}

TEST(IOBufTest, IovecsAndFileDescriptors) {
  const std::string data = Pattern(200000, 7);
  IOBuf buf;
  buf.append(data.substr(0, 100));
  std::string big = data.substr(100);
  buf.append_user_data(big.data(), big.size(), nullptr);
  struct iovec vecs[16];
  const size_t n = buf.to_iovecs(vecs, 16, 50);
  size_t total = 0;
  std::string joined;
  for (size_t i = 0; i < n; ++i) {
    joined.append(static_cast<char*>(vecs[i].iov_base), vecs[i].iov_len);
    total += vecs[i].iov_len;
  }
  EXPECT_EQ(total, data.size() - 50);
  EXPECT_EQ(joined, data.substr(50));

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  IOBuf received;
  size_t sent = 0;
  while (!buf.empty() || received.size() < data.size()) {
    ssize_t w = buf.cut_into_fd(fds[0]);
    if (w > 0) sent += static_cast<size_t>(w);
    ssize_t r = received.append_from_fd(fds[1], 1 << 20);
    if (r < 0) {
      ASSERT_EQ(errno, EAGAIN);
    }
  }
  EXPECT_EQ(sent, data.size());
  EXPECT_TRUE(received.equals(data));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(IOBufTest, ReserveCommitReadsInPlace) {
  IOBuf buf;
  buf.append("ab");
  IOBuf::Room room = buf.reserve(10);
  ASSERT_GE(room.size, 1u);
  std::memcpy(room.data, "cd", 2);
  buf.commit(2);
  EXPECT_EQ(buf.to_string(), "abcd");
  IOBuf shared(buf);
  room = buf.reserve(100);
  std::memcpy(room.data, "XYZ", 3);
  buf.commit(3);
  shared.append("123");  // must not see or overwrite XYZ
  EXPECT_EQ(buf.to_string(), "abcdXYZ");
  EXPECT_EQ(shared.to_string(), "abcd123");
  room = buf.reserve(1);
  buf.commit(0);
  EXPECT_EQ(buf.to_string(), "abcdXYZ");
  IOBuf empty;
  empty.reserve(5);
  empty.commit(0);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.backing_block_num(), 0u);
}

// Small appends and reserves of different buffers on one thread take their
// bytes from one block; none may see another's bytes, and the buffers outlive
// the thread that filled them.
TEST(IOBufTest, SmallPiecesOfManyBuffersStayApartAndOutliveTheirThread) {
  constexpr int kBuffers = 300;
  std::vector<IOBuf> bufs(kBuffers);
  std::vector<std::string> want(kBuffers);
  std::thread([&] {
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < kBuffers; ++i) {
        const std::string piece = Pattern(1 + (i * 7 + round) % 90, i * 3 + round);
        if ((i + round) % 2 == 0) {
          bufs[i].append(piece);
        } else {
          IOBuf::Room room = bufs[i].reserve(piece.size(), piece.size());
          ASSERT_GE(room.size, piece.size());
          std::memcpy(room.data, piece.data(), piece.size());
          bufs[i].commit(piece.size());
        }
        want[i] += piece;
      }
    }
  }).join();
  for (int i = 0; i < kBuffers; ++i) {
    ASSERT_EQ(bufs[i].to_string(), want[i]) << i;
    bufs[i].append("tail");
    want[i] += "tail";
  }
  for (int i = 0; i < kBuffers; ++i) EXPECT_EQ(bufs[i].to_string(), want[i]) << i;
}

}  // namespace
}  // namespace yrpc
