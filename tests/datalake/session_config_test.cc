// The data-lake settings record: defaults, parsing, checks with their exact
// texts, the directory list and validate; the principal parser.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "datalake/kerberos_name.h"
#include "datalake/lkv_context.h"
#include "datalake/session_config.h"

namespace {

// Values go in as text, so parsing and range checks are left to load and the typed lookups.
std::shared_ptr<YdoOptions> opts(const std::vector<std::pair<std::string, std::string>>& kv) {
  auto o = std::make_shared<YdoOptions>();
  for (const auto& [k, v] : kv) o->setString(k, v);
  return o;
}

// The text load throws, or "" when it loads.
std::string loadError(YlkvSessionConfig& c, const std::vector<std::pair<std::string, std::string>>& kv) {
  // Only runtime_error is turned into text; another exception type escapes and fails the test. The
  // record stays with the caller, who can inspect how far load got.
  try {
    c.load(opts(kv));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// validate reports through the context's status, so one without a store is enough.
YlkvContextPtr ctx() { return std::make_shared<YlkvContext>(nullptr, nullptr, nullptr); }

TEST(LkvSessionConfigTest, EmptyMapGivesTableDefaults) {
  YlkvSessionConfig c;
  c.load(std::make_shared<YdoOptions>());
  // At least 16, or the number of hardware threads if larger: 8 threads give 16, 64 give 64. The
  // standard allows hardware_concurrency to return 0, which the lower bound also covers.
  const int32_t conc = std::max<int32_t>(16, static_cast<int32_t>(std::thread::hardware_concurrency()));
  EXPECT_EQ(YlkvSessionConfig::getDefaultConcurrency(), conc);
  EXPECT_TRUE(c.rpcTcpNoDelay);
  EXPECT_TRUE(c.readShortCircuit);
  EXPECT_FALSE(c.notRetryAnotherNode);
  EXPECT_FALSE(c.httpsEnable);
  EXPECT_TRUE(c.tmpDataCleanerEnable);
  EXPECT_FALSE(c.isReadOnly());
  EXPECT_TRUE(c.checksumCrc64Enable);
  EXPECT_FALSE(c.checksumMd5Enable);
  EXPECT_EQ(c.rpcMaxIdle, 10000);
  EXPECT_EQ(c.rpcSocketLingerTimeout, -1);
  EXPECT_EQ(c.rpcConnectRetry, 10);
  EXPECT_EQ(c.getDefaultReplica(), 3);
  EXPECT_EQ(c.progressCheckInterval, 3000);
  EXPECT_EQ(c.getPrefetchSize(), 10);
  EXPECT_EQ(c.getMaxGetBlockInfoRetry(), 3);
  EXPECT_EQ(c.getMaxReadBlockRetry(), 60);
  EXPECT_EQ(c.outputChunkSize, 512);
  EXPECT_EQ(c.outputPacketSize, 65536);
  EXPECT_EQ(c.getCloseFileTimeout(), 3600000);
  EXPECT_EQ(c.getHeartBeatInterval(), 10000);
  EXPECT_EQ(c.failoverMaxAttempts, 15);
  EXPECT_EQ(c.getPreReadBlockSize(), 1048576);
  EXPECT_EQ(c.readaheadBufferCount, 4);
  EXPECT_EQ(c.getMaxPrefetchCount(), 48);
  EXPECT_EQ(c.getSequenceReadRange(), 2097152);
  EXPECT_EQ(c.getMaxPendingUpload(), 10);
  // These five sizes follow the machine, so they are compared with conc and not with a fixed
  // number.
  EXPECT_EQ(c.getUploadThreads(), conc);
  EXPECT_EQ(c.getUploadQueueSize(), conc);
  EXPECT_EQ(c.getDownloadThreads(), conc);
  EXPECT_EQ(c.getDownloadQueueSize(), conc);
  EXPECT_EQ(c.getBthreadConcurrency(), conc);
  EXPECT_EQ(c.maxConnectionsPerHost, 100);
  EXPECT_EQ(c.retryInterval, 500);
  EXPECT_EQ(c.connectionTimeout, 3100);
  EXPECT_EQ(c.tmpDataCleanerMinHour, 24);
  EXPECT_EQ(c.flushInterval, -1);
  // Equal to 131072 * 512, so the default passes the multiple-of-512 check applied to configured
  // values.
  EXPECT_EQ(c.getDefaultBlockSize(), 67108864);
  EXPECT_EQ(c.getLkvBlocksUpdateInterval(), 0);
  EXPECT_EQ(c.getMaxBufferSize(), 6144);
  EXPECT_EQ(c.serverDefaultsValidityPeriod, 3600000);
  EXPECT_DOUBLE_EQ(c.getBufferSizeWatermark(), 0.3);
  EXPECT_EQ(c.authenticationMethod, "simple");
  EXPECT_EQ(c.providerFormat, "JSON");
  EXPECT_EQ(c.secondaryProviderFormat, "");
  EXPECT_EQ(c.nimboUser, "defaultUser");
  EXPECT_EQ(c.clientAddress, "localhost");
  EXPECT_EQ(c.getChecksumMode(), "COMPOSITE_CRC");
  ASSERT_NE(c.getTempDataDirs(), nullptr);
  ASSERT_EQ(c.getTempDataDirs()->size(), 1u);
  EXPECT_EQ(*c.getTempDataDirs()->at(0), "/tmp/");
  // Loading and validating are separate steps; the defaults pass the second because the directory
  // list has an entry.
  auto cx = ctx();
  c.validate(cx);
  EXPECT_TRUE(cx->isOk());
}

TEST(LkvSessionConfigTest, ValuesAndErrorTexts) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // "" when it loads
  };
  // Integers take their base from the prefix and may have leading blanks and a sign, but no
  // trailing characters. 2147483648 and 9223372036854775808 are one above the 32-bit and 64-bit
  // maximum. For sizes, 0 and -512 are multiples of 512 and fail only on the sign check. Booleans
  // ignore case but, unlike integers, refuse a leading blank. An infinite double counts as
  // overflow, whether spelled "inf" or reached by "1e999".
  const Case cases[] = {
      {"rpc.client.timeout", "0x10", ""},
      {"rpc.client.timeout", "010", ""},
      {"rpc.client.timeout", " -5", ""},
      {"rpc.client.timeout", "12ab", "Invalid int32_t type"},
      {"rpc.client.timeout", "", "Invalid int32_t type"},
      {"rpc.client.timeout", "2147483648", "Underflow/Overflow int32_t type"},
      {"dfs.default.blocksize", "134217728", ""},
      {"dfs.default.blocksize", "100",
       "Invalid configure item: \"dfs.default.blocksize\", value: 100, should be larger than 0 and be the multiple "
       "of 512. "},
      {"dfs.default.blocksize", "9223372036854775808", "Underflow/Overflow int64_t type"},
      {"dfs.default.blocksize", "x", "Invalid int64_t type:"},
      {"output.default.chunksize", "1024", ""},
      {"output.default.chunksize", "1000",
       "Invalid configure item: \"output.default.chunksize\", value: 1000, should be larger than 0 and be the "
       "multiple of 512. "},
      {"output.default.chunksize", "0",
       "Invalid configure item: \"output.default.chunksize\", value: 0, should be larger than 0 and be the multiple "
       "of 512. "},
      {"output.default.chunksize", "-512",
       "Invalid configure item: \"output.default.chunksize\", value: -512, should be larger than 0 and be the "
       "multiple of 512. "},
      {"rpc.client.connect.retry", "1", ""},
      {"rpc.client.connect.retry", "0",
       "Invalid configure item: \"rpc.client.connect.retry\", value: 0, expected value should be larger than 1"},
      {"dfs.client.failover.max.attempts", "0", ""},
      {"dfs.client.failover.max.attempts", "-1",
       "Invalid configure item: \"dfs.client.failover.max.attempts\", value: -1, expected value should be larger "
       "than 0"},
      {"dfs.client.read.shortcircuit", "TRUE", ""},
      {"dfs.client.read.shortcircuit", "0", ""},
      {"dfs.client.read.shortcircuit", "yes", "Invalid bool type"},
      {"dfs.client.read.shortcircuit", " true", "Invalid bool type"},
      {"fs.nimbo.memory.buffer.size.watermark", "0", ""},
      {"fs.nimbo.memory.buffer.size.watermark", "-0.25", ""},
      {"fs.nimbo.memory.buffer.size.watermark", "1e999", "Underflow/Overflow double type"},
      {"fs.nimbo.memory.buffer.size.watermark", "inf", "Underflow/Overflow double type"},
      {"fs.nimbo.memory.buffer.size.watermark", "0.5x", "Invalid double type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // A new record per row, so values left by a failed load cannot affect the next one.
    YlkvSessionConfig cfg;
    // The whole text is compared, so a changed blank or full stop in a message fails the row.
    EXPECT_EQ(loadError(cfg, {{c.key, c.value}}), c.error);
  }
  // The table above proves only that these texts load; here the parsed values are checked.
  YlkvSessionConfig a;
  a.load(opts({{"rpc.client.timeout", "0x10"}, {"dfs.client.read.shortcircuit", "TRUE"},
               {"fs.nimbo.memory.buffer.size.watermark", "-0.25"}, {"output.default.chunksize", "1024"}}));
  EXPECT_EQ(a.rpcTimeout, 16);
  EXPECT_TRUE(a.readShortCircuit);
  // The watermark has no range check, so a negative value is kept as it is.
  EXPECT_DOUBLE_EQ(a.getBufferSizeWatermark(), -0.25);
  EXPECT_EQ(a.outputChunkSize, 1024);
  YlkvSessionConfig b;
  // A leading 0 means octal: "010" is 8, not 10.
  b.load(opts({{"rpc.client.timeout", "010"}, {"fs.nimbo.memory.buffer.size.watermark", "0"}}));
  EXPECT_EQ(b.rpcTimeout, 8);
  // A configured 0 counts as a value and is not replaced by the default 0.3.
  EXPECT_EQ(b.getBufferSizeWatermark(), 0.0);
}

TEST(LkvSessionConfigTest, FirstBadRowInTableOrderStopsLoad) {
  // "a..." sorts before "r...", but booleans load before numbers.
  YlkvSessionConfig c;
  // Both values are bad, so the text shows which row was read first.
  EXPECT_EQ(loadError(c, {{"rpc.client.connect.retry", "0"}, {"input.notretry-another-node", "maybe"}}),
            "Invalid bool type");
  // The row that fails its check holds its value; earlier rows hold theirs;
  // later rows stay unset.
  YlkvSessionConfig d;
  // Max idle is stored, the retry count is stored and then refused, and the timeout is never
  // reached.
  EXPECT_NE(loadError(d, {{"rpc.client.max.idle", "7"}, {"rpc.client.connect.retry", "0"},
                          {"rpc.client.timeout", "5"}}),
            "");
  EXPECT_EQ(d.rpcMaxIdle, 7);
  EXPECT_EQ(d.rpcConnectRetry, 0);
  // Still 0 although 5 was given: after a throw the record is half filled and later fields hold
  // neither the configured value nor the default.
  EXPECT_EQ(d.rpcTimeout, 0);
  // The directory list is filled after the failing row, so not even its default /tmp/ is there.
  EXPECT_EQ(d.getTempDataDirs(), nullptr);
}

TEST(LkvSessionConfigTest, TempDirectoryListAndValidate) {
  YlkvSessionConfig two;
  // Entries are trimmed and blank ones dropped, so three parts give two directories.
  two.load(opts({{"fs.nimbo.tmp.data.dirs", " /a , ,/b "}}));
  ASSERT_NE(two.getTempDataDirs(), nullptr);
  ASSERT_EQ(two.getTempDataDirs()->size(), 2u);
  EXPECT_EQ(*two.getTempDataDirs()->at(0), "/a");
  EXPECT_EQ(*two.getTempDataDirs()->at(1), "/b");

  // "," gives a list without entries and "" gives no list at all. load accepts both, so callers
  // must be ready for a null pointer, and validate refuses the two alike.
  for (const char* text : {",", ""}) {
    SCOPED_TRACE(std::string("dirs=") + text);
    YlkvSessionConfig c;
    c.load(opts({{"fs.nimbo.tmp.data.dirs", text}}));
    if (*text == '\0') {
      EXPECT_EQ(c.getTempDataDirs(), nullptr);
    } else {
      ASSERT_NE(c.getTempDataDirs(), nullptr);
      EXPECT_TRUE(c.getTempDataDirs()->empty());
    }
    auto cx = ctx();
    c.validate(cx);
    EXPECT_FALSE(cx->isOk());
    // Reported as a status in the context, whereas load signals its errors by throwing.
    EXPECT_EQ(cx->getStatus()->code(), YfsCode::kCorruption);
    EXPECT_EQ(cx->getStatus()->message(), "fs.nimbo.tmp.data.dirs should not empty");
  }
}

TEST(LkvSessionConfigTest, LookupsByKey) {
  YlkvSessionConfig c;
  // Keys without a field of their own, such as k.int, are kept as well and can be looked up later.
  c.load(opts({{"client.backend.nimbo.uri", "nimbo://b/x"}, {"k.int", "0x20"}, {"k.bad", "zz"}}));
  EXPECT_EQ(c.getString("client.backend.nimbo.uri", ""), "nimbo://b/x");
  EXPECT_EQ(c.getString("absent", "dflt"), "dflt");
  // Lookups parse like load does, so "0x20" is 32.
  EXPECT_EQ(c.getInt32("k.int", 1), 32);
  EXPECT_EQ(c.getInt64("absent", -7), -7);
  EXPECT_TRUE(c.getBool("absent", true));
  EXPECT_DOUBLE_EQ(c.getDouble("absent", 1.5), 1.5);
  // The default serves absent keys only; a value that is present but unreadable throws instead of
  // falling back to it.
  EXPECT_THROW(c.getInt32("k.bad", 1), std::runtime_error);
  EXPECT_THROW(c.getBool("k.bad", true), std::runtime_error);
}

TEST(LkvKerberosNameTest, Parse) {
  struct Case {
    const char* text;
    const char* name;
    const char* host;
    const char* realm;
  };
  // Host and realm are optional, and an empty text parses to three empty parts. In "x/y/z@R" the
  // match starts at y, since a name takes at most one host after it; the leading "x/" is dropped
  // without an error.
  const Case ok[] = {
      {"alice/h.example@EX", "alice", "h.example", "EX"},
      {"alice@EX", "alice", "", "EX"},
      {"alice", "alice", "", ""},
      {"", "", "", ""},
      {"x/y/z@R", "y", "z", "R"},
      {"hdfs/node1@REALM", "hdfs", "node1", "REALM"},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    YlkvUserInfo u;
    auto st = u.parse(YdoStrUtil::toPtr(c.text));
    ASSERT_TRUE(st->isOk()) << st->toString();
    EXPECT_EQ(u.getName(), c.name);
    // In these cases the effective user is the bare name, without host or realm.
    EXPECT_EQ(u.getEffectiveUser(), c.name);
    EXPECT_EQ(u.getHost(), c.host);
    EXPECT_EQ(u.getRealm(), c.realm);
  }
  YlkvKerberosName bad;
  auto st = bad.parse("a@b@c/d");
  // The search is not anchored: "a@b" matches first.
  EXPECT_TRUE(st->isOk());
  // What follows the first match, here "@c/d", is ignored, so an ok status does not mean that the
  // whole text was a principal.
  EXPECT_EQ(bad.getName(), "a");
  EXPECT_EQ(bad.getRealm(), "b");
}

}  // namespace
