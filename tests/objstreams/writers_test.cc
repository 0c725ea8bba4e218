// Writers: objects written through the buffered writer read back byte-exact
// (single put and multipart), a failed part aborts the upload, staging files
// are gone on every way out, CRC-64 comparisons, appends at the object's
// end, and the buffer's hand-over rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "common/buffer_manager.h"
#include "common/crc64.h"
#include "common/scoped_temp_dir.h"
#include "objcalls/multipart_calls.h"
#include "objcalls/read_calls.h"
#include "objstreams/object_writer.h"
#include "objstreams/upload_tasks.h"
#include "objstreams/writers.h"
#include "objstreams/stream_peers.h"

namespace {

// CRC-64/XZ check value of "123456789".
constexpr const char* kCheckText = "123456789";
constexpr const char* kCheckCrc = "11051210869376104954";

size_t filesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

YdoStringListPtr dirs(const ScopedTempDir& d) {
  auto list = std::make_shared<YdoStringList>();
  list->push_back(S(d.path()));
  return list;
}

class WriterS3Test : public S3Store {
 protected:
  std::string getObject(const std::string& key) {
    YobjGetObjectCall call(options());
    call.setBucket(S("b1"));
    call.setObject(S(key));
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_TRUE(ctx->isOk()) << key << ": " << ctxMsg(ctx);
    const auto& body = call.getResponse()->getObjectData();
    return body ? body->to_string() : std::string();
  }

