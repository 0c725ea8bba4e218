/*
 * Tests the directory form of an inode record, which adds shared statistics counters to the inode
 * fields, along with the summary and list types used for inode results. Records are built, copied,
 * encoded and decoded, and then compared field by field. Copies of a directory share one
 * statistics object, so a count or a decode through one record shows in the others. The backend
 * form carries the statistics and the RPC form does not. Several tests run threads against shared
 * objects to check that no update is lost.
 */
#include "inode/directory_info.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "inode/inode_test_util.h"
#include "inode/inode_summary.h"
#include "wire/yfsx_filelet_status_proto.h"
#include "wire/yfsx_inode_proto.h"

namespace {

// Gives the fields values that differ from the defaults, so a field lost on the way is noticed.
// The owner is null and the group empty on purpose: the round trip must keep absent and empty
// apart.
YfsxInodeDirectoryInfo sampleDir() {
  YfsxInodeDirectoryInfo d;
  d.setType(YfsxFileletType_Directory);
  d.setId(S("11"));
  d.setParentId(S("1"));
  d.setName(S("dir"));
  d.setOwner(nullptr);
  d.setOwnerGroup(S(""));
  d.setMtime(5);
  d.setAtime(6);
  d.setState(YfsxFileState_FINALIZED);
  d.setCacheStatus(YfsxCacheStatus_HOT);
  d.setDirectChildrenLoaded(true);
  d.setEtag(S("et"));
  d.setHdfsBlockSize(77);
  d.setHdfsSymlink(S("ln"));
  d.setPermission(0700);
  d.getStatistics()->incrDirNum(2);
  d.getStatistics()->incrFileNum(3);
  d.getStatistics()->incrSize(4096);
  return d;
}

TEST(YfsxInodeDirectoryInfoTest, BuiltFromInodeCopiesAllButVersionId) {
  auto inode = std::make_shared<YfsxInodeInfo>();
  inode->setType(YfsxFileletType_Directory);
  inode->setId(S("9"));
  inode->setName(S("d"));
  inode->setLocation(S("loc"));
  inode->setVersionId(S("v"));
  inode->setHdfsSymlink(S("t"));
  YfsxInodeDirectoryInfo d(inode);
  EXPECT_TRUE(d.isDir());
  // This compares the pointers, so the record shares the id string with the inode instead of
  // holding an equal copy.
  EXPECT_EQ(d.getId(), inode->getId());
  EXPECT_EQ(*d.getLocation(), "loc");
  EXPECT_EQ(*d.getHdfsSymlink(), "t");
  // The version id was set on the source, so null here means it was left out on purpose and not
  // merely absent.
  EXPECT_EQ(d.getVersionId(), nullptr);
  // A plain inode has no statistics, so the counters start at zero.
  EXPECT_EQ(d.getStatistics()->getDirNum(), 0u);
  EXPECT_EQ(d.getStatistics()->getFileNum(), 0u);
  EXPECT_EQ(d.getStatistics()->getSize(), 0u);
}

TEST(YfsxInodeDirectoryInfoTest, CopiesShareStatistics) {
  YfsxInodeDirectoryInfo a = sampleDir();
  a.setVersionId(S("v"));
  YfsxInodeDirectoryInfo b;
  auto ownStats = b.getStatistics();
  // Assignment gives up b's own statistics object and takes over a's.
  b = a;
  EXPECT_EQ(b.getStatistics(), a.getStatistics());
  EXPECT_NE(b.getStatistics(), ownStats);
  b.getStatistics()->incrFileNum(1);
  // 3 from sampleDir plus the 1 added through b.
  EXPECT_EQ(a.getStatistics()->getFileNum(), 4u);
  EXPECT_EQ(b.getVersionId(), nullptr);

  YfsxInodeDirectoryInfo c(a);
  EXPECT_EQ(c.getStatistics(), a.getStatistics());
  EXPECT_EQ(c.getVersionId(), nullptr);
  YfsxInodeDirectoryInfo d;
  // initWith follows the same sharing rule as the copy constructor and assignment.
  d.initWith(a);
  EXPECT_EQ(d.getStatistics(), a.getStatistics());
}

TEST(YfsxInodeDirectoryInfoTest, CountersAreSafeAcrossThreads) {
  YfsxInodeDirectoryInfo a;
  YfsxInodeDirectoryInfo b(a);
  // Two records but one counter: an increment that was not atomic could lose updates and end below
  // 400000.
  constexpr int kAdds = 200000;
  std::thread t1([&] {
    for (int i = 0; i < kAdds; ++i) a.getStatistics()->incrFileNum(1);
  });
  std::thread t2([&] {
    for (int i = 0; i < kAdds; ++i) b.getStatistics()->incrFileNum(1);
  });
  t1.join();
  t2.join();
  EXPECT_EQ(a.getStatistics()->getFileNum(), 2u * kAdds);

  // Additions wrap at 2^64.
  YfsxDirectoryStats s;
  // UINT64_MAX + 2 is 2^64 + 1, which leaves 1.
  s.incrSize(UINT64_MAX);
  s.incrSize(2);
  EXPECT_EQ(s.getSize(), 1u);
}

TEST(YfsxInodeDirectoryInfoTest, BackendRoundTripWithStatistics) {
  YfsxInodeDirectoryInfo d = sampleDir();
  YfsxInodeDirectoryInfo out;
  // Decoding goes into a default record, so the values checked below must have come from the
  // bytes.
  ASSERT_TRUE(out.decodeForBackend(d.encodeForBackend()));
  EXPECT_EQ(out.getFileletType(), YfsxFileletType_Directory);
  EXPECT_EQ(*out.getId(), "11");
  EXPECT_EQ(*out.getName(), "dir");
  EXPECT_EQ(out.getOwner(), nullptr);
  ASSERT_NE(out.getOwnerGroup(), nullptr);
  EXPECT_EQ(*out.getOwnerGroup(), "");
  EXPECT_EQ(out.getMtime(), 5);
  EXPECT_EQ(out.getAtime(), 6);
  EXPECT_EQ(out.getState(), YfsxFileState_FINALIZED);
  EXPECT_EQ(out.getCacheStatus(), YfsxCacheStatus_HOT);
  EXPECT_TRUE(out.getDirectChildrenLoaded());
  EXPECT_EQ(*out.getEtag(), "et");
  EXPECT_EQ(out.getHdfsBlockSize(), 77);
  EXPECT_EQ(*out.getHdfsSymlink(), "ln");
  EXPECT_EQ(out.getPermission(), 0700);
  EXPECT_EQ(out.getStatistics()->getDirNum(), 2u);
  EXPECT_EQ(out.getStatistics()->getFileNum(), 3u);
  EXPECT_EQ(out.getStatistics()->getSize(), 4096u);

  // Decoding into a record changes the statistics seen by its copies.
  YfsxInodeDirectoryInfo copy(out);
  YfsxInodeDirectoryInfo fresh;
  fresh.setType(YfsxFileletType_Directory);
  // The counts of zero are written into the statistics object that out already has. If decoding
  // put a new object in its place, copy would still show 3 files.
  ASSERT_TRUE(out.decodeForBackend(fresh.encodeForBackend()));
  EXPECT_EQ(copy.getStatistics()->getFileNum(), 0u);
}

TEST(YfsxInodeDirectoryInfoTest, LastUpdateSurvivesDecodeEncode) {
  // The statistics travel as a separately encoded block inside the directory value, so the test
  // builds the inner message first.
  YfsxDirectoryStatisticsProto stats;
  stats.setDirNum(1);
  stats.setLastUpdate(5);
  YfsxInodeDirectoryStatusProto value;
  value.setFileId(S("3"));
  value.setStatisticsData(stats.encode());
  YfsxInodeDirectoryInfo d;
  ASSERT_TRUE(d.decodeForBackend(value.encode()));
  // The update time is read by encoding the statistics again and parsing the result, first for the
  // statistics alone and then inside the whole record.
  auto back = YfsxDirectoryStatisticsProto::fromData(d.getStatistics()->encode());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getLastUpdate(), 5u);
  EXPECT_EQ(back->getDirNum(), 1u);
  auto again = YfsxInodeDirectoryStatusProto::fromData(d.encodeForBackend());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(YfsxDirectoryStatisticsProto::fromData(again->getStatisticsData())->getLastUpdate(),
            5u);
}

