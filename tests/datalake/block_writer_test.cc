// Block objects written to s3rver: the file writer's single and multipart
// paths, the upload task group's bounds and failures, checksum objects
// checked against python crcmod, composed and delta block writers and
// their object names, read back through the cloud block.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloudblock/cloud_block.h"
#include "cloudblock/cloudblock_peers.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_strings.h"
#include "common/test_wait.h"
#include "datalake/block_writer.h"
#include "datalake/datalake_error_codes.h"
#include "datalake/file_writer.h"
#include "datalake/session_config.h"
#include "held_pool.h"
#include "datalake/upload_tasks.h"

namespace {

constexpr int64_t kMiB = 1048576;

using lkvtest::HeldPool;

// Fixture for the tests that need the object store: the base class supplies the store and its
// helpers, and this class adds a cloud service, a session configuration and a temporary directory.
// Members are made anew for each test, but the keys must differ between tests if they are not to
// meet in the store.
class LkvBlockObjectsProcessTest : public BlockStore {
 protected:
  void SetUp() override {
    BlockStore::SetUp();
    // A skip inside the base SetUp() only returns from that function. Without this check the
    // service would be started although the test is already skipped.
    if (IsSkipped()) return;
    service_ = std::make_shared<YfsCloudBackendService>(YfsBackendConf{S("nimbo://b1/data/"), fsOptions()});
    ASSERT_TRUE(service_->init()->isOk());
    conf_ = std::make_shared<YlkvSessionConfig>();
    // Points the writers' local part files at tmp_, which is what lets localFiles() see whether
    // any were left behind.
    conf_->load(std::make_shared<YdoOptions>(YdoOptions::Map{{"fs.nimbo.tmp.data.dirs", tmp_.path()}}));
  }

  // A context keeps the error put into it, so tests take a fresh one when they want to see what a
  // later call reports by itself.
  static YlkvContext ctx() { return YlkvContext(nullptr, nullptr, nullptr); }
  static std::string text(YlkvContext& c) { return c.getStatus() ? c.getStatus()->toString() : ""; }

  std::string path(const std::string& key) { return "nimbo://b1/data/" + key; }
  // Counts regular files directly in the directory. Zero after a write means that the staging
  // files were removed.
  size_t localFiles() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  // A multipart upload of key on s3rver and its id.
  YdoStringPtr initUpload(const std::string& key) {
    // The request shares this string and initUpload() fills it in, so it must exist before the
    // call and is returned afterwards with the id.
    YdoStringPtr id = S("");
    auto r = std::make_shared<YfsBeInitUploadRequest>(S(path(key)), id, nullptr, nullptr);
    r->options = fsOptions();
    EXPECT_TRUE(backend_.initUpload(r)->isOk());
    return id;
  }

  // A block of the cloud backend with an empty list of datanodes; its id and generation stamp
  // later appear in the names of the objects.
  YfsLocatedBlockPtr locatedBlock(int64_t id, int64_t stamp) {
    auto eb = std::make_shared<YfsExtendedBlock>(S("pool"), id);
    eb->setGenerationStamp(stamp);
    eb->setBackendType(YfsBackendType_CLOUD);
    return std::make_shared<YfsLocatedBlock>(eb, std::make_shared<YfsDatanodeInfoList>());
  }

  ScopedTempDir tmp_;
  YfsCloudBackendServicePtr service_;
  std::shared_ptr<YlkvSessionConfig> conf_;
};

}  // namespace

