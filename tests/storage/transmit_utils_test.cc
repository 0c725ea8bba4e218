// Transmit framing and the under-storage preparation of cache fills.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/buffer_manager.h"
#include "common/credential_info.h"
#include "common/log_capture.h"
#include "filestore/file_store_op_context.h"
#include "inode/path.h"
#include "storage/sts_test_util.h"
#include "storage/sts_utils.h"
#include "storage/transmit_framing.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

// A record of exactly `size` encoded bytes (the path pads it).
std::shared_ptr<YfsxStsTransmitBlockletRequestProto> recordOf(size_t size) {
  auto record = std::make_shared<YfsxStsTransmitBlockletRequestProto>();
  record->setBlockletId(YdoStrUtil::toPtr("7-3"));
  record->setLength(4096);
  record->setEndOfBlocklet(true);
  record->setFullPath(YdoStrUtil::toPtr(""));
  // Size of the record with an empty path, from which the padding needed to reach the target is
  // estimated.
  const size_t base = record->encode()->size();
  // The encoded size need not grow byte for byte with the path, so the first estimate can miss. Up
  // to 16 neighbouring lengths are tried and the result is accepted only on an exact match.
  for (size_t pad = 0; pad < 16; ++pad) {
    auto r = std::make_shared<YfsxStsTransmitBlockletRequestProto>();
    r->setBlockletId(YdoStrUtil::toPtr("7-3"));
    r->setLength(4096);
    r->setEndOfBlocklet(true);
    // The subtraction is unsigned: if base were larger than size it would wrap to a huge number.
    // The comparison with size catches that and uses an empty path instead of a giant string.
    r->setFullPath(YdoStrUtil::toPtr(std::string(size - base + pad > size ? 0 : size - base + pad, 'p')));
    if (r->encode()->size() == size) return r;
  }
  // No length gave the exact size; callers assert on null before using the record.
  return nullptr;
}

TEST(TransmitFramingTest, RoundTripMovesTheDataAndEmptiesTheInput) {
  auto record = recordOf(312);
  ASSERT_NE(record, nullptr);
  // Empty data is a legal payload: the frame then consists of the record and its digits alone.
  for (const std::string& data : {std::string("piece of data"), std::string()}) {
    yrpc::IOBuf payload;
    payload.append(data);
    yrpc::IOBuf frame;
    ASSERT_EQ(YfsxBrpcUtil::generateTransmitBuf(*record, payload, &frame), 0);
    // Copied out before parsing, because a successful parse drains the frame.
    const std::string bytes = frame.to_string();
    // The layout is data, record, then six decimal digits giving the record's size, padded with
    // zeros. For the first payload that is 13 + 312 + 6 = 331 bytes.
    EXPECT_EQ(bytes.size(), data.size() + 312 + 6);
    EXPECT_EQ(bytes.substr(bytes.size() - 6), "000312");

    std::shared_ptr<YfsxStsTransmitBlockletRequestProto> parsed;
    yrpc::IOBuf out;
    ASSERT_EQ(YfsxBrpcUtil::parseTransmitBuf(frame, parsed, out), 0);
    EXPECT_EQ(frame.size(), 0u);
    EXPECT_EQ(out.to_string(), data);
    EXPECT_EQ(*parsed->getBlockletId(), "7-3");
    EXPECT_EQ(parsed->getLength(), 4096);
    // Offset, the RAM cache flag and the header data were not set by recordOf, so they must come
    // back as 0, false and null.
    EXPECT_EQ(parsed->getOffset(), 0);
    EXPECT_TRUE(parsed->getEndOfBlocklet());
    EXPECT_FALSE(parsed->getUseRamCache());
    EXPECT_EQ(parsed->getRequestHeaderData(), nullptr);
  }
  // The blocklet-buffer form copies the same bytes.
  std::string raw = "abc";
  YcomMallocBlockletBuffer buffer(3, 3);
  std::memcpy(buffer.getAddress(), raw.data(), 3);
  yrpc::IOBuf frame;
  ASSERT_EQ(YfsxBrpcUtil::generateTransmitBuf(*record, buffer, &frame), 0);
  EXPECT_EQ(frame.to_string().substr(0, 3), "abc");
}

TEST(TransmitFramingTest, BadFootersAreRefusedAndLeaveTheInputAlone) {
  auto record = recordOf(312);
  ASSERT_NE(record, nullptr);
  const std::string good = record->encode()->substr();
  char big[16];
  // Just past the limit: the record has 312 bytes, so this states 319, while only 4 + 312 = 316
  // bytes stand before the digits.
  std::snprintf(big, sizeof(big), "%06zu", good.size() + 7);
  const std::string cases[] = {
      "",
      "00031",                     // shorter than the digits
      "data" + good + "000000",    // empty record
      "data" + good + "-00312",    // a sign is not a digit
      "data" + good + " 00312",    // neither is a blank
      "data" + good + big,         // longer than what precedes the digits
      "data" + good + "999999",
      "data" + std::string(312, 'x') + "000312",  // does not verify
  };
  for (const auto& text : cases) {
    // A fresh capture for each case, so that a message logged for an earlier one cannot satisfy
    // the check.
    LogCapture capture;
    yrpc::IOBuf in;
    in.append(text);
    std::shared_ptr<YfsxStsTransmitBlockletRequestProto> parsed;
    yrpc::IOBuf out;
    EXPECT_EQ(YfsxBrpcUtil::parseTransmitBuf(in, parsed, out), -1) << text.size();
    // A refused frame is left whole and no record is handed out, so a caller can still inspect or
    // report the bytes it received.
    EXPECT_EQ(in.to_string(), text);
    EXPECT_EQ(parsed, nullptr);
    EXPECT_TRUE(capture.contains("Failed to parse footer from iobuf"));
  }
}

