// The example client of docs/clients.md (docs/examples/client.py) against
// both real programs, two storage services: status, listing, a cache job
// and its end, every blocklet downloaded and compared with the source, and
// the uncache, for a folder of files at the blocklet edges, for a file of
// three logical blocks held by both storage services, for a file cached
// into RAM, and (yelvofsx-cli too) for a disk job over a folder an
// in-memory job left HOT and for a job that gives a file up; then, with one
// storage service, for an in-memory job over more than its RAM cache holds.
// Then against a namespace that plays a job as
// scripted and fake storage services: the ends, refusals and bounds the
// page gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/fake_services.h"
#include "common/reference_tools.h"
#include "common/test_ports.h"
#include "e2e/cli_runner.h"
#include "e2e/e2e_cluster.h"
#include "e2e/example_client.h"
#include "namespace/ns_error_codes.h"

namespace e2e {
namespace {

struct TestFile {
  std::string name;
  int64_t size;
};

const std::vector<TestFile> kEdges = {
    {"empty", 0}, {"one", 1}, {"b8m", kBlocklet}, {"b8m1", kBlocklet + 1}, {"b20m", 20 * kMiB}};
const TestFile kInRam = {"ram", kBlocklet + 1};

class ExampleClientE2e : public ::testing::Test {
 protected:
  // How many storage services SetUp starts (at most two).
  virtual size_t storageServices() const { return 2; }

  static void SetUpTestSuite() {
    ufs_ = new ScopedTempDir();
    std::filesystem::create_directories(ufs_->sub("edges"));
    for (const auto& f : kEdges) writePatternFile(ufs_->sub("edges/" + f.name), f.name, f.size);
    writePatternFile(ufs_->sub(kInRam.name), kInRam.name, kInRam.size);
  }
  static void TearDownTestSuite() {
    delete ufs_;
    ufs_ = nullptr;
  }

  void SetUp() override {
    python_ = pythonForExample();
    if (python_.empty())
      GTEST_SKIP()
          << "python3-flatbuffers or python3-zstandard missing: run scripts/install-deps.sh --test";
    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_->path());
    // One logical block per 3011 reply: a reader of a longer file asks
    // again from the end of the last block, as past 1 TiB by default.
    ns_->setKey("namespace.blocklet.ask.max.count", "1");
    ASSERT_TRUE(startAndWait(*ns_));
    for (auto* dir : {&stsDir_, &stsDir2_}) {
      if (sts_.size() == storageServices()) break;
      auto sts = std::make_unique<StsProcess>(*dir, ns_->address());
      sts->setKey("storage.data-dirs", dir->sub("d1"));
      sts->setKey("storage.data-dirs.capacities", "1g");
      sts->setKey("storage.ram.cache.size", "32m");
      ASSERT_TRUE(startAndWait(*sts));
      ASSERT_TRUE(sts->waitLog(" initialized with partition id ")) << sts->ownLog();
      sts_.push_back(std::move(sts));
    }
  }

  std::string logs() const {
    std::string out;
    for (const auto& sts : sts_) out += sts->ownLog();
    return out;
  }

  static std::string uri(const std::string& rel) { return "local://" + ufs_->path() + "/" + rel; }

  // The client's output on `path`; its exit status in *status.
  std::string runClient(const std::string& path, const std::string& flags, int* status) {
    return runExampleClient(python_, ns_->address(), path, flags, status);
  }

  // The line of `out` that starts with `prefix`, or "".
  static std::string lineOf(const std::string& out, const std::string& prefix) {
    for (size_t at = 0; at < out.size();) {
      const size_t end = std::min(out.find('\n', at), out.size());
      if (out.compare(at, prefix.size(), prefix) == 0) return out.substr(at, end - at);
      at = end + 1;
    }
    return "";
  }

  // The client's line for a download of `path` that matched its source.
  static std::string downloadLine(const std::string& out, const std::string& path) {
    const std::string line = lineOf(out, "download\t" + path + "\t");
    const std::string same = "\tsame as the source";
    return line.size() >= same.size() &&
                   line.compare(line.size() - same.size(), same.size(), same) == 0
               ? line
               : "";
  }