TEST_F(LkvBlockObjectsProcessTest, FileWriterStoresSmallObjectsInOnePutAndLargeOnesInParts) {
  struct Case {
    const char* key;
    std::vector<int64_t> writes;
    size_t parts;  // 0: one put
  };
  // The limit is 8 MiB, 8388608 bytes. "below" adds up to 8388607 and stays a single put; "exact"
  // reaches the limit and becomes a part. In "crossing", 1024 bytes plus 8 MiB make one part of
  // 8389632 bytes: a write is not split at the limit. In "three" the last 1000 bytes become a
  // short final part on close.
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"below", {kMiB, 8388607 - kMiB}, 0},
      {"exact", {8388608}, 1},
      {"crossing", {1024, 8 * kMiB}, 1},
      {"three", {8 * kMiB, 8 * kMiB, 1000}, 3},
  };
  for (const auto& c : cases) {
    YlkvFileWriter w(conf_, service_, S(path(c.key)), fsOptions());
    std::string all;
    auto context = ctx();
    for (size_t i = 0; i < c.writes.size(); ++i) {
      // The seed changes with each write, so parts stored in the wrong order would not compare
      // equal.
      const std::string bytes = pattern(static_cast<size_t>(c.writes[i]), static_cast<uint32_t>(i + 10));
      w.write(context, bytes.data(), static_cast<int64_t>(bytes.size()));
      ASSERT_TRUE(context.isOk()) << c.key << ": " << text(context);
      all += bytes;
    }
    w.close(context);
    ASSERT_TRUE(context.isOk()) << c.key << ": " << text(context);
    // The task group has no tasks when the object went up in one put.
    EXPECT_EQ(c.parts, w.getTaskGroup()->getTasks().size()) << c.key;
    if (c.key == std::string("crossing")) {
      EXPECT_EQ(8 * kMiB + 1024, w.getTaskGroup()->getTasks()[0]->getNimboPart()->getPartSize());
    }
    ASSERT_TRUE(exists(path(c.key))) << c.key;
    if (!all.empty()) {
      EXPECT_TRUE(getObject(path(c.key)) == all) << c.key;
    }
    EXPECT_EQ(0u, localFiles()) << c.key;
  }
}

TEST_F(LkvBlockObjectsProcessTest, AFailedPartFailsTheWriterAndNoObjectIsStored) {
  auto w = std::make_shared<YlkvFileWriter>(conf_, service_, S(path("failed")), fsOptions());
  // The pool is held so that the part's task cannot run before its file has been removed.
  HeldPool held;
  w->getTaskGroup()->setThreadPool(held.pool);
  const std::string bytes = pattern(static_cast<size_t>(8 * kMiB), 1);
  auto context = ctx();
  w->write(context, bytes.data(), static_cast<int64_t>(bytes.size()));
  ASSERT_TRUE(context.isOk()) << text(context);
  // The part's local file disappears before its task runs.
  const std::string part = *w->getTaskGroup()->getTasks()[0]->getLocalPartFile();
  // Named so that the staging-file cleaner finds it.
  EXPECT_EQ(0u, std::filesystem::path(part).filename().string().rfind(LKV_WRITER_TMP_FILE_PREFIX, 0)) << part;
  // remove() gives true only if the file was there, so this also proves that the writer had staged
  // the part.
  ASSERT_TRUE(std::filesystem::remove(part));
  held.release();
  // False means that the task ended within 60 s, not that it succeeded; the failure itself is read
  // from the group.
  ASSERT_FALSE(w->getTaskGroup()->getTasks()[0]->waitFor(60000));
  EXPECT_TRUE(w->getTaskGroup()->failed());
  // A part fails in the background, so the writer reports it on the next call, with the text of
  // the part that failed.
  w->write(context, bytes.data(), 10);
  EXPECT_EQ(YfsCode::kIOError, context.getStatus()->code());
  EXPECT_NE(std::string::npos, text(context).find("Failed to open local file " + part + " for upload")) << text(context);
  // Close gets a clean context, so the text must come from close itself. It must refuse to
  // complete the upload, which is why no object appears.
  auto again = ctx();
  w->close(again);
  EXPECT_NE(std::string::npos, text(again).find("Nimbo writer has already failed")) << text(again);
  EXPECT_FALSE(exists(path("failed")));
}

