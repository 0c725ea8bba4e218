// Compression framing of large reply attachments.
#include "wire/reply_framing.h"

#include "common/zstd_compressor.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <random>

namespace {

// The fixed seed makes each call with the same size return identical bytes, so runs are
// repeatable. Drawing from only four letters keeps the data compressible without being one long
// run.
YdoStringPtr payload(size_t size) {
  auto s = std::make_shared<std::string>(size, '\0');
  std::mt19937 rng(7);
  for (size_t i = 0; i < size; ++i) (*s)[i] = static_cast<char>('a' + rng() % 4);
  return s;
}

// A frame that declares |content| bytes and holds one empty raw block.
YdoStringPtr frameClaiming(uint64_t content) {
  // Builds the frame by hand, so the declared size can be anything while the frame itself is only
  // 16 bytes before the tail.
  std::string f("\x28\xb5\x2f\xfd", 4);
  f.push_back(static_cast<char>(0xe0));  // single segment, 8-byte size
  // The size is written least significant byte first; for 1 << 40 only the sixth byte is nonzero,
  // and it is 1.
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<char>(content >> (8 * i)));
  // The explicit length is needed because the block header contains zero bytes, which would end a
  // C string early.
  f.append("\x01\x00\x00", 3);  // last block, raw, empty
  f.append(RPC_COMPRESS_MAGIC_TAIL);
  return std::make_shared<std::string>(f);
}

}  // namespace

TEST(WireReplyFraming, ThresholdIsStrictlyAboveTwoMiB) {
  auto exact = payload(kYfsxReplyCompressThreshold);
  // Comparing pointers rather than contents shows that a record of exactly the threshold size is
  // handed back as is; one more byte gets it framed.
  EXPECT_EQ(yfsxFrameReply(exact).get(), exact.get());
  EXPECT_EQ(yfsxFrameReply(nullptr), nullptr);

  auto over = payload(kYfsxReplyCompressThreshold + 1);
  auto framed = yfsxFrameReply(over);
  ASSERT_NE(framed.get(), over.get());
  ASSERT_TRUE(yfsxIsFramedReply(*framed));
  EXPECT_LT(framed->size(), over->size());
  // Any zstd decoder restores the record from the bytes before the tail.
  std::string out(over->size(), '\0');
  // The tail is cut off first because ZSTD_decompress expects whole frames and reports an error on
  // other bytes after them.
  size_t n = ZSTD_decompress(out.data(), out.size(), framed->data(),
                             framed->size() - RPC_COMPRESS_MAGIC_TAIL.size());
  ASSERT_FALSE(ZSTD_isError(n));
  EXPECT_EQ(n, over->size());
  EXPECT_EQ(out, *over);

  YdoStringPtr record;
  ASSERT_EQ(yfsxUnframeReply(framed, kYfsxDefaultMaxBodySize, &record), 0);
  EXPECT_EQ(*record, *over);
}

TEST(WireReplyFraming, UnframedAttachmentsPassThrough) {
  YdoStringPtr record;
  auto plain = payload(100);
  ASSERT_EQ(yfsxUnframeReply(plain, kYfsxDefaultMaxBodySize, &record), 0);
  // Pass-through hands back the same string object, not an equal copy.
  EXPECT_EQ(record.get(), plain.get());
  // Exactly the ten tail bytes is not a framed reply.
  auto tail_only = std::make_shared<std::string>(RPC_COMPRESS_MAGIC_TAIL);
  EXPECT_FALSE(yfsxIsFramedReply(*tail_only));
  ASSERT_EQ(yfsxUnframeReply(tail_only, kYfsxDefaultMaxBodySize, &record), 0);
  EXPECT_EQ(record.get(), tail_only.get());
  // A near-miss tail is not a frame either.
  auto near = std::make_shared<std::string>("xxxxg2rpc_zstD");
  // This string is longer than the tail and differs from it only in the case of the last letter,
  // so length alone can't rule it out.
  EXPECT_FALSE(yfsxIsFramedReply(*near));
  ASSERT_EQ(yfsxUnframeReply(nullptr, kYfsxDefaultMaxBodySize, &record), 0);
  // The record still held tail_only here, so a null attachment must actively clear it. An empty
  // attachment, by contrast, yields a non-null empty string.
  EXPECT_EQ(record, nullptr);
  auto empty = std::make_shared<std::string>();
  ASSERT_EQ(yfsxUnframeReply(empty, kYfsxDefaultMaxBodySize, &record), 0);
  EXPECT_TRUE(record->empty());
}