  // Whether `out` has a download of `path`, `size` bytes from the disk
  // partitions, that matched its source.
  static bool downloadedFromDisk(const std::string& out, const std::string& path, int64_t size) {
    return downloadLine(out, path).rfind(
               "download\t" + path + "\t" + std::to_string(size) + " bytes\tpartition -1\t", 0) ==
           0;
  }

  std::string python_;
  ScopedTempDir nsDir_;
  ScopedTempDir stsDir_;
  ScopedTempDir stsDir2_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::vector<std::unique_ptr<StsProcess>> sts_;

  static inline ScopedTempDir* ufs_ = nullptr;
};

TEST_F(ExampleClientE2e, FolderOfBlockletEdgesIsListedCachedDownloadedAndUncached) {
  int status = -1;
  const std::string out = runClient(uri("edges"), "", &status);
  ASSERT_EQ(status, 0) << out << logs();
  EXPECT_NE(lineOf(out, "status\tdir\t"), "") << out;
  EXPECT_NE(lineOf(out, "cached\tdir\t0\tWARM\t"), "") << out;
  for (const auto& f : kEdges) {
    const std::string path = uri("edges/" + f.name);
    EXPECT_NE(lineOf(out, "list\tfile\t" + std::to_string(f.size) + "\t"), "") << f.name << "\n"
                                                                               << out;
    EXPECT_TRUE(downloadedFromDisk(out, path, f.size)) << f.name << "\n" << out;
  }
  EXPECT_NE(lineOf(out, "uncached\tdir\t0\tCOLD\t"), "") << out;
  // The uncache is what the namespace holds now, not only what the client saw.
  NsClient client({ns_->port()});
  EXPECT_EQ(client.cacheStatus(uri("edges/b20m")), YfsxCacheStatus_COLD);
}

// The file is cached over both storage services first (the client's job
// then ends at once): each blocklet is read where 3011 says for its block,
// each block asked for on its own.
TEST_F(ExampleClientE2e, FileOfThreeBlocksOnTwoStorageServicesIsDownloaded) {
  const std::string dir = "blocks";
  const int64_t size = 40 * kBlocklet - 1000;  // three logical blocks
  std::filesystem::create_directories(ufs_->sub(dir));
  writePatternFile(ufs_->sub(dir + "/f"), "f", size);
  NsClient client({ns_->port()});
  ASSERT_FALSE(cacheOverSeveral(client, uri(dir), uri(dir + "/f"), 40).empty())
      << "the file stayed on one storage service";
  int status = -1;
  const std::string out = runClient(uri(dir), "", &status);
  std::filesystem::remove_all(ufs_->sub(dir));
  ASSERT_EQ(status, 0) << out << logs();
  EXPECT_EQ(downloadLine(out, uri(dir + "/f")).rfind(
                "download\t" + uri(dir + "/f") + "\t" + std::to_string(size) + " bytes\tpartition -1\t2 session(s)",
                0),
            0u)
      << out;
  EXPECT_NE(lineOf(out, "uncached\tdir\t0\tCOLD\t"), "") << out;
}

TEST_F(ExampleClientE2e, FileCachedIntoRamIsReadFromTheRamCache) {
  int status = -1;
  const std::string out = runClient(uri(kInRam.name), "--memory", &status);
  ASSERT_EQ(status, 0) << out << logs();
  EXPECT_NE(lineOf(out, "cached\tfile\t" + std::to_string(kInRam.size) + "\tHOT\t"), "") << out;
  // Both blocklets from the RAM cache (partition 0) through one session.
  EXPECT_EQ(downloadLine(out, uri(kInRam.name)),
            "download\t" + uri(kInRam.name) + "\t" + std::to_string(kInRam.size) +
                " bytes\tpartition 0\t1 session(s)\tsame as the source")
      << out;
}

// An in-memory job leaves a folder HOT; a disk job over it, each client's
// own, caches its files to disk as well: the client ends only once the
// folder and its files read WARM, and the example client reads them from
// disk.
TEST_F(ExampleClientE2e, ADiskJobOverAFolderAnInMemoryJobLeftHotEndsWarm) {
  const std::string dir = "hot";
  const std::vector<TestFile> files = {{"h0", kBlocklet}, {"h1", 3 * kMiB}, {"h2", 1}};
  std::filesystem::create_directories(ufs_->sub(dir));
  for (const auto& f : files) writePatternFile(ufs_->sub(dir + "/" + f.name), f.name, f.size);
  NsClient client({ns_->port()});
  auto reads = [&](YfsxCacheStatus s) {
    if (client.cacheStatus(uri(dir)) != s) return false;
    return std::all_of(files.begin(), files.end(), [&](const TestFile& f) {
      return client.cacheStatus(uri(dir + "/" + f.name)) == s;
    });
  };
  auto leaveHot = [&] {
    NsReply got;
    // The record of the job just ended conflicts until it is swept.
    (void)waitFor(
        [&] {
          got = client.cache(uri(dir), true);
          return got.code != YfsxNsErrorCode::kCacheConflict;
        },
        kJobMs, 200);
    ASSERT_EQ(got.code, 0) << got.text;
    ASSERT_TRUE(waitFor([&] { return reads(YfsxCacheStatus_HOT); }, kJobMs, 200)) << logs();
  };

  ASSERT_NO_FATAL_FAILURE(leaveHot());
  int status = -1;
  const std::string cli = runCli(ns_->address(), "cache " + uri(dir), &status);
  EXPECT_EQ(status, 0) << cli;
  EXPECT_TRUE(reads(YfsxCacheStatus_WARM)) << cli;
  for (const auto& f : files)
    EXPECT_NE(cli.find(uri(dir + "/" + f.name) + "\tWARM\n"), std::string::npos) << cli;

  ASSERT_NO_FATAL_FAILURE(leaveHot());
  const std::string out = runClient(uri(dir), "", &status);
  std::filesystem::remove_all(ufs_->sub(dir));
  ASSERT_EQ(status, 0) << out << logs();
  EXPECT_NE(lineOf(out, "cached\tdir\t0\tWARM\t"), "") << out;
  for (const auto& f : files) {
    const std::string path = uri(dir + "/" + f.name);
    EXPECT_TRUE(downloadedFromDisk(out, path, f.size)) << f.name << "\n" << out;
  }
}

// Given a member that accepts connections and never answers (a stopped
// leader) before the one that serves, the client passes it over.
TEST_F(ExampleClientE2e, AMemberThatDoesNotAnswerIsPassedOver) {
  testports::SilentPort silentPort;
  ASSERT_TRUE(silentPort.ok());
  const std::string silent = silentPort.address();
  int status = -1;
  const std::string path = uri("edges/b8m1");
  // The later --namespace wins.
  const std::string out = runClient(path, "--namespace " + silent + "," + ns_->address(), &status);
  ASSERT_EQ(status, 0) << out << logs();
  EXPECT_NE(downloadLine(out, path), "") << out;
  EXPECT_NE(lineOf(out, "uncached\tfile\t"), "") << out;
}

// One storage service with a 32 MiB RAM cache, and a folder of its own for
// each run.
class ExampleClientGivenUpE2e : public ExampleClientE2e {
 protected:
  static void SetUpTestSuite() { ufs_ = new ScopedTempDir(); }
  size_t storageServices() const override { return 1; }

