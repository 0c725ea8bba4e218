// First listing of a local under-storage directory through the filelet
// service (load from the under-storage + merge into the namespace), and a
// recursive sync of a tree, each next to a plain walk of the same directory
// with readdir/lstat in the same run (what `ls -f` and `find` do).
//
//   filelet_sync_bench [--files=N] [--tree=N] [--rounds=N] [--dir=PATH]
//
// The flat directory is measured `rounds` times (a new directory each
// round); the medians are printed.

#include <dirent.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "filestore/file_store.h"
#include "filestore/file_store_manager.h"
#include "inode/path.h"
#include "metastore/rocks_backend.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"

namespace {

// Times how long the filelet service takes to list and sync local directories it has not seen
// before, against a plain walk of the same directories. All files are written first; then each
// round takes its own flat directory and runs the plain walk, the bare store listing, the first
// listing and the second listing on it in that order. A directory can give a first listing only
// once, which is why every round needs a new one. The tree is walked and synced once at the end.
// The calls go straight to the service object, without RPC.
struct Config {
  size_t files = 10000;
  size_t tree = 100000;
  size_t rounds = 5;
  std::string dir;
};

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "filelet_sync_bench: %s\n", what);
  exit(1);
}

// This is wall time on the calling thread, so it includes waiting for work that f hands to other
// threads; cpuSeconds gives the other view.
double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds of the whole process (every thread) so far.
double cpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

// Entries below `dir`, each read with readdir and lstat.
size_t plainWalk(const std::string& dir, bool recursive) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened counts as empty, and the walk goes on with its siblings.
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    // Following ".." would lead the recursive walk back up and it would not end.
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string child = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) continue;
    ++n;
    // lstat reports a symbolic link as a link, so the walk does not descend through links and
    // cannot loop. The directory itself was counted just above; the recursive call adds only what
    // lies below it.
    if (recursive && S_ISDIR(st.st_mode)) n += plainWalk(child, true);
  }
  closedir(d);
  return n;
}

std::shared_ptr<YfsxNsOptions> makeOptions(const std::string& dir, const std::string& under) {
  const std::string conf = dir + "/yelvofsx.cfg";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before loadConfig reads it.
  std::ofstream(conf) << "[yelvofsx-namespace]\nnamespace.meta-dir = " << dir
                      << "\nnamespace.filelet.threads = 1\nnamespace.long-running.threads = 1\n"
                         "namespace.mount.local.roots = "
                      << under << "\n";
  setenv("YELVOFSX_CONF_DIR", dir.c_str(), 1);
  setenv("YELVOFSX_CONF_NAME", "yelvofsx.cfg", 1);
  const char* argv[] = {"filelet_sync_bench"};
  auto options = std::make_shared<YfsxNsOptions>(std::make_shared<YcomArguments>(1, argv));
  if (!options->parse() || !options->loadConfig()) fail("cannot load options");
  return options;
}

