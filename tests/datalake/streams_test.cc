// The data-lake file streams end to end: the namespace is the loopback
// fake (scripted replies), block data lives in s3rver. Files written
// through the output stream are read back byte-exact through the input
// stream; the streams' checks, end-of-file behaviour, seeks and the
// namespace traffic they cause are read from the fake's request log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cloudblock/cloudblock_peers.h"
#include "datalake/block_writer.h"
#include "datalake/creation_calls.h"
#include "datalake/delta_output_stream.h"
#include "datalake/file_input_stream.h"
#include "datalake/lkv_test_env.h"
#include "datalake/output_stream.h"
#include "datalake/sequential_output_stream.h"
#include "datalake/session_config.h"
#include "datalake/store_system.h"

namespace {

using lkvtest::ok;
using lkvtest::reply;

constexpr int64_t kMiB = 1 << 20;
// 8 MiB, the size at which the tests expect an upload to be cut into parts. Sizes just below, at
// and above it are used to catch mistakes at that border.
constexpr int64_t kPart = 8388608;
// Where the block objects live. The block id is appended directly, so the trailing slash has to
// stay: block 7 is found at .lkvdata/7 and its checksums at .lkvdata/7_1.meta.
constexpr const char* kDataDir = "nimbo://b1/data/.lkvdata/";

// Adds the generation to a status reply by inserting it before the closing tag. If the tag were
// missing, find would return npos and insert would throw. The generation picks the write path on
// open: 0 gives sequential writing, a positive value random writing, and a negative one is
// refused.
std::string statusWith(const std::string& path, int64_t length, int64_t generation) {
  std::string s = lkvtest::statusXml(path, false, length);
  s.insert(s.find("</status>"),
           "<deltaGeneration>" + std::to_string(generation) + "</deltaGeneration>");
  return s;
}

// The backend type 1 marks a block kept in the cloud store. UnfinishedLastBlockAddsItsObjectSize
// writes its own XML with type 0 to show that open refuses such a block.
std::string extendedBlock(int64_t id, int64_t numBytes) {
  return "<extendedBlock><poolId/><blockId>" + std::to_string(id) +
         "</blockId><generationStamp>1</generationStamp>"
         "<numBytes>" +
         std::to_string(numBytes) + "</numBytes><backendType>1</backendType></extendedBlock>";
}

// A getBlockLocations reply: blocks (id, size) from offset 0.
std::string locations(const std::vector<std::pair<int64_t, int64_t>>& blocks,
                      bool lastComplete = true) {
  std::string located;
  // Running end of the blocks so far, which gives both the offset of the next block and the file
  // length. Blocks {7, 200000} and {8, 100000} get the offsets 0 and 200000, and the length
  // becomes 300000.
  int64_t offset = 0;
  for (const auto& [id, size] : blocks) {
    located += "<block>" + extendedBlock(id, size) + "<offset>" + std::to_string(offset) +
               "</offset><corrupt>false</corrupt></block>";
    offset += size;
  }
  std::string last;
  // The separate last-block element is sent only for an unfinished file. Its offset is the total
  // minus its own size, as offset has already moved past it.
  if (!lastComplete && !blocks.empty()) {
    last = "<lastBlock>" + extendedBlock(blocks.back().first, blocks.back().second) + "<offset>" +
           std::to_string(offset - blocks.back().second) +
           "</offset><corrupt>false</corrupt></lastBlock>";
  }
  return reply("<fileLength>" + std::to_string(offset) + "</fileLength><underConstruction>" +
               (lastComplete ? "false" : "true") + "</underConstruction><isLastBlockComplete>" +
               (lastComplete ? "true" : "false") + "</isLastBlockComplete>" + last + "<blocks>" +
               located + "</blocks><fileId>1</fileId>");
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  // With an error code the iterator does not throw on a directory it cannot open but yields
  // nothing. An empty result can therefore also mean that the directory is not there.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().string());
  return out;
}

// Returns the count that read hands back through its last argument: the bytes read, or -1 at end
// of file and on failure. The two cases differ only in the context, so callers check that as well.
int32_t readOf(YlkvFileInputStream& in, const YlkvContextPtr& c, char* buffer, int32_t length) {
  int32_t count = 0;
  in.read(c, buffer, length, count);
  return count;
}

// The extra offset argument selects the positional overload, which leaves the stream's cursor
// where it was.
int32_t preadOf(YlkvFileInputStream& in, const YlkvContextPtr& c, int64_t offset, char* buffer,
                int32_t length) {
  int32_t count = 0;
  in.read(c, offset, buffer, length, count);
  return count;
}

int64_t tellOf(YlkvFileInputStream& in, const YlkvContextPtr& c) {
  // Starts at -1, so a tell that fails without writing a position is not mistaken for position 0.
  int64_t position = -1;
  in.tell(c, position);
  return position;
}

// The fake service, a staging directory and the block backend that the
// stores write through, with the helpers of the stream tests.
class StreamsHarness {
 protected:
  explicit StreamsHarness(int workers = 1) : fake_(workers) {}
  YlkvStoreSystemPtr store(const YdoOptions::Map& extra = {}) {
    YdoOptions::Map map = {{"fs.nimbo.tmp.data.dirs", staging_.path()},
                           {"fs.nimbo.read.readahead.buffer.size", "65536"}};
    // Assignment instead of insertion, so a test can override the two defaults above as well as
    // add settings.
    for (const auto& [k, v] : extra) map[k] = v;
    auto options = std::make_shared<YfsRequestOptions>(
        S(fake_.endpoint()), std::make_shared<YdoCredentialInfo>(S("AK"), S("secret"), S("")));
    options->setRetryCount(1);
    options->setRetryInterval(10);
    // The store is built ready for use from these settings and init is not called on it, which is
    // why the client name is set by hand below. The backend service is taken from service_ at this
    // moment, so it has to exist before a test that moves block data calls store().
    YlkvStoreSettings s;
    s.bucket = S("bkt");
    s.nsName = S("ns1");
    s.nimboUser = S("alice");
    s.requestUser = S("alice");
    s.clientAddress = S("10.0.0.1");
    s.dfsRestUrl = S(fake_.dfsUrl());
    s.requestOptions = options;
    s.backendService = service_;
    s.options = std::make_shared<YdoOptions>(map);
    auto st = std::make_shared<YlkvStoreSystem>(s);
    st->setClientName(S("client-1"));
    return st;
  }
  static YlkvContextPtr ctx(const YlkvStoreSystemPtr& s) { return lkvtest::context(s); }