TEST(YfsxInodeDirectoryInfoTest, ValueWithoutStatisticsDecodesInodeButFails) {
  YfsxInodeDirectoryStatusProto value;
  value.setFileId(S("42"));
  value.setFileName(S("n"));
  // Starting from a filled record makes it visible which fields a failed decode has overwritten.
  YfsxInodeDirectoryInfo d = sampleDir();
  LogCapture log;
  // The inode fields are decoded before the statistics. A false result therefore does not mean
  // that the record is unchanged: the id is now "42" instead of "11", while the file count is
  // still 3.
  EXPECT_FALSE(d.decodeForBackend(value.encode()));
  EXPECT_TRUE(log.contains("warning Statistics is nullptr, check file type"));
  EXPECT_TRUE(log.contains("error Failed to decode access statistics"));
  EXPECT_EQ(*d.getId(), "42");
  EXPECT_EQ(d.getFileletType(), YfsxFileletType_Directory);  // table default
  EXPECT_EQ(d.getStatistics()->getFileNum(), 3u);            // unchanged

  // Statistics that are present but unreadable fail with another message than missing ones. That
  // text does not contain the word "access", so the earlier log line cannot satisfy the check.
  value.setStatisticsData(S("bad stats bytes!"));
  EXPECT_FALSE(d.decodeForBackend(value.encode()));
  EXPECT_TRUE(log.contains("error Failed to decode statistics"));

  // Null input and input too short to be a message are refused before a field is written, so this
  // record keeps its id.
  YfsxInodeDirectoryInfo untouched = sampleDir();
  EXPECT_FALSE(untouched.decodeForBackend(nullptr));
  EXPECT_TRUE(log.contains("error Decode input is NULL"));
  EXPECT_FALSE(untouched.decodeForBackend(S("abcd")));
  // The number in the message is the size of the input in bytes, here 4.
  EXPECT_TRUE(log.contains("error Corruption flatbuffer 4"));
  EXPECT_EQ(*untouched.getId(), "11");
}

