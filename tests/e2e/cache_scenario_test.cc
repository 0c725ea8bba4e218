// A seeded run of random steps against both real programs: cache and
// uncache jobs of random paths and policies, files rewritten, added and
// removed in the store, caches smaller than the data, a storage service
// stopped, hung and restarted. After every step: every job ends within the
// bound its settings give; a file reads cached only while each of its
// blocklets downloads with the store's current bytes; no directory reads
// cached over a file that is not; an uncache always succeeds.
// YELVO_SCENARIO_SEED replays a run; every failure names its seed and step.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_cluster.h"
#include "namespace/ns_error_codes.h"
#include "wire/cache_policy.h"

namespace e2e {
namespace {

constexpr int kSteps = 30;
constexpr int kTimeoutS = 15;
constexpr int kMaxTries = 3;
constexpr int kOfflineS = 5;
// A job's bound: one scan, a hung storage service found offline, then every
// try and the one that times out, and a margin.
constexpr int64_t kJobBoundMs = (1 + kOfflineS + (kMaxTries + 1) * kTimeoutS + 30) * 1000;
// How long a status may lag behind a deletion the storage service reports.
constexpr int64_t kReportLagMs = 20000;
constexpr int64_t kReadMs = 20000;
constexpr const char* kScanLine = "Prepare filelet tasks for";

bool isCached(YfsxCacheStatus s) { return yfsxIsCachedStatus(s); }
bool isTransient(YfsxCacheStatus s) { return !yfsxIsFinalCacheStatus(s); }
std::string nameOf(YfsxCacheStatus s) { return EnumNameYfsxCacheStatus(s); }

struct Policy {
  const char* name;
  bool loadMemory;
  bool pin;
};
constexpr Policy kPolicies[] = {{"plain", false, false}, {"pin", false, true}, {"memory", true, false}};

// One storage service of the run and whether it answers.
struct Storage {
  std::unique_ptr<ScopedTempDir> dir;
  std::unique_ptr<StsProcess> process;
  bool stopped = false;
};

class CacheScenarioE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* given = std::getenv("YELVO_SCENARIO_SEED");
    seed_ = given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10)
                                               : std::random_device{}();
    std::cout << "[ scenario ] seed " << seed_ << " (YELVO_SCENARIO_SEED=" << seed_
              << " replays it)" << std::endl;
    RecordProperty("seed", std::to_string(seed_));
    rng_.seed(seed_);

    for (const char* d : {"a", "a/c", "b"}) std::filesystem::create_directories(ufs_.sub(d));
    dirs_ = {"", "a", "a/c", "b"};
    for (const auto& [rel, size] :
         std::vector<std::pair<std::string, int64_t>>{{"t0", 9 * kMiB},
                                                      {"a/f0", 3 * kMiB},
                                                      {"a/f1", kBlocklet + 5},
                                                      {"a/c/g0", 2 * kBlocklet + 1},
                                                      {"a/c/g1", kMiB},
                                                      {"b/h0", 20 * kMiB},
                                                      {"b/h1", 12 * kMiB},
                                                      {"b/h2", 5 * kMiB}}) {
      writeFile(rel, size);
    }

