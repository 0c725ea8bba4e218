// Helpers of the namespace benchmark programs: a temporary directory, the
// options of a namespace service from configuration lines, and a RocksDB
// metadata backend.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "metastore/rocks_backend.h"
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

}  // namespace nsbench
