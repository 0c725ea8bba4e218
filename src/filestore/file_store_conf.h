// Settings of the under-storage stores: the common section of the
// configuration file as written (no environment overrides) and the user the
// process runs as. Filled once while options are parsed, then only read
// (no lock: setKv, setUser and refresh must not run alongside readers).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/str_util.h"

class YfsxPath;

// Section of the configuration file holding the store settings.
constexpr const char* YELVOFSX_FILESTORE_SECTION = "yelvofsx-common";
constexpr const char* YELVOFSX_P2P_SECTION = "yelvofsx-common";

class YfsxFileStoreConf {
 public:
  using KvMap = std::map<std::string, std::string>;

  // Shown by printKv in place of credential values.
  static constexpr const char* kMask = "******";

  YfsxFileStoreConf();

  // Replaces the settings with a copy of `kv`, then refresh().
  void setKv(const KvMap& kv);
  const KvMap& getKv() const { return kv_; }
  // Sets the user to the effective user of the process. Throws
  // std::runtime_error when that user has no name.
  void refresh();
  void setUser(const YdoStringPtr& user) { user_ = user; }
  bool contains(const std::string& key) const { return kv_.count(key) != 0; }

  // The first present key of "yelvofsx.<scheme>.bucket.<bucket>.<name>",
  // "yelvofsx.<scheme>.<bucket>.<name>", "yelvofsx.<scheme>.<name>" and
  // "yelvofsx.filestore.<name>" (an empty value counts), else `def`. An
  // empty scheme or bucket gives `def` without looking at any key.
  std::string getValue(const std::string& scheme, const std::string& bucket,
                       const std::string& name, const std::string& def) const;
  // Exactly the value of `key`, else `def`.
  std::string getValue(const std::string& key, const std::string& def) const;

  // The configured "user" of the path's scheme and bucket, else the process
  // user (with a warning). Empty for an absent or invalid path.
  YdoStringPtr getUser(const std::shared_ptr<YfsxPath>& path) const;
  // The path's own endpoint, else the configured "endpoint". False (out
  // untouched) when there is none or the path lacks a scheme or bucket.
  [[nodiscard]] bool getEndpoint(const std::shared_ptr<YfsxPath>& path, YdoStringPtr& endpoint) const;
  // "accessKeyId", "accessKeySecret" and "securityToken"; false (outputs
  // untouched) unless id and secret are both set. The token may be empty.
  [[nodiscard]] bool getCredentials(const std::shared_ptr<YfsxPath>& path, YdoStringPtr& accessKeyId,
                      YdoStringPtr& accessKeySecret, YdoStringPtr& securityToken) const;
  // Whether a Nimbo bucket is served by the data-lake service ("lkv.enable").
  bool checkLkvBucket(const std::shared_ptr<YfsxPath>& path) const;
  // The name nodes of an HDFS name service ("dfs.ha.namenodes") with their
  // "dfs.namenode.rpc-address.<nn>"; true only when every listed name node
  // has an address (pairs found are appended either way).
  [[nodiscard]] bool getHdfsHAConf(const std::string& nameService, YdoStringPtr& nameNodes,
                     std::vector<std::pair<std::string, std::string>>& addresses) const;
  bool isUseSld() const { return useSld_; }

  // One verbose-99 line "<key> -> <value>" per entry, with credential
  // values (keys ending in "accessKeySecret" or "securityToken") masked.
  static void printKv(const KvMap& kv);

 private:
  KvMap kv_;
  bool useSld_ = false;
  YdoStringPtr user_;
};

using YfsxFileStoreConfPtr = std::shared_ptr<YfsxFileStoreConf>;
