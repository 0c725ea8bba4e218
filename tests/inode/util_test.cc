/*
 * Exercises the static helpers of YfsxUtil on their edge inputs: path text, remote urls, blocklet
 * ids and locations, data sizes, byte order, addresses, times and environment checks. The helpers
 * treat null and malformed input differently, some returning null, some an empty string and some
 * leaving the outputs alone, and the tests fix which one does what. Two tests read their
 * diagnostics back, one from the log and one from standard error.
 */
#include "inode/util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/env_guard.h"
#include "common/log_capture.h"
#include "inode/inode_test_util.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"

namespace {

TEST(YfsxUtilTest, SchemePrefixTests) {
  EXPECT_TRUE(YfsxUtil::isObjectPath(S("s3n://b/k")));
  EXPECT_TRUE(YfsxUtil::isObjectPath(S("s3a://b/k")));
  EXPECT_TRUE(YfsxUtil::isObjectPath(S("nimbo://b")));
  EXPECT_TRUE(YfsxUtil::isObjectPath(S("cos://b")));
  EXPECT_TRUE(YfsxUtil::isObjectPath(S("obs://b")));
  EXPECT_FALSE(YfsxUtil::isObjectPath(S("hdfs://b")));
  EXPECT_FALSE(YfsxUtil::isObjectPath(nullptr));
  EXPECT_TRUE(YfsxUtil::isHdfsPath(S("hdfsx://a")));
  EXPECT_FALSE(YfsxUtil::isHdfsPath(S("hdf")));
  EXPECT_FALSE(YfsxUtil::isHdfsPath(nullptr));
  EXPECT_TRUE(YfsxUtil::isLocalPath(S("local:///x")));
  EXPECT_FALSE(YfsxUtil::isLocalPath(S("loc")));
  EXPECT_FALSE(YfsxUtil::isLocalPath(nullptr));
}

TEST(YfsxUtilTest, SlashesParentsAndLastSection) {
  // Strips all trailing slashes but keeps one when nothing else is left. The result is a new
  // string even when the text does not change, so callers may modify it; null becomes an empty
  // string.
  EXPECT_EQ(*YfsxUtil::pathToLegalPath(S("/a/b//")), "/a/b");
  EXPECT_EQ(*YfsxUtil::pathToLegalPath(S("/")), "/");
  EXPECT_EQ(*YfsxUtil::pathToLegalPath(S("//")), "/");
  EXPECT_EQ(*YfsxUtil::pathToLegalPath(S("///")), "/");
  EXPECT_EQ(*YfsxUtil::pathToLegalPath(S("")), "");
  EXPECT_EQ(*YfsxUtil::pathToLegalPath(nullptr), "");
  YdoStringPtr root = S("/");
  EXPECT_NE(YfsxUtil::pathToLegalPath(root), root);  // a copy

  EXPECT_EQ(*YfsxUtil::maybeAddTrailingSlash(S("/a")), "/a/");
  EXPECT_EQ(*YfsxUtil::maybeAddTrailingSlash(S("/a/")), "/a/");
  EXPECT_EQ(*YfsxUtil::maybeAddTrailingSlash(nullptr), "");

  // Strips like pathToLegalPath, but returns the same pointer when there is nothing to remove and
  // passes null through. A caller that modifies the result may therefore be changing its own
  // argument.
  EXPECT_EQ(*YfsxUtil::stripSlashDeep(S("/a//")), "/a");
  EXPECT_EQ(*YfsxUtil::stripSlashDeep(S("///")), "/");
  YdoStringPtr a = S("a");
  EXPECT_EQ(YfsxUtil::stripSlashDeep(a), a);
  YdoStringPtr noSlash = S("/a/b");
  EXPECT_EQ(YfsxUtil::stripSlashDeep(noSlash), noSlash);
  EXPECT_EQ(YfsxUtil::stripSlashDeep(nullptr), nullptr);

  const std::vector<std::pair<std::string, std::string>> parents = {
      {"/", "/"},         {"/a", "/"},        {"a", "/"},          {"/a/b/", "/a"},
      {"nimbo://b/x", "nimbo://b"},           {"nimbo://b", "nimbo:/"}, {"//", "/"},
      {"", "/"}};
  for (const auto& [path, parent] : parents) {
    EXPECT_EQ(*YfsxUtil::getParent(S(path)), parent) << path;
  }
  EXPECT_EQ(*YfsxUtil::getParent(nullptr), "/");

  // getLastSection also changes what the caller holds: the trailing slash is gone from arg
  // afterwards. Text without any slash has no last section and gives an empty string, not the text
  // itself.
  YdoStringPtr arg = S("/a/b/");
  EXPECT_EQ(*YfsxUtil::getLastSection(arg), "b");
  EXPECT_EQ(*arg, "/a/b");
  EXPECT_EQ(*YfsxUtil::getLastSection(S("abc")), "");
  EXPECT_EQ(*YfsxUtil::getLastSection(S("/")), "");
}

// A star works as a wildcard only at the end of the pattern, so "a*b" does not match "a1b". It may
// stand for no characters at all, and an empty pattern accepts everything.
TEST(YfsxUtilTest, AcceptPath) {
  EXPECT_TRUE(YfsxUtil::acceptPath("file1", "file*"));
  EXPECT_FALSE(YfsxUtil::acceptPath("fi", "file*"));
  EXPECT_FALSE(YfsxUtil::acceptPath("a1b", "a*b"));
  EXPECT_TRUE(YfsxUtil::acceptPath("anything", "*"));
  EXPECT_TRUE(YfsxUtil::acceptPath("anything", ""));
  EXPECT_TRUE(YfsxUtil::acceptPath("file", "file*"));
}

TEST(YfsxUtilTest, RemoteUrls) {
  // Blanks before the path are refused; in the path they name the object.
  EXPECT_EQ(YfsxUtil::getRemoteUrl("nimbo://b c/k"), nullptr);
  EXPECT_EQ(YfsxUtil::getRemoteUrl("nimbo://b?a b"), nullptr);
  EXPECT_EQ(YfsxUtil::getRemoteUrl("nimbo://b /k"), nullptr);
  // Once the path has begun, "?", "#" and blanks belong to the object's name and come back
  // unchanged, including leading, trailing and doubled blanks.
  for (const char* url : {"s3://b/dir/a b", "nimbo://b/k?a b", "s3://b/x #1/y  z", "local:///d/ lead", "s3://b/ "}) {
    auto named = YfsxUtil::getBackendFullPath(url);
    ASSERT_NE(named, nullptr) << url;
    EXPECT_EQ(*named, url);
  }
  EXPECT_EQ(YfsxUtil::getRemoteUrl("ftp://h/x"), nullptr);
  auto p = YfsxUtil::getRemoteUrl("hdfs://nn:8020/a");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->isHdfsPath());
  // An unsupported scheme or a misplaced blank gives null, whereas a known scheme with an empty
  // bucket gives an object that is not valid. Callers of getRemoteUrl need both checks;
  // getBackendFullPath turns both cases into null.
  auto invalid = YfsxUtil::getRemoteUrl("nimbo://.e/x");
  ASSERT_NE(invalid, nullptr);
  EXPECT_FALSE(invalid->isValid());
  EXPECT_EQ(YfsxUtil::getBackendFullPath("nimbo://.e/x"), nullptr);
  EXPECT_EQ(*YfsxUtil::getBackendFullPath("nimbo://b/k?v=1"), "nimbo://b/k?v=1");
  // A "?" before any path is no part of a name, so it is dropped along with its text and the
  // bucket root remains.
  EXPECT_EQ(*YfsxUtil::getBackendFullPath("nimbo://b?v=1"), "nimbo://b/");
  EXPECT_EQ(*YfsxUtil::getBackendFullPath("local:///tmp/x  "), "local:///tmp/x  ");
  EXPECT_EQ(YfsxUtil::getBackendFullPath("ftp://h/x"), nullptr);
}

