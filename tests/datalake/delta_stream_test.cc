// The delta file output stream against the loopback data-lake fake (the
// add-block and complete-file calls) and s3rver (the delta objects):
// write, seek and flush sequences, failures that stick, closed-stream
// texts, and random writes read back through the delta slices and block
// readers equal to a plain file given the same writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cloudblock/cloudblock_peers.h"
#include "common/scoped_temp_dir.h"
#include "common/test_strings.h"
#include "datalake/block_reader.h"
#include "datalake/delta_block.h"
#include "datalake/delta_located_blocks.h"
#include "datalake/delta_output_stream.h"
#include "datalake/lease_renewer.h"
#include "lkv_test_env.h"

namespace {

constexpr int64_t kMiB = 1048576;
// The text carries the inner status 30005, while getErrorCode() on the same context gives 3005. In
// the same way 30004 in the text goes with code 4120, so a test has to check each against its own
// number.
constexpr const char* kNotOpened = "Caused by error 30005: IO error: CloudFileOutputStreamImpl: stream is not opened.";

struct SentBlock {
  int64_t numBytes;
  int64_t fileOffset;
};

// The deltaBlock elements of a request body, in order.
std::vector<SentBlock> blocksOf(const std::string& body) {
  std::vector<SentBlock> out;
  // The search relies on numBytes being the first child of deltaBlock and on fileOffset following
  // it. A change in the order of the elements would make blocksOf return nothing or stop early.
  const std::string bytesTag = "<deltaBlock><numBytes>";
  const std::string offsetTag = "<fileOffset>";
  for (size_t at = body.find(bytesTag); at != std::string::npos; at = body.find(bytesTag, at + 1)) {
    const size_t off = body.find(offsetTag, at);
    if (off == std::string::npos) break;
    // stoll stops at the first character that is not a digit, so the closing tag need not be cut
    // off: "20</numBytes>..." gives 20.
    out.push_back({std::stoll(body.substr(at + bytesTag.size())), std::stoll(body.substr(off + offsetTag.size()))});
  }
  return out;
}

class LkvDeltaStreamProcessTest : public BlockStore {
 protected:
  void SetUp() override {
    BlockStore::SetUp();
    if (IsSkipped()) return;
    ASSERT_GT(fake_.port(), 0);
    // The clock and the pause hook are static settings that outlive the fixture, so TearDown sets
    // both back to null before the next test in the process runs.
    YlkvClientRestUtils::setClock(&lkvtest::fixedClock);
    YlkvHttpClient::setPause(&lkvtest::recordPause);
    service_ = std::make_shared<YfsCloudBackendService>(YfsBackendConf{S("nimbo://b1/data/"), fsOptions()});
    ASSERT_TRUE(service_->init()->isOk());
    routes(true);
  }
  void TearDown() override {
    YlkvClientRestUtils::setClock(nullptr);
    YlkvHttpClient::setPause(nullptr);
    BlockStore::TearDown();
  }

  // addBlock is pasted in as raw JSON, so a test can put a status 500 in place of the normal
  // reply. completeResult chooses between a true and a false result inside a reply that is
  // otherwise a success.
  void routes(bool completeResult, const std::string& addBlock = lkvtest::ok(lkvtest::reply(""))) {
    fake_.routes(R"({"deltaAddBlock": )" + addBlock + R"(, "deltaCompleteFile": )" +
                 lkvtest::ok(lkvtest::reply(completeResult ? "<result>true</result>" : "<result>false</result>")) +
                 "}");
  }

  YlkvStoreSystemPtr store(bool withBackend = true, const std::string& tmpDir = "") {
    lkvtest::StoreOptions o;
    o.endpoint = fake_.endpoint();
    o.url = fake_.dfsUrl();
    // The settings are copied from a ready-made store because the backend service and the options
    // have to be in place when the YlkvStoreSystem is built.
    auto base = lkvtest::makeStore(o);
    YlkvStoreSettings s;
    s.bucket = base->getBucket();
    s.nsName = base->getNsName();
    s.nimboUser = base->getNimboUser();
    s.requestUser = base->getRequestUser();
    s.clientAddress = base->getClientAddress();
    s.dfsRestUrl = base->getDfsRestUrl();
    s.requestOptions = base->getRequestOptions();
    // Left null when withBackend is false, which is what makes open() fail in the case without a
    // block backend.
    if (withBackend) s.backendService = service_;
    // This option names the directory where a delta object is staged before it is sent. Pointing
    // it at a path that does not exist makes the first block write fail.
    s.options = std::make_shared<YdoOptions>(YdoOptions::Map{{"fs.nimbo.tmp.data.dirs", tmpDir.empty() ? tmp_.path() : tmpDir}});
    auto fs = std::make_shared<YlkvStoreSystem>(s);
    fs->setClientName(S("client-1"));
    return fs;
  }