TEST_F(LkvBlockObjectsProcessTest, UploadGroupAdmitsAtMostMaxPendingParts) {
  auto group = std::make_shared<YlkvBlockUploadTaskGroup>(conf_, service_, S(path("bounded")), 2, fsOptions());
  HeldPool held;
  group->setThreadPool(held.pool);
  const YdoStringPtr id = initUpload("bounded");
  std::vector<std::string> parts;
  for (int i = 1; i <= 3; ++i) {
    // S3 accepts parts under 5 MiB only as the last one, so each has at least that size. The 7
    // extra bytes make the third part differ in length.
    parts.push_back(pattern(static_cast<size_t>(5 * kMiB + (i == 3 ? 7 : 0)), static_cast<uint32_t>(i)));
    testfiles::writeFile(tmp_.sub("p" + std::to_string(i)), parts.back());
  }
  group->submitTask(S(tmp_.sub("p1")), 1, static_cast<int64_t>(parts[0].size()), id);
  group->submitTask(S(tmp_.sub("p2")), 2, static_cast<int64_t>(parts[1].size()), id);
  EXPECT_EQ(2, group->getUnfinishedTasks());
  EXPECT_EQ(2, held.pool->getQueueSize());
  std::atomic<bool> returned{false};
  // The third submit blocks until a part finishes. On the test's own thread it would hang, because
  // that thread has yet to release the pool.
  std::thread third([&] {
    group->submitTask(S(tmp_.sub("p3")), 3, static_cast<int64_t>(parts[2].size()), id);
    returned = true;
  });
  // Part 3 is not queued while both earlier parts are unfinished.
  ASSERT_TRUE(waitFor([&] { return group->getWaitingSubmitters() == 1; }));
  // Checked only after the group has counted a waiting submitter, so a false value means that the
  // call is blocked and not merely that the thread has not started.
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(2, held.pool->getQueueSize());
  // Must come before join(): the third submit returns only when an earlier part is done, and those
  // parts wait for this release.
  held.release();
  third.join();
  auto context = ctx();
  group->waitForTasksComplete(context);
  ASSERT_TRUE(context.isOk()) << text(context);
  EXPECT_EQ(0, group->getUnfinishedTasks());
  EXPECT_FALSE(group->failed());
  auto list = std::make_shared<YobjPartList>();
  // Tasks are kept in the order of submission, here 1, 2, 3, which is the ascending order of part
  // numbers that completing an upload requires.
  for (const auto& t : group->getTasks()) {
    ASSERT_TRUE(t->getNimboPart());
    EXPECT_EQ(t->getPartNum(), t->getNimboPart()->getPartNum());
    list->push_back(t->getNimboPart());
  }
  auto complete = std::make_shared<YfsBeCompleteUploadRequest>(S(path("bounded")), id, list);
  complete->options = fsOptions();
  ASSERT_TRUE(backend_.completeUpload(complete)->isOk());
  EXPECT_TRUE(getObject(path("bounded")) == parts[0] + parts[1] + parts[2]);
  // The part files went with their uploads.
  EXPECT_EQ(0u, localFiles());
}