TEST(TransmitFramingTest, RecordsThatSixDigitsCannotStateAreNotFramed) {
  auto huge = std::make_shared<YfsxStsTransmitBlockletRequestProto>();
  // The path alone takes 1000000 bytes, so the record's size needs seven digits, while the footer
  // can state at most 999999.
  huge->setFullPath(YdoStrUtil::toPtr(std::string(1000000, 'p')));
  yrpc::IOBuf data;
  data.append("x");
  yrpc::IOBuf frame;
  EXPECT_EQ(YfsxBrpcUtil::generateTransmitBuf(*huge, data, &frame), -1);
  // Refusal happens without leaving a partial frame behind.
  EXPECT_EQ(frame.size(), 0u);
}

TEST(StsUtilsTest, InitFileStore) {
  ScopedTempDir dir;
  bool ok = false;
  // Keys are looked up by bucket name. The bucket bkt has keys but no region, reg has both, and
  // nocred is left out so that its lookup fails.
  auto options = loadStsOptions(dir, minimalStorageConf(dir), {}, &ok,
                                {{"yelvofsx.nimbo.bkt.accessKeyId", "id"},
                                 {"yelvofsx.nimbo.bkt.accessKeySecret", "secret"},
                                 {"yelvofsx.nimbo.reg.region", "r1"},
                                 {"yelvofsx.nimbo.reg.accessKeyId", "id2"},
                                 {"yelvofsx.nimbo.reg.accessKeySecret", "secret2"}});
  ASSERT_TRUE(ok);
  // Starts without credentials and is shared by all cases, so any credentials seen later came from
  // the settings or a mount.
  auto callers = std::make_shared<YfsxFileStoreOpContext>(std::shared_ptr<YdoCredentialInfo>());
  struct Case {
    std::string path;
    bool result;
    bool replaced;
    std::string log;
  } cases[] = {
      {"nimbo://bkt.ep.example.com/a/b", true, true, "region is empty."},
      {"nimbo://reg.ep.example.com/a", true, true, ""},
      {"nimbo://nocred.ep.example.com/a", false, false, "can not get object credential info from conf."},
      {"hdfs://nn1:8020/data/x", true, false, ""},
      {"::not a path", false, false, "Not a valid path ::not a path"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    std::shared_ptr<YfsxPath> parsed;
    // The call takes this pointer by reference and may point it at a new context. Working on a
    // copy keeps the caller's own for the comparison below.
    auto ctx = callers;
    EXPECT_EQ(YfsxStsUtils::initFileStore(YdoStrUtil::toPtr(c.path), parsed, ctx, options), c.result)
        << c.path;
    // The parsed path is set even when the call fails, including for text that is not a valid
    // path.
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(ctx != callers, c.replaced) << c.path;
    if (!c.log.empty()) {
      EXPECT_TRUE(capture.contains(c.log)) << c.path << capture.text();
    }
    // Headers and endpoint are checked on a replaced context; the hdfs path succeeds with the
    // caller's context unchanged.
    if (c.replaced) {
      const auto& headers = *ctx->getUserRequestHeaders();
      EXPECT_EQ(*headers.at("user-agent-module"), "YelvoFS/4.6.9");
      EXPECT_EQ(*headers.at("user-agent-features"), " YelvoCache");
      // The endpoint is the host without its leading bucket label, so bkt.ep.example.com gives
      // ep.example.com.
      EXPECT_EQ(*ctx->getEndpoint(), "ep.example.com") << c.path;
    }
  }

  // A path under a mount with keys is read with them, also where the
  // settings have none; other paths keep the settings' keys.
  const YfsxMountKeysList mounts = {
      {"nimbo://nocred.ep.example.com/a", YdoStrUtil::toPtr("mid"), YdoStrUtil::toPtr("msecret")},
      {"nimbo://bkt.ep.example.com/a/b", YdoStrUtil::toPtr("mid2"), YdoStrUtil::toPtr("msecret2")}};
  // The mount is chosen by path, not by bucket: /a/b/c lies under the mount /a/b and gets mid2,
  // while /a/c in the same bucket falls back to the id from the settings. For nocred, /b is
  // outside the mount and has no settings to fall back on, so it fails.
  struct KeyCase {
    const char* path;
    bool result;
    const char* key;
  } keyCases[] = {{"nimbo://nocred.ep.example.com/a/x", true, "mid"},
                  {"nimbo://nocred.ep.example.com/b", false, nullptr},
                  {"nimbo://bkt.ep.example.com/a/b/c", true, "mid2"},
                  {"nimbo://bkt.ep.example.com/a/c", true, "id"}};
  for (const auto& c : keyCases) {
    SCOPED_TRACE(c.path);
    std::shared_ptr<YfsxPath> parsed;
    auto ctx = callers;
    ASSERT_EQ(YfsxStsUtils::initFileStore(YdoStrUtil::toPtr(c.path), parsed, ctx, options, mounts),
              c.result);
    // A failed case has no credentials to compare, and its expected key is null.
    if (!c.result) continue;
    // Stops the test here rather than dereferencing a missing credential or token on the next
    // line.
    ASSERT_TRUE(ctx->getCredential() && ctx->getCredential()->getToken());
    EXPECT_EQ(YdoStrUtil::toStrAllowingEmtpy(ctx->getCredential()->getToken()->getAccessKeyId()),
              c.key);
  }
}

}  // namespace
