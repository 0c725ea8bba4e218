// Helpers of the namespace benchmark programs: a temporary directory, the
// options of a namespace service from configuration lines, a RocksDB
// metadata backend, and entries made straight through the filelet service.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inode/directory_info.h"
#include "inode/resolved_path.h"
#include "metastore/rocks_backend.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/ns_options.h"

namespace nsbench {

[[noreturn]] inline void fail(const char* program, const char* what) {
  fprintf(stderr, "%s: %s\n", program, what);
  exit(1);
}

// A new directory under TMPDIR (or /tmp) named after the program.
inline std::string makeTempDir(const char* program) {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + program + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) fail(program, "cannot make a directory");
  return tmpl;
}

// The options of a namespace service whose metadata lives in `dir`, with
// `lines` in its configuration section. The configuration is written into
// `dir` and found through the environment.
inline std::shared_ptr<YfsxNsOptions> makeOptions(const char* program, const std::string& dir,
                                                  const std::string& lines) {
  const std::string conf = dir + "/yelvofsx.cfg";
  std::ofstream(conf) << "[yelvofsx-namespace]\nnamespace.meta-dir = " << dir << "\n" << lines;
  setenv("YELVOFSX_CONF_DIR", dir.c_str(), 1);
  setenv("YELVOFSX_CONF_NAME", "yelvofsx.cfg", 1);
  const char* argv[] = {program};
  auto options = std::make_shared<YfsxNsOptions>(std::make_shared<YcomArguments>(1, argv));
  if (!options->parse() || !options->loadConfig()) fail(program, "cannot load options");
  return options;
}

// The RocksDB metadata backend in dir/local_db.
inline std::shared_ptr<YdoxRocksBackend> openBackend(const char* program, const std::string& dir) {
  auto backendOptions = std::make_shared<YdoxRocksBackendOptions>();
  backendOptions->parentDir = YdoStrUtil::toPtr(dir);
  backendOptions->dbName = YdoStrUtil::toPtr("local_db");
  auto backend = std::make_shared<YdoxRocksBackend>();
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend->init(ctx, backendOptions);
  if (!ctx->isOk()) fail(program, "cannot open the backend");
  return backend;
}

// Creates the file or directory `uri` through the filelet service under
// the path's lock, as a create call would.
inline void makeEntry(const char* program, YfsxNsFileletService& service, const std::string& uri, bool dir) {
  YfsxResolvedPathInfo path(uri);
  NsYcomGuardLock guard(&service, path);
  YfsxNsHandleCtx ctx;
  YfsxInodeInfoPtr inode = dir ? std::make_shared<YfsxInodeDirectoryInfo>() : std::make_shared<YfsxInodeInfo>();
  if (dir) inode->setType(YfsxFileletType_Directory);
  service.protectedCreate(ctx, path, inode, false, false);
  if (ctx.hasErr()) fail(program, "cannot create an entry");
}

// Operations per second of `ops` calls of op(thread, i) spread over
// `threads` threads in chunks of 256 indexes.
inline double opsPerSecond(int threads, size_t ops, const std::function<void(int, size_t)>& op) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (;;) {
        size_t base = next.fetch_add(256);
        if (base >= ops) return;
        for (size_t i = base; i < base + 256 && i < ops; ++i) op(t, i);
      }
    });
  }
  for (auto& w : workers) w.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(ops) / secs;
}

}  // namespace nsbench