  // Counts over the whole request log of the fixture, which keeps growing during a test. Tests
  // that want the requests of one step take the count before it and subtract.
  size_t count(const std::string& op) const {
    size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.get<std::string>("op") == op ? 1 : 0;
    return n;
  }

  // The whole file read through the stream in reads of `piece` bytes.
  std::string readAll(const YlkvStoreSystemPtr& s, const std::string& path,
                      int32_t piece = static_cast<int32_t>(kMiB)) {
    YlkvFileInputStream in;
    auto c = ctx(s);
    in.open(c, s, S(path), true);
    // Failures come back as text in place of the data, so the caller's comparison fails. The tag
    // tells whether the open or a read went wrong.
    if (!c->isOk()) return "<open> " + c->getStatus()->toString();
    std::string out, buf(static_cast<size_t>(piece), '\0');
    for (;;) {
      const int32_t n = readOf(in, c, buf.data(), piece);
      if (!c->isOk()) return "<read> " + c->getStatus()->toString();
      // Only a negative count ends the loop, and with an OK context that means end of file. A
      // short count is normal, because a read stops at the end of a block.
      if (n < 0) break;
      out.append(buf.data(), static_cast<size_t>(n));
    }
    in.close(c);
    return out;
  }

  lkvtest::FakeLkv fake_;
  ScopedTempDir staging_;
  YfsCloudBackendServicePtr service_;
};

// Block objects in s3rver.
class LkvStreamsTest : public BlockStore, protected StreamsHarness {
 protected:
  void SetUp() override {
    BlockStore::SetUp();
    // A skip raised in the base SetUp returns only from that function. Without this check the rest
    // would go on to build a backend although its object store is not available.
    if (IsSkipped()) return;
    ASSERT_GT(fake_.port(), 0);
    // The clock and the pause function are process-wide hooks, so TearDown has to clear them or
    // later tests would run with the fixed clock and without real waiting.
    YlkvClientRestUtils::setClock(&lkvtest::fixedClock);
    YlkvHttpClient::setPause(&lkvtest::recordPause);
    service_ = std::make_shared<YfsCloudBackendService>(
        YfsBackendConf{S("nimbo://b1/data/"), fsOptions()});
    ASSERT_TRUE(service_->init()->isOk());
  }
  void TearDown() override {
    YlkvClientRestUtils::setClock(nullptr);
    YlkvHttpClient::setPause(nullptr);
    BlockStore::TearDown();
  }
};

// The namespace answers of writing a one-block file (block id, size bytes)
// and of reading it back.
std::string oneBlockRoutes(int64_t id, int64_t size) {
  // The block is announced with 0 bytes, as its size is not known before it is written. For size 0
  // the location list is empty, because a file without data never asks for a block.
  return R"({"createFile": )" + ok(reply(statusWith("/f", 0, 0))) + R"(, "addBlock": )" +
         ok(reply(extendedBlock(id, 0) + "<offset>0</offset>")) + R"(, "completeFile": )" +
         ok(reply("<result>true</result>")) + R"(, "getBlockLocations": )" +
         ok(size == 0 ? locations({}) : locations({{id, size}})) + "}";
}

TEST_F(LkvStreamsTest, SequentialWritesReadBackByteExact) {
  // No data, one byte, the sizes around one 8 MiB part (8388607, 8388608, 8388609) and a file of
  // three full parts plus 5 bytes.
  const std::vector<int64_t> sizes = {0, 1, kPart - 1, kPart, kPart + 1, 3 * kPart + 5};
  int64_t id = 100;
  for (int64_t size : sizes) {
    SCOPED_TRACE(size);
    ++id;
    fake_.routes(oneBlockRoutes(id, size));
    auto s = store();
    const size_t adds = count("addBlock"), completes = count("completeFile");
    const std::string data = pattern(static_cast<size_t>(size), static_cast<uint32_t>(id));
    YlkvFileOutputStream out;
    auto c = ctx(s);
    out.open(c, s, S("/f"), 1, 0644, false, 0, 0);
    ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    // Appends 1 MiB at a time with a shorter last piece, so parts are filled from several calls.
    // For size 0 nothing is appended and close alone has to produce the file.
    for (int64_t at = 0; at < size; at += kMiB) {
      out.append(c, data.data() + at, std::min(kMiB, size - at));
      ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    }
    int64_t position = -1;
    out.tell(c, position);
    EXPECT_EQ(size, position);
    out.close(c);
    ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    EXPECT_EQ(size == 0 ? 0u : 1u, count("addBlock") - adds);
    EXPECT_EQ(1u, count("completeFile") - completes);
    if (size > 0) {
      // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print up to 25 MB of data on a
      // mismatch.
      EXPECT_TRUE(getObject(kDataDir + std::to_string(id)) == data);
    }
    EXPECT_TRUE(filesIn(staging_.path()).empty());
    // Reads of 1 MiB + 7 bytes do not line up with the appends or the parts, so an error in the
    // offsets of the read path cannot hide behind matching borders.
    const std::string back = readAll(s, "/f", static_cast<int32_t>(kMiB) + 7);
    EXPECT_EQ(data.size(), back.size());
    EXPECT_TRUE(back == data);
    // A second close sends nothing.
    out.close(c);
    EXPECT_TRUE(c->isOk());
    EXPECT_EQ(1u, count("completeFile") - completes);
  }
}

// Block objects in the fake as well: nimbo objects, NIMBO-signed, their
// CRC-64 checked by the writer against the one the fake reports.
class LkvStreamsOnFakeTest : public ::testing::Test, protected StreamsHarness {
 protected:
  explicit LkvStreamsOnFakeTest(int workers = 1) : StreamsHarness(workers) {}
  // Needs no s3rver and makes no backend. service_ stays null until useBackend is called, so tests
  // have to call that before they write.
  void SetUp() override {
    ASSERT_GT(fake_.port(), 0);
    YlkvClientRestUtils::setClock(&lkvtest::fixedClock);
    YlkvHttpClient::setPause(&lkvtest::recordPause);
  }
  void TearDown() override {
    YlkvClientRestUtils::setClock(nullptr);
    YlkvHttpClient::setPause(nullptr);
  }
  // The block backend on the fake, signing with `secret`.
  void useBackend(const char* secret) {
    auto options = blockOptions(fake_.endpoint(), OBJECT_STORE_NIMBO, "AK", secret);
    options->setEnableCrc64(true);
    service_ = std::make_shared<YfsCloudBackendService>(
        YfsBackendConf{S("nimbo://bkt." + fake_.endpoint() + "/data/"), options});
    ASSERT_TRUE(service_->init()->isOk());
  }
  // Writes data to "/f" in 1 MiB appends: the failure, or "".
  std::string write(const std::string& data) {
    auto s = store();
    YlkvFileOutputStream out;
    auto c = ctx(s);
    out.open(c, s, S("/f"), 1, 0644, false, 0, 0);
    const auto size = static_cast<int64_t>(data.size());
    // Stops at the first failed append, and the stream is closed only if all of them succeeded.
    // The returned text is therefore the first failure and not a later one from close.
    for (int64_t at = 0; at < size && c->isOk(); at += kMiB)
      out.append(c, data.data() + at, std::min(kMiB, size - at));
    if (c->isOk()) out.close(c);
    return c->isOk() ? "" : c->getStatus()->toString();
  }
  std::string objectFile(int64_t id) const {
    return fake_.dir() + "/objects/bkt/data/.lkvdata/" + std::to_string(id);
  }
  // One put and one multipart upload, each written and read back.
  void roundTrips() {
    // An ASSERT inside a helper leaves only the helper. This wrapper ends the round trips as well,
    // so they do not run without a backend.
    ASSERT_NO_FATAL_FAILURE(useBackend("secret"));
    struct Case {
      int64_t size;
      size_t parts;  // 0: one put
    };
    int64_t id = 200;
    // 1048579 bytes fit in one part and go up as a single put. 16777221 bytes are cut into
    // 8388608, 8388608 and 5, which makes three parts.
    for (const Case& k : {Case{kMiB + 3, 0}, Case{2 * kPart + 5, 3}}) {
      SCOPED_TRACE(k.size);
      ++id;
      fake_.routes(oneBlockRoutes(id, k.size));
      const size_t puts = count("PUT"), parts = count("UploadPart"),
                   completes = count("CompleteMultipartUpload");
      const std::string data = pattern(static_cast<size_t>(k.size), static_cast<uint32_t>(id));
      ASSERT_EQ("", write(data));
      EXPECT_EQ(k.parts, count("UploadPart") - parts);
      EXPECT_EQ(k.parts == 0 ? 0u : 1u, count("CompleteMultipartUpload") - completes);
      // The data object, plus its checksum object.
      EXPECT_EQ(k.parts == 0 ? 2u : 1u, count("PUT") - puts);
      if (k.parts == 0) {
        EXPECT_TRUE(testfiles::readFile(objectFile(id)) == data);
      } else {
        // Completed without copying the parts: no object file.
        EXPECT_FALSE(std::filesystem::exists(objectFile(id)));
      }
      EXPECT_TRUE(filesIn(staging_.path()).empty());
      const std::string back = readAll(store(), "/f");
      EXPECT_EQ(data.size(), back.size());
      EXPECT_TRUE(back == data);
    }
    // Goes through the whole log, so namespace calls and reads have to carry a valid signature
    // too, not only the uploads.
    for (const auto& r : fake_.requests()) EXPECT_EQ("true", r.get<std::string>("sig_ok")) << r.get<std::string>("target");

  }
};

TEST_F(LkvStreamsOnFakeTest, SinglePutAndMultipartReadBackByteExact) { roundTrips(); }

// Parts sent on several connections reach different processes of the fake,
// which share the upload through its directory.
class LkvStreamsOnFakeWorkersTest : public LkvStreamsOnFakeTest {
 protected:
  LkvStreamsOnFakeWorkersTest() : LkvStreamsOnFakeTest(4) {}
};

TEST_F(LkvStreamsOnFakeWorkersTest, SinglePutAndMultipartReadBackByteExact) { roundTrips(); }

TEST_F(LkvStreamsOnFakeTest, BadlySignedPutIsRefused) {
  // The backend's init passes even with the wrong secret, as useBackend asserts. The refusal
  // appears only when the block is uploaded.
  ASSERT_NO_FATAL_FAILURE(useBackend("wrong"));
  fake_.routes(oneBlockRoutes(300, 10));
  EXPECT_NE("", write(pattern(10, 300)));
  size_t refused = 0;
  for (const auto& r : fake_.requests()) {
    refused += r.get<std::string>("op") == "PUT" && r.get<std::string>("sig_ok") == "false" ? 1 : 0;
  }
  EXPECT_GT(refused, 0u);
  // A refused upload must leave neither a partial object nor a staging file behind, although the
  // write ended in an error.
  EXPECT_FALSE(std::filesystem::exists(objectFile(300)));
  EXPECT_TRUE(filesIn(staging_.path()).empty());
}

// Reading one stored file: end of file, bounds, seeks, closed streams and
// what they ask of the namespace.
class LkvInputStreamTest : public LkvStreamsTest {
 protected:
  void SetUp() override {
    LkvStreamsTest::SetUp();
    if (IsSkipped()) return;
    // The file /f is made of two blocks: object 7 holds bytes 0 to 199999 and object 8 holds
    // 200000 to 299999. The one-block file /g is there to show that a reopened stream forgets /f.
    // The checksum objects are computed separately for each block, since each is verified on its
    // own.
    data_ = pattern(300000, 5);
    putObject(kDataDir + std::string("7"), data_.substr(0, 200000), true);
    putObject(kDataDir + std::string("7_1.meta"), pythonCrcObject(data_.substr(0, 200000)), true);
    putObject(kDataDir + std::string("8"), data_.substr(200000), true);
    putObject(kDataDir + std::string("8_1.meta"), pythonCrcObject(data_.substr(200000)), true);
    other_ = pattern(5000, 6);
    putObject(kDataDir + std::string("9"), other_, true);
    putObject(kDataDir + std::string("9_1.meta"), pythonCrcObject(other_), true);
    fake_.routes(R"({"getBlockLocations /f": )" + ok(locations({{7, 200000}, {8, 100000}})) +
                 R"(, "getBlockLocations /g": )" + ok(locations({{9, 5000}})) + "}");
  }
  std::string data_, other_;
};

TEST_F(LkvInputStreamTest, EndOfFileBoundsAndClosedStreams) {
  // Runs with read-only mode off and on. Without it the file may still grow, so the stream allows
  // a seek to the end and asks the namespace again there. With it the length seen at open is
  // final.
  for (const char* readOnly : {"false", "true"}) {
    SCOPED_TRACE(readOnly);
    auto s = store({{"fs.nimbo.read.only.enable", readOnly}});
    const bool ro = std::string(readOnly) == "true";
    YlkvFileInputStream in;
    auto c = ctx(s);
    in.open(c, s, S("/f"), true);
    ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    EXPECT_EQ(300000, in.getFileLength(c));
    char buf[16];
    // A read of 0 bytes returns 0 without a namespace request, while a negative size is an error.
    // The error stays in the context until reset, which is why resets follow the failing calls
    // below.
    size_t asked = count("getBlockLocations");
    EXPECT_EQ(0, readOf(in, c, buf, 0));
    EXPECT_EQ(asked, count("getBlockLocations"));
    EXPECT_EQ(-1, readOf(in, c, buf, -1));
    EXPECT_EQ("Read size -1 should not less than zero", c->getStatus()->message());
    c->reset();

    // A read stops at the end of its slice (the first block).
    in.seek(c, 199990);
    ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    std::string piece(100, '\0');
    EXPECT_EQ(10, readOf(in, c, piece.data(), 100));
    EXPECT_EQ(data_.substr(199990, 10), piece.substr(0, 10));
    EXPECT_EQ(100, readOf(in, c, piece.data(), 100));
    EXPECT_EQ(data_.substr(200000, 100), piece);

    // Exactly at the end: -1 and an OK context; read-only asks nothing.
    in.seek(c, 300000);
    // Read-only mode refuses the seek to 300000, so the end is reached by reading the last 10
    // bytes instead. In both modes the cursor is then at 300000 for the checks that follow.
    if (ro) {
      EXPECT_EQ(30038, static_cast<int>(c->getStatus()->code()));
      c->reset();
      in.seek(c, 299990);
      ASSERT_TRUE(c->isOk());
      EXPECT_EQ(10, readOf(in, c, piece.data(), 100));
    } else {
      ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    }
    asked = count("getBlockLocations");
    EXPECT_EQ(-1, readOf(in, c, piece.data(), 100));
    EXPECT_TRUE(c->isOk()) << c->getStatus()->toString();
    // At the end a normal stream asks for the block locations once more, in case data was added. A
    // read-only stream answers from what it already knows.
    EXPECT_EQ(ro ? asked : asked + 1, count("getBlockLocations"));
    // Past the end: end of file, and the stream stays usable.
    in.seek(c, 300001);
    EXPECT_EQ(30038, static_cast<int>(c->getStatus()->code()));
    c->reset();
    in.seek(c, 299000);
    std::string tail(2000, '\0');
    // Only 1000 bytes are left from 299000, so 2000 cannot be filled. Unlike read, readFully
    // reports this as an end-of-file error instead of returning a short count.
    in.readFully(c, tail.data(), 2000);
    EXPECT_EQ(30038, static_cast<int>(c->getStatus()->code()));
    c->reset();
    in.seek(c, 5);
    ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    std::string whole(50000, '\0');
    in.readFully(c, whole.data(), 50000);
    ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    EXPECT_TRUE(whole == data_.substr(5, 50000));
    EXPECT_EQ(50005, tellOf(in, c));

    // Positional reads leave the cursor and cross blocks.
    std::string across(1000, '\0');
    // Takes 500 bytes from each side of the border at 200000. A positional read continues into the
    // next block, where a plain read would stop, and the cursor stays at 50005.
    EXPECT_EQ(1000, preadOf(in, c, 199500, across.data(), 1000));
    EXPECT_TRUE(across == data_.substr(199500, 1000));
    EXPECT_EQ(50005, tellOf(in, c));
    // Both modes return -1 here, but only read-only mode also sets error 30038. Otherwise the
    // context stays OK, as with a plain read at the end.
    EXPECT_EQ(-1, preadOf(in, c, 300000, across.data(), 10));
    EXPECT_EQ(ro ? 30038 : 0, c->isOk() ? 0 : static_cast<int>(c->getStatus()->code()));
    c->reset();

    in.close(c);
    EXPECT_EQ(-1, readOf(in, c, buf, 1));
    EXPECT_EQ("YfsInputStream: stream is not opened.", c->getStatus()->message());
    c->reset();
    in.seek(c, 1);
    EXPECT_EQ("YfsInputStream: stream is not opened.", c->getStatus()->message());
    c->reset();
    // Opened again on another path, the stream serves that file only.
    in.open(c, s, S("/g"), true);
    ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    EXPECT_EQ(5000, in.getFileLength(c));
    std::string g(6000, '\0');
    EXPECT_EQ(5000, readOf(in, c, g.data(), 6000));
    EXPECT_TRUE(g.substr(0, 5000) == other_);
    // Offset 100000 exists in /f but lies beyond the 5000 bytes of /g, so block locations kept
    // from the first open would return data here.
    EXPECT_EQ(-1, preadOf(in, c, 100000, g.data(), 10));
    in.close(c);
  }
}

TEST_F(LkvInputStreamTest, CreationCallsHangStreamsOnTheHandle) {
  auto s = store();
  auto handle = std::make_shared<YlkvHandle>();
  // The call leaves its stream on the handle of the context it runs with, so this context needs a
  // real handle where other tests pass null.
  auto c = std::make_shared<YlkvContext>(s, handle, nullptr);
  YlkvCreateReaderCall reader;
  reader.setPath(S("/f"));
  reader.execute(c);
  ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
  ASSERT_NE(nullptr, handle->reader);
  EXPECT_EQ(nullptr, handle->writer);
  EXPECT_EQ("/f", *handle->path);
  std::string bytes(100, '\0');
  int64_t got = 0;
  // Takes the offset first and then the length. The 100 bytes from 199950 cover both blocks, so
  // this reader also has to fill the request across the border.
  handle->reader->pread(c, 199950, 100, bytes.data(), got);
  ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
  EXPECT_EQ(100, got);
  EXPECT_TRUE(bytes == data_.substr(199950, 100));
  EXPECT_EQ(300000, handle->reader->getFileLength(c));
  handle->reader->close(c);

  fake_.routes(R"({"createFile": )" + ok(reply(statusWith("/w", 0, 0))) + R"(, "completeFile": )" +
               ok(reply("<result>true</result>")) + "}");
  // The writer gets its own handle, which shows that creating it fills only the writer and leaves
  // the reader null.
  auto other = std::make_shared<YlkvHandle>();
  auto w = std::make_shared<YlkvContext>(s, other, nullptr);
  YlkvCreateWriterCall writer;
  writer.setPath(S("/w"));
  writer.setFlag(1);
  writer.execute(w);
  ASSERT_TRUE(w->isOk()) << w->getStatus()->toString();
  ASSERT_NE(nullptr, other->writer);
  EXPECT_EQ(nullptr, other->reader);
  other->writer->close(w, true);
  EXPECT_TRUE(w->isOk()) << w->getStatus()->toString();
}

TEST_F(LkvInputStreamTest, SeeksInsideTheSliceKeepTheReader) {
  auto s = store();
  YlkvFileInputStream in;
  auto c = ctx(s);
  in.open(c, s, S("/f"), true);
  ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
  std::string piece(10, '\0');
  ASSERT_EQ(10, readOf(in, c, piece.data(), 10));
  // The number of readers is checked after the reads. Moving forward from 10 to 1000 inside the
  // same slice keeps the reader, while going back from 1010 to 500 has to make a second one.
  EXPECT_EQ(1, in.getReadersMade());
  in.seek(c, 1000);
  ASSERT_EQ(10, readOf(in, c, piece.data(), 10));
  EXPECT_EQ(data_.substr(1000, 10), piece);
  EXPECT_EQ(1, in.getReadersMade());
  in.seek(c, 500);
  ASSERT_EQ(10, readOf(in, c, piece.data(), 10));
  EXPECT_EQ(data_.substr(500, 10), piece);
  EXPECT_EQ(2, in.getReadersMade());
  in.close(c);
}

TEST_F(LkvInputStreamTest, UnfinishedLastBlockAddsItsObjectSize) {
  // The namespace counts 200000 bytes; the last block's object holds
  // 100000 more so far.
  const std::string unfinished = reply(
      "<fileLength>200000</fileLength><underConstruction>true</"
      "underConstruction><isLastBlockComplete>false"
      "</isLastBlockComplete><lastBlock>" +
      extendedBlock(8, 0) +
      "<offset>200000</offset><corrupt>"
      "false</corrupt></lastBlock><blocks><block>" +
      extendedBlock(7, 200000) +
      "<offset>0</offset>"
      "<corrupt>false</corrupt></block><block>" +
      extendedBlock(8, 0) +
      "<offset>200000</offset><corrupt>"
      "false</corrupt></block></blocks><fileId>1</fileId>");
  fake_.routes(R"({"getBlockLocations": )" + ok(unfinished) + "}");
  auto s = store();
  YlkvFileInputStream in;
  auto c = ctx(s);
  in.open(c, s, S("/f"), true);
  ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
  // The last block is listed with 0 bytes, so its size is taken from the stored object: 200000 +
  // 100000. The read below has to go past the length given by the namespace to match.
  EXPECT_EQ(300000, in.getFileLength(c));
  std::string all(300000, '\0');
  in.readFully(c, all.data(), 300000);
  ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
  EXPECT_TRUE(all == data_);
  in.close(c);

  // A last block that is not a cloud block fails the open; the stream
  // stays closed and knows no length.
  const std::string missing = reply(
      "<fileLength>0</fileLength><underConstruction>true</"
      "underConstruction><isLastBlockComplete>false"
      "</isLastBlockComplete><lastBlock><extendedBlock><poolId/><blockId>55</"
      "blockId><generationStamp>1"
      "</generationStamp><numBytes>0</numBytes><backendType>0</backendType></"
      "extendedBlock><offset>0</offset>"
      "<corrupt>false</corrupt></lastBlock><blocks/><fileId>1</fileId>");
  fake_.routes(R"({"getBlockLocations": )" + ok(missing) + "}");
  auto c2 = ctx(s);
  // Reuses the closed stream, so the failed open must not leave the old length of 300000 behind.
  // The -1 below shows that it is gone.
  in.open(c2, s, S("/f"), true);
  EXPECT_EQ(30002, static_cast<int>(c2->getStatus()->code()));
  EXPECT_EQ("Not a valid block 55", c2->getStatus()->message());
  EXPECT_EQ(-1, in.getFileLength(c));
}

// A block writer that only counts what it is given.
struct CountingBlockWriter : YlkvBlockWriter {
  explicit CountingBlockWriter(bool composed, YfsLocatedBlockPtr block)
      : composed(composed), block(std::move(block)) {}
  int32_t init() override { return 0; }
  void write(YlkvContext&, const char*, int64_t length) override {
    bytes += length;
    // Keeps the size on the located block up to date. The stream passed in this same object, so
    // the size has to be set here although no data is stored.
    block->setNumBytes(bytes);
  }
  void flush(YlkvContext&) override { ++flushes; }
  bool close(YlkvContext&) override {
    closed = true;
    return true;
  }
  bool composed;
  YfsLocatedBlockPtr block;
  int64_t bytes = 0;
  int flushes = 0;
  bool closed = false;
};

class LkvOutputStreamTest : public LkvStreamsTest {
 protected:
  // Routes of a new file of this generation; addBlock gives ids from 1.
  void newFile(int64_t generation = 0) {
    std::string adds;
    // Eight replies with the ids 1 to 8, handed out in order. A test that needs more blocks has to
    // extend the list.
    for (int i = 1; i <= 8; ++i) {
      adds += (i > 1 ? ", " : "") + ok(reply(extendedBlock(i, 0) + "<offset>0</offset>"));
    }
    fake_.routes(R"({"createFile": )" + ok(reply(statusWith("/f", 0, generation))) +
                 R"(, "addBlock": [)" + adds + R"(], "completeFile": )" +
                 ok(reply("<result>true</result>")) + R"(, "fsyncFile": )" + ok(reply("")) + "}");
  }
  // Opens /f and puts counting writers behind its blocks.
  std::shared_ptr<YlkvFileOutputStream> open(const YlkvContextPtr& c, const YlkvStoreSystemPtr& s,
                                             int32_t flag = 1, int64_t blockSize = 0) {
    auto out = std::make_shared<YlkvFileOutputStream>();
    out->open(c, s, S("/f"), flag, 0644, false, 0, blockSize);
    if (!c->isOk()) return out;
    // Only the sequential write path has this factory. For a random-write stream the cast gives
    // null and its own writers stay in place. The factory is set before the first append, so no
    // block gets a real writer.
    auto impl = std::dynamic_pointer_cast<YlkvFileOutputStreamImpl>(out->getWritePath());
    if (impl != nullptr) {
      // The lambda holds a pointer to the fixture and adds to writers_ in the order the blocks are
      // started, so writers_[0] belongs to the first block. The streams must not be written to
      // after the fixture is gone.
      impl->setBlockWriterFactory(
          [this](bool composed, const std::shared_ptr<YlkvSessionConfig>&,
                 const YfsCloudBackendServicePtr&, const YfsLocatedBlockPtr& b,
                 const YfsRequestOptionsPtr&) -> std::shared_ptr<YlkvBlockWriter> {
            writers_.push_back(std::make_shared<CountingBlockWriter>(composed, b));
            return writers_.back();
          });
    }
    return out;
  }
  std::vector<std::shared_ptr<CountingBlockWriter>> writers_;
};

TEST_F(LkvOutputStreamTest, FlagsAndParametersAreChecked) {
  newFile();
  auto s = store();
  struct Case {
    int32_t flag;
    int32_t replication;
    int64_t blockSize;
    const char* error;  // null: accepted
  };
  // The combination of bits decides, not the single bit: 32771 (32768 + 3) is accepted while 32772
  // (32768 + 4) is refused, and 13 passes although it contains the 4 as well. The last two rows
  // have a valid flag and fail on a negative replication or block size.
  for (const Case& k :
       {Case{6, 0, 0, "Invalid flag."}, Case{0, 0, 0, "Invalid flag."},
        Case{16, 0, 0, "Invalid flag."}, Case{32772, 0, 0, "Invalid flag."},
        Case{13, 0, 0, nullptr}, Case{32771, 0, 0, nullptr}, Case{1, -1, 0, "Invalid parameter."},
        Case{1, 0, -1, "Invalid parameter."}}) {
    SCOPED_TRACE(k.flag);
    YlkvFileOutputStream out;
    auto c = ctx(s);
    out.open(c, s, S("/f"), k.flag, 0644, false, k.replication, k.blockSize);
    if (k.error == nullptr) {
      // 13 reopens for append first; the fake has no append route, so only
      // the flag check is seen here.
      if (k.flag == 32771) {
        EXPECT_TRUE(c->isOk()) << c->getStatus()->toString();
      }
      if (!c->isOk()) {
        EXPECT_NE("Invalid flag.", c->getStatus()->message());
      } else {
        out.close(c);
      }
    } else {
      EXPECT_EQ(k.error, c->getStatus()->message());
      // A fresh context, because the first one already holds the error from open. The append then
      // shows that a refused open leaves the stream unopened.
      auto again = ctx(s);
      out.append(again, "x", 1);
      EXPECT_EQ("YlkvFileOutputStream: not opened.", again->getStatus()->message());
    }
  }
  // Replication 0 and block size 0 take the table defaults.
  auto c = ctx(s);
  auto out = open(c, s);
  ASSERT_TRUE(c->isOk());
  // Has to be read directly after open, while createFile is still the last request in the log.
  const auto created = fake_.requests().back();
  EXPECT_NE(std::string::npos,
            created.get<std::string>("body").find("<replication>3</replication>"));
  EXPECT_NE(std::string::npos,
            created.get<std::string>("body").find("<blockSize>67108864</blockSize>"));
  EXPECT_EQ(67108864, out->getWritePath()->getBlockSize());
  EXPECT_EQ(3, out->getWritePath()->getReplication());
  // Offset 0 equals the current position, yet the write is refused: positional writes depend on
  // the open flag and not on where they land.
  out->write(c, 0, "x", 1);
  EXPECT_EQ("YlkvFileOutputStream: random write not supported without RANDOM_WRITE flag.",
            c->getStatus()->message());
  c->reset();
  out->append(c, "x", -1);
  EXPECT_EQ("Size is a negative value: -1", c->getStatus()->message());
  out->close(c);

  fake_.routes(R"({"createFile": )" + ok(reply(statusWith("/f", 0, -1))) + "}");
  auto bad = ctx(s);
  YlkvFileOutputStream negative;
  negative.open(bad, s, S("/f"), 1, 0644, false, 0, 0);
  EXPECT_EQ("Invalid generation -1", bad->getStatus()->message());

  // A positive generation selects the random-write path.
  fake_.routes(R"({"createFile": )" + ok(reply(statusWith("/f", 0, 3))) + R"(, "deltaCompleteFile": )" +
               ok(reply("<result>true</result>")) + R"(, "completeFile": )" + ok(reply("<result>true</result>")) + "}");
  auto random = ctx(s);
  YlkvFileOutputStream delta;
  delta.open(random, s, S("/f"), 32769, 0644, false, 0, 0);
  ASSERT_TRUE(random->isOk()) << random->getStatus()->toString();
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<YlkvDeltaFileOutputStreamImpl>(delta.getWritePath()));
  delta.close(random);  // ends its lease renewal whatever the fake answers
}