TEST_F(LkvBlockObjectsProcessTest, UploadTaskFailuresCarryTheirCodeAndText) {
  auto group = std::make_shared<YlkvBlockUploadTaskGroup>(conf_, service_, S(path("bad")), 10, fsOptions());
  auto empty = ctx();
  // With no tasks there is nothing to wait for: the call returns and leaves the context without an
  // error.
  group->waitForTasksComplete(empty);
  EXPECT_TRUE(empty.isOk());

  const YdoStringPtr id = initUpload("bad");
  testfiles::writeFile(tmp_.sub("short"), "0123456789");
  testfiles::writeFile(tmp_.sub("good"), "abcdefgh");
  // The longer form also takes the offset in the file and whether to delete it afterwards.
  // Deletion is off, since two tasks read "good".
  group->submitTask(S(tmp_.sub("missing")), 0, false, 1, 5, id);
  // The file has 10 bytes and 11 are asked for, so it opens but the read comes up short.
  group->submitTask(S(tmp_.sub("short")), 0, false, 2, 11, id);
  group->submitTask(S(tmp_.sub("good")), 0, false, 3, 8, id);
  // Starts at offset 2 of the 8 bytes and takes the remaining 6, so one file can supply several
  // parts.
  group->submitTask(S(tmp_.sub("good")), 2, false, 4, 6, id);
  auto context = ctx();
  group->waitForTasksComplete(context);
  EXPECT_EQ(YfsCode::kIOError, context.getStatus()->code());
  EXPECT_NE(std::string::npos, text(context).find("Failed to open local file " + tmp_.sub("missing") + " for upload"));
  // The group may report the first failure while other parts are still running, so each task is
  // awaited before its result is read.
  for (const auto& t : group->getTasks()) {
    if (!t->getFinished()) {
      ASSERT_FALSE(t->waitFor(60000));
    }
  }
  const auto& tasks = group->getTasks();
  EXPECT_EQ(YlkvTaskErrorCode::kLocalPartFailed, tasks[0]->getErrCode());
  // A file that cannot be opened and one that is too short have different codes: the short read
  // gives -1.
  EXPECT_EQ(-1, tasks[1]->getErrCode());
  EXPECT_EQ("Failed to read local file " + tmp_.sub("short") + " for upload", *tasks[1]->getErrMsg());
  // One failed part does not stop the others: the good parts are uploaded although the group as a
  // whole has failed.
  EXPECT_EQ(0, tasks[2]->getErrCode());
  EXPECT_EQ(0, tasks[3]->getErrCode());
  ASSERT_TRUE(tasks[3]->getNimboPart());
  EXPECT_EQ(6, tasks[3]->getNimboPart()->getPartSize());
  EXPECT_TRUE(group->failed());
  // Files kept when asked to.
  EXPECT_TRUE(std::filesystem::exists(tmp_.sub("short")));

  // A part number submitted again loses its finished mark.
  EXPECT_EQ(0, group->getUnfinishedTasks());
  HeldPool held;
  group->setThreadPool(held.pool);
  group->submitTask(S(tmp_.sub("good")), 0, false, 4, 8, id);
  // The count goes from 0 to 2: one for the new task and one for the finished mark that part 4
  // lost.
  EXPECT_EQ(2, group->getUnfinishedTasks());
  held.release();
  // Awaited so that the task is done with its file and group before the test tears them down.
  ASSERT_FALSE(group->getTasks().back()->waitFor(60000));
}

TEST_F(LkvBlockObjectsProcessTest, AFailedUploadRequestCarriesTheStoreStatus) {
  auto group = std::make_shared<YlkvBlockUploadTaskGroup>(conf_, service_, S("nimbo://no-such-bucket/x"), 10, fsOptions());
  testfiles::writeFile(tmp_.sub("p"), "abcdefgh");
  // The local file is complete and readable, so the failure can only come from the store, which
  // has no such bucket.
  group->submitTask(S(tmp_.sub("p")), 1, 8, S("id"));
  auto context = ctx();
  group->waitForTasksComplete(context);
  ASSERT_FALSE(context.isOk());
  const auto& task = group->getTasks()[0];
  EXPECT_TRUE(task->getFinished());
  EXPECT_NE(0, task->getErrCode());
  EXPECT_EQ(nullptr, task->getNimboPart());
  // The status of the group must contain the task's own message, so a caller who sees only the
  // context still learns the store's reason.
  EXPECT_NE(std::string::npos, text(context).find(*task->getErrMsg())) << text(context);
  EXPECT_TRUE(group->failed());
  // The part file is gone although its upload failed.
  EXPECT_FALSE(std::filesystem::exists(tmp_.sub("p")));
}

TEST_F(LkvBlockObjectsProcessTest, ATaskOfAReleasedGroupEndsWithoutReadingItsFile) {
  testfiles::writeFile(tmp_.sub("p"), "data");
  YlkvBlockUploadTaskPtr task;
  {
    auto group = std::make_shared<YlkvBlockUploadTaskGroup>(conf_, service_, S(path("gone")), 10, fsOptions());
    // The group's only owner goes away at the end of this block while the task lives on, so the
    // task must not keep its group alive.
    task = std::make_shared<YlkvBlockUploadTask>(S(tmp_.sub("p")), 0, true, 1, 4, S("id"), group);
  }
  // Run directly on this thread, so the results can be checked without waiting.
  task->run();
  EXPECT_EQ(YlkvTaskErrorCode::kTaskGroupReleased, task->getErrCode());
  EXPECT_EQ("Task group has already been released", *task->getErrMsg());
  EXPECT_FALSE(task->getFinished());
  // The file stays although the task was created with deletion on, since the task ended before it
  // came to the file.
  EXPECT_TRUE(std::filesystem::exists(tmp_.sub("p")));
}

