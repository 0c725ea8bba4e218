// The HDFS store and its streams over the fake namenode and datanode:
// one client call per operation, the outcome rules (client code + 10000
// with the code before the message, 13001 for a false answer), the inode
// records and listing names, HA settings and the streams' closed and
// positioned-read behaviour.
#include "filestore/hdfs_file_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/flag_saving_test.h"
#include "common/fs_status.h"
#include "common/log_capture.h"
#include "common/scoped_temp_dir.h"
#include "filestore/file_store_conf.h"
#include "filestore/file_store_op_context.h"
#include "filestore/hdfs_input_stream.h"
#include "filestore/hdfs_output_stream.h"
#include "filestore/recording_writer.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/peer_cache.h"
#include "hdfs/reader.h"
#include "hdfs/short_circuit.h"
#include "inode/inode_info.h"
#include "inode/inode_summary.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"
#include "fake_datanode.h"
#include "fake_namenode.h"
#include "fake_short_circuit.h"
#include "fake_write_datanode.h"

namespace {

using yfs::test::FakeDatanode;
using yfs::test::FakeNamenode;
using yfs::test::FakeNamenodeServer;
using yfs::test::FakeShortCircuitDatanode;
using yfs::test::FakeWriteCluster;
using yfs::test::UnansweredListener;
namespace hh = hadoop::hdfs;

// The store's own text for a client call that answered false without an error; it comes with code
// 13001.
constexpr const char* kFalse = "Hdfs method return false.";

// Reproducible test data. Without the i / 509 term the pattern would repeat every 256 bytes and
// hide a read from a wrong offset; with it, for seed 0, byte 0 is 0 but byte 512 is 1. The seed
// shifts the pattern so that blocks differ from one another.
std::string bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7 + i / 509) & 0xFF);
  return s;
}

// A context that already holds an error. Afterwards 99 means the call left it alone, and an OK
// context means the call cleared it; the operations differ in this.
YcomHandleCtxPtr dirtyCtx() { return std::make_shared<YcomHandleCtx>(99, YdoStrUtil::toPtr("earlier")); }

std::string str(const YdoStringPtr& s) { return YdoStrUtil::toPrint(s); }

std::string msgOf(const YcomHandleCtxPtr& ctx) { return str(ctx->getErrMsg()); }

// Gives each test its own fake namenode with a small tree and an initialised store that runs as
// "svc".
class HdfsFileStoreTest : public FlagSavingTest {
 protected:
  // The store is initialised before the tree is filled, and the recorded requests are dropped at
  // the end, so a test sees just the calls it makes itself.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    root_ = "hdfs://" + server_.address();
    conf_->setKv({});
    store_ = makeStore(root_ + "/", "svc");
    YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
    store_->init(ctx, conf_);
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
    // The content summary test depends on this tree: below /d lie three files of 10, 20 and 30
    // bytes and one subdirectory.
    nn().addDir("/d");
    nn().addFile("/d/a", 10);
    nn().addFile("/d/b", 20);
    nn().addDir("/d/sub");
    nn().addFile("/d/sub/c", 30);
    nn().addDir("/empty");
    nn().clearRequests();
  }
  // The peer cache is shared by the process. Shrinking it to zero keeps connections to this test's
  // fake datanodes from being picked up by the next test.
  void TearDown() override { YhdfsPeerCache::Map().setMaxSize(0); }

  static std::shared_ptr<YfsxHdfsFileStore> makeStore(const std::string& uri, const std::string& user) {
    return std::make_shared<YfsxHdfsFileStore>(YdoStrUtil::toPtr(uri), YdoStrUtil::toPtr(user));
  }
  // Builds the full URL from a server path, so "/d/a" becomes root_ + "/d/a", the form in which
  // the store also returns names.
  YfsxPathPtr path(const std::string& p) { return std::make_shared<YfsxPath>(YdoStrUtil::toPtr(root_ + p)); }
  FakeNamenode& nn() { return server_.nn(); }

  FakeNamenodeServer server_;
  std::string root_;
  std::shared_ptr<YfsxFileStoreConf> conf_ = std::make_shared<YfsxFileStoreConf>();
  std::shared_ptr<YfsxHdfsFileStore> store_;
};

TEST_F(HdfsFileStoreTest, InitRefusesMissingSettingsAndBadUri) {
  auto store = makeStore(root_ + "/", "svc");
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  // A named null pointer, because init takes the settings by non-const reference.
  std::shared_ptr<YfsxFileStoreConf> none;
  store->init(ctx, none);
  EXPECT_EQ(ctx->getErrCode(), 11001);
  EXPECT_EQ(msgOf(ctx), "YfsxFileStoreConf can not be nullptr");

  // The constructor accepts the text without complaint; the bad URI is reported by init, through
  // the context.
  auto bad = makeStore("no scheme here", "svc");
  ctx = std::make_shared<YcomHandleCtx>();
  bad->init(ctx, conf_);
  EXPECT_EQ(ctx->getErrCode(), 14112);
  EXPECT_EQ(msgOf(ctx), "Init YfsxHdfsFileStore failed due to invalid path.");
}