  ScopedTempDir staging_;
};

TEST_F(WriterS3Test, WrittenObjectsReadBackByteExact) {
  constexpr int64_t kBlocklet = 65536;
  // The buffer does not divide the blocklet, and a flush hands over a part
  // of a buffer: chunks are cut at blocklet boundaries all the same.
  constexpr int32_t kBuffer = 24000;
  struct Case {
    int64_t size;
    bool multipart;
  } cases[] = {{0, false}, {1, false}, {kBlocklet - 1, false}, {kBlocklet, true}, {kBlocklet + 1, true},
               {3 * kBlocklet + 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string key = "obj-" + std::to_string(c.size);
    const std::string data = patternBytes(c.size, static_cast<uint32_t>(c.size));
    YobjWriter writer(options(), kBlocklet, kBuffer, 2, dirs(staging_), -1);
    auto ctx = newDoCtx();
    writer.init(ctx, objectPath("b1", key), S(""), nullptr, true);
    ASSERT_EQ(0, doCode(ctx)) << doMsg(ctx);
    int64_t done = 0;
    while (done < c.size) {
      const int64_t n = std::min<int64_t>(10007, c.size - done);
      writer.write(ctx, data.data() + done, n);
      ASSERT_EQ(0, doCode(ctx)) << doMsg(ctx);
      done += n;
      if (done == 10007) writer.flush(ctx);
    }
    EXPECT_EQ(0, doCode(ctx)) << doMsg(ctx);  // "Flush not supported" stays silent
    EXPECT_EQ(c.size, writer.tell(ctx));
    writer.close(ctx, true);
    ASSERT_EQ(0, doCode(ctx)) << doMsg(ctx) << proxy_.log();
    std::shared_ptr<YdoObjectWriterFinalizeResult> reply;
    writer.getFinalizeReply(ctx, reply);
    ASSERT_TRUE(reply);
    EXPECT_EQ(c.multipart, reply->uploadId != nullptr);
    EXPECT_TRUE(getObject(key) == data);
    EXPECT_EQ(0u, filesIn(staging_.path()));

    // A second close stores nothing over the object; later writes fail.
    writer.close(ctx, true);
    EXPECT_EQ(0, doCode(ctx)) << doMsg(ctx);
    writer.write(ctx, "x", 1);
    writer.close(ctx, true);
    EXPECT_EQ(4115, doCode(ctx));
    EXPECT_TRUE(getObject(key) == data);
  }
}

TEST_F(WriterS3Test, CloseWithoutCompletingLeavesTheUploadOpen) {
  const std::string data = patternBytes(10);
  YobjWriter writer(options(), 65536, 4096, 2, dirs(staging_), -1);
  auto ctx = newDoCtx();
  writer.init(ctx, objectPath("b1", "open"), nullptr, nullptr, true);
  writer.write(ctx, data.data(), 10);
  writer.close(ctx, false);
  ASSERT_EQ(0, doCode(ctx)) << doMsg(ctx);
  std::shared_ptr<YdoObjectWriterFinalizeResult> reply;
  writer.getFinalizeReply(ctx, reply);
  ASSERT_TRUE(reply && reply->uploadId && reply->parts);
  ASSERT_EQ(1u, reply->parts->size());
  EXPECT_EQ(1, reply->parts->front()->getPartNum());
  EXPECT_EQ(10, reply->parts->front()->getPartSize());
  EXPECT_EQ(0u, filesIn(staging_.path()));

  // The caller completes it from the reply.
  YobjCompleteMultipartUploadCall complete(options());
  complete.setBucket(S("b1"));
  complete.setObject(S("open"));
  complete.setUploadId(reply->uploadId);
  complete.setParts(std::make_shared<YobjPartList>(reply->parts->begin(), reply->parts->end()));
  auto cctx = newCtx();
  complete.execute(cctx);
  ASSERT_TRUE(cctx->isOk()) << ctxMsg(cctx);
  EXPECT_EQ(data, getObject("open"));
}

TEST_F(WriterS3Test, DroppedWritersLeaveNoStagingFile) {
  {
    // Two writers of one path made at once stage into files of their own
    // (a shared name would fail the second: files are created exclusively).
    YobjWriter writer(options(), 64, 8, 2, dirs(staging_), -1);
    YobjWriter twin(options(), 64, 8, 2, dirs(staging_), -1);
    auto ctx = newDoCtx();
    writer.init(ctx, objectPath("b1", "dropped"), nullptr, nullptr, true);
    twin.init(ctx, objectPath("b1", "dropped"), nullptr, nullptr, true);
    writer.write(ctx, "0123456789abcdefXYZ", 19);
    ASSERT_EQ(0, doCode(ctx)) << doMsg(ctx);
    EXPECT_EQ(2u, filesIn(staging_.path()));  // 16 bytes staged, 3 in the buffer; the twin's empty file
  }
  EXPECT_EQ(0u, filesIn(staging_.path()));
}

using WriterScriptedTest = ScriptedStore;

// Every part fails: the upload is aborted and no staging file stays.
TEST_F(WriterScriptedTest, FailedPartAbortsTheUpload) {
  route(R"({"/b/k": [{"status": 200, "body": "<InitiateMultipartUploadResult><UploadId>u1</UploadId></InitiateMultipartUploadResult>"},
                     {"status": 500}]})");
  ScopedTempDir staging;
  {
    YobjWriter writer(options(OBJECT_STORE_S3), 16, 8, 10, dirs(staging), -1);
    auto ctx = newDoCtx();
    writer.init(ctx, objectPath("b", "k"), nullptr, nullptr, true);
    const std::string data = patternBytes(40);
    writer.write(ctx, data.data(), 40);
    writer.close(ctx, true);
    EXPECT_EQ(6500, doCode(ctx)) << doMsg(ctx);
    writer.close(ctx, true);
    EXPECT_EQ(4115, doCode(ctx));
    EXPECT_EQ("Writer has already failed", doMsg(ctx));
  }
  size_t aborts = 0, completes = 0;
  for (const auto& r : requests()) {
    const std::string method = r.get<std::string>("method");
    if (method == "DELETE" && r.get<std::string>("query") == "uploadId=u1") ++aborts;
    if (method == "POST" && r.get<std::string>("query") == "uploadId=u1") ++completes;
  }
  EXPECT_GE(aborts, 1u);  // the HTTP client retries the refused abort
  EXPECT_EQ(0u, completes);
  EXPECT_EQ(0u, filesIn(staging.path()));
}

