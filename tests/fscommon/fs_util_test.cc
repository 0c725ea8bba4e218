/*
 * Exercises the shared file system helpers: text checks, path and address handling, number
 * parsing, signals, table keys, hash functors and status conversion. Many tests run a table of
 * inputs through one call and print the input on failure, so a new case is usually one more row.
 * The tests are independent of each other except for the stop flag, which is process-wide and has
 * to be reset by the test that sets it. Warnings are read through LogCapture, while the size
 * parser's complaints are read from stderr.
 */
#include "fscommon/fs_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "common/file_status.h"
#include "common/log_capture.h"
#include "common/test_strings.h"
#include "fscommon/dfs_request_values.h"
#include "fscommon/file_status.h"
#include "fscommon/fs_hash.h"
#include "fscommon/ns_table_util.h"
#include "fscommon/read_slice.h"

namespace {

TEST(YfsUtilTest, Utf8Check) {
  struct Case {
    std::string text;
    bool ok;
    const char* warning;
  };
  // Well-formed bit patterns can still be refused. C0 80 and E0 80 80 are overlong forms of zero,
  // ED A0 80 is the surrogate U+D800, F4 90 80 80 is U+110000 and thus above the Unicode limit,
  // and EF BF BF, U+FFFF, is rejected as well. Sequences cut off at the end of the text fail like
  // malformed ones. The index in the message is that of the lead byte, 2 for the bytes after "ab".
  const Case cases[] = {
      {"", true, nullptr},
      {"plain ascii", true, nullptr},
      {"\xC3\xA9", true, nullptr},
      {"\xE2\x82\xAC", true, nullptr},
      {"\xF0\x9F\x98\x80", true, nullptr},
      {"\xC0\x80", false, "UTF-8 check failed for 110XXXXx 10xxxxxx at index 0"},
      {"ab\xE0\x80\x80", false, "UTF-8 check failed for 1110XXXX 10Xxxxxx 10xxxxxx at index 2"},
      {"\xED\xA0\x80", false, "UTF-8 check failed for 1110XXXX 10Xxxxxx 10xxxxxx at index 0"},
      {"\xEF\xBF\xBF", false, "UTF-8 check failed for 1110XXXX 10Xxxxxx 10xxxxxx at index 0"},
      {"\xF4\x90\x80\x80", false,
       "UTF-8 check failed for 11110XXX 10XXxxxx 10xxxxxx 10xxxxxx at index 0"},
      {"\xF5\x80\x80\x80", false,
       "UTF-8 check failed for 11110XXX 10XXxxxx 10xxxxxx 10xxxxxx at index 0"},
      {"a\x80", false, "UTF-8 check failed, no such prefix at index 1"},
      {"xy\xE2\x82", false, "UTF-8 check failed for 1110XXXX 10Xxxxxx 10xxxxxx at index 2"},
      {"\xC3", false, "UTF-8 check failed for 110XXXXx 10xxxxxx at index 0"},
  };
  for (const auto& c : cases) {
    // A new capture per case keeps an earlier warning from satisfying a later check.
    LogCapture log;
    EXPECT_EQ(YfsUtil::utf8Check(YdoStrUtil::toPtr(c.text)), c.ok) << c.text;
    if (c.warning) {
      EXPECT_TRUE(log.contains(c.warning)) << log.text();
    }
  }
}

TEST(YfsUtilTest, PercentEncoding) {
  // Each escaped byte takes three characters, so a buffer for encode needs up to 3n + 1 bytes with
  // the terminator.
  char out[64];
  // The slash is escaped too, so this suits a single name or value and not a whole path that must
  // keep its separators.
  EXPECT_EQ(YfsUtil::encode(out, "a b/c", 5), 0);
  EXPECT_STREQ(out, "a%20b%2Fc");
  EXPECT_EQ(YfsUtil::encode(out, "AZaz09-._~", 10), 0);
  EXPECT_STREQ(out, "AZaz09-._~");
  EXPECT_EQ(YfsUtil::encode(out, "\xC3\xA9", 2), 0);
  EXPECT_STREQ(out, "%C3%A9");
  // Length 3 stops short of the end of the text: the three characters are written, yet the result
  // is -1.
  EXPECT_EQ(YfsUtil::encode(out, "abcdef", 3), -1);
  EXPECT_STREQ(out, "abc");

  EXPECT_EQ(YfsUtil::decode("%41", out), 0);
  EXPECT_STREQ(out, "A");
  // A plus sign decodes to a space, although encode writes a space as %20.
  EXPECT_EQ(YfsUtil::decode("a+b", out), 0);
  EXPECT_STREQ(out, "a b");
  EXPECT_EQ(YfsUtil::decode("%c3%A9", out), 0);
  EXPECT_STREQ(out, "\xC3\xA9");
  // On a broken escape the output keeps what was decoded before it and is terminated there.
  EXPECT_EQ(YfsUtil::decode("abc%", out), -1);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(YfsUtil::decode("x%4", out), -1);
  EXPECT_EQ(YfsUtil::decode("x%zz", out), -1);
  EXPECT_STREQ(out, "x");
  // The old content shows that a null input really writes an empty string; null counts as success.
  strcpy(out, "junk");
  EXPECT_EQ(YfsUtil::decode(nullptr, out), 0);
  EXPECT_STREQ(out, "");
}

TEST(YfsUtilTest, PathEdits) {
  using Edit = std::function<YdoStringPtr(const YdoStringPtr&)>;
  const Edit parent = [](const YdoStringPtr& p) { return YfsUtil::getParent(p); };
  const Edit legal = [](const YdoStringPtr& p) { return YfsUtil::pathToLegalPath(p); };
  const Edit slash = [](const YdoStringPtr& p) { return YfsUtil::maybeAddTrailingSlash(p); };
  // Binds the first half of the path so that concatPath fits the one-argument Edit signature. The
  // raw pointer may be captured because the heads are string literals, and a null head is passed
  // on as a null string.
  const auto concat = [](const char* head) {
    return Edit([head](const YdoStringPtr& p) { return YfsUtil::concatPath(head ? S(head) : nullptr, p); });
  };
  // Some rows are easy to break. A null head acts like an empty one and gives "/b"; the root and a
  // bare name both have "/" as parent; "///" shrinks to an empty string while a single "/" stays;
  // and a null path gets no slash but becomes empty.
  struct Case {
    const char* what;
    Edit edit;
    YdoStringPtr in;
    std::string out;
  } cases[] = {
      {"concat /a/ /b", concat("/a/"), S("/b"), "/a/b"},
      {"concat /a b", concat("/a"), S("b"), "/a/b"},
      {"concat /a/ b", concat("/a/"), S("b"), "/a/b"},
      {"concat /a /b", concat("/a"), S("/b"), "/a/b"},
      {"concat null b", concat(nullptr), S("b"), "/b"},
      {"parent /a/b/", parent, S("/a/b/"), "/a"},
      {"parent /a", parent, S("/a"), "/"},
      {"parent a", parent, S("a"), "/"},
      {"parent /", parent, S("/"), "/"},
      {"legal ///", legal, S("///"), ""},
      {"legal /", legal, S("/"), "/"},
      {"legal /a//", legal, S("/a//"), "/a"},
      {"slash /a", slash, S("/a"), "/a/"},
      {"slash null", slash, nullptr, ""},
  };
  for (const Case& c : cases) {
    YdoStringPtr out = c.edit(c.in);
    // Stops the test before a null result is dereferenced.
    ASSERT_NE(out, nullptr) << c.what;
    EXPECT_EQ(*out, c.out) << c.what;
  }
}

TEST(YfsUtilTest, ParentAndAcceptedPaths) {
  // The path comes first and the candidate parent second.
  EXPECT_TRUE(YfsUtil::isParent(S("hdfs://ns/a/b"), S("hdfs://ns/a")));
  EXPECT_FALSE(YfsUtil::isParent(S("hdfs://ns/a"), S("hdfs://ns/a/b")));
  // The prefixes "" and "x" filter nothing, while "/data/" does; "/dat" is refused because it only
  // matches the start of the prefix.
  struct Case {
    const char* path;
    const char* prefix;
    bool accepted;
  } cases[] = {
      {"/anything", "x", true},      {"/anything", "", true}, {"/data/x", "/data/", true},
      {"/dat", "/data/", false},     {"/other", "/data/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YfsUtil::acceptPath(S(c.path), S(c.prefix)), c.accepted) << c.path << " under " << c.prefix;
  }
}

TEST(YfsUtilTest, Addresses) {
  // The host list is split at commas, blanks are dropped and the port is added to each host.
  EXPECT_EQ(*YfsUtil::makeAddress(S("a, b"), 80), "a:80,b:80");
  EXPECT_EQ(*YfsUtil::makeAddress(S("a"), 80), "a:80");
  EXPECT_EQ(*YfsUtil::makeAddress(std::string("h"), 1), "h:1");
  struct Case {
    const char* address;
    std::string host;
    int32_t port;
  } cases[] = {
      {"", "keep", 7},  // an empty address leaves both alone
      {"nn1:8020", "nn1", 8020},
      {"nn2", "nn2", -1},
  };
  for (const Case& c : cases) {
    // Markers that reveal whether createSocketAddr wrote to its output parameters. A host without
    // a port sets the port to -1, so it does not keep the old value.
    YdoStringPtr host = S("keep");
    int32_t port = 7;
    YfsUtil::createSocketAddr(S(c.address), host, port);
    EXPECT_EQ(*host, c.host) << c.address;
    EXPECT_EQ(port, c.port) << c.address;
  }
  EXPECT_EQ(*YfsUtil::getIp(S("1.2.3.4:5")), "1.2.3.4");
  EXPECT_EQ(YfsUtil::getIp(S("")), nullptr);
}

TEST(YfsUtilTest, NormalizeUri) {
  // A bare authority gains a slash and a longer path loses its trailing one, so both spellings of
  // a location end up equal.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"hdfs://ns", "hdfs://ns/"},
      {"hdfs://ns/", "hdfs://ns/"},
      {"hdfs://ns/a/", "hdfs://ns/a"},
  };
  for (const Case& c : cases) {
    std::string uri = c.in;
    YfsUtil::normalizeUri(uri);
    EXPECT_EQ(uri, c.out) << c.in;
  }
  // An invalid text is reported at error severity and left alone; the
  // process carries on.
  LogCapture log;
  // The trailing slash would be removed from a valid URI; that it stays shows the text was not
  // touched.
  std::string uri = "not a uri/";
  YfsUtil::normalizeUri(uri);
  EXPECT_EQ(uri, "not a uri/");
  EXPECT_TRUE(log.contains("error invalid uri not a uri/")) << log.text();
}

TEST(YfsUtilTest, NumbersAndSizes) {
  EXPECT_EQ(YfsUtil::fastStoll("-12"), -12);
  EXPECT_EQ(YfsUtil::fastStoll(""), 0);
  EXPECT_EQ(YfsUtil::fastStoll(nullptr), 0);
  EXPECT_EQ(YfsUtil::fastStoll("9223372036854775807"), INT64_MAX);
  // The magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be built as a positive
  // int64_t and then negated.
  EXPECT_EQ(YfsUtil::fastStoll("-9223372036854775808"), INT64_MIN);
  // Long digit strings wrap (no signed overflow).
  EXPECT_EQ(YfsUtil::fastStoll("99999999999999999999999999"), INT64_C(-2537764290115403777));
  // Digits are not checked: 'a' - '0' is 49, so the result is 59. Callers that need validation
  // must do it beforehand.
  EXPECT_EQ(YfsUtil::fastStoll("1a"), 1 * 10 + ('a' - '0'));

  // 1536 / 1024 = 1.5, shown with two decimals; below 1024 the count is printed whole.
  EXPECT_EQ(*YfsUtil::bytesToSized(1536), "1.50KB");
  EXPECT_EQ(*YfsUtil::bytesToSized(1023), "1023Bytes");
  EXPECT_EQ(*YfsUtil::bytesToSized(int64_t{3} << 30), "3.00GB");

  // Blanks around the text are ignored, the unit may be in either case and a b may follow it: 64 *
  // 1024 = 65536. Blanks alone give 0.
  EXPECT_EQ(YfsUtil::parseDataSizeString(" 64KB "), 65536);
  EXPECT_EQ(YfsUtil::parseDataSizeString("64"), 64);
  EXPECT_EQ(YfsUtil::parseDataSizeString("2g"), int64_t{2} << 30);
  EXPECT_EQ(YfsUtil::parseDataSizeString("3M"), int64_t{3} << 20);
  EXPECT_EQ(YfsUtil::parseDataSizeString("   "), 0);
  testing::internal::CaptureStderr();
  // A lone b is no unit, and a fraction is no valid number, so the two have different messages. In
  // the third text the digits fit 64 bits, but multiplied by 2^30 they come to about 1.07e23 and
  // do not.
  EXPECT_FALSE(YfsUtil::parseDataSizeString("64b"));
  EXPECT_FALSE(YfsUtil::parseDataSizeString("1.5g"));
  EXPECT_FALSE(YfsUtil::parseDataSizeString("99999999999999g"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("64b doesn't have valid unit. Allowed values are like 64 64k 64m 64g 64kb "
                     "64mb 64gb"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("1.5g is not a valid data size. Allowed values are like 64 64k 64m 64g "
                     "64kb 64mb 64gb"),
            std::string::npos)
      << err;
}

TEST(YfsUtilTest, TextsClocksAndRandom) {
  EXPECT_EQ(YfsUtil::getRwxPermission(0755), "rwxr-xr-x");
  // Each octal digit becomes three characters, so the leading 1 adds a fourth group in front
  // instead of changing the last x to t. For the same reason 0, a single digit, gives just "---".
  EXPECT_EQ(YfsUtil::getRwxPermission(01777), "--xrwxrwxrwx");
  EXPECT_EQ(YfsUtil::getRwxPermission(0), "---");
  EXPECT_EQ(YfsUtil::judgePermission('6'), "rw-");
  EXPECT_EQ(YfsUtil::judgePermission('8'), "");

  // Only the lengths are checked, since the text depends on the clock.
  EXPECT_EQ(YfsUtil::logTime().size(), 23u);
  EXPECT_EQ(YfsUtil::getSecond().size(), 19u);
  EXPECT_EQ(YfsUtil::getDay().size(), 10u);
  EXPECT_EQ(YfsUtil::getBeforeDay(0), YfsUtil::getDay());
  EXPECT_NE(YfsUtil::getBeforeDay(1), YfsUtil::getDay());

  const int64_t a = YfsUtil::monotonicNowMillis();
  EXPECT_LE(a, YfsUtil::monotonicNowMillis());
  // Tells milliseconds since the epoch from seconds, which would be about a thousand times
  // smaller.
  EXPECT_GT(YfsUtil::getCurrentMilliSeconds(), int64_t{1600000000000});

  for (int i = 0; i < 200; ++i) {
    // Both bounds are inclusive, and the next call shows that they may be given in reverse order.
    const int32_t v = YfsUtil::thread_safe_rand_range_int32(3, 5);
    EXPECT_TRUE(v >= 3 && v <= 5);
    const int64_t w = YfsUtil::thread_safe_rand_range_int64(10, -10);
    EXPECT_TRUE(w >= -10 && w <= 10);
  }
  const std::string r = YfsUtil::randomReadableBytes(64);
  EXPECT_EQ(r.size(), 64u);
  EXPECT_EQ(r.find_first_not_of(YfsUtil::_alphabet), std::string::npos);
  EXPECT_EQ(YfsUtil::getUuid().size(), 36u);
  EXPECT_NE(YfsUtil::getUuid(), YfsUtil::getUuid());
  EXPECT_EQ(YfsUtil::getTid(), YfsUtil::getTid());
}

TEST(YfsUtilTest, LocalAddressSet) {
  const auto addrs = YfsUtil::BuildLocalAddrSet();
  EXPECT_EQ(addrs.count("127.0.0.1"), 1u);
  // Zero-filled and passed with one byte less than its size, so the name is terminated even if it
  // is cut.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(addrs.count(host), 1u);
}

// Two promises fix the order: the worker blocks its signals, the main thread inspects its own mask
// while they are still blocked, and only then does the worker restore the old mask.
TEST(YfsUtilTest, SignalBlockingIsPerThread) {
  std::promise<void> blocked;
  std::promise<void> checked;
  std::thread worker([&] {
    sigset_t before;
    // With a null set the call changes nothing and just reads the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    ASSERT_EQ(sigismember(&before, SIGTERM), 0);
    const uint32_t old = ThreadBlockSignal();
    // The returned mask keeps signal n at bit n - 1, so SIGTERM, 15, is bit 14; clear means it was
    // not blocked before.
    EXPECT_EQ(old & (1u << (SIGTERM - 1)), 0u);
    sigset_t during;
    pthread_sigmask(SIG_SETMASK, nullptr, &during);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
      EXPECT_EQ(sigismember(&during, sig), 1) << sig;
    }
    // A thread started now inherits the blocked set (what the lease
    // renewers rely on).
    std::thread([] {
      sigset_t inherited;
      pthread_sigmask(SIG_SETMASK, nullptr, &inherited);
      EXPECT_EQ(sigismember(&inherited, SIGUSR1), 1);
    }).join();
    blocked.set_value();
    checked.get_future().wait();
    ThreadUnBlockSignal(old);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    // Compared with the mask read at the start and not with an empty one, because the worker may
    // have inherited blocked signals.
    for (int sig = 1; sig < 32; ++sig) {
      EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
    }
  });
  blocked.get_future().wait();
  // The calling thread of the test keeps its own mask.
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGUSR1), 0);
  EXPECT_EQ(sigismember(&mine, SIGTERM), 0);
  checked.set_value();
  // The worker uses both promises by reference, so it must end before they go out of scope.
  worker.join();
}