// The namenode sees the store's configured user, whatever the request.
TEST_F(HdfsFileStoreTest, CallsRunAsTheConfiguredUser) {
  auto options = std::make_shared<ExistOptions>();
  // Starts as false, so true must have been written by the call.
  options->opContext = std::make_shared<YfsxFileStoreOpContext>(std::shared_ptr<YdoCredentialInfo>());
  bool exist = false;
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store_->exists(ctx, path("/d/a"), exist, options);
  EXPECT_TRUE(exist);
  auto got = nn().requests("getFileInfo");
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(got.empty());
  for (const auto& r : got) EXPECT_EQ(r.user, "svc");
}

TEST_F(HdfsFileStoreTest, HaSettingsNameTheNamenodesOfTheNameService) {
  FakeNamenodeServer standby;
  ASSERT_TRUE(standby.ok());
  // The standby is listed first, as nn1, so the client has to get past it to reach the active
  // namenode.
  standby.nn().setStandby(true);
  FLAGS_v = 99;
  auto conf = std::make_shared<YfsxFileStoreConf>();
  // Here the name service stands in front of the option, but the client wants it behind:
  // yelvofsx.hdfs.ns.dfs.namenode.rpc-address.nn1 becomes dfs.namenode.rpc-address.ns.nn1.
  conf->setKv({{"yelvofsx.hdfs.ns.dfs.ha.namenodes", "nn1,nn2"},
               {"yelvofsx.hdfs.ns.dfs.namenode.rpc-address.nn1", standby.address()},
               {"yelvofsx.hdfs.ns.dfs.namenode.rpc-address.nn2", server_.address()}});
  LogCapture log;
  auto store = makeStore("hdfs://ns/", "svc");
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store->init(ctx, conf);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_TRUE(log.contains("HDFS HA configuration: dfs.nameservices -> ns"));
  EXPECT_TRUE(log.contains("HDFS HA configuration: dfs.ha.namenodes.ns -> nn1,nn2"));
  EXPECT_TRUE(log.contains("HDFS HA configuration: dfs.namenode.rpc-address.ns.nn1 -> " + standby.address()));
  EXPECT_TRUE(log.contains("HDFS HA configuration: dfs.namenode.rpc-address.ns.nn2 -> " + server_.address()));
  // One line for the name service, one for the list of namenodes and two for their addresses.
  EXPECT_EQ(log.count("HDFS HA configuration: "), 4u);
  // The active one of the two answers.
  bool exist = false;
  // The file exists on the fixture's server alone, as the standby was given no tree, so a true
  // answer must have come from nn2.
  store->exists(ctx, std::make_shared<YfsxPath>(YdoStrUtil::toPtr("hdfs://ns/d/a")), exist,
                std::make_shared<ExistOptions>());
  EXPECT_TRUE(exist) << msgOf(ctx);
}

TEST_F(HdfsFileStoreTest, HaSettingsWithAMissingAddressWriteNone) {
  FLAGS_v = 99;
  auto conf = std::make_shared<YfsxFileStoreConf>();
  conf->setKv({{"yelvofsx.hdfs.ns.dfs.ha.namenodes", "nn1,nn2"},
               {"yelvofsx.hdfs.ns.dfs.namenode.rpc-address.nn1", server_.address()}});
  LogCapture log;
  auto store = makeStore("hdfs://ns/", "svc");
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store->init(ctx, conf);
  // It is all or nothing: nn1 has a complete pair, but because nn2 lacks an address not even nn1's
  // setting is written.
  EXPECT_EQ(log.count("HDFS HA configuration: "), 0u);
  // Without them the client has no namenode for the name service.
  EXPECT_GT(ctx->getErrCode(), 10000);
  // rfind with position 0 tests for a prefix. The message has to start with the client's own code,
  // which is the context's code less 10000: for 13001 that would be "3001".
  EXPECT_EQ(msgOf(ctx).rfind(std::to_string(ctx->getErrCode() - 10000), 0), 0u) << msgOf(ctx);
}

