// Helpers of the storage tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cachestore/cache_store.h"
#include "cachestore/test_partition_ids.h"
#include "common/env_guard.h"
#include "common/options.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "storage/sts_options.h"
#include "storage/version_manager.h"

// Storage options that remember the text of the exception that ended
// configuration loading or validation.
class RecordingStsOptions : public YfsxStsOptions {
 public:
  using YfsxStsOptions::YfsxStsOptions;
  std::string error;

 protected:
  void parseArguments() override { record([this] { YfsxStsOptions::parseArguments(); }); }
  void parseConfigs() override { record([this] { YfsxStsOptions::parseConfigs(); }); }
  void setDefault() override { record([this] { YfsxStsOptions::setDefault(); }); }

 private:
  template <class F>
  void record(F f) {
    try {
      f();
    } catch (const std::exception& e) {
      error = e.what();
      throw;
    }
  }
};

// Options of the storage service read from a configuration whose storage
// section holds `storage` (and the common section `common`), with the given
// arguments after the program name. `ok` tells whether parse, load and
// validation all succeeded.
inline std::shared_ptr<RecordingStsOptions> loadStsOptions(
    const ScopedTempDir& dir, const std::map<std::string, std::string>& storage,
    const std::vector<std::string>& extraArgs = {}, bool* ok = nullptr,
    const std::map<std::string, std::string>& common = {}) {
  std::string text = "[yelvofsx-common]\nlogger.dir = " + dir.sub("log") + "\n";
  for (const auto& [k, v] : common) text += k + " = " + v + "\n";
  text += "[yelvofsx-storage]\n";
  for (const auto& [k, v] : storage) text += k + " = " + v + "\n";
  testfiles::writeFile(dir.sub("yelvofsx.cfg"), text);
  EnvGuard env;
  env.set("YELVOFSX_CONF_NAME", "yelvofsx.cfg");
  env.set("YELVOFSX_CONF_DIR", dir.path());
  std::vector<const char*> argv{YfsxStsOptions::kProgramName};
  for (const auto& a : extraArgs) argv.push_back(a.c_str());
  auto args = std::make_shared<YcomArguments>(static_cast<int>(argv.size()), argv.data());
  auto options = std::make_shared<RecordingStsOptions>(args);
  bool good = options->parse() && options->loadConfig() && options->validate();
  if (ok != nullptr) *ok = good;
  return options;
}

// The minimal storage section that validates, with data dirs under `dir`.
inline std::map<std::string, std::string> minimalStorageConf(const ScopedTempDir& dir) {
  return {{"storage.namespace.rpc.address", "127.0.0.1:1"},
          {"storage.address", "127.0.0.1"},
          {"storage.data-dirs", dir.sub("d1") + "," + dir.sub("d2")}};
}

// The storage id each data directory holds (absent: "").
inline std::string storedId(const ScopedTempDir& dir, const std::string& dataDir) {
  bool ok = false;
  auto conf = minimalStorageConf(dir);
  conf["storage.data-dirs"] = dataDir;
  ScopedTempDir confDir;
  auto options = loadStsOptions(confDir, conf, {}, &ok);
  if (!ok) return "<options>";
  YfsxVersionManager manager(options);
  if (manager.init() != 0) return "<init>";
  auto id = manager.getStorageId();
  return id ? *id : "";
}


// A started cache store on the data directories of `options` whose
// partitions take ids 11..100; null when it does not initialise.
inline std::shared_ptr<YcsCacheStore> startCacheStore(const std::shared_ptr<YfsxStsOptions>& options) {
  auto store = std::make_shared<YcsCacheStore>(options->getCacheStoreConf());
  if (store->init() != 0) return nullptr;
  store->setPartitionIds(partitionIdReply(11, 100));
  store->start();
  return store;
}
