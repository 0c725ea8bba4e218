// Settings table, identities and channel keys, call context, frames, paths
// and converters of the HDFS client.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "RpcHeader.pb.h"
#include "common/error_code_checks.h"
#include "fscommon/fs_util.h"
#include "hadoop/test_util.h"
#include "hdfs/base_call.h"
#include "hdfs/hdfs_error_codes.h"
#include "hdfs/rpc_channel.h"
#include "hdfs/rpc_helper.h"
#include "hdfs/rpc_identity.h"
#include "hdfs/session_config.h"
#include "fake_namenode.h"
#include "test_helpers.h"

namespace {

using namespace yfs::test;

// Checks the parts of the HDFS client that work on values in memory, without starting a fake
// server. Option maps pass through Load into a session config, which Parts combines with a user, a
// protocol and a server to form channel keys. Other tests follow statuses into a call context,
// requests into framed bytes, and protobuf messages into the client's own types. FakeBlock
// supplies the located block for the converters, with an offset of 512 and the corrupt mark that
// they must carry over. The tests share no state and can run in any order.
hadoop::hdfs::LocatedBlockProto FakeBlock() {
  hadoop::hdfs::LocatedBlockProto b = FakeNamenode::Block(5, 100);
  b.set_offset(512);
  b.set_corrupt(true);
  return b;
}

// Starts from a new config each time, so settings from one case cannot leak into the next. An
// exception from load passes through to the caller.
YhdfsSessionConfig Load(const std::map<std::string, std::string>& m) {
  YhdfsSessionConfig c;
  c.load(Options(m));
  return c;
}

// An empty result means that the load succeeded, so comparing with a non-empty message also proves
// that an exception was raised.
std::string LoadError(const std::map<std::string, std::string>& m) {
  try {
    Load(m);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(HdfsSettings, DefaultsAndDerivedValues) {
  const YhdfsSessionConfig c = Load({});
  EXPECT_EQ(c.getDefaultPacketSize(), 65536);
  EXPECT_EQ(c.getDefaultBlockSize(), 67108864);
  EXPECT_EQ(c.getRpcMaxHaRetry(), 15);
  EXPECT_EQ(c.getRpcMaxIdleTime(), 10000);
  EXPECT_EQ(c.getRpcAuthMethod(), "simple");
  ASSERT_TRUE(c.getTmpDataDirs());
  ASSERT_EQ(c.getTmpDataDirs()->size(), 1u);
  EXPECT_EQ(*(*c.getTmpDataDirs())[0], "/tmp/");
  // The packet size is rounded down to whole chunks, so 1500 becomes 1024.
  EXPECT_EQ(Load({{"output.default.packetsize", "1500"}}).getDefaultPacketSize(), 1024);
  EXPECT_EQ(Load({{"output.default.packetsize", "65536"}, {"output.default.chunksize", "1024"}})
                .getDefaultPacketSize(),
            65536);
  // Numbers may be written in hexadecimal; 0x8000000 is 134217728.
  EXPECT_EQ(Load({{"dfs.default.blocksize", "0x8000000"}}).getDefaultBlockSize(), 0x8000000);
  // Boolean text is matched without regard to case, and 1 also counts as true. Other words, such
  // as yes in the next test, fail the load.
  EXPECT_TRUE(Load({{"input.notretry-another-node", "TRUE"}}).doesNotRetryAnotherNode());
  EXPECT_TRUE(Load({{"input.notretry-another-node", "1"}}).doesNotRetryAnotherNode());
  // The lower limits are inclusive. An idle time of 1 loads while 0 is refused, and 0 failover
  // attempts load while -1 is refused.
  EXPECT_EQ(Load({{"rpc.client.max.idle", "1"}}).getRpcMaxIdleTime(), 1);
  EXPECT_EQ(Load({{"dfs.client.failover.max.attempts", "0"}}).getRpcMaxHaRetry(), 0);
  // Keys are read exactly as written, misspellings included.
  EXPECT_EQ(Load({{"output.heartbeat.interval", "5"}}).getHeartBeatInterval(), 10000);
  EXPECT_EQ(Load({{"output.heeartbeat.interval", "5"}}).getHeartBeatInterval(), 5);
  // Rounding follows the configured chunk size: 65536 holds 42 whole chunks of 1536 bytes, and 42
  // * 1536 is 64512.
  EXPECT_EQ(Load({{"output.default.packetsize", "65536"}, {"output.default.chunksize", "1536"}})
                .getDefaultPacketSize(),
            64512);
  // A packet size below one chunk rounds down to 0, and the load still succeeds.
  EXPECT_EQ(Load({{"output.default.packetsize", "500"}}).getDefaultPacketSize(), 0);
  EXPECT_TRUE(Load({{"dfs.client.read.shortcircuit", "TRUE"}}).isReadFromLocal());
  EXPECT_EQ(Load({{"rpc.client.timeout", "0x10"}}).getRpcTimeout(), 16);
  // A leading zero selects octal, so 010 is read as 8 and not as 10.
  EXPECT_EQ(Load({{"rpc.client.timeout", "010"}}).getRpcTimeout(), 8);
  // A piece of blanks between two commas names no directory.
  const YhdfsSessionConfig blank = Load({{"fs.nimbo.tmp.data.dirs", " /a , ,/b "}});
  ASSERT_EQ(blank.getTmpDataDirs()->size(), 2u);
  EXPECT_EQ(*(*blank.getTmpDataDirs())[0], "/a");
  // Two commas in a row add no entry either, and the blanks around each path are trimmed.
  const YhdfsSessionConfig dirs = Load({{"fs.nimbo.tmp.data.dirs", " /a ,, /b "}});
  ASSERT_EQ(dirs.getTmpDataDirs()->size(), 2u);
  EXPECT_EQ(*(*dirs.getTmpDataDirs())[1], "/b");
  EXPECT_FALSE(Load({{"fs.nimbo.tmp.data.dirs", ""}}).getTmpDataDirs());
  // A lookup with a default returns that default for an unknown key; the form without one raises.
  EXPECT_EQ(c.getString("missing", "d"), "d");
  EXPECT_THROW(c.getInt32("missing"), std::runtime_error);
}

TEST(HdfsSettings, BadValuesFailTheLoadWithTheirText) {
  // Messages are compared whole, so even the trailing blank after some of them counts. Text that
  // does not parse is reported by type and value alone, while a number outside its range also
  // names its key. 2147483648 is one more than an int32_t can hold, so it gets the overflow
  // message and not the one for malformed text.
  const struct {
    std::map<std::string, std::string> options;
    std::string error;
  } cases[] = {
      {{{"rpc.client.max.idle", "0"}},
       "Invalid configure item: \"rpc.client.max.idle\", value: 0, expected value should be larger than 1"},
      {{{"dfs.client.failover.max.attempts", "-1"}},
       "Invalid configure item: \"dfs.client.failover.max.attempts\", value: -1, expected value should be larger "
       "than 0"},
      {{{"output.default.chunksize", "500"}},
       "Invalid configure item: \"output.default.chunksize\", value: 500, should be larger than 0 and be the "
       "multiple of 512. "},
      {{{"dfs.default.blocksize", "1000"}},
       "Invalid configure item: \"dfs.default.blocksize\", value: 1000, should be larger than 0 and be the "
       "multiple of 512. "},
      {{{"dfs.default.blocksize", "64m"}}, "Invalid int64_t type: 64m"},
      {{{"input.notretry-another-node", "yes"}}, "Invalid bool type: yes"},
      {{{"rpc.client.timeout", "12ab"}}, "Invalid int32_t type: 12ab"},
      {{{"rpc.client.timeout", "2147483648"}}, "Underflow/Overflow int32_t type: 2147483648"},
      // The first failing row in load order is reported.
      {{{"dfs.default.replica", "0"}, {"rpc.client.max.idle", "0"}},
       "Invalid configure item: \"rpc.client.max.idle\", value: 0, expected value should be larger than 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.options), c.error);
}

TEST(HdfsIdentity, PrincipalsAndMethods) {
  // The text after the first @ is the realm and ends at the next @, so a@b@c loses its last part.
  // A host is split off when there is a single slash; with two, as in a/b/c, the whole text stays
  // the name. Parsing succeeds for every row, even the one without a name.
  const struct {
    const char* text;
    const char* name;
    const char* host;
    const char* realm;
  } cases[] = {
      {"user@R", "user", "", "R"},       {"a@b@c", "a", "", "b"}, {"a/b/c", "a/b/c", "", ""},
      {"@R", "", "", "R"},               {"alice", "alice", "", ""},
      {"alice/h.example@EX.COM", "alice", "h.example", "EX.COM"}, {"", "", "", ""},
  };
  for (const auto& c : cases) {
    YhdfsKerberosName k;
    ASSERT_TRUE(k.parse(c.text)->isOk()) << c.text;
    EXPECT_EQ(k.getName(), c.name) << c.text;
    EXPECT_EQ(k.getHost(), c.host) << c.text;
    EXPECT_EQ(k.getRealm(), c.realm) << c.text;
  }
  // Method names are matched without regard to case, and an unknown name raises an exception that
  // quotes it.
  EXPECT_EQ(YhdfsRpcAuth::ParseMethod("Simple"), 80);
  EXPECT_EQ(YhdfsRpcAuth::ParseMethod("SIMPLE"), 80);
  EXPECT_EQ(YhdfsRpcAuth::ParseMethod("kerberos"), 81);
  EXPECT_EQ(YhdfsRpcAuth::ParseMethod("token"), 82);
  try {
    YhdfsRpcAuth::ParseMethod("digest");
    // Reached only when ParseMethod returns normally; without this line a missing exception would
    // let the test pass.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "YhdfsRpcAuth: Unknown auth mechanism type: digest");
  }
  YhdfsUserInfo u;
  // The protocol number follows from the method alone: this user was given no token, yet TOKEN
  // still yields -33.
  EXPECT_EQ(YhdfsRpcAuth(SIMPLE, u).getProtocol(), 0);
  EXPECT_EQ(YhdfsRpcAuth(TOKEN, u).getProtocol(), -33);
}

// Holds the four inputs of a channel key apart, so that a test can vary one and leave the others
// alike.
struct KeyParts {
  YhdfsRpcAuthPtr auth;
  YhdfsRpcProtocolInfoPtr protocol;
  YhdfsRpcServerInfoPtr server;
  YhdfsRpcConfigPtr conf;
};

// Builds new objects on each call, so two keys made from equal arguments share no pointers. A null
// user stands for alice. The expected token kind follows the protocol: a delegation token for the
// namenode, a block token otherwise. Only the service of the server varies, while its host and
// port stay fixed.
KeyParts Parts(const std::map<std::string, std::string>& settings, const std::string& service,
               const char* protocol = NAMENODE_PROTOCOL, const YhdfsUserInfo* user = nullptr) {
  YhdfsUserInfo alice;
  // The fatal ASSERT form returns without a value, so it cannot be used in a function that has a
  // result.
  EXPECT_TRUE(alice.parse(P("alice"))->isOk());
  KeyParts p;
  p.auth = std::make_shared<YhdfsRpcAuth>(SIMPLE, user ? *user : alice);
  p.protocol = std::make_shared<YhdfsRpcProtocolInfo>(
      1, protocol, protocol == NAMENODE_PROTOCOL ? "HDFS_DELEGATION_TOKEN" : "HDFS_BLOCK_TOKEN");
  p.server = std::make_shared<YhdfsRpcServerInfo>(P(service), P("nn1"), P("8020"));
  p.conf = std::make_shared<YhdfsRpcConfig>(Load(settings));
  return p;
}

YhdfsRpcChannelKey Key(const KeyParts& p) { return YhdfsRpcChannelKey(p.auth, p.protocol, p.server, p.conf); }

TEST(HdfsIdentity, ChannelKeysCompareByContent) {
  const auto a = Key(Parts({}, "nn1:8020"));
  const auto b = Key(Parts({}, "nn1:8020"));
  EXPECT_TRUE(a == b);
  // Equal keys must hash alike, or a hash table could miss an entry that it already holds.
  EXPECT_EQ(a.hash_value(), b.hash_value());
  // Settings are part of the key: a different read timeout alone makes two keys unequal.
  EXPECT_FALSE(a == Key(Parts({{"rpc.client.read.timeout", "5"}}, "nn1:8020")));
  EXPECT_FALSE(a == Key(Parts({}, "nn1:8020", DATANODE_PROTOCOL)));
  // A delegation token of the nameservice rides on its namenode keys only.
  YhdfsUserInfo withToken;
  ASSERT_TRUE(withToken.parse(P("alice"))->isOk());
  // The last two arguments are the kind and the service. Both must match the protocol and the
  // server of a key before the key picks up this token.
  withToken.addToken(YfsToken(P("id"), P("pw"), P("HDFS_DELEGATION_TOKEN"), P("ha-hdfs:ns")));
  const auto nsKey = Key(Parts({}, "ha-hdfs:ns", NAMENODE_PROTOCOL, &withToken));
  ASSERT_TRUE(nsKey.getToken());
  EXPECT_EQ(*nsKey.getToken()->getIdentifier(), "id");
  // The first key here fails on the service, since ns is not other. The second uses the datanode
  // protocol, which expects a block token.
  EXPECT_FALSE(Key(Parts({}, "ha-hdfs:other", NAMENODE_PROTOCOL, &withToken)).getToken());
  EXPECT_FALSE(Key(Parts({}, "", DATANODE_PROTOCOL, &withToken)).getToken());
  // User name, server and settings agree, but only one key carries a token, and that is enough to
  // separate them.
  EXPECT_FALSE(nsKey == Key(Parts({}, "ha-hdfs:ns")));
  // Tokens held by the user take no part in the user's equality.
  const auto noToken = Key(Parts({}, "ha-hdfs:other", NAMENODE_PROTOCOL, &withToken));
  EXPECT_TRUE(noToken == Key(Parts({}, "ha-hdfs:other")));
  // The functors accept null pointers: two nulls are equal, and a null hashes to 0.
  EXPECT_TRUE(YhdfsRpcChannelKeyPtrEqual()(nullptr, nullptr));
  EXPECT_EQ(YhdfsRpcChannelKeyPtrHash()(nullptr), 0u);
}

TEST(HdfsContext, StatusMapsToPublicCodeAndMessage) {
  // The context keeps two numbers: errorCode is the public one, while the message quotes the
  // status's own code. Several statuses can share a public code, as IOError, kNotReplicatedYet and
  // the unlisted code 1003 all give 3005. A null message means that the text is not checked for
  // that row.
  const struct {
    YfsStatusPtr status;
    uint32_t code;
    const char* message;
  } cases[] = {
      {YfsStatus::FileNotFound("m"), 3001, "Caused by error 30001: m"},
      {YfsStatus::IOError("m"), 3005, "Caused by error 30005: IO error: m"},
      {YfsStatus::OK(), 0, "Caused by error 0: OK"},
      {YfsStatus::NotSupported("seek not supported"), 4001,
       "Caused by error 30003: Not implemented: seek not supported"},
      {YfsStatus::InvalidArgument("x"), 4120, "Caused by error 30004: Invalid argument: x"},
      {std::make_shared<YfsStatus>(YfsCode::kStandby, "s"), 4130, "Caused by error 30008: s"},
      {std::make_shared<YfsStatus>(YfsCode::kAccessControl, "d"), 5002, "Caused by error 30018: d"},
      {std::make_shared<YfsStatus>(YfsCode::kFileAlreadyExists, "e"), 4111, "Caused by error 30026: e"},
      {std::make_shared<YfsStatus>(YfsCode::kLeaseExpired, "l"), 4122, "Caused by error 30013: l"},
      {YfsStatus::EOFError("eof"), 4126, nullptr},
      {YfsStatus::ChecksumException("c"), 1005, nullptr},
      {std::make_shared<YfsStatus>(static_cast<YfsCode>(1003), "t"), 3005, "Caused by error 1003: t"},
      {std::make_shared<YfsStatus>(YfsCode::kNotReplicatedYet, "r"), 3005, nullptr},
  };
  for (const auto& c : cases) {
    YhdfsContext ctx;
    ctx.setStatus(c.status);
    EXPECT_EQ(ctx.errorCode, c.code) << c.status->toString();
    if (c.message != nullptr) {
      EXPECT_EQ(*ctx.errorMessage, c.message);
    }
    EXPECT_EQ(ctx.isOk(), c.status->isOk());
    // After a reset the context can serve another call: the status is OK, the code is 0, and the
    // message is an empty string, not a null pointer.
    ctx.reset();
    EXPECT_TRUE(ctx.isOk());
    EXPECT_EQ(ctx.errorCode, 0u);
    EXPECT_EQ(*ctx.errorMessage, "");
  }
  expectOneMeaningPerNumber(kYhdfsErrorCodeFamily);
}

TEST(HdfsFrames, WriteBufferAndRequestFrames) {
  YhdfsWriteBuffer b;
  EXPECT_EQ(b.capacity(), 64u);
  b.writeVarint32(300);
  ASSERT_EQ(b.getDataSize(0), 2u);
  // A varint stores seven bits per byte, lowest first. 300 is 2 * 128 + 44, so the first byte is
  // 44 with the continuation bit, 0xAC, and the second is 2.
  EXPECT_EQ(std::string(b.getBuffer(0), 2), "\xAC\x02");
  // Offset 2 is the end of the data written so far, and asking for a buffer there yields null. The
  // same offset becomes valid once the next write has added bytes.
  EXPECT_EQ(b.getBuffer(2), nullptr);
  b.writeBigEndian(1);
  EXPECT_EQ(std::string(b.getBuffer(2), 4), std::string("\0\0\0\1", 4));
  b.writeVarint32(-1);
  // The buffer held 2 + 4 bytes. A varint of -1 adds five, since the value is taken as 32 unsigned
  // bits and not widened to 64.
  EXPECT_EQ(b.getDataSize(0), 11u);
  YhdfsWriteBuffer grow;
  // Asking for exactly the initial 64 bytes already doubles the capacity. The 300 bytes requested
  // below exceed the doubled size, so the capacity becomes the requested size.
  grow.alloc(64);
  EXPECT_EQ(grow.capacity(), 128u);
  YhdfsWriteBuffer big;
  big.alloc(300);
  EXPECT_EQ(big.capacity(), 300u);

  // The ping frame, decoded by protoc.
  const std::string clientId(16, 'c');
  const std::vector<char> ping = YhdfsRpcRemoteCall::GetPingRequest(clientId);
  hadoop::common::RpcRequestHeaderProto h;
  // Builds the same header separately to learn its encoded length, which the size checks below
  // rely on.
  yrpc::policy::makeRpcRequestHeader(&h, hadoop::common::RPC_PROTOCOL_BUFFER,
                                     hadoop::common::RpcRequestHeaderProto::RPC_FINAL_PACKET, -4, -1, clientId);
  const size_t hs = h.ByteSizeLong();
  // The frame is a four-byte length, a one-byte varint with the header size, and the header. One
  // byte is enough only while the header is shorter than 128 bytes.
  ASSERT_EQ(ping.size(), 4 + 1 + hs);
  const std::string frame(ping.begin(), ping.end());
  EXPECT_EQ(frame.substr(0, 4), Be32(static_cast<uint32_t>(1 + hs)));
  // Skips the four length bytes and the one-byte varint, leaving the bare header message for
  // decoding.
  const std::string text = ProtocDecode("hadoop.common.RpcRequestHeaderProto", frame.substr(5), "RpcHeader.proto");
  EXPECT_NE(text.find("callId: -4"), std::string::npos) << text;
  EXPECT_NE(text.find("retryCount: -1"), std::string::npos) << text;
  EXPECT_NE(text.find("rpcKind: RPC_PROTOCOL_BUFFER"), std::string::npos) << text;

  hadoop::hdfs::GetFileInfoRequestProto req;
  req.set_src("/a");
  hadoop::hdfs::GetFileInfoResponseProto resp;
  YhdfsRpcRemoteCall call(std::make_shared<YfsRpcCall>(true, "getFileInfo", &req, &resp), 7, clientId);
  YhdfsWriteBuffer out;
  call.serialize(YhdfsRpcProtocolInfo(1, NAMENODE_PROTOCOL, "HDFS_DELEGATION_TOKEN"), out);
  const std::string s(out.getBuffer(0), out.getDataSize(0));
  // The leading length counts everything after itself, so it is four less than the whole frame.
  EXPECT_EQ(s.substr(0, 4), Be32(static_cast<uint32_t>(s.size() - 4)));
  // The wrapper counts the varint length prefix with the message. The path /a encodes to 4 bytes,
  // so the total is 5.
  EXPECT_EQ(YhdfsRpcContentWrapper(&req, nullptr).getLength(), static_cast<int32_t>(1 + req.ByteSizeLong()));
}

TEST(HdfsConverters, PathsBlocksAndStatuses) {
  // Joining leaves exactly one slash between the parts. An empty parent acts like the root, and an
  // empty name returns the parent unchanged.
  EXPECT_EQ(YhdfsRpcHelper::FullPath("/", "a"), "/a");
  EXPECT_EQ(YhdfsRpcHelper::FullPath("/x", "a"), "/x/a");
  EXPECT_EQ(YhdfsRpcHelper::FullPath("", "a"), "/a");
  EXPECT_EQ(YhdfsRpcHelper::FullPath("/x", ""), "/x");
  // The client has its own numbers for storage types, pinned here one by one; code that uses them
  // should go through this conversion and not cast the protobuf value.
  EXPECT_EQ(YhdfsRpcHelper::ConvertStorageType(hadoop::hdfs::SSD), 1);
  EXPECT_EQ(YhdfsRpcHelper::ConvertStorageType(hadoop::hdfs::ARCHIVE), 3);
  EXPECT_EQ(YhdfsRpcHelper::ConvertStorageType(hadoop::hdfs::RAM_DISK), 0);
  EXPECT_EQ(YhdfsRpcHelper::ConvertStorageType(hadoop::hdfs::DISK), 2);

  hadoop::hdfs::LocatedBlockProto b = FakeBlock();
  auto located = YhdfsRpcHelper::Convert(b);
  ASSERT_TRUE(located);
  EXPECT_EQ(*located->getBackendLocation(), ".lkvdata");
  // Either a missing list or a list of null entries is accepted when the message brings no storage
  // ids.
  for (const auto& id : located->getStorageIDs() ? *located->getStorageIDs() : YdoStringList{}) EXPECT_FALSE(id);
  EXPECT_EQ(located->getStartOffset(), 512);
  EXPECT_TRUE(located->isCorrupt());
  EXPECT_EQ(*located->getToken()->getKind(), "HDFS_BLOCK_TOKEN");
  ASSERT_EQ(located->getLocations()->size(), 1u);
  EXPECT_EQ(*(*located->getLocations())[0]->getNetworkLocation(), "/rack1");
  b.mutable_b()->set_backendlocation("");
  EXPECT_EQ(*YhdfsRpcHelper::Convert(b)->getBackendLocation(), "");
  // One storage type and one id now match the single location, so the block still converts. Adding
  // a second type below breaks that match.
  b.add_storagetypes(hadoop::hdfs::SSD);
  b.add_storageids("s1");
  ASSERT_TRUE(YhdfsRpcHelper::Convert(b));
  EXPECT_EQ((*YhdfsRpcHelper::Convert(b)->getStorageTypes())[0], 1);
  // Storage lists that do not match the locations are refused.
  b.add_storagetypes(hadoop::hdfs::DISK);
  EXPECT_FALSE(YhdfsRpcHelper::Convert(b));
  hadoop::hdfs::LocatedBlocksProto blocks;
  *blocks.add_blocks() = b;
  blocks.set_filelength(1);
  blocks.set_underconstruction(false);
  blocks.set_islastblockcomplete(true);
  // One refused block makes the whole list fail; the result is null and not a shorter list.
  EXPECT_FALSE(YhdfsRpcHelper::Convert(blocks));

  hadoop::hdfs::HdfsFileStatusProto st;
  st.set_filetype(hadoop::hdfs::HdfsFileStatusProto::IS_DIR);
  st.set_path("d");
  st.set_symlink("/elsewhere");
  st.set_fileid(12345);
  st.set_childrennum(4);
  auto dir = YhdfsPBHelper::convertFileStatus("/x", st);
  // The directory type wins even though a symlink target is set. With the file type the same
  // target makes the entry a symlink, and only after it is cleared is the entry a plain file.
  EXPECT_EQ(dir->type, YdoFileStatus::kTypeDirectory);
  EXPECT_EQ(*dir->path, "/x/d");
  EXPECT_EQ(*dir->fileId, "12345");
  // The two converters differ on the same message: this one reports -1 for the number of children,
  // while YhdfsRpcHelper passes on the 4.
  EXPECT_EQ(dir->childrenNum, -1);
  EXPECT_EQ(YhdfsRpcHelper::Convert("/x", st)->childrenNum, 4);
  st.set_filetype(hadoop::hdfs::HdfsFileStatusProto::IS_FILE);
  EXPECT_EQ(YhdfsPBHelper::convertFileStatus(st)->type, YdoFileStatus::kTypeSymlink);
  st.clear_symlink();
  EXPECT_EQ(YhdfsPBHelper::convertFileStatus(st)->type, YdoFileStatus::kTypeFile);
  EXPECT_FALSE(YhdfsPBHelper::convertFileStatus(st)->symlink);
}

TEST(HdfsConverters, AclsXattrsTokensAndLocations) {
  hadoop::hdfs::AclStatusProto acl;
  acl.set_owner("o");
  acl.set_group("g");
  acl.set_sticky(true);
  YdoAclEntry entry(1, P("bob"), 6, 0);
  YhdfsPBHelper::convertAclEntryProto(acl.add_entries(), entry);
  // A null name must leave the protobuf field unset, so that a reader can tell an entry without a
  // name from a named one.
  YdoAclEntry unnamed(2, nullptr, 4, 1);
  YhdfsPBHelper::convertAclEntryProto(acl.add_entries(), unnamed);
  EXPECT_FALSE(acl.entries(1).has_name());
  auto status = YhdfsPBHelper::convertAclStatus(acl);
  EXPECT_EQ(*status->getOwner(), "o");
  ASSERT_EQ(status->getEntries()->size(), 2u);
  EXPECT_EQ(*(*status->getEntries())[0]->getName(), "bob");
  EXPECT_EQ((*status->getEntries())[0]->getPermission(), 6);
  EXPECT_EQ((*status->getEntries())[1]->getScope(), 1);
  // The message carries no permission, and the converted status shows that as a null pointer
  // instead of a made-up default.
  EXPECT_FALSE(status->getPermission());

  YdoXAttr x;
  x.setNameSpace(1);
  x.setName(P("user.k"));
  x.setValue(P(""));
  hadoop::hdfs::XAttrProto xp;
  YhdfsPBHelper::convertXAttrProto(&xp, x);
  EXPECT_FALSE(xp.has_value());
  EXPECT_EQ(*YhdfsPBHelper::convertXAttr(xp)->getName(), "user.k");

  hadoop::common::TokenProto tp;
  tp.set_identifier("i");
  tp.set_password("p");
  tp.set_kind("k");
  tp.set_service("s");
  EXPECT_EQ(*YhdfsPBHelper::convertToken(tp)->getService(), "s");

  auto blocks = std::make_shared<YfsLocatedBlockList>();
  // Chains two conversions, from protobuf to located block and then to block location, so the
  // offset and the corrupt mark checked below must survive both.
  blocks->push_back(YhdfsRpcHelper::Convert(FakeBlock()));
  const auto locations = YhdfsPBHelper::convertBlockLocations(blocks);
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(*(*locations[0].hosts)[0], "dn1");
  EXPECT_EQ(*(*locations[0].names)[0], "127.0.0.1:9866");
  EXPECT_EQ(locations[0].offset, 512);
  EXPECT_TRUE(locations[0].corrupt);
  // A null list is accepted and gives an empty result.
  EXPECT_TRUE(YhdfsPBHelper::convertBlockLocations(nullptr).empty());
}

TEST(HdfsConverters, NumbersAndErrorKinds) {
  EXPECT_EQ(YfsUtil::fastStoull("42"), 42u);
  EXPECT_EQ(YfsUtil::fastStoull(""), 0u);
  // The input is 2^64 + 1, which wraps around to 1. This parser reports no overflow, unlike the
  // settings loader.
  EXPECT_EQ(YfsUtil::fastStoull("18446744073709551617"), 1u);
  const struct {
    YfsStatusPtr status;
    bool rpc;
  } cases[] = {
      {std::make_shared<YfsStatus>(static_cast<YfsCode>(1003), "x"), true},
      {YfsStatus::IOError("x"), false},
      {std::make_shared<YfsStatus>(YfsCode::kNotReplicatedYet, "x"), false},
  };
  // All three statuses give the public code 3005, so errorCode cannot separate them; the answer
  // has to come from the status itself.
  for (const auto& c : cases) {
    auto ctx = std::make_shared<YhdfsContext>();
    ctx->setStatus(c.status);
    EXPECT_EQ(YhdfsBaseCall::isRpcError(ctx), c.rpc) << c.status->toString();
  }
}

}  // namespace