TEST_F(HdfsFileStoreTest, GetStatusFillsTheInode) {
  YfsxInodeInfo inode;
  YcomHandleCtxPtr ctx = dirtyCtx();
  // The options refer to the caller's record and the call fills it in place, so the record must
  // outlive the options.
  auto options = std::make_shared<GetStatusOptions>(inode);
  store_->getStatus(ctx, path("/d/a"), options);
  // Success leaves the caller's context as it was.
  EXPECT_EQ(ctx->getErrCode(), 99);
  // The name is the full URL with the cluster prefix, not the bare server path the namenode knows.
  EXPECT_EQ(str(inode.getName()), root_ + "/d/a");
  EXPECT_EQ(inode.getFileletType(), YfsxFileletType_File);
  EXPECT_EQ(inode.getSize(), 10);
  EXPECT_EQ(inode.getMtime(), 1700000000000);
  EXPECT_EQ(inode.getAtime(), 1700000000000);
  EXPECT_EQ(inode.getPermission(), 0644);
  EXPECT_EQ(str(inode.getOwner()), "alice");
  EXPECT_EQ(str(inode.getOwnerGroup()), "staff");
  EXPECT_EQ(inode.getHdfsBlockSize(), 134217728);
  EXPECT_EQ(inode.getState(), YfsxFileState_FINALIZED);
  EXPECT_FALSE(store_->isIncomplete(std::make_shared<YfsxInodeInfo>(inode)));

  YfsxInodeInfo dir;
  store_->getStatus(ctx, path("/d"), std::make_shared<GetStatusOptions>(dir));
  EXPECT_TRUE(dir.isDir());
  EXPECT_EQ(dir.getPermission(), 0755);
}

TEST_F(HdfsFileStoreTest, GetStatusOfAMissingPathLeavesTheInodeUntouched) {
  YfsxInodeInfo inode;
  // Marker values: a failed call must not leave the record half filled.
  inode.setName(YdoStrUtil::toPtr("keep"));
  inode.setSize(77);
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store_->getStatus(ctx, path("/nope"), std::make_shared<GetStatusOptions>(inode));
  // Client code 3001 plus 10000. A plain false answer gives the same 13001, so only the message
  // tells the two apart: here it starts with the client's code, there it is kFalse.
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx).rfind("3001Caused by error 30001", 0), 0u) << msgOf(ctx);
  EXPECT_EQ(str(inode.getName()), "keep");
  EXPECT_EQ(inode.getSize(), 77);
}

TEST_F(HdfsFileStoreTest, ClientFailuresCarryTheClientCodeBeforeItsMessage) {
  // Makes the next getFileInfo fail in the namenode, although /d/a exists.
  nn().failNext("getFileInfo", YfsCode::kAccessControl, "no access for svc");
  YfsxInodeInfo inode;
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store_->getStatus(ctx, path("/d/a"), std::make_shared<GetStatusOptions>(inode));
  EXPECT_EQ(ctx->getErrCode(), 15002);
  // The client's code, 5002, stands directly before its message with no separator, and 10000 is
  // added for the context's code, giving 15002.
  EXPECT_EQ(msgOf(ctx).rfind("5002Caused by error 30018", 0), 0u) << msgOf(ctx);
  EXPECT_NE(msgOf(ctx).find("no access for svc"), std::string::npos);
  EXPECT_EQ(str(inode.getName()), "");
}

TEST_F(HdfsFileStoreTest, ExistsAnswersThroughTheContext) {
  // Starts as true so that the false for a missing path is known to have been written.
  bool exist = true;
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store_->exists(ctx, path("/nope"), exist, std::make_shared<ExistOptions>());
  EXPECT_FALSE(exist);
  // A missing path is reported twice, by the flag and by an error. A context that is not OK after
  // exists therefore need not mean that the call itself broke down.
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx), kFalse);

  ctx = dirtyCtx();
  store_->exists(ctx, path("/d/a"), exist, std::make_shared<ExistOptions>());
  EXPECT_TRUE(exist);
  // Success clears the old error here, whereas getStatus leaves it standing.
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(ctx->getErrMsg(), nullptr);
}

TEST_F(HdfsFileStoreTest, MkdirsAlwaysAsksForParentsAnd0755) {
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  // Default options are passed, so the mode and the parent flag checked below come from the store
  // and not from the caller.
  store_->mkdirs(ctx, path("/x/y"), std::make_shared<MkdirOptions>());
  EXPECT_TRUE(ctx->isOk()) << msgOf(ctx);
  auto sent = nn().requests("mkdirs");
  ASSERT_EQ(sent.size(), 1u);
  auto req = yfs::test::Parsed<hh::MkdirsRequestProto>(sent[0]);
  EXPECT_EQ(req.src(), "/x/y");
  // 493 is 0755 in decimal: 7 * 64 + 5 * 8 + 5.
  EXPECT_EQ(req.masked().perm(), 493u);
  EXPECT_TRUE(req.createparent());
  // The fake answers false for a directory that is there.
  store_->mkdirs(ctx, path("/x/y"), std::make_shared<MkdirOptions>());
  // The false answer for an existing directory is turned into an error, so repeating mkdirs does
  // not count as success.
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx), kFalse);
}