// A writer dropped after its upload started waits for its parts and
// aborts the upload.
TEST_F(WriterScriptedTest, DroppedWriterAbortsItsUpload) {
  route(R"({"/b/k": [{"status": 200, "body": "<InitiateMultipartUploadResult><UploadId>u1</UploadId></InitiateMultipartUploadResult>"},
                     {"status": 200, "headers": {"ETag": "\"e\""}}]})");
  ScopedTempDir staging;
  {
    YobjWriter writer(options(OBJECT_STORE_S3), 16, 8, 10, dirs(staging), -1);
    auto ctx = newDoCtx();
    writer.init(ctx, objectPath("b", "k"), nullptr, nullptr, true);
    const std::string data = patternBytes(40);
    writer.write(ctx, data.data(), 40);
    ASSERT_EQ(0, doCode(ctx)) << doMsg(ctx);
  }
  auto r = requests();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ("DELETE", r.back().get<std::string>("method"));
  EXPECT_EQ("uploadId=u1", r.back().get<std::string>("query"));
  EXPECT_EQ(0u, filesIn(staging.path()));
}

TEST_F(WriterScriptedTest, PutCrc64IsCompared) {
  route(std::string(R"({"/b/good": {"status": 200, "headers": {"x-nimbo-hash-crc64ecma": ")") + kCheckCrc +
        R"("}}, "/b/bad": {"status": 200, "headers": {"x-nimbo-hash-crc64ecma": "123"}}})");
  ScopedTempDir staging;
  auto crcOptions = options();
  crcOptions->setEnableCrc64(true);
  YobjWriter good(crcOptions, 65536, 4096, 2, dirs(staging), -1);
  auto ctx = newDoCtx();
  good.init(ctx, objectPath("b", "good", "nimbo"), nullptr, nullptr, true);
  good.write(ctx, kCheckText, 9);
  good.close(ctx, true);
  ASSERT_EQ(0, doCode(ctx)) << doMsg(ctx);
  std::shared_ptr<YdoObjectWriterFinalizeResult> reply;
  good.getFinalizeReply(ctx, reply);
  ASSERT_TRUE(reply && reply->localCrc64);
  EXPECT_EQ(kCheckCrc, *reply->localCrc64);

  YobjWriter bad(crcOptions, 65536, 4096, 2, dirs(staging), -1);
  bad.init(ctx, objectPath("b", "bad", "nimbo"), nullptr, nullptr, true);
  bad.write(ctx, kCheckText, 9);
  bad.close(ctx, true);
  EXPECT_EQ(1005, doCode(ctx));
  EXPECT_EQ(std::string("PutObject crc64 mismatch, [ClientChecksum]: ") + kCheckCrc + ", [ServerChecksum]: 123",
            doMsg(ctx));
  ctx = newDoCtx();
  bad.write(ctx, "x", 1);
  bad.close(ctx, true);
  EXPECT_EQ("Writer has already failed", doMsg(ctx));
  EXPECT_EQ(0u, filesIn(staging.path()));
}

TEST_F(WriterScriptedTest, AppendsAtTheObjectEndAndStopsAfterACrcMismatch) {
  route(std::string(R"({"/b/a": [{"status": 200, "headers": {"x-nimbo-hash-crc64ecma": "0"}},
                                 {"status": 200, "headers": {"x-nimbo-hash-crc64ecma": ")") + kCheckCrc + R"("}},
                                 {"status": 200}]})");
  auto crcOptions = options();
  crcOptions->setEnableCrc64(true);
  YobjAppendableWriter writer(crcOptions, 0, 0);
  ASSERT_TRUE(writer.init(objectPath("b", "a", "nimbo"), S("IA"), nullptr, true).ok());
  YcomErrorStatus st = writer.write(kCheckText, 9);
  ASSERT_TRUE(st.ok()) << st.errMsg();
  EXPECT_EQ(9, writer.getPosition());
  st = writer.write("x", 1);
  EXPECT_EQ(1005, st.code());
  EXPECT_EQ(std::string("AppendObject crc64 mismatch, [ClientChecksum]: ") +
                std::to_string(YcomCrc64::CombineCrc(std::stoull(kCheckCrc), YcomCrc64::CalcCrc(0, "x", 1), 1)) +
                ", [ServerChecksum]: ",
            st.errMsg());
  EXPECT_EQ(9, writer.getPosition());
  st = writer.write("y", 1);
  EXPECT_EQ(4115, st.code());
  EXPECT_EQ(4001, writer.directUpload("z", 1).code());

  auto r = requests();
  ASSERT_EQ(3u, r.size());  // nothing sent after the mismatch
  const char* positions[] = {"position=0", "position=0", "position=9"};
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_NE(std::string::npos, r[i].get<std::string>("query").find(positions[i])) << i;
    EXPECT_EQ(i == 0 ? "IA" : "<none>", header(r[i], "x-nimbo-storage-class")) << i;
  }

  // Continuing an object: no empty append, no class.
  route(R"({"/b/c": {"status": 200}})");
  YobjAppendableWriter more(options(), 100, 77);
  ASSERT_TRUE(more.init(objectPath("b", "c", "nimbo"), S("IA"), nullptr, true).ok());
  EXPECT_EQ(3u, requests().size());
}