TEST(YfsxUtilTest, BlockletIds) {
  EXPECT_EQ(*YfsxUtil::getBlockletId(S("12-34"), 5), "12-34-5");
  EXPECT_EQ(*YfsxUtil::getBlockletId(nullptr, 0), "-0");
  // Sixteen consecutive blocklets share a group: indexes 0 and 15 give group 0, 16 gives 1, and 33
  // gives 2.
  EXPECT_EQ(*YfsxUtil::getBlockletGroupId(S("77"), 0), "77-0");
  EXPECT_EQ(*YfsxUtil::getBlockletGroupId(S("77"), 15), "77-0");
  EXPECT_EQ(*YfsxUtil::getBlockletGroupId(S("77"), 16), "77-1");
  EXPECT_EQ(*YfsxUtil::getBlockletGroupId(S("77"), 33), "77-2");

  // The split is at the last dash because a blob id may contain dashes itself: "12-34-5" is blob
  // "12-34" and index "5". The index stays text, and "12-" gives an empty one.
  EXPECT_EQ(*YfsxUtil::blockletId2BlobId(S("12-34-5")), "12-34");
  EXPECT_EQ(*YfsxUtil::blockletId2BlockletIdx(S("12-34-5")), "5");
  EXPECT_EQ(*YfsxUtil::blockletId2BlockletIdx(S("12-")), "");
  EXPECT_EQ(YfsxUtil::blockletId2BlobId(nullptr), nullptr);
  EXPECT_EQ(YfsxUtil::blockletId2BlockletIdx(S("")), nullptr);
  // Text without a dash gives null and a warning that names the id, so a caller has to test the
  // result before using it.
  LogCapture log;
  EXPECT_EQ(YfsxUtil::blockletId2BlobId(S("125")), nullptr);
  EXPECT_TRUE(log.contains(
      "warning Failed to parse blockletId to blobId, wrong format for blockletId 125"));
  EXPECT_EQ(YfsxUtil::blockletId2BlockletIdx(S("125")), nullptr);
  EXPECT_TRUE(log.contains(
      "warning Failed to parse blockletId to blockletIdx, wrong format for blockletId 125"));
}