TEST_F(HdfsFileStoreTest, RemovePassesTheRecursiveFlag) {
  // The order matters: the first pass removes /d/a, so the second finds nothing. The different
  // outcomes come from that, not from the flag, which is just checked in the request sent.
  for (bool recursive : {false, true}) {
    // Cleared in each pass so that the request looked at below is the one just sent.
    nn().clearRequests();
    auto options = std::make_shared<RemoveFSOptions>();
    options->recursive = recursive;
    YcomHandleCtxPtr ctx = dirtyCtx();
    store_->remove(ctx, path("/d/a"), options);
    auto sent = nn().requests("remove");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(yfs::test::Parsed<hh::DeleteRequestProto>(sent[0]).recursive(), recursive);
    if (recursive) {
      // Gone already: a false answer.
      EXPECT_EQ(ctx->getErrCode(), 13001);
      EXPECT_EQ(msgOf(ctx), kFalse);
    } else {
      EXPECT_EQ(ctx->getErrCode(), 99);  // untouched on success
    }
  }
}

TEST_F(HdfsFileStoreTest, RenameAndItsFalseAnswer) {
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store_->rename(ctx, path("/d/a"), path("/d/z"), std::make_shared<RenameFSOptions>());
  EXPECT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_TRUE(nn().exists("/d/z"));
  // The first rename moved the source away, so this one gets a false answer.
  store_->rename(ctx, path("/d/a"), path("/d/y"), std::make_shared<RenameFSOptions>());
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx), kFalse);
}

TEST_F(HdfsFileStoreTest, TruncateReportsWhetherTheFileWasCut) {
  bool truncated = false;
  YcomHandleCtxPtr ctx = dirtyCtx();
  store_->truncate(ctx, path("/d/b"), 5, truncated);
  // The result comes through the flag. Success leaves the old 99 in the context, so the context
  // alone does not show how the call went.
  EXPECT_TRUE(truncated);
  EXPECT_EQ(ctx->getErrCode(), 99);
  EXPECT_EQ(yfs::test::Parsed<hh::TruncateRequestProto>(nn().requests("truncate")[0]).newlength(), 5u);
  // A false answer with a clean client context leaves the context clear.
  store_->truncate(ctx, path("/nope"), 5, truncated);
  // Unlike remove and rename, a false answer is not turned into 13001. The flag is then the sole
  // sign that nothing was cut, as the context is OK.
  EXPECT_FALSE(truncated);
  EXPECT_TRUE(ctx->isOk());
}

TEST_F(HdfsFileStoreTest, ListingNamesEntriesBehindTheClusterPrefix) {
  std::vector<YfsxInodeInfo> entries(1);  // what the caller held before
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store_->listDirectory(ctx, path("/d"), std::make_shared<ListDirOptions>(false, entries));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  std::vector<std::string> names;
  // Starts at 1 because the listing is appended after the entry the caller already had.
  for (size_t i = 1; i < entries.size(); ++i) names.push_back(str(entries[i].getName()));
  EXPECT_EQ(names, (std::vector<std::string>{root_ + "/d/a", root_ + "/d/b", root_ + "/d/sub"}));
  EXPECT_EQ(entries[1].getSize(), 10);
  EXPECT_TRUE(entries[3].isDir());

  std::vector<YfsxInodeInfo> all;
  store_->listDirectory(ctx, path("/d"), std::make_shared<ListDirOptions>(true, all));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  names.clear();
  for (const auto& e : all) names.push_back(str(e.getName()));
  // Searched for by name because this check does not depend on where the recursive listing puts
  // nested entries.
  EXPECT_NE(std::find(names.begin(), names.end(), root_ + "/d/sub/c"), names.end());
  // The files a and b, the directory sub and the file sub/c; /d itself is not listed.
  EXPECT_EQ(all.size(), 4u);

  std::vector<YfsxInodeInfo> none;
  ctx = dirtyCtx();
  store_->listDirectory(ctx, path("/empty"), std::make_shared<ListDirOptions>(false, none));
  EXPECT_TRUE(none.empty());
  // An empty directory is no error, and the context is not touched either.
  EXPECT_EQ(ctx->getErrCode(), 99);

  nn().failNext("getListing", YfsCode::kAccessControl, "denied");
  store_->listDirectory(ctx, path("/d"), std::make_shared<ListDirOptions>(false, none));
  EXPECT_EQ(ctx->getErrCode(), 15002);
  // A failed listing adds no entries to the caller's vector.
  EXPECT_TRUE(none.empty());
}

TEST_F(HdfsFileStoreTest, ContentSummaryAddsToWhatTheSummaryHolds) {
  auto options = std::make_shared<GetContentSummaryOptions>();
  // The caller supplies the summary object, and the call adds to its counters.
  options->summary = std::make_shared<YfsxInodeInfoSummary>();
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store_->getContentSummary(ctx, path("/d"), options);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(options->summary->getPathName(), root_ + "/d");
  EXPECT_EQ(options->summary->getFileCount(), 3);
  // The directory asked for is counted too: /d and /d/sub.
  EXPECT_EQ(options->summary->getDirectoryCount(), 2);
  // 10 + 20 + 30 bytes.
  EXPECT_EQ(options->summary->getFileSize(), 60);
  store_->getContentSummary(ctx, path("/d"), options);
  // The same directory counted twice gives double the numbers. Whoever wants the figures of a
  // single path has to pass a fresh summary.
  EXPECT_EQ(options->summary->getFileCount(), 6);
  EXPECT_EQ(options->summary->getDirectoryCount(), 4);
  EXPECT_EQ(options->summary->getFileSize(), 120);
}