TEST_F(LkvBlockObjectsProcessTest, ChecksumObjectsMatchCrcmod) {
  {
    YlkvDataChecksumWriter w(conf_, service_, 1001, S(path("a1024")), fsOptions());
    // The name is the path of the data object, then "_", the generation stamp and ".meta".
    EXPECT_EQ(path("a1024") + "_1001.meta", *w.getName());
    const std::string a(1024, 'a');
    auto context = ctx();
    w.write(context, a.data(), 1024);
    // A checksum covers 512 bytes, so 1024 bytes fill two chunks exactly and leave nothing
    // partial.
    EXPECT_EQ(0, w.getPartialFill());
    w.close(context);
    ASSERT_TRUE(context.isOk()) << text(context);
    // Seven header bytes come first, then four bytes for each chunk. Both chunks hold the same
    // letters, so their checksums are equal.
    EXPECT_EQ("00010200000200" "6f32a61f" "6f32a61f", hexOf(getObject(path("a1024") + "_1001.meta")));
  }
  {
    const std::string data = pattern(600, 7);
    YlkvDataChecksumWriter w(conf_, service_, 5, S(path("cut")), fsOptions());
    auto context = ctx();
    w.write(context, data.data(), 100);
    w.write(context, data.data() + 100, 500);
    // 100 + 500 bytes make one full chunk of 512, cut across two writes, and 88 bytes over. Only
    // the full chunk has put its 4 checksum bytes in the buffer so far.
    EXPECT_EQ(88, w.getPartialFill());
    EXPECT_EQ(4, w.getBufferFill());
    w.close(context);
    ASSERT_TRUE(context.isOk()) << text(context);
    const std::string meta = getObject(path("cut") + "_5.meta");
    // Close adds a checksum for the 88 bytes left: 7 + 4 + 4 = 15.
    EXPECT_EQ(15u, meta.size());
    EXPECT_EQ(hexOf(pythonCrcObject(data)), hexOf(meta));
  }
  {
    // 8 MiB in uneven writes: 16384 checksums, the buffer handed over four
    // times while writing and nothing left for close.
    const std::string data = pattern(static_cast<size_t>(8 * kMiB), 8);
    YlkvDataChecksumWriter w(conf_, service_, 2, S(path("big")), fsOptions());
    auto context = ctx();
    for (size_t at = 0; at < data.size();) {
      // 100003 is not a multiple of 512, so chunks keep being cut at different places between
      // writes.
      const size_t n = std::min<size_t>(data.size() - at, 100003);
      w.write(context, data.data() + at, static_cast<int32_t>(n));
      ASSERT_TRUE(context.isOk()) << text(context);
      at += n;
    }
    // 16384 checksums of 4 bytes are 65536 bytes, so four hand-overs mean 16384 bytes each, and
    // the data ends exactly on one.
    EXPECT_EQ(4, w.getBufferHandOffs());
    EXPECT_EQ(0, w.getBufferFill());
    EXPECT_EQ(0, w.getPartialFill());
    w.close(context);
    ASSERT_TRUE(context.isOk()) << text(context);
    const std::string meta = getObject(path("big") + "_2.meta");
    EXPECT_EQ(7u + 4 * 16384, meta.size());
    EXPECT_TRUE(meta == pythonCrcObject(data));
  }
}