TEST_F(LkvOutputStreamTest, BlocksFollowTheFirstFlush) {
  // Never flushed: one block up to 16 GiB, then the next one.
  newFile();
  auto s = store();
  auto c = ctx(s);
  auto out = open(c, s);
  ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
  // 320 appends of 64 MiB make 20 GiB. The first block takes 256 of them, which is 17179869184
  // bytes or 16 GiB, and the second gets the remaining 4 GiB. This is only practical because the
  // counting writers drop the data.
  const std::string chunk(static_cast<size_t>(64 * kMiB), 'z');
  for (int i = 0; i < 320; ++i) {
    out->append(c, chunk.data(), static_cast<int64_t>(chunk.size()));
    ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
  }
  out->close(c);
  ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
  ASSERT_EQ(2u, writers_.size());
  EXPECT_EQ(17179869184, writers_[0]->bytes);
  EXPECT_EQ(20 * 1024 * kMiB - 17179869184, writers_[1]->bytes);
  EXPECT_FALSE(writers_[0]->composed || writers_[1]->composed);
  EXPECT_TRUE(writers_[0]->closed && writers_[1]->closed);

  // After a flush with 64 MiB blocks every later block ends at 64 MiB and
  // is written in slices; a flush with nothing new sends no fsyncFile.
  writers_.clear();
  newFile();
  auto c2 = ctx(s);
  out = open(c2, s, 1, 64 * kMiB);
  // The flush closes off the first block at these 10 bytes, although the block size is 64 MiB.
  // What is appended later starts in a new block.
  out->append(c2, chunk.data(), 10);
  const size_t syncs = count("fsyncFile");
  out->flush(c2);
  ASSERT_TRUE(c2->isOk()) << c2->getStatus()->toString();
  EXPECT_EQ(syncs + 1, count("fsyncFile"));
  out->flush(c2);
  EXPECT_EQ(syncs + 1, count("fsyncFile"));
  // Each append is one byte short of a block, so the blocks do not end where the appends do. The
  // three add up to 201326589 bytes, which gives two full blocks of 67108864 and a last one of
  // 67108861.
  for (int i = 0; i < 3; ++i) out->append(c2, chunk.data(), static_cast<int64_t>(chunk.size()) - 1);
  out->close(c2);
  ASSERT_TRUE(c2->isOk()) << c2->getStatus()->toString();
  ASSERT_EQ(4u, writers_.size());
  EXPECT_EQ(10, writers_[0]->bytes);
  EXPECT_FALSE(writers_[0]->composed);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(64 * kMiB, writers_[i]->bytes);
    EXPECT_TRUE(writers_[i]->composed);
  }
  EXPECT_EQ(3 * (64 * kMiB - 1) - 2 * 64 * kMiB, writers_[3]->bytes);
}