TEST_F(HdfsFileStoreTest, IncompleteRecordsAndChecksumsNotProvided) {
  // No record at all counts as incomplete, so callers need not test for null first.
  EXPECT_TRUE(store_->isIncomplete(nullptr));
  // A file needs both times to be non-zero. A directory needs just the modification time, so an
  // access time of 0 is accepted for it.
  struct Case {
    YfsxFileletType type;
    int64_t mtime;
    int64_t atime;
    bool incomplete;
  };
  for (const Case& c : {Case{YfsxFileletType_File, 0, 5, true}, Case{YfsxFileletType_File, 5, 0, true},
                        Case{YfsxFileletType_File, 5, 5, false}, Case{YfsxFileletType_Directory, 5, 0, false},
                        Case{YfsxFileletType_Directory, 0, 5, true}}) {
    auto inode = std::make_shared<YfsxInodeInfo>();
    inode->setType(c.type);
    inode->setMtime(c.mtime);
    inode->setAtime(c.atime);
    EXPECT_EQ(store_->isIncomplete(inode), c.incomplete) << c.type << " " << c.mtime << " " << c.atime;
  }
  YdoStringPtr out;
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store_->getFileChecksum(ctx, path("/d/a"), std::make_shared<ChecksumOptions>(out));
  // Checksums are reported as an error and not as an empty result.
  EXPECT_EQ(ctx->getErrCode(), 14001);
}

// ---- Input stream ----

class HdfsInputStreamTest : public HdfsFileStoreTest {
 protected:
  void SetUp() override {
    HdfsFileStoreTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the code would go on with a store that was not set up.
    if (HasFatalFailure()) return;
    // Two blocks make a file of 4200 bytes with the boundary at 3000; the offsets in the read test
    // are chosen around these numbers.
    const uint64_t sizes[2] = {3000, 1200};
    std::vector<FakeNamenode::FakeBlock> blocks;
    for (int i = 0; i < 2; ++i) {
      FakeDatanode::Replica r;
      r.data = bytes(sizes[i], i);
      content_ += r.data;
      // The block id is the link between the two fakes: the namenode names 200 and 201 as the
      // blocks of /f, and the datanode looks up its replicas by the same ids.
      dn_.setReplica(200 + i, r);
      blocks.push_back({static_cast<uint64_t>(200 + i), sizes[i], {dn_.port()}});
    }
    nn().setBlocks("/f", blocks);
  }

  // Hands back a fresh context as well as the stream; the stream stays null if the store could not
  // open the file.
  YfsxFileStoreInputStreamPtr open(const std::string& p, YcomHandleCtxPtr& ctx) {
    YfsxFileStoreInputStreamPtr stream;
    ctx = std::make_shared<YcomHandleCtx>();
    store_->open(ctx, path(p), stream, std::make_shared<OpenOptions>());
    return stream;
  }

  FakeDatanode dn_;
  std::string content_;
};

TEST_F(HdfsInputStreamTest, SequentialAndPositionedReadsAreByteExact) {
  YcomHandleCtxPtr ctx;
  auto in = open("/f", ctx);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  std::string got(100, '\0');
  in->readFully(ctx, got.data(), 100);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(got, content_.substr(0, 100));
  // A positioned read across the block boundary moves the position to its
  // end: the next sequential read goes on from there.
  std::string at(400, '\0');
  // Bytes 2900 to 3299: the last 100 of the first block and the first 300 of the second.
  in->readFully(ctx, 2900, at.data(), 400);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(at, content_.substr(2900, 400));
  std::string next(50, '\0');
  in->readFully(ctx, next.data(), 50);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(next, content_.substr(3300, 50));
  // IOBuf variants append.
  std::shared_ptr<yrpc::IOBuf> buf;
  // The pointer is still null here; the call creates the buffer, and the later read adds to the
  // same one.
  in->readFully(ctx, 0, buf, 10);
  ASSERT_NE(buf, nullptr);
  // 4190 plus 10 is exactly the end of the file at 4200, so this read must still succeed.
  in->seek(ctx, 4190);
  in->readFully(ctx, buf, 10);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(buf->to_string(), content_.substr(0, 10) + content_.substr(4190, 10));
  // Past the end is a failure passed through from the client.
  std::string tail(20, '\0');
  // Asks for bytes up to 4210, ten past the end. readFully fails then and does not report a short
  // read as success.
  in->readFully(ctx, 4190, tail.data(), 20);
  EXPECT_GT(ctx->getErrCode(), 10000);
  in->close(ctx);
  // close resets the context, so the error of the read before it is gone; look at a read's outcome
  // before closing.
  EXPECT_TRUE(ctx->isOk());
}