  // File id 77, generation 3 and location .lkvdata together give the object names that object()
  // reads, .lkvdata/77.delta/3/ followed by the index. The length matters for appending:
  // initAppend starts at it.
  std::shared_ptr<YdoFileStatus> fileStatus(int64_t length = 0) {
    auto st = std::make_shared<YdoFileStatus>();
    st->type = YdoFileStatus::kTypeFile;
    st->fileId = S("77");
    st->path = S("/f");
    st->length = length;
    st->deltaGeneration = 3;
    st->backendLocation = S(".lkvdata");
    return st;
  }

  // An open stream of generation 3 with this block size.
  std::shared_ptr<YlkvDeltaFileOutputStreamImpl> open(int64_t blockSize = 64 * kMiB) {
    // The store is kept in fs_ because ctx() builds its contexts from it, and a second open() in a
    // test replaces it.
    fs_ = store();
    auto s = std::make_shared<YlkvDeltaFileOutputStreamImpl>();
    auto ctx = lkvtest::context(fs_);
    s->open(ctx, fs_, S("/f"), fileStatus(), 1, 420, false, 3, blockSize);
    // This has to be EXPECT, since the ASSERT macros return without a value and cannot be used in
    // a function that returns something.
    EXPECT_TRUE(ctx->isOk()) << *ctx->errorMessage;
    return s;
  }

  // Each call gives a fresh context with no error in it. When a later operation on such a context
  // fails with an earlier text, the stream itself must have remembered it.
  YlkvContextPtr ctx() { return lkvtest::context(fs_); }
  std::string object(int32_t index) { return getObject("nimbo://b1/data/.lkvdata/77.delta/3/" + std::to_string(index)); }
  // What the stream sent: the client's lease renewals run on their own
  // timer, whenever a slow run lets one fall due.
  auto streamRequests() {
    auto all = fake_.requests();
    decltype(all) out;
    for (const auto& r : all) {
      if (r.template get<std::string>("op") != "renewLease") out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const auto& r : streamRequests()) out.push_back(r.template get<std::string>("op"));
    return out;
  }
  // The index counts the stream's own requests, with lease renewals left out. at() throws if there
  // are fewer, so an absent request ends the test instead of reading out of bounds.
  std::string body(size_t n) { return streamRequests().at(n).template get<std::string>("body"); }

  lkvtest::FakeLkv fake_;
  ScopedTempDir tmp_;
  YfsCloudBackendServicePtr service_;
  YlkvStoreSystemPtr fs_;
};

}  // namespace