// Makes exactly `entries` entries, counting directories and files alike. A pass adds one directory
// and up to 100 files, so 100000 entries take 990 full passes of 101 (99990) and a last one with a
// directory and 9 files.
void makeTree(const std::string& dir, size_t entries) {
  // 100 directories of files, every tenth of them holding 10 more.
  size_t made = 0;
  for (size_t d = 0; made < entries; ++d) {
    // The first 100 passes make d0 to d99; later ones nest inside them, so pass 100 makes d0/e1
    // and pass 205 makes d5/e2.
    const std::string sub = dir + "/d" + std::to_string(d % 100) + (d >= 100 ? "/e" + std::to_string(d / 100) : "");
    std::filesystem::create_directories(sub);
    // One entry is right for nested directories too, since the parent was made and counted 100 or
    // more passes earlier.
    ++made;
    for (size_t f = 0; f < 100 && made < entries; ++f, ++made) std::ofstream(sub + "/f" + std::to_string(f)) << "x";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--files=", 0) == 0) cfg.files = std::stoull(a.substr(8));
    if (a.rfind("--tree=", 0) == 0) cfg.tree = std::stoull(a.substr(7));
    if (a.rfind("--dir=", 0) == 0) cfg.dir = a.substr(6);
    // At least one round is needed, as median reads an element of its vector.
    if (a.rfind("--rounds=", 0) == 0) cfg.rounds = std::max<size_t>(1, std::stoull(a.substr(9)));
  }
  if (cfg.dir.empty()) {
    const char* tmp = getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string.
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/filelet-sync-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) fail("cannot make a directory");
    cfg.dir = tmpl;
  }
  spdlog::set_level(spdlog::level::warn);
  // The database and the configuration stay outside the measured directories, so neither walk nor
  // sync meets them.
  const std::string meta = cfg.dir + "/meta";
  const std::string under = cfg.dir + "/under";
  std::filesystem::create_directories(meta);
  for (size_t r = 0; r < cfg.rounds; ++r) {
    const std::string flatDir = under + "/flat" + std::to_string(r);
    std::filesystem::create_directories(flatDir);
    for (size_t i = 0; i < cfg.files; ++i) std::ofstream(flatDir + "/f" + std::to_string(i)) << "x";
  }
  makeTree(under + "/tree", cfg.tree);

  auto backendOptions = std::make_shared<YdoxRocksBackendOptions>();
  backendOptions->parentDir = YdoStrUtil::toPtr(meta);
  backendOptions->dbName = YdoStrUtil::toPtr("local_db");
  auto backend = std::make_shared<YdoxRocksBackend>();
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend->init(ctx, backendOptions);
  if (!ctx->isOk()) fail("cannot open the backend");
  auto root = std::make_shared<YfsxNsOfferService>(makeOptions(meta, under));
  root->setStoreBackend(backend);
  // The listing timed below fetches its store from this manager.
  root->setFileStoreManager(std::make_shared<YfsxFileStoreManager>("server"));
  auto service = std::make_shared<YfsxNsFileletService>(root);
  if (!service->init()) fail("cannot init the service");

  // The vector is taken by value, so sorting leaves the caller's order alone. An even count gives
  // the upper of the two middle values: for 1, 2, 3, 4 it is index 2, the value 3.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> plains;
  std::vector<double> storeLists;
  std::vector<double> firsts;
  std::vector<double> firstCpus;
  // The trailing underscore keeps the name apart from the function seconds, which the loop below
  // calls.
  std::vector<double> seconds_;
  size_t plainCount = 0;
  size_t listedCount = 0;
  for (size_t r = 0; r < cfg.rounds; ++r) {
    const std::string flatDir = under + "/flat" + std::to_string(r);
    plains.push_back(seconds([&] { plainCount = plainWalk(flatDir, false); }));
    const auto flat = YdoStrUtil::toPtr("local://" + flatDir);
    // The under-storage listing alone, as the merge asks for it.
    storeLists.push_back(seconds([&] {
      auto storePath = std::make_shared<YfsxPath>(flat);
      YcomHandleCtxPtr sctx = std::make_shared<YcomHandleCtx>();
      auto store = root->getFileStoreManager()->getFileStore(sctx, storePath, nullptr);
      std::vector<YfsxInodeInfo> entries;
      store->listDirectory(sctx, storePath, std::make_shared<ListDirOptions>(false, entries));
    }));
    YfsxInodeInfoListPtr listed;
    // Process CPU time is sampled around the first listing because its work may run on several
    // threads, which wall time alone would not show.
    const double cpuBefore = cpuSeconds();
    firsts.push_back(seconds([&] {
      YfsxNsHandleCtx c;
      service->listStatus(c, flat, false, listed, false);
      if (c.hasErr()) fail("first listing failed");
    }));
    firstCpus.push_back(cpuSeconds() - cpuBefore);
    listedCount = listed ? listed->size() : 0;
    // The same directory is listed again with the same arguments, so the difference to the first
    // listing is the cost of loading and merging.
    seconds_.push_back(seconds([&] {
      YfsxNsHandleCtx c;
      YfsxInodeInfoListPtr again;
      service->listStatus(c, flat, false, again, false);
      if (c.hasErr()) fail("second listing failed");
    }));
  }
  const double plain = median(plains);
  const double first = median(firsts);
  printf("flat directory of %zu files (median of %zu): plain walk %.1f ms, store listing %.1f ms, first listing "
         "(load + merge) %.1f ms (%.1fx; CPU of all threads %.1f ms), second listing %.1f ms; %zu entries listed\n",
         plainCount, cfg.rounds, plain * 1e3, median(storeLists) * 1e3, first * 1e3, first / plain,
         median(firstCpus) * 1e3, median(seconds_) * 1e3, listedCount);

  size_t treeCount = 0;
  // The walk also supplies the entry count printed for the tree, since the sync reports none here.
  const double treeWalk = seconds([&] { treeCount = plainWalk(under + "/tree", true); });
  const auto tree = YdoStrUtil::toPtr("local://" + under + "/tree");
  const double treeSync = seconds([&] {
    YfsxNsHandleCtx c;
    service->metaSync(c, tree, true);
    if (c.hasErr()) fail("recursive sync failed");
  });
  printf("tree of %zu entries: plain walk %.1f ms, recursive sync %.1f ms (%.1fx)\n", treeCount, treeWalk * 1e3,
         treeSync * 1e3, treeSync / treeWalk);
  // The service works on the backend, so it stops first; the files are removed after both.
  service->stop();
  backend->stop(std::make_shared<YdoMetaBackendHandleCtx>());
  std::filesystem::remove_all(cfg.dir);
  return 0;
}