TEST_F(HdfsInputStreamTest, AClosedStreamRefusesEverythingButClose) {
  YcomHandleCtxPtr ctx;
  auto in = open("/f", ctx);
  ASSERT_NE(in, nullptr);
  ctx = dirtyCtx();
  in->close(ctx);
  // Closing an open stream clears the earlier error 99.
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(ctx->getErrMsg(), nullptr);
  char buf[8];
  std::shared_ptr<yrpc::IOBuf> none;
  const std::vector<std::function<void(YcomHandleCtxPtr&)>> calls = {
      [&](YcomHandleCtxPtr& c) { in->init(c); },
      [&](YcomHandleCtxPtr& c) { in->readFully(c, buf, 8); },
      [&](YcomHandleCtxPtr& c) { in->readFully(c, 0, buf, 8); },
      [&](YcomHandleCtxPtr& c) { in->seek(c, 1); },
      [&](YcomHandleCtxPtr& c) { in->readFully(c, 0, none, 8); },
  };
  for (const auto& call : calls) {
    // A new context for each call, so that 13005 cannot be left over from the call before.
    ctx = std::make_shared<YcomHandleCtx>();
    call(ctx);
    EXPECT_EQ(ctx->getErrCode(), 13005);
    EXPECT_EQ(msgOf(ctx), "Hdfs input stream has been closed!");
  }
  // The IOBuf variant still made an (empty) buffer.
  ASSERT_NE(none, nullptr);
  // The buffer is made before the closed check refuses the read, so a non-null buffer does not
  // mean that data was read.
  EXPECT_EQ(none->size(), 0u);
  ctx = std::make_shared<YcomHandleCtx>();
  in->close(ctx);
  // A second close is accepted and reports no error.
  EXPECT_TRUE(ctx->isOk());
}

TEST_F(HdfsInputStreamTest, OpeningAMissingFileLeavesTheStreamPointer) {
  // As a namenode answers for a path that is not there.
  nn().failNext("getBlockLocations", YfsCode::kFileNotFound, "File does not exist: /nope");
  YfsxFileStoreInputStreamPtr stream;
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store_->open(ctx, path("/nope"), stream, std::make_shared<OpenOptions>());
  // The store sets the caller's pointer on success only, so a null pointer here goes along with an
  // error in the context.
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx).rfind("3001", 0), 0u) << msgOf(ctx);
}

// ---- Client settings from the configuration ----

// Each client setting is given as "yelvofsx.hdfs.<key>": a boolean, a count
// and a time-out, each seen in what the client does.
class HdfsClientSettingsTest : public HdfsFileStoreTest {
 protected:
  void SetUp() override {
    HdfsFileStoreTest::SetUp();
    if (HasFatalFailure()) return;
    // The descriptor cache is shared by the process. A block 300 left there by another test would
    // be read without asking the local datanode, and the request counts would be wrong.
    clearShortCircuitCaches();
    content_ = bytes(2000, 7);
    FakeDatanode::Replica good;
    good.data = content_;
    dn_.setReplica(300, good);
    // The same block with the same bytes as on the network datanode. The content read cannot tell
    // which of them served it; the counters can.
    local_.setReplica(300, {content_});
    nn().setBlocks("/good", {{300, 2000, {dn_.port()}}});
    FakeDatanode::Replica failing;
    failing.data = content_;
    failing.status = 1;  // every read of it is refused
    dn_.setReplica(301, failing);
    nn().setBlocks("/failing", {{301, 2000, {dn_.port()}}});
    // The listener takes the place of a datanode, so reading this file ends in the connect
    // time-out.
    nn().setBlocks("/silent", {{302, 2000, {silent_.port()}}});
  }
  void TearDown() override {
    clearShortCircuitCaches();
    HdfsFileStoreTest::TearDown();
  }
  static void clearShortCircuitCaches() {
    // A size of zero throws out what is cached; the second call gives the cache room again for the
    // next reads.
    YhdfsReadShortCircuitInfoBuilder::ReadShortCircuitFDCache().setMaxSize(0);
    YhdfsReadShortCircuitInfoBuilder::ReadShortCircuitFDCache().setMaxSize(1000);
  }