TEST(YfsUtilTest, StopSignal) {
  // The flag is shared by the whole process: it is cleared here in case it was set before, and
  // again at the end so that later code does not see a stop.
  YfsStopCV::reset();
  EXPECT_TRUE(YfsStopCV::shouldRun());
  // False means that the time ran out without a stop.
  EXPECT_FALSE(YfsStopCV::waitFor(1));
  // stop() may run before this thread starts to wait. The flag stays set, so waitUntilStop returns
  // in either order.
  std::thread waiter([] { YfsStopCV::waitUntilStop(); });
  YfsStopCV::stop();
  waiter.join();
  EXPECT_FALSE(YfsStopCV::shouldRun());
  // Once stopped, the call returns true without using up its long timeout.
  EXPECT_TRUE(YfsStopCV::waitFor(100000));
  YfsStopCV::waitUntilStop();
  YfsStopCV::reset();
  EXPECT_TRUE(YfsStopCV::shouldRun());
}

TEST(YfsUtilTest, XAttrFlags) {
  // 3 = 1 | 2, so both flags are present. The messages below show that 1 is CREATE and 2 is
  // REPLACE.
  auto flags = YfsUtil::convertXAttrSetFlag(3);
  EXPECT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags.count(YfsXAttrSetFlag::CREATE), 1u);
  // Compares the flags and not the pointers: two separate objects with value 2 are equal.
  EXPECT_TRUE(XattrFlagEqual()(std::make_shared<YfsXAttrSetFlag>(2),
                               std::make_shared<YfsXAttrSetFlag>(2)));
  EXPECT_FALSE(XattrFlagEqual()(std::make_shared<YfsXAttrSetFlag>(2), nullptr));

  // The second argument says whether the attribute already exists. An existing one needs REPLACE,
  // a new one needs CREATE, and an empty set is refused before either matters.
  auto st = YfsXAttrSetFlag::validate(S("user.a"), true, {});
  EXPECT_EQ(st->code(), YfsCode::kInvalidArgument);
  EXPECT_EQ(st->message(), "A flag must be specified.");
  st = YfsXAttrSetFlag::validate(S("user.a"), true, YfsUtil::convertXAttrSetFlag(1));
  EXPECT_EQ(st->code(), YfsCode::kIOError);
  EXPECT_EQ(st->message(), "YfsXAttr: user.a already exists. The REPLACE flag must be specified.");
  st = YfsXAttrSetFlag::validate(S("user.a"), false, YfsUtil::convertXAttrSetFlag(2));
  EXPECT_EQ(st->message(), "YfsXAttr: user.a does not exist. The CREATE flag must be specified.");
  EXPECT_TRUE(YfsXAttrSetFlag::validate(S("user.a"), false, flags)->isOk());
  EXPECT_TRUE(YfsXAttrSetFlag::validate(S("user.a"), true, flags)->isOk());
}