    ns_ = std::make_unique<E2eNsProcess>(nsDir_, ufs_.path());
    ns_->setKey("namespace.cache.sync.interval.second", "0");
    ns_->setKey("namespace.tasklet.timeout", std::to_string(kTimeoutS));
    ns_->setKey("namespace.tasklet.file.max-tries", std::to_string(kMaxTries));
    ns_->setKey("namespace.storage.offline.second", std::to_string(kOfflineS));
    ASSERT_TRUE(startAndWait(*ns_));
    client_ = std::make_unique<NsClient>(std::vector<int>{ns_->port()});
    for (int i = 0; i < 2; ++i) {
      Storage s;
      s.dir = std::make_unique<ScopedTempDir>();
      s.process = std::make_unique<StsProcess>(*s.dir, ns_->address());
      // One 1 GiB directory (the least it takes) under a low high
      // watermark: a write wants 128 MiB free below it, so about 30 MiB of
      // blocklets fit, and the two caches together hold less than the data.
      s.process->setKey("storage.data-dirs", s.dir->sub("d1"));
      s.process->setKey("storage.data-dirs.capacities", "1g");
      s.process->setKey("storage.watermark.high.ratio", "0.15");
      s.process->setKey("storage.watermark.low.ratio", "0.02");
      s.process->setKey("storage.watermark.check.interval", "20");
      s.process->setKey("storage.ram.cache.size", "48m");
      s.process->setKey("storage.heartbeat.interval.millisecond", "1000");
      ASSERT_TRUE(startAndWait(*s.process));
      ASSERT_TRUE(s.process->waitLog(" initialized with partition id ")) << s.process->ownLog();
      storages_.push_back(std::move(s));
    }
  }

  void TearDown() override {
    for (auto& s : storages_) {
      if (s.stopped && s.process->pid() > 0) s.process->signal(SIGCONT);
    }
  }

  std::string uri(const std::string& rel) const {
    return "local://" + ufs_.path() + (rel.empty() ? "" : "/" + rel);
  }
  std::string where() const {
    return "seed " + std::to_string(seed_) + ", step " + std::to_string(step_) + ": ";
  }

  // Writes `size` new bytes into `rel` and moves its time on, so that the
  // namespace sees a change even within one second of the last.
  void writeFile(const std::string& rel, int64_t size) {
    const std::string path = ufs_.sub(rel);
    writePatternFile(path, rel + "#" + std::to_string(++version_), size);
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(version_));
    files_[rel] = size;
  }

  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng_)];
  }
  std::vector<std::string> fileNames() const {
    std::vector<std::string> out;
    for (const auto& [rel, size] : files_) out.push_back(rel);
    return out;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out = dirs_;
    for (const auto& [rel, size] : files_) out.push_back(rel);
    return out;
  }
  static bool under(const std::string& rel, const std::string& dir) {
    return dir.empty() || rel.rfind(dir + "/", 0) == 0;
  }

  // One random step; its description.
  std::string randomStep() {
    const int kind = std::uniform_int_distribution<int>(0, 11)(rng_);
    if (kind < 5) {
      const std::string path = pick(paths());
      const Policy& policy = kPolicies[std::uniform_int_distribution<int>(0, std::size(kPolicies) - 1)(rng_)];
      YfsxNssFileletCacheRequestProto r;
      r.setRequestHeaderData(NsClient::header());
      r.setPath(S(uri(path)));
      r.setLoadMemory(policy.loadMemory);
      r.setShouldPin(policy.pin);
      // A job still running on this path or on a folder above conflicts
      // (14113) until it ends: within a job's bound.
      NsReply got;
      waitFor(
          [&] {
            got = client_->call(3012, r.encode());
            return got.code != YfsxNsErrorCode::kCacheConflict;
          },
          kJobBoundMs, 200);
      EXPECT_EQ(got.code, 0) << where() << "cache " << path << ": " << got.text;
      return std::string("cache /") + path + " " + policy.name + " -> " + std::to_string(got.code);
    }
    if (kind < 7) {
      const std::string path = pick(paths());
      NsReply got = client_->uncache(uri(path));
      EXPECT_EQ(got.code, 0) << where() << "uncache " << path << ": " << got.text;
      return "uncache /" + path + " -> " + std::to_string(got.code);
    }
    if (kind == 7) {
      const std::string rel = pick(fileNames());
      const int64_t size = std::uniform_int_distribution<int64_t>(1, 3 * kBlocklet)(rng_);
      writeFile(rel, size);
      return "rewrite /" + rel + " " + std::to_string(size);
    }
    if (kind == 8) {
      if (files_.size() > 4 && std::uniform_int_distribution<int>(0, 1)(rng_) == 0) {
        const std::string rel = pick(fileNames());
        std::filesystem::remove(ufs_.sub(rel));
        files_.erase(rel);
        return "remove /" + rel;
      }
      std::string dir = pick(dirs_);
      if (std::uniform_int_distribution<int>(0, 2)(rng_) == 0) {
        dir = (dir.empty() ? "" : dir + "/") + "n" + std::to_string(version_ + 1);
        std::filesystem::create_directories(ufs_.sub(dir));
        dirs_.push_back(dir);
      }
      const std::string rel = (dir.empty() ? "" : dir + "/") + "x" + std::to_string(version_ + 1);
      const int64_t size = std::uniform_int_distribution<int64_t>(1, 2 * kBlocklet)(rng_);
      writeFile(rel, size);
      return "add /" + rel + " " + std::to_string(size);
    }
    const size_t which = std::uniform_int_distribution<size_t>(0, storages_.size() - 1)(rng_);
    Storage& s = storages_[which];
    const std::string name = "storage " + std::to_string(which);
    if (kind < 11) {
      // One stopped at a time: a stopped one goes on again first.
      for (size_t i = 0; i < storages_.size(); ++i) {
        if (storages_[i].stopped) {
          storages_[i].process->signal(SIGCONT);
          storages_[i].stopped = false;
          return "continue storage " + std::to_string(i);
        }
      }
      s.process->signal(SIGSTOP);
      s.stopped = true;
      return "stop " + name;
    }
    killHard(*s.process);
    s.stopped = false;
    EXPECT_TRUE(startAndWait(*s.process)) << where() << "restart " << name;
    EXPECT_TRUE(s.process->waitLog(" initialized with partition id "))
        << where() << s.process->ownLog();
    return "kill and restart " + name;
  }

  // The task scans the namespace service has logged.
  size_t scanCount() const {
    const std::string log = ns_->ownLog();
    size_t n = 0;
    for (size_t at = log.find(kScanLine); at != std::string::npos; at = log.find(kScanLine, at + 1))
      ++n;
    return n;
  }

  // The paths (files and directories) reading a state on the way.
  std::vector<std::string> transient() {
    std::vector<std::string> out;
    for (const auto& path : paths()) {
      const YfsxCacheStatus s = client_->cacheStatus(uri(path));
      if (isTransient(s)) out.push_back("/" + path + " " + nameOf(s));
    }
    return out;
  }

  // Whether blocklet `index` of inode `id` downloads as `expected` from one
  // of `locations` ("address#partition"). Empty: it does; else why not.
  // Locations on a stopped storage service are skipped; `held` is set when
  // one was.
  std::string downloadBlocklet(const std::string& id, int64_t index, const std::string& expected,
                               const std::vector<std::string>& locations, bool* held) {
    std::string why = "no location";
    for (const auto& location : locations) {
      const std::string address = location.substr(0, location.find('#'));
      const Storage* at = nullptr;
      for (const auto& s : storages_) {
        if (s.process->address() == address) at = &s;
      }
      if (at == nullptr) {
        why = "location " + location + " is no storage service";
        continue;
      }
      if (at->stopped) {
        *held = true;
        continue;
      }
      std::vector<int32_t> partitions{-1, 0};
      if (location.find('#') != std::string::npos) {
        partitions.insert(partitions.begin(), std::atoi(location.c_str() + location.find('#') + 1));
      }
      yrpc::Channel channel;
      if (!connectLoopback(channel, at->process->port())) continue;
      for (int32_t partition : partitions) {
        YfsxStsDownloadBlockletRequestProto r;
        r.setRequestHeaderData(NsClient::header());
        r.setBlockletId(S(id + "-" + std::to_string(index)));
        r.setPartitionId(partition);
        r.setOffset(0);
        r.setLength(static_cast<int64_t>(expected.size()));
        RpcOutcome got =
            transferCall(channel, yelvofsxrpc::randomDownloadRequestId, 0, *r.encode(), kReadMs);
        if (got.code == 0 && got.attachment == expected) return "";
        why = location + " partition " + std::to_string(partition) + ": " +
              (got.code == 0 ? "other bytes" : std::to_string(got.code) + " " + got.text);
      }
    }
    return why;
  }

  // Every breach of the invariants now, one line each.
  std::vector<std::string> breaches() {
    std::vector<std::string> out;
    std::map<std::string, YfsxCacheStatus> state;
    for (const auto& [rel, size] : files_) {
      int code = -1;
      auto inode = client_->status(uri(rel), &code);
      if (!inode) {
        out.push_back("/" + rel + ": no status, " + std::to_string(code));
        continue;
      }
      state[rel] = inode->getCacheStatus();
      if (!isCached(inode->getCacheStatus())) continue;
      const std::string id = YdoStrUtil::toPrint(inode->getId());
      const std::string store = readRange(ufs_.sub(rel), 0, size);
      for (int64_t index = 0; index * kBlocklet < size; ++index) {
        bool held = false;
        const int64_t start = index * kBlocklet;
        const int64_t length = std::min(kBlocklet, size - start);
        std::vector<std::string> locations;
        int blCode = -1;
        for (const auto& group : client_->blockLocations(uri(rel), start, length, &blCode)) {
          auto list = group->getLocations();
          auto strings = list ? list->getStrings() : nullptr;
          for (const auto& s : strings ? *strings : YdoStringList()) {
            if (s) locations.push_back(*s);
          }
          break;
        }
        const std::string why =
            downloadBlocklet(id, index, store.substr(start, length), locations, &held);
        if (!why.empty() && !held) {
          out.push_back("/" + rel + " reads " + nameOf(inode->getCacheStatus()) + " (size " +
                        std::to_string(inode->getSize()) + ", store " + std::to_string(size) +
                        ") but blocklet " + std::to_string(index) + " does not download: " + why +
                        " (3011 " + std::to_string(blCode) + ")");
          break;
        }
      }
    }
    for (const auto& dir : dirs_) {
      const YfsxCacheStatus s = client_->cacheStatus(uri(dir));
      if (!isCached(s)) continue;
      for (const auto& [rel, st] : state) {
        if (under(rel, dir) && !isCached(st)) {
          out.push_back("directory /" + dir + " reads " + nameOf(s) + " over /" + rel +
                        " reading " + nameOf(st));
        }
      }
    }
    return out;
  }

  uint64_t seed_ = 0;
  std::mt19937_64 rng_;
  int step_ = 0;
  int version_ = 0;
  ScopedTempDir ufs_;
  ScopedTempDir nsDir_;
  std::vector<std::string> dirs_;
  std::map<std::string, int64_t> files_;
  std::unique_ptr<E2eNsProcess> ns_;
  std::unique_ptr<NsClient> client_;
  std::vector<Storage> storages_;
};