TEST_F(LkvDeltaStreamProcessTest, WriteFlushAndCloseSequencesRegisterTheirBlocks) {
  const std::string a = pattern(10, 1);
  const std::string b = pattern(10, 2);
  {
    // Consecutive writes share one block, registered at close.
    auto s = open();
    auto c = ctx();
    s->write(c, 0, a.data(), 10);
    // Offset 10 is where the first write ended, so the block goes on and both writes land in
    // object 0 as 20 bytes.
    s->write(c, 10, b.data(), 10);
    s->close(c);
    ASSERT_TRUE(c->isOk()) << *c->errorMessage;
    // Without a flush there is no deltaAddBlock; the completion alone carries the pending block.
    ASSERT_EQ(std::vector<std::string>{"deltaCompleteFile"}, ops());
    const auto sent = blocksOf(body(0));
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(20, sent[0].numBytes);
    EXPECT_EQ(0, sent[0].fileOffset);
    EXPECT_NE(std::string::npos, body(0).find("<fileId>77</fileId>"));
    EXPECT_NE(std::string::npos, body(0).find("<deltaGeneration>3</deltaGeneration>"));
    EXPECT_TRUE(object(0) == a + b);
    EXPECT_TRUE(s->isClosed());
  }
  {
    // A seek elsewhere closes the block; both go with the completion.
    routes(true);
    auto s = open();
    auto c = ctx();
    s->write(c, 0, a.data(), 10);
    // The position is 10, so a write at 100 ends block 0 and starts block 1. Bytes 10 to 99 are
    // not sent at all; they show up as the gap between the two file offsets.
    s->write(c, 100, b.data(), 10);
    s->close(c);
    ASSERT_TRUE(c->isOk()) << *c->errorMessage;
    const auto all = fake_.requests();
    const std::string last = all.back().get<std::string>("body");
    const auto sent = blocksOf(last);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(0, sent[0].fileOffset);
    EXPECT_EQ(100, sent[1].fileOffset);
    // This stream has the same file id and generation as the one before and counts from 0 again,
    // so it has replaced the earlier 20-byte object 0.
    EXPECT_TRUE(object(0) == a);
    EXPECT_TRUE(object(1) == b);
  }
}

TEST_F(LkvDeltaStreamProcessTest, AFlushRegistersItsBlocksAndSetsTheCapacity) {
  const std::string a = pattern(10, 3);
  const std::string b = pattern(10, 4);
  auto s = open(3 * kMiB);
  EXPECT_EQ(YlkvDeltaFileOutputStreamImpl::kInitialBlockCapacity, s->getBlockCapacity());
  auto c = ctx();
  s->write(c, 0, a.data(), 10);
  s->flush(c);
  ASSERT_TRUE(c->isOk()) << *c->errorMessage;
  // The initial capacity holds until the first flush has succeeded; from then on blocks are cut at
  // the block size passed to open.
  EXPECT_EQ(3 * kMiB, s->getBlockCapacity());
  s->write(c, 10, b.data(), 10);
  // A sequential run after the flush is cut at the block size.
  const std::string run = pattern(static_cast<size_t>(7 * kMiB + kMiB / 2), 5);
  // The run continues at file offset 20 in the block that write() opened at 10, so that block has
  // 3 MiB - 10 bytes left for it.
  s->append(c, run.data(), static_cast<int64_t>(run.size()));
  s->close(c);
  ASSERT_TRUE(c->isOk()) << *c->errorMessage;
  ASSERT_EQ((std::vector<std::string>{"deltaAddBlock", "deltaCompleteFile"}), ops());
  const auto added = blocksOf(body(0));
  ASSERT_EQ(1u, added.size());
  EXPECT_EQ(10, added[0].numBytes);
  const auto completed = blocksOf(body(1));
  // The flushed block is not listed again: the completion starts at offset 10. 10 bytes plus 7.5
  // MiB are cut into 3 MiB, 3 MiB and a rest of 1.5 MiB + 10, which is 1572874 bytes.
  ASSERT_EQ(3u, completed.size());
  EXPECT_EQ(10, completed[0].fileOffset);
  EXPECT_EQ(3 * kMiB, completed[0].numBytes);
  EXPECT_EQ(10 + 3 * kMiB, completed[1].fileOffset);
  EXPECT_EQ(3 * kMiB, completed[1].numBytes);
  EXPECT_EQ(10 + 6 * kMiB, completed[2].fileOffset);
  EXPECT_EQ(static_cast<int64_t>(run.size()) + 10 - 6 * kMiB, completed[2].numBytes);
  EXPECT_TRUE(object(0) == a);
  EXPECT_TRUE(object(1) == b + run.substr(0, static_cast<size_t>(3 * kMiB - 10)));
}

