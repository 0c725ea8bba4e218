// Readers: byte-exact sequential reads with read-ahead across block
// boundaries, positional reads, end-of-object rules, a growing appendable
// object, and bodies of the wrong length.
#include <gtest/gtest.h>

#include <vector>

#include "objcalls/read_calls.h"
#include "objstreams/object_reader.h"
#include "objstreams/prefetcher.h"
#include "objstreams/readers.h"
#include "objstreams/stream_peers.h"

namespace {

// Block size of the readers here; offsets are written as multiples of it to place reads at or
// across block boundaries.
constexpr int32_t kBlock = 65536;

class ReaderS3Test : public S3Store {
 protected:
  // ASSERT_* needs a function returning void, so this helper can use it, while open() returns the
  // reader and has to make do with EXPECT_*.
  void putBytes(const std::string& key, const std::string& bytes) {
    YobjPutObjectCall call(options());
    call.setBucket(S("b1"));
    call.setObject(S(key));
    call.setBody(bytes.data(), bytes.size());
    auto ctx = newCtx();
    call.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  }
  std::shared_ptr<YobjReader> open(const std::string& key, int64_t length) {
    auto reader = std::make_shared<YobjReader>(options(), kBlock, 48, 2097152);
    auto ctx = newDoCtx();
    reader->init(ctx, objectPath("b1", key), length);
    EXPECT_EQ(0, doCode(ctx)) << doMsg(ctx);
    return reader;
  }
};

TEST_F(ReaderS3Test, SequentialAndPositionalReadsAreByteExact) {
  // 16 * 65536 + 17 = 1048593 bytes, so the last block holds only 17 bytes.
  const std::string data = patternBytes(16 * kBlock + 17);
  putBytes("big", data);
  auto reader = open("big", static_cast<int64_t>(data.size()));
  auto ctx = newDoCtx();
  // Reads of an odd size cross every block boundary; read-ahead starts
  // after the fourth block.
  std::string got;
  // 10007 does not divide the block size: the seventh read, for example, covers bytes 60042 to
  // 70048 and so spans the boundary at 65536.
  std::vector<char> buf(10007);
  for (;;) {
    int64_t n = 0;
    reader->read(ctx, static_cast<int64_t>(buf.size()), buf.data(), n);
    ASSERT_EQ(0, doCode(ctx)) << doMsg(ctx);
    // The end is reported as -1 with no error in the context; a count below the buffer size is
    // normal for the last piece, so the loop goes by -1 alone.
    if (n == -1) break;
    got.append(buf.data(), static_cast<size_t>(n));
  }
  ASSERT_EQ(data.size(), got.size());
  EXPECT_TRUE(data == got);
  EXPECT_EQ(static_cast<int64_t>(data.size()), reader->tell(ctx));

  // Backwards and forwards jumps, then positional reads, which leave the
  // position alone.
  for (int64_t pos : {int64_t{3}, int64_t{kBlock - 6}, int64_t{9 * kBlock + 1}, int64_t{2 * kBlock}}) {
    reader->seek(ctx, pos);
    std::vector<char> part(100);
    // From kBlock - 6 the 100 bytes are 6 from the first block and 94 from the second.
    reader->readFully(ctx, 100, part.data());
    ASSERT_EQ(0, doCode(ctx)) << pos << ": " << doMsg(ctx);
    EXPECT_EQ(data.substr(static_cast<size_t>(pos), 100), std::string(part.data(), 100)) << pos;
  }
  const int64_t before = reader->tell(ctx);
  struct Case {
    int64_t offset, length, count;
  // Not (0, 1): s3rver answers "bytes=0-0" with the whole object (which
  // the length check refuses).
  } cases[] = {{1, 1, 1}, {kBlock - 6, 100, 100}, {static_cast<int64_t>(data.size()) - 10, 10, 10},
               {static_cast<int64_t>(data.size()) - 10, 100, 10}, {static_cast<int64_t>(data.size()), 5, -1},
               {static_cast<int64_t>(data.size()) + 5, 0, 0}};
  for (const Case& c : cases) {
    // The spare byte keeps the buffer non-empty for the case of length 0.
    std::vector<char> part(static_cast<size_t>(c.length) + 1);
    int64_t n = 12345;
    reader->pread(ctx, c.offset, c.length, part.data(), n);
    ASSERT_EQ(0, doCode(ctx)) << c.offset << ": " << doMsg(ctx);
    // A range running past the end is cut: 100 bytes asked for at size - 10 give 10. Starting at
    // the end gives -1, yet a zero length gives 0 even beyond the end.
    EXPECT_EQ(c.count, n) << c.offset;
    if (n > 0) {
      EXPECT_EQ(data.substr(static_cast<size_t>(c.offset), static_cast<size_t>(n)), std::string(part.data(), n));
    }
  }
  // The position is still 2 * kBlock + 100 = 131172, where the last readFully left it.
  EXPECT_EQ(before, reader->tell(ctx));

  // After close the reader serves reads again.
  reader->close(ctx);
  reader->seek(ctx, 0);
  std::vector<char> head(kBlock + 1);
  reader->readFully(ctx, kBlock + 1, head.data());
  EXPECT_EQ(0, doCode(ctx)) << doMsg(ctx);
  EXPECT_EQ(data.substr(0, kBlock + 1), std::string(head.data(), head.size()));
}

// The read-ahead tasks really fetch ahead on the download pool.
TEST_F(ReaderS3Test, ReadAheadTasksFetchFollowingBlocks) {
  const std::string data = patternBytes(12 * kBlock, 7);
  putBytes("ahead", data);
  auto prefetcher = std::make_shared<YobjPrefetcher>(options(), objectPath("b1", "ahead"));
  YcomPrereadController controller(prefetcher, static_cast<int64_t>(data.size()), kBlock, 4, 48, 2097152);
  std::string got(data.size(), '\0');
  auto ctx = std::make_shared<YcomHandleCtx>();
  for (int i = 0; i < 5; ++i) {
    // Five reads of one block each, in order and without gaps, end at 5 * kBlock, which is where a
    // pending task is expected next.
    controller.read(ctx, static_cast<int64_t>(i) * kBlock, kBlock, got.data() + static_cast<size_t>(i) * kBlock, nullptr);
    ASSERT_TRUE(ctx->isOk()) << YdoStrUtil::toStrAllowingEmtpy(ctx->getErrMsg());
  }
  EXPECT_GT(controller.getTaskCount(), 0u);
  EXPECT_TRUE(controller.hasTaskAt(5 * kBlock));
  // The remaining 7 blocks in one read, starting at the offset of that task, so the result has to
  // be right however read-ahead and direct fetches share the range.
  controller.read(ctx, 5 * kBlock, 7 * kBlock, got.data() + 5 * kBlock, nullptr);
  EXPECT_TRUE(ctx->isOk()) << YdoStrUtil::toStrAllowingEmtpy(ctx->getErrMsg());
  EXPECT_TRUE(data == got);
  controller.close();
  prefetcher->drain();
}

TEST_F(ReaderS3Test, EndOfObjectRules) {
  putBytes("small", patternBytes(100));
  auto reader = open("small", 100);
  auto ctx = newDoCtx();
  std::vector<char> buf(200);
  int64_t n = 7;
  reader->read(ctx, -1, buf.data(), n);
  EXPECT_EQ(4120, doCode(ctx));
  EXPECT_EQ("invalid length", doMsg(ctx));
  // Each step that follows a failure gets a fresh context, so that the code and message checked
  // belong to that step.
  ctx = newDoCtx();
  reader->pread(ctx, -1, 5, buf.data(), n);
  EXPECT_EQ("invalid offset", doMsg(ctx));
  ctx = newDoCtx();
  reader->seek(ctx, -1);
  EXPECT_EQ(4120, doCode(ctx));
  ctx = newDoCtx();
  reader->seek(ctx, 101);
  EXPECT_EQ(4126, doCode(ctx));
  EXPECT_EQ("seek EOF", doMsg(ctx));
  // A refused seek leaves the position where it was.
  EXPECT_EQ(0, reader->tell(ctx));
  ctx = newDoCtx();
  reader->seek(ctx, 90);
  // Only 10 of the 100 bytes are left after 90. readFully treats that as an error, but the
  // position still moves to the end at 100.
  reader->readFully(ctx, 100, buf.data());
  EXPECT_EQ(4126, doCode(ctx));
  EXPECT_EQ("read EOF", doMsg(ctx));
  EXPECT_EQ(100, reader->tell(ctx));
  ctx = newDoCtx();
  // The length itself is a valid position, while 101 was refused above; a plain read there returns
  // -1 without an error, unlike readFully.
  reader->seek(ctx, 100);
  EXPECT_EQ(0, doCode(ctx));
  reader->read(ctx, 10, buf.data(), n);
  EXPECT_EQ(-1, n);
  EXPECT_EQ(0, doCode(ctx));
}

TEST_F(ReaderS3Test, AppendableReaderFollowsAGrowingObject) {
  const std::string grown = patternBytes(150, 3);
  putBytes("growing", grown.substr(0, 100));
  // Built without the last two arguments that open() passes; this reader is not bound to the
  // length given to init().
  auto reader = std::make_shared<YobjReader>(options(), kBlock);
  auto ctx = newDoCtx();
  reader->init(ctx, objectPath("b1", "growing"), 100);
  std::vector<char> buf(100);
  reader->readFully(ctx, 100, buf.data());
  ASSERT_EQ(0, doCode(ctx)) << doMsg(ctx);
  int64_t n = 0;
  reader->read(ctx, 100, buf.data(), n);  // not grown: end of object
  EXPECT_EQ(-1, n);
  EXPECT_EQ(0, doCode(ctx));

  // The whole object is written again, with the same first 100 bytes, which to the reader looks
  // like an append of 50.
  putBytes("growing", grown);
  // The earlier -1 is not final: the same reader goes on from position 100, and a request for 100
  // bytes yields the 50 new ones.
  reader->read(ctx, 100, buf.data(), n);
  ASSERT_EQ(0, doCode(ctx)) << doMsg(ctx);
  EXPECT_EQ(50, n);
  EXPECT_EQ(grown.substr(100), std::string(buf.data(), 50));
  EXPECT_EQ(150, reader->getFileLength(ctx));
}

using ReaderScriptedTest = ScriptedStore;

// A body shorter or longer than the range is a failure, never stale or
// overrun bytes.
TEST_F(ReaderScriptedTest, BodyOfTheWrongLengthFails) {
  // Both bodies answer a request for 10 bytes with status 206: one has 5 bytes, the other 16.
  route(R"({"/b/short": {"status": 206, "body": "12345"}, "/b/long": {"status": 206, "body": "0123456789ABCDEF"}})");
  for (const char* key : {"short", "long"}) {
    YobjReader reader(options(), kBlock, 48, 2097152);
    auto ctx = newDoCtx();
    reader.init(ctx, objectPath("b", key, "nimbo"), 10);
    // The eleventh byte is a guard: it must still be 'x' after the 16-byte body, which would
    // overrun a 10-byte range.
    std::vector<char> buf(11, 'x');
    int64_t n = 0;
    reader.pread(ctx, 0, 10, buf.data(), n);
    EXPECT_EQ(1000, doCode(ctx)) << key;
    EXPECT_EQ(-1, n) << key;
    EXPECT_NE(std::string::npos, doMsg(ctx).find("does not equal to result length")) << doMsg(ctx);
    EXPECT_EQ('x', buf[10]) << key;
    ctx = newDoCtx();
    reader.read(ctx, 10, buf.data(), n);
    EXPECT_EQ(1000, doCode(ctx)) << key;
    // A failed read does not advance the position, so a later read starts at the same offset.
    EXPECT_EQ(0, reader.tell(ctx));
  }
  // Past the length, given to the concrete reader directly: refused unsent.
  const size_t sent = requests().size();
  YobjCommonReader direct(options(), 48, 2097152);
  ASSERT_TRUE(direct.init(objectPath("b", "short", "nimbo"), 10, kBlock).ok());
  char buf[11];
  // 1 + 10 = 11 exceeds the length of 10. Where YobjReader cuts such a range to what is left, the
  // concrete reader refuses it, so its callers must pass ranges within the length.
  YcomErrorStatus st = direct.pread(1, 10, buf);
  EXPECT_EQ(1001, st.code());
  EXPECT_STREQ("Request length exceeds file length", st.errMsg());
  EXPECT_EQ(sent, requests().size());
}

}  // namespace
