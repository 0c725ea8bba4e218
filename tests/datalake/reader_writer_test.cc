// The reader and writer handles: forwarding, the 32-bit read count, the
// context check and directUpload.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "datalake/reader_writer.h"

namespace {

// Records what the handles hand on.
class FakeInput : public YlkvInputStreamOps {
 public:
  // Leaves the buffer untouched and reports whatever count the test put in answer, so odd counts
  // such as -1 can be passed through the handle.
  void read(const YlkvContextPtr&, char*, int32_t length, int32_t& count) override {
    calls.push_back("read " + std::to_string(length));
    count = answer;
  }
  void read(const YlkvContextPtr&, int64_t offset, char*, int32_t length, int32_t& count) override {
    calls.push_back("pread " + std::to_string(offset) + " " + std::to_string(length));
    count = answer;
  }
  // Fails on purpose, to show how a status set by the stream turns into the context's error code.
  void readFully(const YlkvContextPtr& ctx, char*, int64_t length) override {
    calls.push_back("readFully " + std::to_string(length));
    ctx->setStatus(YfsStatus::EOFError("short"));
  }
  void seek(const YlkvContextPtr&, int64_t offset) override { calls.push_back("seek " + std::to_string(offset)); }
  void tell(const YlkvContextPtr&, int64_t& position) override {
    calls.push_back("tell");
    position = 42;
  }
  int64_t getFileLength(const YlkvContextPtr&) override { return 1234; }
  void close(const YlkvContextPtr&) override { calls.push_back("close"); }

  // The count both read forms report; set it before the call.
  int32_t answer = 0;
  std::vector<std::string> calls;
};

class FakeOutput : public YlkvOutputStreamOps {
 public:
  // Records the bytes themselves, whereas the positional write below records only position and
  // length.
  void append(const YlkvContextPtr&, const char* data, int64_t length) override {
    calls.push_back("append " + std::string(data, static_cast<size_t>(length)));
  }
  void write(const YlkvContextPtr&, int64_t position, const char*, int64_t length) override {
    calls.push_back("write " + std::to_string(position) + " " + std::to_string(length));
  }
  void seek(const YlkvContextPtr&, int64_t position) override { calls.push_back("seek " + std::to_string(position)); }
  void flush(const YlkvContextPtr&) override { calls.push_back("flush"); }
  void tell(const YlkvContextPtr&, int64_t& position) override { position = 15; }
  void close(const YlkvContextPtr&) override { calls.push_back("close"); }

  std::vector<std::string> calls;
};

// Returned as the base type the handles accept; they must find the data-lake context behind it
// themselves.
std::shared_ptr<YdoContext> lkvCtx() { return std::make_shared<YlkvContext>(nullptr, nullptr, nullptr); }

TEST(LkvReaderTest, ForwardsAndCutsLengthsTo32Bits) {
  auto in = std::make_shared<FakeInput>();
  YlkvReader reader(in);
  auto ctx = lkvCtx();
  int64_t n = 99;
  char buf[8];
  // n starts at 99, so the 0 below proves that the handle writes the count back.
  in->answer = 0;
  reader.read(ctx, 0, buf, n);
  EXPECT_EQ(n, 0);
  in->answer = -1;
  // 2^31 is one more than an int32_t holds. It reaches the stream as 2147483647, where a plain
  // cast would turn it negative. The count -1 must stay -1 when widened to 64 bits.
  reader.read(ctx, int64_t{1} << 31, buf, n);
  EXPECT_EQ(n, -1);
  in->answer = std::numeric_limits<int32_t>::max();
  // A plain cast of 2^32 + 5 would ask for 5 bytes; the recorded call shows the largest 32-bit
  // length instead.
  reader.pread(ctx, 10, (int64_t{1} << 32) + 5, buf, n);
  EXPECT_EQ(n, std::numeric_limits<int32_t>::max());
  // Only the upper end is cut: a negative length goes on unchanged.
  reader.pread(ctx, 10, -1, buf, n);
  reader.seek(ctx, 7);
  EXPECT_EQ(reader.tell(ctx), 42);
  EXPECT_EQ(reader.getFileLength(ctx), 1234);
  reader.close(ctx);
  // Checked before readFully, so the error below can come only from that call.
  EXPECT_TRUE(ctx->isOk());
  // readFully takes a 64-bit length, so 2^33 arrives uncut as 8589934592.
  reader.readFully(ctx, int64_t{1} << 33, buf);
  EXPECT_EQ(ctx->errorCode, 4126u);
  EXPECT_EQ(in->calls, (std::vector<std::string>{"read 0", "read 2147483647", "pread 10 2147483647", "pread 10 -1",
                                                 "seek 7", "tell", "close", "readFully 8589934592"}));
}

TEST(LkvReaderTest, RefusesAnotherClientsContext) {
  auto in = std::make_shared<FakeInput>();
  YlkvReader reader(in);
  auto ctx = std::make_shared<YdoContext>(nullptr, nullptr, nullptr);
  int64_t n = 5;
  // The null buffer is never reached: the context check comes first, leaves n at 5 and makes no
  // call on the stream.
  reader.read(ctx, 4, nullptr, n);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(ctx->errorCode, 4120u);
  // The outer code 4120 goes into errorCode, while the status code 30004 survives only in the
  // text.
  EXPECT_EQ(*ctx->errorMessage, "Caused by error 30004: Invalid argument: Not a data-lake call context");
  EXPECT_TRUE(in->calls.empty());
  YlkvWriter writer(std::make_shared<FakeOutput>());
  auto other = std::make_shared<YdoContext>(nullptr, nullptr, nullptr);
  writer.flush(other);
  EXPECT_EQ(other->errorCode, 4120u);
}

TEST(LkvWriterTest, ForwardsAndRefusesDirectUpload) {
  auto out = std::make_shared<FakeOutput>();
  YlkvWriter writer(out);
  auto ctx = lkvCtx();
  // Without a position the handle calls append, with one it calls the stream's write.
  writer.write(ctx, "abc", 3);
  writer.write(ctx, 100, "xy", 2);
  writer.seek(ctx, 3);
  writer.flush(ctx);
  EXPECT_EQ(writer.tell(ctx), 15);
  // Both values of the flag end in the same plain close on the stream.
  writer.close(ctx, true);
  writer.close(ctx, false);
  writer.cleanUp();
  EXPECT_TRUE(ctx->isOk());
  // Refused in the handle itself: the list below has no entry for it, nor for cleanUp. tell is
  // missing there because the fake does not record it.
  writer.directUpload(ctx, "z", 1);
  EXPECT_EQ(ctx->errorCode, 4001u);
  EXPECT_EQ(*ctx->errorMessage, "Caused by error 30003: Not implemented: directUpload Not support");
  EXPECT_EQ(out->calls,
            (std::vector<std::string>{"append abc", "write 100 2", "seek 3", "flush", "close", "close"}));
}

}  // namespace