TEST_F(LkvDeltaStreamProcessTest, EdgesOfOpenSeekTellAndArguments) {
  {
    // A flush right after open sends an empty list.
    auto s = open(5 * kMiB);
    auto c = ctx();
    // Even with nothing written, a flush sends its deltaAddBlock and switches the capacity to the
    // block size.
    s->flush(c);
    ASSERT_TRUE(c->isOk()) << *c->errorMessage;
    EXPECT_EQ(5 * kMiB, s->getBlockCapacity());
    EXPECT_NE(std::string::npos, body(0).find("<deltaBlocks/>")) << body(0);
    EXPECT_TRUE(blocksOf(body(0)).empty());

    // A seek to the position keeps the block open; length 0 makes none.
    const std::string a = pattern(8, 6);
    s->append(c, a.data(), 0);
    EXPECT_TRUE(c->isOk());
    EXPECT_EQ(0, s->getBlockIndex());
    s->append(c, a.data(), 4);
    // The position is already 4, so this seek must not end the block. The index is 1 after the
    // first append and still 1 after the second, and object 0 holds all 8 bytes.
    s->seek(c, 4);
    s->append(c, a.data() + 4, 4);
    EXPECT_EQ(1, s->getBlockIndex());
    int64_t pos = -1;
    s->tell(c, pos);
    EXPECT_EQ(8, pos);

    // Null data or a negative size is refused and leaves the stream usable.
    for (int i = 0; i < 3; ++i) {
      // Each refused call gets its own context so that c stays without an error and can still be
      // used for the close below.
      auto bad = ctx();
      if (i == 0) s->append(bad, nullptr, 4);
      if (i == 1) s->append(bad, a.data(), -1);
      if (i == 2) s->write(bad, 0, nullptr, 4);
      EXPECT_EQ(4120, bad->getErrorCode()) << i;
      EXPECT_EQ("Caused by error 30004: Invalid argument: Invalid parameter.", *bad->errorMessage) << i;
    }
    s->close(c);
    // Unlike a failed flush, a refused argument does not stick: the close succeeds and the object
    // holds the 8 good bytes.
    ASSERT_TRUE(c->isOk()) << *c->errorMessage;
    EXPECT_TRUE(object(0) == a);
  }
  {
    // An append continues at the file's length.
    routes(true);
    fs_ = store();
    YlkvDeltaFileOutputStreamImpl s;
    EXPECT_EQ("YfsOutputStream (not opened)", s.toString());
    auto c = ctx();
    s.open(c, fs_, S("/f"), fileStatus(), 4, 420, false, 3, kMiB);
    // open() was given a status of length 0, so the 1234 that tell() returns can only come from
    // the status passed here.
    s.initAppend(c, S("/f"), fileStatus(1234), nullptr);
    int64_t pos = -1;
    s.tell(c, pos);
    EXPECT_EQ(1234, pos);
    EXPECT_EQ("YfsOutputStream for path /f", s.toString());
    s.close(c);
    EXPECT_TRUE(c->isOk());
  }
  {
    // No block backend.
    auto fs = store(false);
    YlkvDeltaFileOutputStreamImpl s;
    auto c = lkvtest::context(fs);
    s.open(c, fs, S("/f"), fileStatus(), 1, 420, false, 3, kMiB);
    EXPECT_EQ("Caused by error 30005: IO error: Failed to initialize cloud backend service", *c->errorMessage);
    // A failed open leaves the stream closed, so it counts as not opened for whatever is called
    // next.
    EXPECT_TRUE(s.isClosed());
  }
}

TEST_F(LkvDeltaStreamProcessTest, EveryOperationOnAClosedStreamIsRefused) {
  auto s = open();
  auto c = ctx();
  s->close(c);
  ASSERT_TRUE(c->isOk());
  // Counted after the close, so the comparison at the end shows that neither the refused calls nor
  // the second close sent anything.
  const size_t sent = streamRequests().size();
  const char byte = 'x';
  int64_t pos = 99;
  for (int i = 0; i < 6; ++i) {
    auto k = ctx();
    switch (i) {
      case 0: s->append(k, &byte, 1); break;
      case 1: s->write(k, 0, &byte, 1); break;
      case 2: s->seek(k, 5); break;
      case 3: s->flush(k); break;
      case 4: s->sync(k); break;
      default: s->tell(k, pos); break;
    }
    EXPECT_EQ(3005, k->getErrorCode()) << i;
    EXPECT_EQ(kNotOpened, *k->errorMessage) << i;
  }
  // A refused tell() leaves the caller's variable alone.
  EXPECT_EQ(99, pos);
  auto again = ctx();
  // Closing twice is allowed and does nothing, whereas the six operations above are refused.
  s->close(again);
  EXPECT_TRUE(again->isOk());
  EXPECT_EQ(sent, streamRequests().size());
}