  // A store over the fake cluster with these settings (besides the local
  // datanode's socket), and what reading `p` whole through it gave.
  YcomHandleCtxPtr readWith(const std::map<std::string, std::string>& settings, const std::string& p,
                            std::string* got) {
    // HDFS replaces _PORT in this setting with the datanode's port, so the file name has to match
    // the socket that local_ opens for dn_.
    YfsxFileStoreConf::KvMap kv = {{"yelvofsx.hdfs.dfs.domain.socket.path", sockets_.sub("dn._PORT")}};
    // Written after the default socket path, so a test can replace that too, even with an empty
    // value.
    for (const auto& [key, value] : settings) kv["yelvofsx.hdfs." + key] = value;
    auto conf = std::make_shared<YfsxFileStoreConf>();
    conf->setKv(kv);
    auto store = makeStore(root_ + "/", "svc");
    YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
    store->init(ctx, conf);
    if (!ctx->isOk()) return ctx;
    YfsxFileStoreInputStreamPtr in;
    store->open(ctx, path(p), in, std::make_shared<OpenOptions>());
    if (!ctx->isOk()) return ctx;
    // Filled to the expected size first, as readFully writes straight into the string. If init or
    // open fails, the text of the caller stays as it was.
    got->assign(content_.size(), '\0');
    in->readFully(ctx, got->data(), static_cast<int64_t>(got->size()));
    // A separate context, because close clears the one it is given and would wipe out the error of
    // the read that the tests look at.
    YcomHandleCtxPtr closeCtx = std::make_shared<YcomHandleCtx>();
    in->close(closeCtx);
    return ctx;
  }

  ScopedTempDir sockets_;
  FakeDatanode dn_;
  // Members are initialised in the order they are declared, and this one uses the directory of
  // sockets_ and the port of dn_, so it must stay below both.
  FakeShortCircuitDatanode local_{sockets_.path(), dn_.port()};
  UnansweredListener silent_;
  std::string content_;
};

TEST_F(HdfsClientSettingsTest, ShortCircuitReadsCanBeSwitchedOff) {
  ASSERT_TRUE(local_.ok());
  std::string got;
  // No setting is given, so this shows that short-circuit reads are on by default.
  YcomHandleCtxPtr ctx = readWith({}, "/good", &got);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(got, content_);
  EXPECT_EQ(local_.requests(), 1);  // the socket setting took effect too
  EXPECT_EQ(dn_.reads(), 0);

  ctx = readWith({{"dfs.client.read.shortcircuit", "false"}}, "/good", &got);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(got, content_);
  // The counters add up over both reads. This one staying at 1 while the network datanode goes
  // from 0 to 1 shows that the second read went over the network.
  EXPECT_EQ(local_.requests(), 1);
  EXPECT_EQ(dn_.reads(), 1);
}

TEST_F(HdfsClientSettingsTest, ShortCircuitReadsWithoutASocketSayItOnceAndReadRemotely) {
  LogCapture log;
  std::string got;
  // The empty value overrides the path that readWith would set, while short-circuit reads
  // themselves stay switched on.
  YcomHandleCtxPtr ctx = readWith({{"dfs.domain.socket.path", ""}}, "/good", &got);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(got, content_);
  EXPECT_EQ(local_.requests(), 0);
  EXPECT_EQ(dn_.reads(), 1);
  // The missing path is a matter of settings, so it is reported once and must not show up as a
  // failed short-circuit attempt as well.
  EXPECT_EQ(log.count("\"dfs.domain.socket.path\" is not set"), 1u) << log.text();
  EXPECT_FALSE(log.contains("Failed to createYhdfsReadShortCircuitInfo")) << log.text();
}

TEST_F(HdfsClientSettingsTest, ReadRetriesFollowTheSetting) {
  std::string got;
  // Short-circuit reads are off so that the tries reach dn_, where they are counted.
  YcomHandleCtxPtr ctx = readWith({{"dfs.client.read.shortcircuit", "false"}, {"input.read.max.retry", "1"}},
                                  "/failing", &got);
  EXPECT_GT(ctx->getErrCode(), 10000) << msgOf(ctx);
  // The first try and one more (the default tries 61 times).
  EXPECT_EQ(dn_.reads(), 2);
}

TEST_F(HdfsClientSettingsTest, ADatanodeThatNeverAnswersTimesOutAtTheConnectSetting) {
  ASSERT_TRUE(silent_.ok());
  LogCapture log;
  std::string got;
  YcomHandleCtxPtr ctx = readWith(
      {{"dfs.client.read.shortcircuit", "false"}, {"input.read.max.retry", "1"}, {"input.connect.timeout", "200"}},
      "/silent", &got);
  EXPECT_GT(ctx->getErrCode(), 10000) << msgOf(ctx);
  // The 200 in the message comes from the setting above, which shows that the value reached the
  // connect call.
  EXPECT_TRUE(log.contains("Connect to 127.0.0.1:" + std::to_string(silent_.port()) + " timed out after 200 ms"))
      << log.text();
}

// ---- Create and read back through the store ----