  static void writeFolder(const std::string& dir, const std::vector<TestFile>& files) {
    std::filesystem::create_directories(ufs_->sub(dir));
    for (const auto& f : files) writePatternFile(ufs_->sub(dir + "/" + f.name), f.name, f.size);
  }
};

// A file cut to half at the source after the namespace listed it, its
// mtime kept, fails every try: the job gives it up (COLD) and caches the
// others, and the folder over it reads COLD. Each client ends with its job,
// well before its time-out, exits 1 and names the file and why.
TEST_F(ExampleClientGivenUpE2e, AFileTheJobGivesUpEndsItForBothClients) {
  const std::vector<TestFile> files = {{"a", kMiB}, {"b", kMiB}, {"short", kMiB}};
  NsClient client({ns_->port()});
  for (const std::string dir : {"cut-cli", "cut-example"}) {
    writeFolder(dir, files);
    ASSERT_EQ(client.list(uri(dir), false).size(), files.size()) << dir;
    const std::string cut = ufs_->sub(dir + "/short");
    const auto mtime = std::filesystem::last_write_time(cut);
    std::filesystem::resize_file(cut, kMiB / 2);
    std::filesystem::last_write_time(cut, mtime);
  }
  const std::string reason = "Gave up after 3 tries: ";
  // Local files are read 1 MiB at a time: the first piece ends at the cut.
  const std::string shortBy =
      "pos=0 size=" + std::to_string(kMiB) + " actualSize=" + std::to_string(kMiB / 2);

  int status = -1;
  const std::string cli = runCli(ns_->address(), "--timeout=120 cache " + uri("cut-cli"), &status);
  EXPECT_EQ(status, 1) << cli << logs();
  const std::string cut = uri("cut-cli/short");
  const size_t at = cli.find(cut + "\tCOLD\t");
  ASSERT_NE(at, std::string::npos) << cli;
  const std::string line = cli.substr(at, cli.find('\n', at) - at);
  EXPECT_NE(line.find(reason), std::string::npos) << line;
  EXPECT_NE(line.find(shortBy), std::string::npos) << line;
  EXPECT_NE(cli.find("yelvofsx-cli: the job gave up " + cut + ": "), std::string::npos) << cli;
  for (const char* name : {"a", "b"})
    EXPECT_NE(cli.find(uri(std::string("cut-cli/") + name) + "\tWARM\n"), std::string::npos) << cli;
  EXPECT_NE(cli.find("2 of 3 files cached\n"), std::string::npos) << cli;

  const std::string out = runClient(uri("cut-example"), "", &status);
  EXPECT_EQ(status, 1) << out << logs();
  const std::string givenUp = lineOf(out, "given up\tfile\t" + std::to_string(kMiB) + "\tCOLD\t" +
                                              uri("cut-example/short") + "\t");
  EXPECT_NE(givenUp.find(reason), std::string::npos) << out;
  EXPECT_NE(givenUp.find(shortBy), std::string::npos) << out;
  for (const char* name : {"a", "b"})
    EXPECT_TRUE(downloadedFromDisk(out, uri(std::string("cut-example/") + name), kMiB))
        << name << "\n"
        << out;
  EXPECT_NE(lineOf(out, "uncached\tdir\t0\tCOLD\t"), "") << out;
}

// Three files of 12 MiB on disk, more than the 32 MiB RAM cache holds: the
// in-memory job gives one up, WARM with 13012 (its disk copy stays). The
// example client reports that file and exits 1, though it reads cached.
TEST_F(ExampleClientGivenUpE2e, AnInMemoryJobThatGivesAFileUpFailsTheExampleClient) {
  const std::string dir = "over-ram";
  const std::vector<TestFile> files = {{"f1", 12 * kMiB}, {"f2", 12 * kMiB}, {"f3", 12 * kMiB}};
  writeFolder(dir, files);
  NsClient client({ns_->port()});
  ASSERT_EQ(client.cache(uri(dir)).code, 0);
  auto onDisk = [&] {
    if (client.cacheStatus(uri(dir)) != YfsxCacheStatus_WARM) return false;
    return std::all_of(files.begin(), files.end(), [&](const TestFile& f) {
      return client.cacheStatus(uri(dir + "/" + f.name)) == YfsxCacheStatus_WARM;
    });
  };
  ASSERT_TRUE(waitFor(onDisk, kJobMs, 200)) << logs();

  int status = -1;
  const std::string out = runClient(uri(dir), "--memory", &status);
  EXPECT_EQ(status, 1) << out << logs();
  int givenUp = 0;
  for (const auto& f : files) {
    const std::string line = lineOf(out, "given up\tfile\t" + std::to_string(f.size) + "\tWARM\t" +
                                             uri(dir + "/" + f.name) + "\t");
    if (line.empty()) continue;
    ++givenUp;
    EXPECT_NE(line.find("\t13012 Gave up after 3 tries: "), std::string::npos) << line;
  }
  EXPECT_GE(givenUp, 1) << out;
  EXPECT_NE(lineOf(out, "uncached\tdir\t0\tCOLD\t"), "") << out;
}

// The example client against a namespace that plays a job as scripted, of
// empty files on an object store (nothing to download or compare), and
// fake storage services.
class ExampleClientScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = pythonForExample();
    if (python_.empty())
      GTEST_SKIP()
          << "python3-flatbuffers or python3-zstandard missing: run scripts/install-deps.sh --test";
  }

  std::string python_;
};