TEST_F(LkvDeltaStreamProcessTest, AFailedFlushSticksAndCloseCompletesNothing) {
  routes(true, R"({"status": 500, "body": "broken"})");
  auto s = open();
  auto c = ctx();
  const std::string a = pattern(10, 7);
  s->write(c, 0, a.data(), 10);
  s->flush(c);
  ASSERT_FALSE(c->isOk());
  const std::string failure = *c->errorMessage;
  // Taken after the failed flush, so whatever that flush sent is already in the count and one more
  // request would show.
  const size_t sent = streamRequests().size();
  int64_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    auto k = ctx();
    switch (i) {
      case 0: s->append(k, a.data(), 1); break;
      case 1: s->write(k, 0, a.data(), 1); break;
      case 2: s->seek(k, 5); break;
      case 3: s->flush(k); break;
      case 4: s->sync(k); break;
      default: s->tell(k, pos); break;
    }
    // The context is new each time, so the text comes from the first failure kept in the stream,
    // and the operation itself is not tried.
    EXPECT_EQ(failure, *k->errorMessage) << i;
  }
  auto k = ctx();
  s->close(k);
  EXPECT_EQ(failure, *k->errorMessage);
  // Close reports the kept failure and sends no completion, so the file is not completed without
  // its block. The stream still ends up closed.
  EXPECT_EQ(sent, streamRequests().size());
  EXPECT_TRUE(s->isClosed());
}

TEST_F(LkvDeltaStreamProcessTest, AFailedBlockWriteRegistersNoBlock) {
  // The delta object cannot be staged: the write fails, and close reports
  // it without completing the file.
  fs_ = store(true, tmp_.sub("missing"));
  YlkvDeltaFileOutputStreamImpl s;
  auto c = ctx();
  s.open(c, fs_, S("/f"), fileStatus(), 1, 420, false, 3, kMiB);
  // Opening does not touch the staging directory, so the bad path comes to light at the first
  // write.
  ASSERT_TRUE(c->isOk());
  const std::string a = pattern(10, 9);
  s.write(c, 0, a.data(), 10);
  ASSERT_FALSE(c->isOk());
  const std::string failure = *c->errorMessage;
  EXPECT_NE(std::string::npos, failure.find("Failed to open local temp file at any local path")) << failure;
  auto k = ctx();
  s.close(k);
  EXPECT_EQ(failure, *k->errorMessage);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_FALSE(exists("nimbo://b1/data/.lkvdata/77.delta/3/0"));
}

TEST_F(LkvDeltaStreamProcessTest, ACompletionAnsweredFalseFailsTheClose) {
  // The call itself succeeds and its result says false. Close has to look at the result, since the
  // status of the reply alone would pass for success.
  routes(false);
  auto s = open();
  auto c = ctx();
  const std::string a = pattern(10, 8);
  s->write(c, 0, a.data(), 10);
  s->close(c);
  EXPECT_EQ(3005, c->getErrorCode());
  EXPECT_EQ("Caused by error 30005: IO error: Failed to complete file", *c->errorMessage);
  EXPECT_TRUE(s->isClosed());
  // Lease renewal stopped with the stream.
  EXPECT_EQ(0, fs_->getOpenedOutputStream());
}