TEST(YfsxUtilTest, BlockletLocations) {
  EXPECT_EQ(*YfsxUtil::generateBlockletLocation(S("h1:6101"), 3), "h1:6101#3");
  EXPECT_EQ(*YfsxUtil::generateBlockletLocation(S("h1:6101"), S("7")), "h1:6101#7");
  // An empty index still writes the "#", while a null index leaves it out and returns the bare
  // address.
  EXPECT_EQ(*YfsxUtil::generateBlockletLocation(S("h1:6101"), S("")), "h1:6101#");
  EXPECT_EQ(*YfsxUtil::generateBlockletLocation(S("h1:6101"), YdoStringPtr()), "h1:6101");

  struct Case {
    const char* location;
    std::string address;
    int32_t partition;
  };
  // Parsing splits on "#" and skips empty pieces, which is why "#7" yields the address "7" and no
  // partition. Pieces after the second are ignored. The number may have leading blanks and
  // trailing text, so " 12x" gives 12, but "abc" or a value beyond int32_t leaves the partition as
  // it was.
  const std::vector<Case> cases = {
      {"h1:6101#7", "h1:6101", 7},     {"host:6101", "host:6101", -5},
      {"host:6101#7#9", "host:6101", 7}, {"#7", "7", -5},
      {"h#abc", "h", -5},              {"h# 12x", "h", 12},
      {"h#99999999999", "h", -5},
  };
  for (const auto& c : cases) {
    YdoStringPtr address;
    // -5 occurs in none of the locations, so seeing it afterwards means that no partition was
    // stored.
    int32_t partition = -5;
    YfsxUtil::parseBlockletLocation(S(c.location), address, partition);
    ASSERT_NE(address, nullptr) << c.location;
    EXPECT_EQ(*address, c.address) << c.location;
    EXPECT_EQ(partition, c.partition) << c.location;
  }
  // With null, empty text or a lone "#" there is no address to store, and both outputs keep their
  // earlier values.
  YdoStringPtr address = S("keep");
  int32_t partition = 4;
  YfsxUtil::parseBlockletLocation(nullptr, address, partition);
  YfsxUtil::parseBlockletLocation(S(""), address, partition);
  YfsxUtil::parseBlockletLocation(S("#"), address, partition);
  EXPECT_EQ(*address, "keep");
  EXPECT_EQ(partition, 4);
}