// Each run as the page has it: a member refusing a call it did not run
// passes it on, 3012 and 3013 are sent again while the jobs could not be
// read, a folder ends its job at once only when it reads cached after the
// listing before 3012, a file is downloaded only while its own state reads
// cached, the files listed before 3012 are watched (one the progress check
// leaves out by its status, one gone reported), the uncache ends at COLD,
// and no job starts while no storage service can take it.
TEST_F(ExampleClientScripted, RunsAJobAsThePageSays) {
  using namespace clitest::states;
  using clitest::folder;
  using clitest::kJobsUnreadable;
  using clitest::ScriptedJob;
  const std::string dir = "s3://b.e/d";
  const std::string f2 = dir + "/f2";
  const ScriptedJob plain{.before = folder(dir, U, {U, U}),
                          .caching = {folder(dir, W, {W, W})},
                          .uncaching = {folder(dir, C, {C, C})}};
  auto with = [&](auto change) {
    ScriptedJob job = plain;
    change(job);
    return job;
  };
  const std::string uncached = "uncached\tdir\t0\tCOLD\t" + dir;
  struct Case {
    const char* name;
    ScriptedJob job;
    // A member before the one that serves that refuses every call so.
    int32_t refusing;
    std::string flags;
    int exit;
    std::vector<std::string> printed;
    std::vector<std::string> notPrinted;
    int cacheCalls;
    int uncacheCalls;
  } cases[] = {
      {"a member stopping first", plain, 2003, "", 0, {uncached}, {}, 1, 1},
      {"a member at its concurrency bound first", plain, 2004, "", 0, {uncached}, {}, 1, 1},
      {"3012 and 3013 while the jobs could not be read",
       with([&](ScriptedJob& j) {
         j.cacheRefusals = {kJobsUnreadable, kJobsUnreadable};
         j.uncacheRefusals = {kJobsUnreadable, kJobsUnreadable};
       }),
       0,
       "",
       0,
       {uncached},
       {},
       3,
       3},
      {"a file whose own state no longer reads cached",
       with([&](ScriptedJob& j) { j.caching.back().back().ownState = C; }),
       0,
       "",
       1,
       {"not cached\tfile\t0\tCOLD\t" + f2},
       {"download\t" + f2},
       1,
       1},
      {"an uncache whose path reads UNKNOWN first",
       with([&](ScriptedJob& j) {
         j.uncaching = {folder(dir, U, {U, U}), folder(dir, TC, {C, TC}), folder(dir, C, {C, C})};
       }),
       0,
       "",
       0,
       {uncached},
       {},
       1,
       1},
      {"a file the progress check leaves out",
       with([&](ScriptedJob& j) {
         j.caching = {clitest::lastUnlisted(folder(dir, W, {W, TW})),
                      clitest::lastUnlisted(folder(dir, W, {W, W}))};
       }),
       0,
       "",
       0,
       {"download\t" + f2 + "\t0 bytes\t"},
       {},
       1,
       1},
      {"a file that is gone",
       with([&](ScriptedJob& j) {
         j.caching = {folder(dir, TW, {TW, TW}), clitest::lastGone(folder(dir, W, {W, W}))};
       }),
       0,
       "",
       1,
       {"dropped out\t" + f2 + "\t13001 No such file " + f2},
       {},
       1,
       1},
      {"a folder read WARM before the listing that found files put in it since",
       with([&](ScriptedJob& j) {
         j.before = folder(dir, W, {W});
         j.listed = folder(dir, U, {W, U});
         j.caching = {folder(dir, TW, {W, TW}), folder(dir, W, {W, W})};
       }),
       0,
       "",
       0,
       {"download\t" + f2 + "\t0 bytes\t", uncached},
       {},
       1,
       1},
      {"no storage service to take the job",
       with([&](ScriptedJob& j) { j.healthyNodes = 0; }),
       0,
       "--timeout 3",
       1,
       {"no storage service can take the job"},
       {},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clitest::ScriptedNamespace ns(c.job);
    auto refusing = clitest::fixedServer(c.refusing, "refused before it ran");
    const std::string members = (c.refusing != 0 ? refusing->address + "," : "") + ns.address();
    int status = -1;
    const std::string out = runExampleClient(python_, members, dir, c.flags, &status);
    EXPECT_EQ(status, c.exit) << out;
    for (const auto& line : c.printed) EXPECT_NE(out.find(line), std::string::npos) << out;
    for (const auto& line : c.notPrinted) EXPECT_EQ(out.find(line), std::string::npos) << out;
    EXPECT_EQ(ns.calls(yelvofsxrpc::nssCacheCacheFileletRequestId), c.cacheCalls) << out;
    EXPECT_EQ(ns.calls(yelvofsxrpc::nssCacheUncacheFileletRequestId), c.uncacheCalls) << out;
  }
}

// A file cached at once, held (3011) by two storage services: the first
// does not hold its blocklet, the second refuses the download, and the
// first's session then fails to close. Every session opened is closed and
// the download's refusal is the one reported.
TEST_F(ExampleClientScripted, EverySessionIsClosedAndTheFirstFailureReported) {
  clitest::FakeServer first([](const clitest::FakeCall& c) {
    return c.method == yelvofsxrpc::downloadRequestId
               ? clitest::FakeAnswer{13005, "Blocklet index info not found for blocklet x-0", ""}
               : clitest::FakeAnswer{13005, "the session does not close", ""};
  });
  clitest::FakeServer second([](const clitest::FakeCall& c) {
    return c.method == yelvofsxrpc::downloadRequestId
               ? clitest::FakeAnswer{13009, "Too many reading sessions are open", ""}
               : clitest::FakeAnswer{};
  });
  const std::string file = "s3://b.e/f";
  clitest::ScriptedNamespace ns(
      {.before = {{.path = file, .state = YfsxCacheStatus_WARM, .size = 1}},
       .holders = {first.address, second.address}});
  int status = -1;
  const std::string out = runExampleClient(python_, ns.address(), file, "", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("13009 Too many reading sessions are open"), std::string::npos) << out;
  EXPECT_EQ(first.calls(yelvofsxrpc::closeDownloadRequestId), 1) << out;
  EXPECT_EQ(second.calls(yelvofsxrpc::closeDownloadRequestId), 1) << out;
}

// A storage service that takes the download and never answers, after a job
// that took a good part of --timeout: the run still ends within --timeout.
TEST_F(ExampleClientScripted, ASilentStorageServiceEndsTheRunAtItsTimeOut) {
  testports::SilentPort silent;
  ASSERT_TRUE(silent.ok());
  const std::string file = "s3://b.e/f";
  clitest::ScriptedJob job{.before = {{.path = file, .size = 1}}, .holders = {silent.address()}};
  // Polled every 0.2 s: at least 6 s of the 8.
  job.caching.assign(30, {{.path = file, .state = YfsxCacheStatus_ToWarm, .size = 1}});
  job.caching.push_back({{.path = file, .state = YfsxCacheStatus_WARM, .size = 1}});
  clitest::ScriptedNamespace ns(job);
  int status = -1;
  const std::string out = runExampleClient(python_, ns.address(), file, "--timeout 8", &status);
  const auto took = std::chrono::steady_clock::now() - ns.firstCallAt();
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find(silent.address() + " did not answer"), std::string::npos) << out;
  // Without one deadline the download alone waited the whole 8 s after
  // the 6 s of the job (14 s in all).
  EXPECT_LT(took, std::chrono::seconds(12)) << out;
}

}  // namespace
}  // namespace e2e