TEST(YfsUtilTest, NsTableKeysAndIds) {
  // The id takes the first 8 bytes with the most significant one first, so comparing keys byte by
  // byte orders them by id; the name follows.
  const std::string key = NsTableUtil::encodeKey(0x0102030405060708ULL, "name");
  EXPECT_EQ(key.substr(0, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  uint64_t id = 0;
  std::string name = "keep";
  ASSERT_TRUE(NsTableUtil::decodeKey(key, id, name));
  EXPECT_EQ(id, 0x0102030405060708ULL);
  EXPECT_EQ(name, "name");
  id = 9;
  // Five bytes cannot hold the id; the call fails and leaves id at 9.
  EXPECT_FALSE(NsTableUtil::decodeKey("short", id, name));
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(YfsUtil::decodeNsTableKeyYDO2PRINT(YdoStrUtil::toPtr(NsTableUtil::encodeKey(42, "f"))),
            "42-f");
  EXPECT_EQ(YfsUtil::decodeNsTableKeyYDO2PRINT(nullptr), "null");

  uint64_t v = 1;
  reverseBits(v);
  EXPECT_EQ(v, uint64_t{1} << 63);
  // Bits 4 to 7 move to 59 down to 56, since bit n goes to 63 - n.
  v = 0x00000000000000F0ULL;
  reverseBits(v);
  EXPECT_EQ(v, 0x0F00000000000000ULL);

  // The low 18 bits hold the second argument and the bits from 18 up the first. Bit 63 stays
  // clear, so the id is not negative as a signed number, and the bits from 26 up must not all be
  // zero.
  const auto entry = static_cast<uint64_t>(NsTableUtil::getEntryId(3, 5));
  EXPECT_EQ(entry & 0x3FFFF, 5u);
  EXPECT_EQ((entry >> 18) & 3, 3u);
  EXPECT_EQ(entry >> 63, 0u);
  EXPECT_NE(entry >> 26, 0u);
  EXPECT_EQ(static_cast<uint64_t>(NsTableUtil::getBlockId(3, 5)) & 0x3FFFF, 5u);
  const auto general = static_cast<uint64_t>(NsTableUtil::getGeneralId(1, 2));
  // The low 28 bits are (1 << 18) | 2 = 262146.
  EXPECT_EQ(general & 0xFFFFFFF, (1u << 18) | 2u);
}

TEST(YfsUtilTest, HashFunctorsAndEndpoints) {
  auto blockA = std::make_shared<YfsBlockInfo>();
  blockA->setBlockId(-1);
  auto blockB = std::make_shared<YfsBlockInfo>();
  blockB->setBlockId(-1);
  // For -1, id ^ (id >> 32) with an unsigned shift is 0xFFFFFFFF00000000; cut to 32 bits that is
  // 0, which is what the two hash functors are expected to return.
  EXPECT_EQ(BlockInfoKeyHash()(blockA), static_cast<size_t>(static_cast<int32_t>(0)));
  EXPECT_TRUE(BlockInfoKeyEqual()(blockA, blockB));
  EXPECT_EQ(BlockKeyHash()(blockA), static_cast<size_t>(0xFFFFFFFF00000000ULL));
  // Two nulls are equal, while a null and an object are not.
  EXPECT_TRUE(BlockKeyEqual()(nullptr, nullptr));
  EXPECT_FALSE(BlockKeyEqual()(blockA, nullptr));

  // The first argument differs and the objects still count as equal, so it is not part of the key;
  // equal keys must then have equal hashes.
  auto g1 = std::make_shared<YfsDeltaBlocksInfo>(1, 4);
  auto g2 = std::make_shared<YfsDeltaBlocksInfo>(2, 4);
  EXPECT_TRUE(DeltaBlocksInfoEqual()(g1, g2));
  EXPECT_EQ(DeltaBlocksInfoHash()(g1), DeltaBlocksInfoHash()(g2));

  auto id = std::make_shared<YfsDatanodeID>(S("1.1.1.1"), S("h"), S("u"), 1, 2, 3, 4);
  // Two objects made from one id, so equality here cannot come from comparing addresses.
  auto d1 = std::make_shared<YfsDatanodeInfo>(id);
  auto d2 = std::make_shared<YfsDatanodeInfo>(id);
  EXPECT_TRUE(DnInfoKeyEqual()(d1, d2));
  EXPECT_EQ(DnInfoKeyHash()(d1), DnInfoKeyHash()(d2));
  EXPECT_TRUE(NodePtrKeyEqual()(d1, d2));
  EXPECT_EQ(NodePtrKeyHash()(d1), NodePtrKeyHash()(d2));

  yrpc::EndPoint a;
  yrpc::EndPoint b;
  ASSERT_TRUE(yrpc::ParseEndPoint("127.0.0.1:80", &a));
  ASSERT_TRUE(yrpc::ParseEndPoint("127.0.0.1:81", &b));
  EXPECT_FALSE(EndpointEqual()(a, b));
  ASSERT_TRUE(yrpc::ParseEndPoint("127.0.0.1:80", &b));
  EXPECT_TRUE(EndpointEqual()(a, b));
  EXPECT_EQ(EndpointHash()(a), EndpointHash()(b));
}

TEST(YfsUtilTest, ReadSliceCopyAndText) {
  YfsReadSlice slice;
  slice.isDelta = true;
  slice.generation = 3;
  slice.sliceIndex = 1;
  slice.sliceType = YfsReadSlice::MigrateImport;
  slice.migrateFileId = S("16385");
  slice.fileOffset = 100;
  slice.size = 50;
  slice.blockOffset = 8;
  slice.backendLocation = S(".lkvdata");
  // The copy is printed and not the original, so the expected text also proves that the fields
  // were copied.
  YfsReadSlice copy(slice);
  EXPECT_EQ(copy.migrateFileId, slice.migrateFileId);
  std::ostringstream os;
  os << copy;
  // "3/1" is generation and slice index, "100 ~ 50" is file offset and size, and "bo" is the block
  // offset.
  EXPECT_EQ(os.str(),
            "DeltaBlock  name 3/1 DT NORMAL ST MigrateImport LFID 16385 range 100 ~ 50 bo 8 loc "
            ".lkvdata");
  // A slice that is not a delta prints its block id and backend type instead; an unset location
  // appears as <null>.
  YfsReadSlice normal;
  normal.blockId = 7;
  normal.backendType = YfsBackendType_CLOUD;
  std::ostringstream os2;
  os2 << normal;
  EXPECT_EQ(os2.str(), "Block  blockId 7 type CLOUD range 0 ~ 0 bo 0 loc <null>");
  // A number outside the known slice types gives a text and no failure.
  normal.sliceType = 9;
  EXPECT_EQ(normal.getSliceTypeStr(), "unknown");
  normal.sliceType = YfsReadSlice::ObjDataImport;
  EXPECT_EQ(normal.getSliceTypeStr(), "ObjDataImport");
}

TEST(YfsUtilTest, ConvertClientFileStatus) {
  EXPECT_EQ(YfsUtil::convertYdoFileStatus(nullptr), nullptr);
  auto st = std::make_shared<YdoFileStatus>();
  // An id with trailing letters rejects the whole status; it is not read as 12.
  st->fileId = S("12x");
  EXPECT_EQ(YfsUtil::convertYdoFileStatus(st), nullptr);
  st->fileId = S("16385");
  st->type = YdoFileStatus::kTypeDirectory;
  st->length = 0;
  st->path = S("dir");
  st->owner = S("u");
  st->group = S("g");
  st->modificationTime = 2;
  st->accessTime = 1;
  st->replication = 3;
  st->blockSize = 128;
  st->childrenNum = 4;
  st->deltaGeneration = 6;
  st->symlink = S("/t");
  st->storagePolicy = 7;
  st->permission = std::make_shared<YdoFilePermission>(static_cast<int16_t>(0750));
  auto out = YfsUtil::convertYdoFileStatus(st);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->getFileId(), 16385u);
  EXPECT_TRUE(out->isDir());
  EXPECT_EQ(out->getPermission(), st->permission);
  EXPECT_EQ(out->getReplication(), 3);
  EXPECT_EQ(out->getChildrenNum(), 4);
  EXPECT_EQ(out->getDeltaGeneration(), 6);
  EXPECT_EQ(*out->getSymlinklink(), "/t");
  EXPECT_EQ(out->getStoragePolicy(), 7);
  // No location was set on the source above; the converted status carries this one all the same.
  EXPECT_EQ(*out->getBackendLocation(), ".lkvdata");
  // Times are printed with access before modification, hence 1/2.
  EXPECT_EQ(*out->toString(),
            "[ InodeInfo dir id 16385 size 0 children 4 type Directory at/mt 1/2 o/g u/g delta 6 "
            "loc .lkvdata ]");
}

TEST(YfsUtilTest, RequestValues) {
  YdoProxyUserRule rule;
  // The list exists from construction and is empty, whereas the proxy user stays null until it is
  // set.
  EXPECT_TRUE(rule.getUsers() && rule.getUsers()->empty());
  EXPECT_EQ(rule.getProxyUser(), nullptr);
  EXPECT_EQ(rule.PROXY_USER, "proxyUser");
  YdoUserGroupsMapping mapping;
  EXPECT_TRUE(mapping.getGroups()->empty());
  EXPECT_EQ(mapping.GROUP, "group");
  YdoConcatSource source;
  source.setPath(S("/a"));
  EXPECT_EQ(*source.getPath(), "/a");
  EXPECT_EQ(source.SOURCES, "sources");
}

}  // namespace