TEST(YfsxUtilTest, ConvertSimpleBlock) {
  auto b1 = std::make_shared<YfsxSimpleBlockletInfoProto>();
  b1->setHosts(S("h1:6101,h2:6101"));
  auto b2 = std::make_shared<YfsxSimpleBlockletInfoProto>();  // no hosts
  // Each input gives one block in the same order. The hosts text becomes a single location, comma
  // included, and an entry without hosts still takes its place with an empty list, so positions in
  // the result match those in the input.
  auto list = YfsxUtil::convertSimpleBlock({b1, b2});
  auto decoded = YfsxBlockletGroupListProto::fromData(list->encode());
  ASSERT_NE(decoded, nullptr);
  auto blocks = decoded->getBlocks();
  ASSERT_EQ(blocks->size(), 2u);
  auto first = YfsxStringListProto::fromData((*blocks)[0]->getLocationsData());
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->getStrings()->size(), 1u);
  EXPECT_EQ(*(*first->getStrings())[0], "h1:6101,h2:6101");
  EXPECT_EQ((*blocks)[0]->getStart(), 0);
  auto second = YfsxStringListProto::fromData((*blocks)[1]->getLocationsData());
  ASSERT_NE(second, nullptr);
  // An empty list may come back from decoding as null or as an empty vector; both are accepted
  // here and for the blocks below.
  EXPECT_TRUE(!second->getStrings() || second->getStrings()->empty());
  auto none = YfsxBlockletGroupListProto::fromData(YfsxUtil::convertSimpleBlock({})->encode());
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(!none->getBlocks() || none->getBlocks()->empty());
}

