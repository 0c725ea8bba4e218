// Debian's hdfs-cli (an independent Hadoop IPC client) against the fake
// namenode, with this client working on the same tree.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/reference_tools.h"
#include "fake_datanode.h"
#include "fake_namenode.h"
#include "fake_write_datanode.h"
#include "hdfs/output_stream.h"
#include "hdfs/namenode_calls.h"
#include "hdfs/store_calls.h"
#include "test_helpers.h"

namespace {

using namespace yfs::test;

// Runs the external hdfs command as user dora against an in-process fake namenode while this
// client, as alice, works on the same server. The first test changes the tree from one side and
// checks it from the other. The second writes a file through this client, hands the resulting
// replicas to a readable fake datanode and reads them back with the command. RunHdfs merges error
// output into the returned text and drops the exit status, so a failed command shows only through
// that text or a later check.
std::string RunHdfs(int port, const std::string& args) {
  int status = 0;
  return reftools::runCommand("HADOOP_NAMENODE=127.0.0.1:" + std::to_string(port) +
                                  " HADOOP_USER_NAME=dora HADOOP_CONF_DIR=/nonexistent timeout 20 hdfs " + args +
                                  " 2>&1",
                              &status);
}

// Asks the namenode anew with a fresh call and context, so no earlier answer can be reused. A
// failed request is recorded as a test failure and is not mistaken for a missing path.
bool Exists(const YhdfsStoreSystemPtr& s, const std::string& path) {
  YhdfsFileExistCall c;
  c.setPath(P(path));
  auto x = Ctx(s);
  c.execute(x);
  EXPECT_TRUE(x->isOk()) << x->getStatus()->toString();
  return c.getResult();
}

TEST(HdfsCliProcess, SeesAndChangesTheTreeThisClientUses) {
  if (std::system("command -v hdfs > /dev/null 2>&1") != 0) GTEST_SKIP() << "hdfs-cli not installed";
  FakeNamenodeServer nn;
  ASSERT_TRUE(nn.ok());
  auto s = Store("hdfs://" + nn.address(), {}, "alice");
  ASSERT_TRUE(s->isConnected());
  YhdfsMkdirsCall mk;
  mk.setPath(P("/shared/dir"));
  mk.setCreateParent(true);
  auto x = Ctx(s);
  mk.execute(x);
  ASSERT_TRUE(x->isOk());
  nn.nn().addDir("/shared");
  nn.nn().addFile("/shared/data", 42);
  YhdfsCreateCall create;
  create.setPath(P("/shared/made"));
  create.setClientName(s->getClientName());
  auto y = Ctx(s);
  create.execute(y);
  ASSERT_TRUE(y->isOk());

  const std::string ls = RunHdfs(nn.port(), "ls -l /shared");
  for (const char* name : {"data", "dir", "made"}) EXPECT_NE(ls.find(name), std::string::npos) << ls;
  EXPECT_NE(ls.find("42"), std::string::npos) << ls;
  // The latest listing request must carry dora, which shows that it came from the command and not
  // from alice's connection.
  EXPECT_EQ(nn.nn().requests("getListing").back().user, "dora");

  // The output of these commands is ignored; the Exists checks that follow are what prove each
  // change.
  RunHdfs(nn.port(), "mkdir /shared/cli");
  EXPECT_TRUE(Exists(s, "/shared/cli"));
  RunHdfs(nn.port(), "mv /shared/cli /shared/cli2");
  EXPECT_FALSE(Exists(s, "/shared/cli"));
  EXPECT_TRUE(Exists(s, "/shared/cli2"));
  RunHdfs(nn.port(), "rm /shared/data");
  EXPECT_FALSE(Exists(s, "/shared/data"));

  // Both clients list the same entries.
  YhdfsListDirectoryCall list;
  list.setPath(P("/shared"));
  auto z = Ctx(s);
  list.execute(z);
  ASSERT_TRUE(z->isOk());
  const std::string after = RunHdfs(nn.port(), "ls /shared");
  // Three entries remain: dir, made and cli2. The file data was removed and cli was renamed.
  ASSERT_EQ(list.getFileStatuss()->size(), 3u);
  for (const auto& st : *list.getFileStatuss()) {
    const std::string name = st->path->substr(st->path->rfind('/') + 1);
    EXPECT_NE(after.find(name), std::string::npos) << name << "\n" << after;
  }
}

// A file this client wrote through a three-datanode pipeline reads back
// byte for byte through hdfs-cli.
TEST(HdfsCliProcess, ReadsBackAFileThisClientWrote) {
  if (std::system("command -v hdfs > /dev/null 2>&1") != 0) GTEST_SKIP() << "hdfs-cli not installed";
  FakeNamenodeServer nn;
  ASSERT_TRUE(nn.ok());
  FakeWriteCluster cluster(3);
  nn.nn().setWritePlacement(cluster.ports(), 3);
  auto s = Store("hdfs://" + nn.address(), {{"output.read.timeout", "20000"}}, "alice");
  ASSERT_TRUE(s->isConnected());
  std::string data;
  // Numbered lines make lost or reordered data visible. The loop stops at the first whole line
  // that reaches the limit, which gives 200002 bytes.
  for (int i = 0; data.size() < 200000; ++i) data += "line " + std::to_string(i) + "\n";
  auto out = std::make_shared<YhdfsOutputStreamImpl>();
  auto x = Ctx(s);
  out->open(x, s, P("/out/text"), YfsCreateFlag_CREATE, 0644, true, 3, 65536);
  out->append(x, data.data(), static_cast<int64_t>(data.size()));
  out->close(x);
  ASSERT_TRUE(x->isOk()) << x->getStatus()->toString();

  // Serve the replicas the pipeline left on its last datanode for reading.
  FakeDatanode reader;
  std::vector<FakeNamenode::FakeBlock> layout;
  for (const auto& b : nn.nn().writtenBlocks("/out/text")) {
    FakeDatanode::Replica r;
    r.data = cluster.replica(2, b.id);
    ASSERT_EQ(r.data.size(), b.bytes);
    reader.setReplica(static_cast<int64_t>(b.id), r);
    // The layout names only the reader's port, so the command has to fetch each block from there.
    layout.push_back({b.id, b.bytes, {reader.port()}});
  }
  // With blocks of 65536 bytes, 200002 bytes fill three blocks and leave 3394 bytes for a fourth.
  ASSERT_EQ(layout.size(), 4u);
  nn.nn().setBlocks("/out/text", layout);
  const std::string got = RunHdfs(nn.port(), "cat /out/text");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings; the sizes and
  // the first 200 bytes are shown instead.
  EXPECT_TRUE(got == data) << got.size() << " bytes, " << data.size() << " expected; starts " << got.substr(0, 200);
}

}  // namespace