// An inner writer that records what it is handed.
class RecordingWriter : public YobjAbstractWriter {
 public:
  YcomErrorStatus init(const YdoStringPtr&, const YdoStringPtr&, const YdoStringPtr&, bool) override { return {}; }
  YcomErrorStatus write(const char* data, int64_t length) override {
    if (failWrites) return YcomErrorStatus(6500, "store down");
    chunks.emplace_back(data, static_cast<size_t>(length));
    return {};
  }
  YcomErrorStatus flush() override {
    ++flushes;
    return flushResult;
  }
  YcomErrorStatus close(bool) override { return {}; }
  YcomErrorStatus cleanUp() override { return {}; }
  std::shared_ptr<YdoObjectWriterFinalizeResult> getFinalizeReply() override { return nullptr; }

  std::vector<std::string> chunks;
  int flushes = 0;
  bool failWrites = false;
  YcomErrorStatus flushResult;
};

TEST(ObjectWriterTest, BufferHandOverAndRefusedOperations) {
  auto inner = std::make_shared<RecordingWriter>();
  YobjWriter writer(inner, 100, 10, -1);
  auto ctx = newDoCtx();
  const std::string data = patternBytes(25);
  writer.write(ctx, data.data(), 25);
  ASSERT_EQ(2u, inner->chunks.size());
  EXPECT_EQ(data.substr(0, 10), inner->chunks[0]);
  EXPECT_EQ(data.substr(10, 10), inner->chunks[1]);
  EXPECT_EQ(125, writer.tell(ctx));
  EXPECT_EQ(0, inner->flushes);

  writer.seek(ctx, 125);
  EXPECT_EQ(0, doCode(ctx));
  writer.seek(ctx, 0);
  EXPECT_EQ(4001, doCode(ctx));
  ctx = newDoCtx();
  writer.write(ctx, 0, "x", 1);
  EXPECT_EQ(4001, doCode(ctx));
  EXPECT_EQ(125, writer.tell(ctx));

  // A failing flush is reported, "not supported" is not; a failed hand-over
  // keeps the buffered bytes.
  ctx = newDoCtx();
  inner->flushResult = YcomErrorStatus(4001, "Flush not supported");
  writer.flush(ctx);
  EXPECT_EQ(0, doCode(ctx));
  EXPECT_EQ(data.substr(20), inner->chunks.back());
  writer.write(ctx, "abc", 3);
  inner->failWrites = true;
  writer.flush(ctx);
  EXPECT_EQ(6500, doCode(ctx));
  inner->failWrites = false;
  ctx = newDoCtx();
  writer.close(ctx, true);
  EXPECT_EQ(0, doCode(ctx));
  EXPECT_EQ("abc", inner->chunks.back());

  // Flush interval 0: every write ends in a flush.
  auto eager = std::make_shared<RecordingWriter>();
  YobjWriter flushing(eager, 0, 10, 0);
  flushing.write(ctx, "ab", 2);
  flushing.write(ctx, "cd", 2);
  EXPECT_EQ(2, eager->flushes);
  EXPECT_EQ((std::vector<std::string>{"ab", "cd"}), eager->chunks);
}