TEST_F(LkvOutputStreamTest, FlushIntervalDrivesAutomaticFlushes) {
  // With interval 0 each append is followed by a flush, so three appends send three fsyncFile
  // requests. With -1 automatic flushing is off and none is sent.
  for (const char* interval : {"0", "-1"}) {
    SCOPED_TRACE(interval);
    writers_.clear();
    newFile();
    auto s = store({{"fs.nimbo.flush.interval.millisecond", interval}});
    auto c = ctx(s);
    auto out = open(c, s, 1, 1024 * 1024);
    ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    const size_t syncs = count("fsyncFile");
    for (int i = 0; i < 3; ++i) out->append(c, "abc", 3);
    ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
    EXPECT_EQ(std::string(interval) == "0" ? syncs + 3 : syncs, count("fsyncFile"));
    out->close(c);
  }
}

TEST_F(LkvOutputStreamTest, AppendStartsANewBlockAfterTheOldLast) {
  const std::string last = "<lastBlock>" + extendedBlock(41, 10) +
                           "<offset>0</offset><corrupt>false</corrupt></lastBlock>";
  fake_.routes(R"({"appendFile": )" + ok(reply(statusWith("/f", 10, 0) + last)) +
               R"(, "addBlock": )" + ok(reply(extendedBlock(42, 0) + "<offset>10</offset>")) +
               R"(, "completeFile": )" + ok(reply("<result>true</result>")) + "}");
  auto s = store();
  auto c = ctx(s);
  auto out = open(c, s, 4);
  ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
  out->append(c, "12345", 5);
  int64_t position = 0;
  out->tell(c, position);
  // The position starts at the existing length, so 10 old bytes plus 5 new ones give 15.
  EXPECT_EQ(15, position);
  out->close(c);
  ASSERT_TRUE(c->isOk()) << c->getStatus()->toString();
  std::string addBody;
  for (const auto& r : fake_.requests()) {
    if (r.get<std::string>("op") == "addBlock") addBody = r.get<std::string>("body");
  }
  // The addBlock request has to name the old last block, 41, as the one the new block follows. The
  // old block itself is not reopened.
  EXPECT_NE(std::string::npos, addBody.find("<blockId>41</blockId>")) << addBody;
  out->close(c);
  EXPECT_TRUE(c->isOk());

  // APPEND alone on a missing file fails; with CREATE it creates the file.
  fake_.routes(
      R"({"appendFile": {"status": 200, "body": "<response><errCode>30001</errCode><errMsg>no</errMsg></response>"},)"
      R"( "createFile": )" +
      ok(reply(statusWith("/f", 0, 0))) + R"(, "completeFile": )" +
      ok(reply("<result>true</result>")) + "}");
  auto missing = ctx(s);
  YlkvFileOutputStream alone;
  alone.open(missing, s, S("/f"), 4, 0644, false, 0, 0);
  // The service's code 30001 for the missing file reaches the caller as 3001 in the context.
  EXPECT_EQ(3001, missing->getErrorCode());
  auto created = ctx(s);
  // Flag 5 is append (4) together with create (1): the failed appendFile is followed by
  // createFile. The new file starts at position 0, where at begins as -1 so that a failed tell
  // would show.
  auto both = open(created, s, 5);
  int64_t at = -1;
  both->tell(created, at);
  EXPECT_EQ(0, at);
}

}  // namespace