TEST_F(LkvBlockObjectsProcessTest, ComposedBlockSlicesAreNumberedAndReadBackWhole) {
  auto located = locatedBlock(4242, 7);
  YlkvComposedBlockWriter w(conf_, service_, located, fsOptions());
  EXPECT_EQ(0, w.init());
  EXPECT_EQ(path(".lkvdata/4242/"), *w.getBasePath());
  // Sizes that are not multiples of 512, so each slice ends in a partial chunk; 513 leaves a
  // single byte for the last one.
  const std::vector<std::string> pieces = {pattern(1000, 1), pattern(700, 2), pattern(513, 3)};
  auto context = ctx();
  w.write(context, pieces[0].data(), 1000);
  w.flush(context);
  w.flush(context);  // no empty slice
  // The second slice starts under a new stamp.
  located->getBlock()->setGenerationStamp(8);
  w.write(context, pieces[1].data(), 300);
  // Only flush or close ends a slice, so these two writes go into the same object.
  w.write(context, pieces[1].data() + 300, 400);
  w.flush(context);
  w.write(context, pieces[2].data(), 513);
  // Close also finishes the slice that was still open, so the last write needs no flush.
  EXPECT_TRUE(w.close(context));
  ASSERT_TRUE(context.isOk()) << text(context);
  // Closing again succeeds and adds no slice, as the count below shows.
  EXPECT_TRUE(w.close(context));
  EXPECT_EQ(3, w.getSliceCount());
  // The writer puts the total length into the shared block: 1000 + 700 + 513 = 2213.
  EXPECT_EQ(2213, located->getBlock()->getNumBytes());
  // Each checksum object carries the stamp that was set when its slice was begun, so the first
  // keeps 7 although the block has moved on to 8.
  const int64_t stamps[] = {7, 8, 8};
  for (int i = 0; i < 3; ++i) {
    const std::string slice = path(".lkvdata/4242/" + std::to_string(i));
    EXPECT_TRUE(getObject(slice) == pieces[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(hexOf(pythonCrcObject(pieces[static_cast<size_t>(i)])),
              hexOf(getObject(slice + "_" + std::to_string(stamps[i]) + ".meta")))
        << i;
  }
  EXPECT_FALSE(exists(path(".lkvdata/4242/3")));

  // The cloud block reads the composed block back, checked against its CRCs.
  located->getBlock()->setGenerationStamp(8);
  // The block now says stamp 8 while the first slice was stored under 7; one read across all three
  // slices must still find each checksum object.
  YfsCloudBlock block(service_, located->getBlock(), fsOptions());
  ASSERT_TRUE(block.init()->isOk());
  std::string all(2213, '\0');
  ASSERT_TRUE(block.read(all.data(), 0, 2213)->isOk());
  EXPECT_TRUE(all == pieces[0] + pieces[1] + pieces[2]);
}

TEST_F(LkvBlockObjectsProcessTest, DeltaBlockObjectsAreNamedByFileGenerationAndIndex) {
  struct Case {
    const char* location;
    const char* expected;
  };
  // The location works with or without a closing slash, and an empty one adds no leading slash to
  // the key.
  const std::vector<Case> cases = {{".lkvdata", ".lkvdata/77.delta/3/2"},
                                   {".lkvdata/", ".lkvdata/77.delta/3/2"},
                                   {"", "77.delta/3/2"}};
  EXPECT_EQ("77.delta/3/", *YlkvDeltaBlockWriter::makeDeltaNimboKey(S("77"), 3));
  for (const auto& c : cases) {
    auto status = std::make_shared<YdoFileStatus>();
    status->fileId = S("77");
    status->path = S("/f");
    status->deltaGeneration = 3;
    status->backendLocation = S(c.location);
    auto info = std::make_shared<YfsDeltaBlockInfo>();
    YlkvDeltaBlockWriter w(conf_, service_, status, 2, info, fsOptions());
    EXPECT_EQ(0, w.init());
    auto nothing = ctx();
    // Closing before any write succeeds, stores nothing and leaves the writer usable for the
    // writes that follow.
    EXPECT_TRUE(w.close(nothing));  // nothing to close
    const std::string data = pattern(900, 9);
    auto context = ctx();
    w.write(context, data.data(), 400);
    w.write(context, data.data() + 400, 500);
    // The length is updated as the bytes are written, before the flush has stored the object.
    EXPECT_EQ(900, info->getNumBytes());
    // For a delta block the flush completes the object: it is read back below without a close.
    w.flush(context);
    ASSERT_TRUE(context.isOk()) << text(context);
    EXPECT_EQ(path(c.expected), *w.getObjectPath());
    EXPECT_TRUE(getObject(path(c.expected)) == data) << c.location;
    // Unlike the composed block's slices, a delta block gets no checksum object next to it.
    EXPECT_FALSE(exists(path(c.expected) + "_0.meta"));
    // No second object under the same index.
    w.write(context, data.data(), 1);
    EXPECT_FALSE(context.isOk());
    // The refused byte must not be counted, or the recorded length would exceed the stored object.
    EXPECT_EQ(900, info->getNumBytes());
  }
}