TEST(YfsxInodeDirectoryInfoTest, RpcStatusIsTheInodeStatus) {
  YfsxInodeDirectoryInfo d = sampleDir();
  // Copying into the base type drops the statistics; equal bytes then prove that the RPC form
  // leaves them out.
  YfsxInodeInfo plain(d);
  EXPECT_EQ(*d.encodeForRpc(), *plain.encodeForRpc());

  YfsxInodeDirectoryInfo out;
  // This count is not in the RPC bytes, so it must still be 8 after the decode.
  out.getStatistics()->incrDirNum(8);
  ASSERT_TRUE(out.decodeForRpc(d.encodeForRpc()));
  EXPECT_EQ(*out.getId(), "11");
  EXPECT_EQ(out.getStatistics()->getDirNum(), 8u);

  // A well-formed status that has a path but no inode part is rejected as corrupt, and the record
  // keeps the id from the decode before.
  YfsxFileletStatusProto noInode;
  noInode.setFilePath(S("x"));
  YdoStringPtr bytes = noInode.encode();
  LogCapture log;
  EXPECT_FALSE(out.decodeForRpc(bytes));
  EXPECT_TRUE(log.contains("error Corruption flatbuffer " + std::to_string(bytes->size())));
  EXPECT_EQ(*out.getId(), "11");
}

TEST(YfsxInodeDirectoryInfoTest, PrintedForm) {
  YfsxInodeDirectoryInfo d;
  const std::string def = printed(d);
  // rfind with position 0 matches at the start of the text only. An unset type prints as File, and
  // null ids print as nothing around the slash.
  EXPECT_EQ(def.rfind("YfsxInodeDirectoryInfo [  File id/pid /", 0), 0u) << def;
  EXPECT_NE(def.find(" P<null> ] DirNum 0 FileNum 0 size 0"), std::string::npos) << def;
  d.setType(YfsxFileletType_Directory);
  d.getStatistics()->incrSize(12);
  const std::string dir = printed(d);
  EXPECT_EQ(dir.rfind("YfsxInodeDirectoryInfo [  Directory", 0), 0u) << dir;
  // 29 is the length of the expected ending, so this compares the tail of the text; a longer
  // ending needs a new number.
  EXPECT_EQ(dir.substr(dir.size() - 29), " ] DirNum 0 FileNum 0 size 12");
  // Through a base reference the directory form is printed.
  const YfsxInodeInfo& base = d;
  EXPECT_EQ(printed(base), dir);
}

TEST(YfsxInodeInfoSummaryTest, CountersEncodeAndPrint) {
  YfsxInodeInfoSummary summary;
  // Each thread adds one a million times, so a lost update would leave the total below 2000000.
  constexpr int kAdds = 1000000;
  auto add = [&] {
    for (int i = 0; i < kAdds; ++i) summary.addFileCount(1);
  };
  std::thread t1(add);
  std::thread t2(add);
  t1.join();
  t2.join();
  EXPECT_EQ(summary.getFileCount(), 2 * kAdds);

  summary.addFileSize(100);
  summary.addDirectoryCount(3);
  std::ostringstream os;
  os << summary;
  EXPECT_EQ(os.str(),
            "YfsxInodeInfoSummary [ fileSize: 100, fileCount : 2000000, DirCount 3, Path  ]");

  // Encoding is checked by parsing the bytes back, which also shows that a path never set is sent
  // as an empty string.
  auto proto = YfsxFileletSummaryProto::fromData(summary.encode());
  ASSERT_NE(proto, nullptr);
  ASSERT_NE(proto->getPath(), nullptr);  // empty, not absent
  EXPECT_EQ(*proto->getPath(), "");
  EXPECT_EQ(proto->getFileLength(), 100);
  EXPECT_EQ(proto->getFileCount(), 2 * kAdds);
  EXPECT_EQ(proto->getDirectoryCount(), 3);

  // The path set here appears in the next encoding, so encode works from the current state.
  summary.setPathName("nimbo://b/d");
  EXPECT_EQ(*YfsxFileletSummaryProto::fromData(summary.encode())->getPath(), "nimbo://b/d");
}

TEST(YfsxInodeListResultTest, ParallelAppendsReachCallersList) {
  // The caller and the result share this list; appended inodes are read from it directly, without
  // asking the result.
  auto list = std::make_shared<YfsxInodeListResult::List>();
  YfsxInodeListResult result(list);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The threads take no lock of their own, so addInode has to order the appends itself.
      for (int i = 0; i < 1000; ++i) result.addInode(std::make_shared<YfsxInodeInfo>());
    });
  }
  for (auto& t : threads) t.join();
  // The size is read after the joins, when no append can still be running: 4 threads times 1000.
  EXPECT_EQ(list->size(), 4000u);
}

}  // namespace
