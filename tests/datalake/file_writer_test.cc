// The staging object writer: objects of every size class stored in s3rver
// byte-exact, the put / multipart boundaries seen through the part tasks,
// staging files (exclusive, owner-only, removed on every exit path), and
// the failures a scripted store injects (a failed part, a CRC-64 that
// differs from the independent reference).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "cloudblock/cloudblock_peers.h"
#include "common/crc64.h"
#include "common/test_wait.h"
#include "datalake/file_writer.h"
#include "datalake/session_config.h"

namespace {

namespace fs = std::filesystem;

// The 25 writes of 1 MiB in the first test end up as three parts of this size and one of 1 MiB,
// which puts it at 8 MiB.
constexpr int64_t kPart = YlkvFileWriter::kPartSize;

std::shared_ptr<YlkvSessionConfig> settingsWithDirs(const std::vector<std::string>& dirs) {
  auto conf = std::make_shared<YlkvSessionConfig>();
  conf->load(std::make_shared<YdoOptions>());
  auto list = std::make_shared<YdoStringList>();
  for (const auto& d : dirs) list->push_back(S(d));
  // Set after load(), so this list is what remains whatever the options gave. Its order matters:
  // the writer falls through to a later directory when an earlier one cannot be used.
  conf->tmpDataDirs = list;
  return conf;
}

std::vector<fs::path> filesIn(const std::string& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error_code form a directory that cannot be opened gives an empty result instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

// "yfs-tmp-" + digits + "-" + digits + "-".
bool stagingPrefix(const std::string& p) {
  const std::string head = "yfs-tmp-";
  if (p.compare(0, head.size(), head) != 0) return false;
  size_t at = head.size();
  for (int field = 0; field < 2; ++field) {
    const size_t start = at;
    while (at < p.size() && std::isdigit(static_cast<unsigned char>(p[at]))) ++at;
    // Both fields need at least one digit and a closing dash. "yfs-tmp-12-7-" passes, with at
    // ending on 13, the length of the string; "yfs-tmp--7-" fails because its first field is
    // empty.
    if (at == start || at >= p.size() || p[at] != '-') return false;
    ++at;
  }
  // Nothing may follow the second dash: "yfs-tmp-12-7-0" is the name of a staging file, not a
  // prefix.
  return at == p.size();
}

YlkvContext newCtx() { return YlkvContext(nullptr, nullptr, nullptr); }

class LkvFileWriterTest : public BlockStore {
 protected:
  void SetUp() override {
    BlockStore::SetUp();
    if (IsSkipped()) return;
    service_ = std::make_shared<YfsCloudBackendService>(
        YfsBackendConf{S("nimbo://b1/data/"), fsOptions()});
    ASSERT_TRUE(service_->init()->isOk());
  }

  std::unique_ptr<YlkvFileWriter> writer(const std::string& key,
                                         const std::vector<std::string>& dirs) {
    return std::make_unique<YlkvFileWriter>(settingsWithDirs(dirs), service_,
                                            S("nimbo://b1/data/" + key), fsOptions());
  }

  // Part sizes in part-number order, after close.
  static std::vector<int64_t> parts(const YlkvFileWriter& w) {
    std::vector<int64_t> out;
    int32_t expected = 1;
    // An object sent with a single put has a task group without tasks, so the result is empty,
    // which is how the cases below mark a put.
    for (const auto& t : w.getTaskGroup()->getTasks()) {
      EXPECT_EQ(expected++, t->getNimboPart()->getPartNum());
      out.push_back(t->getNimboPart()->getPartSize());
    }
    return out;
  }

  ScopedTempDir staging_;
  YfsCloudBackendServicePtr service_;
};

TEST_F(LkvFileWriterTest, ObjectsOfEverySizeArriveWholeThroughPutOrParts) {
  struct Case {
    const char* name;
    std::vector<int64_t> writes;
    std::vector<int64_t> parts;  // empty: one put
  };
  // A part goes out once the staged bytes reach kPart, and a write is not split between parts. 8
  // MiB - 1 is therefore one put, exactly 8 MiB is a multipart upload with one part, and 1 MiB
  // followed by 20 MiB makes a single part of 21 MiB.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one byte", {1}, {}},
      {"just below a part", {kPart - 1}, {}},
      {"exactly a part", {kPart}, {kPart}},
      {"a part and a byte", {kPart, 1}, {kPart, 1}},
      {"crossing write makes a long part", {1 << 20, 20 << 20}, {21 << 20}},
      {"small writes over several parts",
       std::vector<int64_t>(25, 1 << 20),
       {kPart, kPart, kPart, 1 << 20}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "obj" + std::to_string(n++);
    auto w = writer(key, {staging_.path()});
    std::string all;
    uint32_t seed = 1;
    for (int64_t len : c.writes) {
      const std::string piece = pattern(static_cast<size_t>(len), seed++);
      YlkvContext ctx = newCtx();
      w->write(ctx, piece.data(), len);
      ASSERT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
      all += piece;
    }
    YlkvContext ctx = newCtx();
    w->close(ctx);
    ASSERT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
    EXPECT_EQ(c.parts, parts(*w));
    // A writer that was closed without any write must still leave an object behind.
    ASSERT_TRUE(exists("nimbo://b1/data/" + key));
    if (!all.empty()) {
      const std::string stored = getObject("nimbo://b1/data/" + key);
      EXPECT_EQ(all.size(), stored.size());
      EXPECT_TRUE(all == stored);
    }
    EXPECT_TRUE(filesIn(staging_.path()).empty());
  }
}

TEST_F(LkvFileWriterTest, StagingFilesAreOwnerOnlyAndRefuseAPlantedLink) {
  auto w = writer("planted", {staging_.path()});
  // The prefix is fixed when the writer is built, before any file exists, which lets the test
  // occupy the name of the first staging file in advance.
  const std::string prefix = *w->getFilePrefix();
  EXPECT_TRUE(stagingPrefix(prefix)) << prefix;
  // Someone else's file where the first staging file would go, through a
  // link: it must be neither followed nor truncated.
  const std::string victim = staging_.sub("victim");
  testfiles::writeFile(victim, "keep me");
  ASSERT_EQ(0, ::symlink(victim.c_str(), (staging_.path() + "/" + prefix + "0").c_str()));

  const std::string data = pattern(100, 7);
  YlkvContext ctx = newCtx();
  w->write(ctx, data.data(), 100);
  ASSERT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
  EXPECT_EQ("keep me", testfiles::readFile(victim));
  // The number after the prefix moves on when a name is taken: 0 is the planted link, so the data
  // must be in file 1. This holds because the file is created exclusively, which fails on an
  // existing name even if it is a link.
  const std::string staged = staging_.path() + "/" + prefix + "1";
  struct stat st {};
  // lstat does not follow links, so the check below proves that the staging file itself is a
  // regular file and not a link to one.
  ASSERT_EQ(0, ::lstat(staged.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777u);

  w->close(ctx);
  ASSERT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
  EXPECT_TRUE(getObject("nimbo://b1/data/planted") == data);
  EXPECT_FALSE(fs::exists(staged));
  // Checked again after the close, since removing the staging files must not reach the link's
  // target either.
  EXPECT_EQ("keep me", testfiles::readFile(victim));
}

TEST_F(LkvFileWriterTest, UnusableDirectoryIsSkippedAndEmptyListRefused) {
  const std::string missing = staging_.sub("missing");
  auto w = writer("second", {missing, staging_.path()});
  // Two full parts and 3 bytes, written in 1 MiB steps: sixteen full writes and one of 3 bytes.
  // Several parts mean several staging files, and each has to find its way past the unusable first
  // directory.
  const std::string data = pattern(static_cast<size_t>(2 * kPart + 3), 3);
  for (size_t at = 0; at < data.size(); at += 1 << 20) {
    YlkvContext ctx = newCtx();
    const size_t len = std::min<size_t>(1 << 20, data.size() - at);
    w->write(ctx, data.data() + at, static_cast<int64_t>(len));
    ASSERT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
  }
  YlkvContext ctx = newCtx();
  w->close(ctx);
  ASSERT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
  for (const auto& t : w->getTaskGroup()->getTasks()) {
    EXPECT_EQ(0u, t->getLocalPartFile()->rfind(staging_.path() + "/", 0)) << *t->getLocalPartFile();
  }
  EXPECT_TRUE(getObject("nimbo://b1/data/second") == data);

  auto none = writer("none", {});
  YlkvContext refused = newCtx();
  none->write(refused, "x", 1);
  // An empty directory list is refused at the first write, not when the writer is built.
  EXPECT_EQ(30005, static_cast<int>(refused.getStatus()->code()));
  auto nowhere = writer("nowhere", {missing});
  YlkvContext failed = newCtx();
  nowhere->write(failed, "x", 1);
  EXPECT_EQ("Failed to open local temp file at any local path, please check local path config",
            failed.getStatus()->message());
  YlkvContext after = newCtx();
  nowhere->close(after);
  // Once a write has failed, close does not repeat the cause but gives this fixed text, so the
  // caller has to keep the first error.
  EXPECT_EQ("Nimbo writer has already failed", after.getStatus()->message());
}

TEST_F(LkvFileWriterTest, FailedOrAbandonedWritersLeaveNoStagingFile) {
  {
    // A put into a bucket that does not exist fails at close.
    auto w = std::make_unique<YlkvFileWriter>(settingsWithDirs({staging_.path()}), service_,
                                              S("nimbo://nobucket/data/x"), fsOptions());
    YlkvContext ctx = newCtx();
    w->write(ctx, "abc", 3);
    // Three bytes are far below a part, so the write just stages them and cannot notice that the
    // bucket does not exist. The error appears at close, when the put is sent.
    ASSERT_TRUE(ctx.isOk());
    EXPECT_EQ(1u, filesIn(staging_.path()).size());
    w->close(ctx);
    EXPECT_FALSE(ctx.isOk());
    EXPECT_TRUE(filesIn(staging_.path()).empty());
  }
  {
    // Destroyed with one part sent and the next one staged.
    auto w = writer("abandoned", {staging_.path()});
    const std::string data = pattern(static_cast<size_t>(kPart + 4096), 9);
    YlkvContext ctx = newCtx();
    w->write(ctx, data.data(), kPart + 4096);
    ASSERT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
    EXPECT_EQ(1u, w->getTaskGroup()->getTasks().size());
    // Destroying the writer without close has to clean up alone: the staging files go, and since
    // the upload is never completed no object appears.
    w.reset();
    EXPECT_TRUE(filesIn(staging_.path()).empty());
    EXPECT_FALSE(exists("nimbo://b1/data/abandoned"));
  }
}

// CRC-64 as python crcmod computes it: the polynomial reflected, initial
// register and final XOR all ones.
std::string pythonCrc64(const std::string& data) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("data"), data);
  // In crcmod initCrc is the checksum of the data so far, before xorOut is undone, so 0 together
  // with an all-ones xorOut means a register that starts with all ones. The checksum comes back as
  // decimal text, the form the x-nimbo-hash-crc64ecma header uses here.
  std::string out = reftools::runPython(
      "import sys, crcmod\n"
      "f = crcmod.mkCrcFun(0x142F0E1EBA9EA3693, initCrc=0, rev=True, xorOut=0xFFFFFFFFFFFFFFFF)\n"
      "print(f(open(sys.argv[1], 'rb').read()))\n",
      {dir.sub("data")});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class LkvFileWriterScriptedTest : public ScriptedBlockStore {
 protected:
  void SetUp() override {
    ScriptedBlockStore::SetUp();
    if (!reftools::crcmodAvailable())
      GTEST_SKIP() << "python3-crcmod missing: run scripts/install-deps.sh --test";
    service_ = std::make_shared<YfsCloudBackendService>(
        YfsBackendConf{S("nimbo://bkt/data/"), fsOptions()});
    ASSERT_TRUE(service_->init()->isOk());
  }
  std::unique_ptr<YlkvFileWriter> writer() {
    return std::make_unique<YlkvFileWriter>(settingsWithDirs({staging_.path()}), service_,
                                            S("nimbo://bkt/data/k"), fsOptions());
  }
  // headers is pasted in as a ready JSON object, while body is plain text that jsonText turns into
  // a JSON string.
  static std::string answer(int status, const std::string& body,
                            const std::string& headers = "{}") {
    return "{\"status\": " + std::to_string(status) + ", \"body\": " + jsonText(body) +
           ", \"headers\": " + headers + "}";
  }

  ScopedTempDir staging_;
  YfsCloudBackendServicePtr service_;
};

TEST_F(LkvFileWriterScriptedTest, PutCrcIsCheckedAgainstTheReference) {
  const std::string a = pattern(1000, 1), b = pattern(3000, 2);
  const std::string crc = pythonCrc64(a + b);
  ASSERT_FALSE(crc.empty());
  // The checksum code is compared with the reference before the writer is involved. Combining two
  // checksums needs the length of the second piece, 3000 here, since the first has to be carried
  // past that many bytes.
  EXPECT_EQ(crc, std::to_string(YcomCrc64::CombineCrc(YcomCrc64::CalcCrc(0, a.data(), a.size()),
                                                      YcomCrc64::CalcCrc(0, b.data(), b.size()),
                                                      b.size())));
  // The first round returns the right checksum and must pass, the second returns 12345 and must
  // fail. Without the first round a writer that refused every answer would pass the test.
  for (const std::string& returned : {crc, std::string("12345")}) {
    route("{\"/bkt/data%2Fk\": " +
          answer(200, "", "{\"x-nimbo-hash-crc64ecma\": \"" + returned + "\"}") + "}");
    auto w = writer();
    YlkvContext ctx = newCtx();
    w->write(ctx, a.data(), 1000);
    w->write(ctx, b.data(), 3000);
    ASSERT_TRUE(ctx.isOk());
    w->close(ctx);
    if (returned == crc) {
      EXPECT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
    } else {
      EXPECT_EQ(30045, static_cast<int>(ctx.getStatus()->code()));
      // The client's checksum in the message must equal the reference for all 4000 bytes, so this
      // also shows that the writer carried its checksum correctly across the two writes.
      EXPECT_EQ(
          "YfsBePutRequest crc64 mismatch, [ClientChecksum]: " + crc + ", [ServerChecksum]: 12345",
          ctx.getStatus()->message());
    }
    EXPECT_TRUE(filesIn(staging_.path()).empty());
  }
}

TEST_F(LkvFileWriterScriptedTest, FailedPartFailsTheNextWriteAndAbortsTheUpload) {
  const std::string init =
      "<?xml version=\"1.0\"?><InitiateMultipartUploadResult><Bucket>bkt</Bucket><Key>data/k</Key>"
      "<UploadId>up-1</UploadId></InitiateMultipartUploadResult>";
  const std::string error =
      "<?xml version=\"1.0\"?><Error><Code>InternalError</Code><Message>part "
      "refused</Message></Error>";
  // The answers are used in order: the first request opens the upload, and the second, the part,
  // gets the 500.
  route("{\"/bkt/data%2Fk\": [" + answer(200, init) + ", " + answer(500, error) + "]}");
  auto w = writer();
  const std::string data = pattern(static_cast<size_t>(kPart), 4);
  YlkvContext ctx = newCtx();
  w->write(ctx, data.data(), kPart);
  ASSERT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
  // The part is sent by a task in the background, so the write that filled it succeeds and the
  // failure comes later. Without this wait the next write could run before the task had failed.
  ASSERT_TRUE(waitFor([&] { return w->getTaskGroup()->failed(); }));
  w->write(ctx, "x", 1);
  ASSERT_FALSE(ctx.isOk());
  // The second write passes on the error message of the failed part, while the close after it
  // gives the fixed "already failed" text.
  EXPECT_EQ(w->getTaskGroup()->getTasks()[0]->getErrMsg()
                ? *w->getTaskGroup()->getTasks()[0]->getErrMsg()
                : "",
            ctx.getStatus()->message());
  YlkvContext again = newCtx();
  w->close(again);
  EXPECT_EQ("Nimbo writer has already failed", again.getStatus()->message());
  EXPECT_TRUE(filesIn(staging_.path()).empty());
  bool aborted = false;
  for (const auto& r : requests()) {
    if (r.get<std::string>("method") == "DELETE" &&
        r.get<std::string>("query").find("uploadId=up-1") != std::string::npos) {
      aborted = true;
    }
  }
  EXPECT_TRUE(aborted);
}

TEST_F(LkvFileWriterScriptedTest, AbandonedWriterAbortsTheUploadOnlyOnceItsPartsHaveEnded) {
  // A part still on its way when the writer goes could land after the
  // abort and stay stored; its task must not outlive the writer either.
  const std::string init =
      "<?xml version=\"1.0\"?><InitiateMultipartUploadResult><Bucket>bkt</Bucket><Key>data/k</Key>"
      "<UploadId>up-2</UploadId></InitiateMultipartUploadResult>";
  constexpr int kPartAnswerDelayMs = 2000;
  // Three answers in order: the upload id, the part's ETag held back for two seconds, and the 204
  // for the abort.
  route("{\"/bkt/data%2Fk\": [" + answer(200, init) + ", {\"status\": 200, \"body\": \"\", \"delay_ms\": " +
        std::to_string(kPartAnswerDelayMs) + ", \"headers\": {\"ETag\": \"\\\"e1\\\"\"}}, " +
        answer(204, "") + "]}");
  auto w = writer();
  const std::string data = pattern(static_cast<size_t>(kPart), 5);
  YlkvContext ctx = newCtx();
  w->write(ctx, data.data(), kPart);
  ASSERT_TRUE(ctx.isOk()) << ctx.getStatus()->toString();
  std::vector<boost::property_tree::ptree> seen;
  // seen is captured by reference and filled after the writer is gone, so this must not be called
  // earlier. The first matching request counts, and -1 means none was logged.
  auto timeOf = [&](const char* method, const char* inQuery) {
    for (const auto& r : seen) {
      if (r.get<std::string>("method") == method &&
          r.get<std::string>("query").find(inQuery) != std::string::npos) {
        return std::stod(r.get<std::string>("time"));
      }
    }
    return -1.0;
  };
  // The part has arrived: its record, with its 8 MiB body, is logged
  // before its answer is held back.
  const std::string log = server_.dir() + "/requests.log";
  ASSERT_TRUE(waitFor([&] {
    std::error_code ec;
    // On an error file_size returns the largest uintmax_t, which would pass the size check, so ec
    // has to be looked at as well.
    return fs::file_size(log, ec) > static_cast<uintmax_t>(kPart) && !ec;
  }));
  // The test keeps its own pointer to the task, because the writer and its task group are gone
  // after the reset below.
  auto task = w->getTaskGroup()->getTasks().at(0);
  w.reset();
  // The part was held back when the reset began, so a finished task shows that the destructor
  // waited for it.
  EXPECT_TRUE(task->getFinished());
  seen = requests();  // parsed once: the log holds the part's 8 MiB body
  const double part = timeOf("PUT", "partNumber=1");
  const double abort = timeOf("DELETE", "uploadId=up-2");
  ASSERT_GE(abort, 0) << "the upload was not aborted";
  // The part is logged when it arrives and answered two seconds later. An abort logged at least
  // that long after it cannot have been sent before the answer was due.
  EXPECT_GE(abort - part, kPartAnswerDelayMs / 1000.0) << "aborted while its part was still being sent";
  EXPECT_TRUE(filesIn(staging_.path()).empty());
}

}  // namespace