TEST(WireReplyFraming, BadFramesAreErrorsNotCrashes) {
  auto framed = yfsxFrameReply(payload(kYfsxReplyCompressThreshold + 4096));
  YdoStringPtr record = std::make_shared<std::string>("stale");

  struct Case {
    const char* name;
    YdoStringPtr attachment;
    uint64_t limit;
  };
  auto corrupt = std::make_shared<std::string>(*framed);
  // Skipping 20 bytes at each end leaves the start of the frame and the ten-byte tail intact, so
  // the attachment still counts as framed and the damage is found while decoding.
  for (size_t i = 20; i < corrupt->size() - 20; i += 97) (*corrupt)[i] ^= 0x5a;
  // Cutting the string in half also loses the tail, so it is put back.
  auto truncated = std::make_shared<std::string>(
      framed->substr(0, framed->size() / 2) + std::string(RPC_COMPRESS_MAGIC_TAIL));
  auto trailing = std::make_shared<std::string>(*framed);
  // The extra bytes go before the tail, because the tail must stay last to be recognized.
  trailing->insert(trailing->size() - RPC_COMPRESS_MAGIC_TAIL.size(), "junk");
  auto garbage = std::make_shared<std::string>("not a zstd frame at all g2rpc_zstd");

  // A frame without a recorded content size.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // Ending the stream in a single call would otherwise let zstd record the size by itself.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  ZSTD_inBuffer in{"abcdef", 6, 0};
  std::string buf(64, '\0');
  ZSTD_outBuffer out{buf.data(), buf.size(), 0};
  // Zero means the frame is complete and fully flushed into buf.
  ASSERT_EQ(ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(cctx);
  // Drops the unused zero bytes, which would otherwise sit between the frame and the tail.
  buf.resize(out.pos);
  auto unknown_size = std::make_shared<std::string>(buf + std::string(RPC_COMPRESS_MAGIC_TAIL));

  // Each attachment ends with the tail, so none can take the pass-through path. In "over the
  // limit" the frame is intact, but its record is 4096 bytes larger than the limit passed.
  const Case cases[] = {
      {"corrupt", corrupt, kYfsxDefaultMaxBodySize},
      {"truncated", truncated, kYfsxDefaultMaxBodySize},
      {"trailing bytes", trailing, kYfsxDefaultMaxBodySize},
      {"no frame", garbage, kYfsxDefaultMaxBodySize},
      {"unknown size", unknown_size, kYfsxDefaultMaxBodySize},
      {"over the limit", framed, kYfsxReplyCompressThreshold},
      {"huge declared size", frameClaiming(uint64_t{1} << 40), kYfsxDefaultMaxBodySize},
      {"size just over the limit", frameClaiming(kYfsxDefaultMaxBodySize + 1),
       kYfsxDefaultMaxBodySize},
  };
  for (const auto& c : cases) {
    // Refilled on each pass, so the null check below proves that this very call cleared the record
    // on failure.
    record = std::make_shared<std::string>("stale");
    EXPECT_EQ(yfsxUnframeReply(c.attachment, c.limit, &record),
              kYfsxUnframeErrorCode)
        << c.name;
    EXPECT_EQ(record, nullptr) << c.name;
  }
  EXPECT_EQ(kYfsxUnframeErrorMessage, "Failed to decompress rpc attachment data.");
}

TEST(WireReplyFraming, HandleContextCarriesTheError) {
  YdoStringPtr record;
  YcomHandleCtx ctx;
  // The overload taking a context returns a bool and reports the failure through the context's
  // code and message.
  EXPECT_FALSE(yfsxUnframeReply(frameClaiming(uint64_t{1} << 40), kYfsxDefaultMaxBodySize,
                                &record, &ctx));
  EXPECT_EQ(ctx.getErrCode(), -1);
  EXPECT_EQ(*ctx.getErrMsg(), "Failed to decompress rpc attachment data.");
  // A fresh context keeps the error recorded above from affecting the isOk check.
  YcomHandleCtx ok;
  auto plain = std::make_shared<std::string>("abcd");
  EXPECT_TRUE(yfsxUnframeReply(plain, kYfsxDefaultMaxBodySize, &record, &ok));
  EXPECT_TRUE(ok.isOk());
}

TEST(WireReplyFraming, AttachmentsShareTheRecordBytes) {
  auto small = payload(1000);
  {
    yrpc::IOBuf attachment;
    yfsxAppendReplyAttachment(small, &attachment);
    EXPECT_EQ(attachment.size(), small->size());
    // One reference is small itself and the other belongs to the attachment, which keeps the bytes
    // alive for as long as it needs them.
    EXPECT_EQ(small.use_count(), 2);  // held by the attachment, not copied
    EXPECT_EQ(attachment.backing_block(0).data(), small->data());
    YdoStringPtr back;
    ASSERT_EQ(yfsxReadReplyAttachment(attachment, kYfsxDefaultMaxBodySize, &back), 0);
    EXPECT_EQ(*back, *small);
  }
  // Both attachment and back have gone out of scope, so a count above one would mean a leaked
  // reference.
  EXPECT_EQ(small.use_count(), 1);  // released with the attachment

  auto large = payload(kYfsxReplyCompressThreshold + 1);
  yrpc::IOBuf attachment;
  yfsxAppendReplyAttachment(large, &attachment);
  // Above the threshold the append compresses the record, and the read below undoes it without
  // being told.
  EXPECT_LT(attachment.size(), large->size());
  YdoStringPtr back;
  ASSERT_EQ(yfsxReadReplyAttachment(attachment, kYfsxDefaultMaxBodySize, &back), 0);
  EXPECT_EQ(*back, *large);

  yrpc::IOBuf empty;
  // Null and empty records both add nothing to the buffer, so the reader can't tell them apart and
  // returns a non-null empty string for either.
  yfsxAppendReplyAttachment(nullptr, &empty);
  yfsxAppendReplyAttachment(std::make_shared<std::string>(), &empty);
  EXPECT_TRUE(empty.empty());
  ASSERT_EQ(yfsxReadReplyAttachment(empty, kYfsxDefaultMaxBodySize, &back), 0);
  EXPECT_TRUE(back->empty());
}