// The seed is random per run and printed; YELVO_SCENARIO_SEED replays it.
TEST_F(CacheScenarioE2e, RandomStepsKeepEveryJobBoundedAndEveryStatusTrue) {
  std::vector<std::string> done;
  auto history = [&] {
    std::string text;
    for (size_t i = 0; i < done.size(); ++i)
      text += "\n  " + std::to_string(i + 1) + ". " + done[i];
    return text;
  };
  for (step_ = 1; step_ <= kSteps; ++step_) {
    done.push_back(randomStep());
    std::cout << "[ scenario ] " << step_ << ". " << done.back() << std::endl;
    // Two task scans take up what the step asked for; then nothing may
    // stay on the way for longer than a job's bound.
    const auto start = std::chrono::steady_clock::now();
    const size_t scans = scanCount();
    EXPECT_TRUE(waitFor([&] { return scanCount() >= scans + 2; }, kJobBoundMs, 100))
        << where() << "no task scan";
    const int64_t left = kJobBoundMs - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count();
    std::vector<std::string> open;
    const bool ended = waitFor(
        [&] {
          open = transient();
          return open.empty();
        },
        std::max<int64_t>(left, 0), 200);
    std::string openText;
    for (const auto& o : open) openText += "\n  " + o;
    ASSERT_TRUE(ended) << where() << "jobs still running after " << kJobBoundMs
                       << " ms:" << openText << "\nsteps:" << history();
    // A deletion reaches the statuses with the next reports: a breach
    // must outlast that lag.
    std::vector<std::string> found;
    const bool sound = waitFor(
        [&] {
          found = breaches();
          return found.empty();
        },
        kReportLagMs, 500);
    std::string foundText;
    for (const auto& f : found) foundText += "\n  " + f;
    ASSERT_TRUE(sound) << where() << "statuses untrue:" << foundText << "\nsteps:" << history();
    ASSERT_FALSE(HasFailure()) << where() << "steps:" << history();
  }
}

}  // namespace
}  // namespace e2e
