// Helpers of the namespace tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/env_guard.h"
#include "common/options.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "metastore/rocks_backend.h"
#include "namespace/ns_options.h"

// A fresh directory for one test, removed when it goes out of scope.
using NsTempDir = ScopedTempDir;

using testfiles::readFile;
using testfiles::writeFile;

// Sets (or, with a null value, unsets) an environment variable for the life
// of the object.
class NsEnvGuard {
 public:
  NsEnvGuard(const char* name, const char* value) {
    if (value != nullptr) {
      guard_.set(name, value);
    } else {
      guard_.unset(name);
    }
  }

 private:
  EnvGuard guard_;
};

// Options read from `conf` (a yelvofsx.cfg text written into dir) with the
// given command-line arguments after the program name.
inline std::shared_ptr<YfsxNsOptions> loadNsOptions(const NsTempDir& dir, const std::string& conf,
                                                    const std::vector<std::string>& extraArgs = {},
                                                    bool* loaded = nullptr) {
  writeFile(dir.sub("yelvofsx.cfg"), conf);
  NsEnvGuard name("YELVOFSX_CONF_NAME", "yelvofsx.cfg");
  NsEnvGuard confDir("YELVOFSX_CONF_DIR", dir.path().c_str());
  std::vector<const char*> argv{"yelvofsx-namespaceservice"};
  for (const auto& a : extraArgs) argv.push_back(a.c_str());
  auto args = std::make_shared<YcomArguments>(static_cast<int>(argv.size()), argv.data());
  auto options = std::make_shared<YfsxNsOptions>(args);
  bool ok = options->parse() && options->loadConfig();
  if (loaded != nullptr) *loaded = ok;
  return options;
}

// The single-node backend over parentDir/local_db, opened; null on failure.
inline std::shared_ptr<YdoxRocksBackend> openRocksBackend(const std::string& parentDir) {
  auto options = std::make_shared<YdoxRocksBackendOptions>();
  options->parentDir = YdoStrUtil::toPtr(parentDir);
  options->dbName = YdoStrUtil::toPtr("local_db");
  auto backend = std::make_shared<YdoxRocksBackend>();
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  backend->init(ctx, options);
  return ctx->isOk() ? backend : nullptr;
}