TEST(YfsxUtilTest, ParseDataSizeString) {
  // Blanks around the text are ignored and units count in powers of 1024, so " 64K " is 64 * 1024
  // = 65536. A unit without digits gives 0. Digits that overflow by themselves also give 0 and not
  // a failure.
  const std::vector<std::pair<std::string, int64_t>> good = {
      {"", 0},          {"   ", 0},        {"12", 12},           {" 64K ", 65536},
      {"64kb", 65536},  {"1g", 1073741824}, {"2M", 2097152},    {"k", 0},
      {"3GB", 3221225472LL}, {"99999999999999999999", 0},  // digits out of range
  };
  for (const auto& [text, value] : good) {
    auto v = YfsxUtil::parseDataSizeString(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(*v, value) << text;
  }
  // The complaints go to standard error and not to the log. The capture lasts until
  // GetCapturedStderr, so the checks in between must not be fatal ones that would leave the test
  // early.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(YfsxUtil::parseDataSizeString("64b").has_value());
  EXPECT_FALSE(YfsxUtil::parseDataSizeString("6x4").has_value());
  EXPECT_FALSE(YfsxUtil::parseDataSizeString("1.5g").has_value());
  EXPECT_FALSE(YfsxUtil::parseDataSizeString("b").has_value());
  // The digits fit in 64 bits here, but multiplied by 1073741824 they come to about 1.07e22, above
  // the int64_t limit of about 9.2e18. This overflow is reported as an invalid size.
  EXPECT_FALSE(YfsxUtil::parseDataSizeString("9999999999999g").has_value());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("64b doesn't have valid unit. Allowed values are like 64 64k 64m 64g 64kb "
                     "64mb 64gb\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("6x4 is not a valid data size. Allowed values are like"), std::string::npos);
  EXPECT_NE(err.find("1.5g is not a valid data size."), std::string::npos);
  EXPECT_NE(err.find("9999999999999g is not a valid data size."), std::string::npos);
}

TEST(YfsxUtilTest, NumbersAndBigEndian) {
  EXPECT_EQ(YfsxUtil::fastStoull("123"), 123u);
  // Characters are not checked, so input must be digits only. The letter counts as 'a' - '0' = 49,
  // and 12 * 10 + 49 = 169.
  EXPECT_EQ(YfsxUtil::fastStoull("12a"), 169u);
  EXPECT_EQ(YfsxUtil::fastStoull(""), 0u);
  // The values include the top bit and all bits set, where a sign extension of single bytes would
  // spoil the decoded number.
  for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{0x0102030405060708ULL},
                     uint64_t{0x8000000000000001ULL}, UINT64_MAX}) {
    char buf[8];
    YfsxUtil::encodeBigEndian64(buf, v);
    EXPECT_EQ(YfsxUtil::decodeBigEndian64(buf), v);
  }
  char buf[8];
  YfsxUtil::encodeBigEndian64(buf, 0x0102030405060708ULL);
  // A round trip alone would pass with any byte order used on both sides; this check fixes the
  // most significant byte first.
  EXPECT_EQ(std::string(buf, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
}

TEST(YfsxUtilTest, Addresses) {
  // The port is added to each host of a comma-separated list, and the blank after the comma is
  // dropped.
  EXPECT_EQ(*YfsxUtil::makeAddress(S("a, b"), 6101), "a:6101,b:6101");
  EXPECT_EQ(*YfsxUtil::makeAddress(S("a,"), 6101), "a,:6101");
  EXPECT_EQ(*YfsxUtil::makeAddress(YdoStringPtr(), 6101), ":6101");
  EXPECT_EQ(*YfsxUtil::makeAddress(std::string("h"), 80), "h:80");
}

TEST(YfsxUtilTest, TimesNamesAndThreads) {
  const int64_t before = YfsxUtil::getCurrentMilliSeconds();
  // The bound confirms the unit: a clock read in seconds would give a number about a thousand
  // times smaller.
  EXPECT_GT(before, 1600000000000LL);
  const std::string day = *YfsxUtil::getDay();
  ASSERT_EQ(day.size(), 10u) << day;
  for (size_t i = 0; i < day.size(); ++i) {
    EXPECT_TRUE(i == 4 || i == 7 ? day[i] == '-' : isdigit(static_cast<unsigned char>(day[i])))
        << day;
  }
  // The prefix "yelvocache_blk_" is 15 characters long, so substr(15) below starts at the time in
  // the name.
  const std::string tmp = *YfsxUtil::getDataCacheTmpFileName("blk");
  ASSERT_EQ(tmp.rfind("yelvocache_blk_", 0), 0u);
  // The name uses the coarse real-time clock, a few milliseconds behind.
  EXPECT_GE(std::stoll(tmp.substr(15)), before - 1000);

  EXPECT_EQ(YfsxUtil::getTid(), YfsxUtil::getTid());
  int32_t other = 0;
  // The join comes before other is read, so the write in the thread is finished and visible.
  std::thread([&] { other = YfsxUtil::getTid(); }).join();
  EXPECT_NE(other, 0);

  EXPECT_FALSE(YfsxUtil::getLocalUser()->empty());
}

TEST(YfsxUtilTest, RandomRangeDouble) {
  std::set<double> seen;
  for (int i = 0; i < 1000; ++i) {
    const double d = thread_safe_rand_range_double(2.0, 3.0);
    EXPECT_GE(d, 2.0);
    EXPECT_LT(d, 3.0);
    seen.insert(d);
  }
  // Repeated values are possible but rare in 1000 draws, so a little room is left. A constant or
  // very coarse generator would fail.
  EXPECT_GT(seen.size(), 990u);
  // The range holds a single double, 1.0, since the upper end is excluded. Rounding inside the
  // calculation must not let the upper end through.
  const double tiny = thread_safe_rand_range_double(1.0, std::nextafter(1.0, 2.0));
  EXPECT_EQ(tiny, 1.0);
}

TEST(YfsxUtilTest, IsQRV) {
  static const char* const kVars[] = {
      "KDV_AGENT_STACK_CACHE_DIR", "KELD_AGENT_CONF_DIR", "KDV_AGENT_CACHE_DIR", "QRV_HOME_DIR",
      "QRV_APP_CONF_DIR", "QRV_STACK_CACHE_DIR", "QRV_APP_HOME_DIR", "KELD_AGENT_HOME",
      "QRV_SDK_HOME", "QRV_RUNTIME_DIR", "QRV_DATA_DIR", "KDV_AGENT_SERVICE_CACHE_DIR",
      "KDV_AGENT_LOG_DIR", "QRV_LOG_DIR", "QRV_TMP_DIR", "KDV_AGENT_HOME_DIR"};
  EnvGuard env;
  // All listed variables are removed first so that the baseline reflects paths alone. A variable
  // that isQRV reads but this list lacks could make the result depend on the environment the test
  // was started from.
  for (const char* v : kVars) env.unset(v);
  const bool fromPaths = YfsxUtil::isQRV();  // depends on the machine's paths only
  // An empty value is enough: the variable's presence counts, not its content. Removing it again
  // brings back the baseline, so the answer is not remembered between calls.
  env.set("QRV_TMP_DIR", "");
  EXPECT_TRUE(YfsxUtil::isQRV());
  env.unset("QRV_TMP_DIR");
  EXPECT_EQ(YfsxUtil::isQRV(), fromPaths);
}

}  // namespace