TEST(ObjectWriterTest, BufferShrinksNearTheBudgetWatermark) {
  auto budget = std::make_shared<YcomMemoryBufferManager>(YcomMemoryBufferManager::kMinCapacity, 0.3);
  auto held = budget->allocateBufferToken(static_cast<int32_t>(budget->getLowWatermark()), 30);
  auto inner = std::make_shared<RecordingWriter>();
  YobjWriter writer(inner, 0, 1048576, -1, budget);
  EXPECT_EQ(YcomMemoryBufferManager::kShrinkSizeAboveLow, writer.getBufferSize());
  const std::string data = patternBytes(600000);
  auto ctx = newDoCtx();
  writer.write(ctx, data.data(), static_cast<int64_t>(data.size()));
  writer.close(ctx, true);
  std::string joined;
  for (const auto& c : inner->chunks) joined += c;
  EXPECT_TRUE(joined == data);
}

TEST(UploadTaskTest, TasksThatCannotUploadCarryACode) {
  ScopedTempDir dir;
  const std::string part = dir.sub("part");
  std::ofstream(part) << "bytes";
  auto opts = callOptions("127.0.0.1:1", OBJECT_STORE_S3);

  // The group is gone: nothing is read or deleted.
  auto orphan = std::make_shared<YobjUploadTask>(opts, S(part), 0, true, 1, 5, S("u1"),
                                                 std::weak_ptr<YobjUploadTaskGroup>());
  orphan->run();
  EXPECT_EQ(4000, orphan->getErrCode());
  EXPECT_EQ("Task group has already been released", YdoStrUtil::toStrAllowingEmtpy(orphan->getErrMsg()));
  EXPECT_FALSE(orphan->getFinished());
  EXPECT_TRUE(std::filesystem::exists(part));

  // Tasks run in the submitting thread (a pool without workers) and fail
  // before the wait: the wait succeeds, the group and the tasks tell.
  auto pool = std::make_shared<YcomFixedThreadPool>(S("TestUpload"), 0, 0);
  pool->start();
  auto group = std::make_shared<YobjUploadTaskGroup>(S("s3://b.endpoint/k"), 10);
  group->setThreadPool(pool);
  group->submitTask(opts, S(part), 1, 5, nullptr);
  group->submitTask(opts, S(dir.sub("missing")), 2, 5, S("u1"));
  group->submitTask(opts, S(part), 3, 50, S("u1"));
  EXPECT_TRUE(group->waitForTasksComplete().ok());
  EXPECT_TRUE(group->failed());
  ASSERT_EQ(3u, group->getTasks().size());
  EXPECT_EQ(4115, group->getTasks()[0]->getErrCode());
  EXPECT_EQ(4116, group->getTasks()[1]->getErrCode());
  EXPECT_EQ(4116, group->getTasks()[2]->getErrCode());  // the file is shorter than the part
  EXPECT_EQ(0, group->getUnfinishedTasks());
  pool->stop();
}

}  // namespace

namespace {

// With at most one unfinished task, submitting the next part waits for the
// previous one, whose upload the server holds back.
TEST_F(WriterScriptedTest, SubmittingWaitsForRoomInTheGroup) {
  ScopedTempDir dir;
  auto pool = std::make_shared<YcomFixedThreadPool>(S("TestUpload"), 2, 10);
  pool->start();
  // "/sleep/<ms>" answers after that many milliseconds.
  auto group = std::make_shared<YobjUploadTaskGroup>(S("s3://sleep.endpoint/100"), 1);
  group->setThreadPool(pool);
  for (int32_t part = 1; part <= 3; ++part) {
    const std::string file = dir.sub(std::to_string(part));
    std::ofstream(file) << "part";
    group->submitTask(options(OBJECT_STORE_S3), S(file), part, 4, S("u1"));
    EXPECT_LE(group->getUnfinishedTasks(), 1) << part;
    for (int32_t earlier = 1; earlier < part; ++earlier) {
      EXPECT_TRUE(group->getTasks()[static_cast<size_t>(earlier - 1)]->getFinished()) << part;
    }
  }
  EXPECT_TRUE(group->waitForTasksComplete().ok());
  EXPECT_FALSE(group->failed());
  for (const auto& task : group->getTasks()) {
    ASSERT_TRUE(task->getObjectPart()) << task->getPartNum();
    EXPECT_EQ(4, task->getObjectPart()->getPartSize());
    EXPECT_FALSE(std::filesystem::exists(*task->getLocalPartFile()));  // deleted once read
  }
  pool->stop();
}

}  // namespace