TEST_F(LkvDeltaStreamProcessTest, RandomWritesReadBackAsThePlainFile) {
  struct Op {
    char kind;  // 'w' positional write, 'a' append, 'f' flush
    int64_t offset;
    size_t size;
  };
  // With a block size of 6000 the 9000-byte write after the first flush has to be cut. The last
  // three entries overlap: 30000 to 30009 is covered by the write at 29995 up to 30004 and by the
  // append from 30005, so nothing of that block stays visible. The file ends at 32505, with holes
  // at 13000 to 19999 and 24096 to 29994.
  const std::vector<Op> script = {
      {'w', 1000, 5000}, {'a', 0, 3000}, {'w', 0, 700},    {'f', 0, 0},      {'w', 600, 2000},
      {'w', 12000, 100}, {'a', 0, 50},   {'w', 4000, 9000}, {'f', 0, 0},     {'w', 20000, 4096},
      {'w', 2, 1},       {'a', 0, 1},    {'w', 30000, 10},  {'w', 29995, 10}, {'a', 0, 2500},
  };
  auto s = open(6000);
  auto c = ctx();
  std::string plain;
  int64_t pos = 0;
  uint32_t seed = 100;
  for (const auto& op : script) {
    if (op.kind == 'f') {
      s->flush(c);
      ASSERT_TRUE(c->isOk()) << *c->errorMessage;
      continue;
    }
    const std::string data = pattern(op.size, ++seed);
    // The test keeps its own position: a positional write moves it, an append goes on from it, and
    // a flush leaves it alone. It has to match the stream's position for plain to be the right
    // answer.
    if (op.kind == 'w') pos = op.offset;
    if (op.kind == 'w') {
      s->write(c, pos, data.data(), static_cast<int64_t>(data.size()));
    } else {
      s->append(c, data.data(), static_cast<int64_t>(data.size()));
    }
    ASSERT_TRUE(c->isOk()) << *c->errorMessage;
    if (plain.size() < static_cast<size_t>(pos) + data.size()) plain.resize(static_cast<size_t>(pos) + data.size(), '\0');
    plain.replace(static_cast<size_t>(pos), data.size(), data);
    pos += static_cast<int64_t>(data.size());
  }
  s->close(c);
  ASSERT_TRUE(c->isOk()) << *c->errorMessage;

  // The generation's blocks as the service recorded them, in order.
  auto blocks = std::make_shared<YfsDeltaBlockInfoList>();
  // Each flush registers the blocks finished so far and the completion the rest, each block once.
  // Joined in the order they were sent, a block's place in the list is therefore its object index,
  // which the reader uses to build the name.
  for (const auto& request : streamRequests()) {
    for (const auto& b : blocksOf(request.template get<std::string>("body"))) {
      auto info = std::make_shared<YfsDeltaBlockInfo>();
      info->setFileOffset(b.fileOffset);
      info->setNumBytes(b.numBytes);
      info->setBackendType(YfsBackendType_CLOUD);
      info->setBackendLocation(S(".lkvdata"));
      blocks->push_back(info);
    }
  }
  auto records = std::make_shared<YfsDeltaBlocksInfoList>();
  records->push_back(std::make_shared<YfsDeltaBlocksInfo>(blocks, 3));
  const int64_t length = static_cast<int64_t>(plain.size());
  // The list of normal blocks is empty, so bytes that no delta covers have no data anywhere and
  // must read as zeros.
  auto record = std::make_shared<YfsLocatedBlocksInfo>(length, false, std::make_shared<YfsLocatedBlockList>(), nullptr,
                                                       true, nullptr, 77, records);
  YlkvDeltaLocatedBlocks map(0, length, record);
  ASSERT_TRUE(map.init()->isOk());
  std::string read;
  for (int64_t at = 0; at < length;) {
    YfsReadSlicePtr slice;
    ASSERT_TRUE(map.findSlice(at, slice)->isOk()) << at;
    // There is no clipping to a window as the map covers the whole file. A slice reaching past the
    // recorded length would make the sizes compared at the end differ.
    const int64_t n = slice->fileOffset + slice->size - at;
    auto block = ylkvMakeDeltaBlock(service_, 77, slice, fsOptions());
    ASSERT_TRUE(block->init()->isOk()) << at;
    YlkvDeltaBlockReader reader(S("/f"), S("77/3"), slice->blockOffset + (at - slice->fileOffset), n, S("client-1"),
                                false, fs_->getConf(), block);
    std::string bytes(static_cast<size_t>(n), '\0');
    int32_t count = 0;
    ASSERT_TRUE(reader.read(bytes.data(), static_cast<int32_t>(n), count)->isOk()) << at;
    read += bytes;
    at += n;
  }
  // Sizes are compared first so that a mismatch prints two numbers. The bytes are compared as a
  // bool, which keeps 32 KB of data out of the failure output.
  EXPECT_EQ(plain.size(), read.size());
  EXPECT_TRUE(read == plain);
}