TEST_F(HdfsFileStoreTest, CreateWriteCloseThenOpenReadsTheSameBytes) {
  FakeWriteCluster cluster(3);
  nn().setWritePlacement(cluster.ports(), 3);
  // 10 MiB and 17 bytes, so the data does not end on a round boundary and the last piece is a
  // partial one.
  const std::string data = bytes(10 * 1048576 + 17, 9);
  auto options = std::make_shared<CreateFSOptions>();
  options->createFlag = CreateFSOptions::kFlagCreate;
  options->permission = 0644;
  options->createParent = true;
  options->replication = 3;
  YfsxFileStoreOutputStreamPtr out;
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store_->create(ctx, path("/w/ten"), out, options);
  ASSERT_NE(out, nullptr) << msgOf(ctx);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  // Ten writes of 1000000 bytes and a last one of 485777, so the sizes of the calls have nothing
  // to do with block limits.
  for (size_t at = 0; at < data.size(); at += 1000000) {
    out->write(ctx, data.data() + at, static_cast<int64_t>(std::min<size_t>(1000000, data.size() - at)));
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  }
  // The HDFS writer writes sequentially only.
  out->write(ctx, 5, data.data(), 1);
  // The refused write must not spoil the stream: flush and close still succeed after it, and the
  // bytes read back match the data without the extra one.
  EXPECT_EQ(ctx->getErrCode(), 14001);
  out->flush(ctx);
  EXPECT_TRUE(ctx->isOk()) << msgOf(ctx);
  out->close(ctx);
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  EXPECT_EQ(yfs::test::Parsed<hh::CreateRequestProto>(nn().requests("create").back()).replication(), 3u);

  // The blocks as written, served by a read datanode.
  FakeDatanode reader;
  // The write cluster just takes data in. To read the file back, its replicas are copied to a read
  // datanode under the same block ids, and a new layout pointing there is built.
  std::vector<FakeNamenode::FakeBlock> layout;
  for (const auto& b : nn().writtenBlocks("/w/ten")) {
    FakeDatanode::Replica r;
    r.data = cluster.replica(0, b.id);
    // Compares the length the namenode recorded with the bytes that were really stored.
    ASSERT_EQ(r.data.size(), b.bytes);
    reader.setReplica(static_cast<int64_t>(b.id), r);
    layout.push_back({b.id, b.bytes, {reader.port()}});
  }
  // Replaces the locations of the written file, so that opening it leads to the read datanode.
  nn().setBlocks("/w/ten", layout);
  YfsxFileStoreInputStreamPtr in;
  store_->open(ctx, path("/w/ten"), in, std::make_shared<OpenOptions>());
  ASSERT_NE(in, nullptr) << msgOf(ctx);
  std::string back(data.size(), '\0');
  in->readFully(ctx, back.data(), static_cast<int64_t>(back.size()));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  // A plain comparison, because EXPECT_EQ would print both strings of more than ten megabytes on a
  // mismatch.
  EXPECT_TRUE(back == data);
  in->close(ctx);
}

// ---- Output stream, over a recording writer ----

TEST(HdfsOutputStreamTest, EachCallReachesItsWriterCallAndReportsItsOutcome) {
  // Notes each call as text and, when fail is set, fails with this message. The stream can so be
  // tested without a namenode or datanode.
  auto writer = std::make_shared<RecordingWriter<YhdfsContext>>("pipeline broke");
  auto handle = std::make_shared<YdoHandle>();
  handle->writer = writer;
  // The context gets nothing but the handle with the writer; the other two parts are null because
  // the stream calls made here do not need them.
  auto client = std::make_shared<YhdfsContext>(nullptr, handle, nullptr);
  auto path = std::make_shared<YfsxPath>(YdoStrUtil::toPtr("hdfs://nn:8020/f"));
  YfsxHdfsOutputStream out(path, client);
  YcomHandleCtxPtr ctx = dirtyCtx();
  out.init(ctx);
  // init clears the error that was in the context before.
  EXPECT_TRUE(ctx->isOk());
  const char data[4] = {1, 2, 3, 4};
  out.write(ctx, data, 4);
  out.write(ctx, 100, data, 4);
  out.seek(ctx, 7);
  writer->fail = true;
  out.flush(ctx);
  // The same rule as for the store: the client's public code plus 10000.
  EXPECT_EQ(ctx->getErrCode(), YhdfsContext::PublicCode(YfsCode::kIOError) + 10000);
  EXPECT_NE(msgOf(ctx).find("pipeline broke"), std::string::npos);
  // A successful call clears an earlier error.
  writer->fail = false;
  out.flush(ctx);
  EXPECT_TRUE(ctx->isOk());
  EXPECT_EQ(ctx->getErrMsg(), nullptr);
  writer->fail = true;
  LogCapture log;
  out.close(ctx);
  // A failure while closing is reported too. Data may not have been written by then, so callers
  // have to check the context after close.
  EXPECT_GT(ctx->getErrCode(), 10000);
  EXPECT_TRUE(log.contains("close hdfs output stream."));
  // Two flushes are listed because the failed one reached the writer as well. The positioned write
  // arrives with its offset, as "pwrite 100 4", so refusing it is left to the writer and not done
  // by the stream.
  EXPECT_EQ(writer->calls,
            (std::vector<std::string>{"write 4", "pwrite 100 4", "seek 7", "flush", "flush", "close"}));
}

}  // namespace
