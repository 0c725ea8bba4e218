/*
 * Answers questions about users, endpoints, credentials and name nodes from one flat map of
 * settings. The path-based getters check the path first, then pass its scheme and bucket to the
 * getValue lookup, where the more specific key wins. That lookup stops at a present key even when
 * its value is empty, while the user, endpoint and key getters treat an empty value as not set; an
 * empty bucket entry therefore hides a filled scheme entry. Setting the map also looks up the
 * process user, the fallback of getUser.
 */
#include "filestore/file_store_conf.h"

#include "common/json.h"
#include "common/logging.h"
#include "inode/path.h"
#include "inode/util.h"

namespace {

bool validPath(const std::shared_ptr<YfsxPath>& path) { return path != nullptr && path->isValid(); }

// Scheme and bucket of a valid path; false when either is missing.
bool schemeAndBucket(const std::shared_ptr<YfsxPath>& path, std::string& scheme,
                     std::string& bucket) {
  if (!validPath(path)) {
    return false;
  }
  scheme = path->getScheme();
  bucket = path->getBucket();
  return !scheme.empty() && !bucket.empty();
}

}  // namespace

YfsxFileStoreConf::YfsxFileStoreConf() : user_(std::make_shared<std::string>()) {}

// Ends with refresh, which overwrites the user, so a setUser that is meant to last must come after
// this call.
void YfsxFileStoreConf::setKv(const KvMap& kv) {
  kv_ = kv;
  refresh();
}

// Runs while options are parsed, before logging is set up: the lookup must
// not log (a log line would land on stdout).
void YfsxFileStoreConf::refresh() { user_ = YfsxUtil::lookupLocalUser(); }

std::string YfsxFileStoreConf::getValue(const std::string& scheme, const std::string& bucket,
                                        const std::string& name, const std::string& def) const {
  if (scheme.empty() || bucket.empty()) {
    return def;
  }
  const std::string schemeKey = "yelvofsx." + scheme + ".";
  // For scheme nimbo, bucket b1 and name endpoint the first key is
  // yelvofsx.nimbo.bucket.b1.endpoint, followed by yelvofsx.nimbo.b1.endpoint,
  // yelvofsx.nimbo.endpoint and yelvofsx.filestore.endpoint.
  std::string key = schemeKey + "bucket." + bucket + "." + name;
  auto it = kv_.find(key);
  if (it != kv_.end()) {
    // Names the key but not its value, which may be a secret.
    VLOG(99) << "get filestore conf " << key << " for scheme " << scheme << " bucket " << bucket;
    return it->second;
  }
  for (std::string candidate : {schemeKey + bucket + "." + name, schemeKey + name}) {
    it = kv_.find(candidate);
    if (it != kv_.end()) {
      VLOG(99) << "get filestore conf " << candidate << " for scheme " << scheme;
      return it->second;
    }
  }
  key = "yelvofsx.filestore." + name;
  it = kv_.find(key);
  if (it != kv_.end()) {
    VLOG(99) << "get default filestore conf " << key;
    return it->second;
  }
  return def;
}

std::string YfsxFileStoreConf::getValue(const std::string& key, const std::string& def) const {
  auto it = kv_.find(key);
  return it == kv_.end() ? def : it->second;
}

YdoStringPtr YfsxFileStoreConf::getUser(const std::shared_ptr<YfsxPath>& path) const {
  if (!validPath(path)) {
    return std::make_shared<std::string>();
  }
  std::string user = getValue(path->getScheme(), path->getBucket(), "user", "");
  // Covers a missing key as well as one set to an empty value. The fallback hands out the shared
  // user_ pointer itself, not a copy of the string.
  if (user.empty()) {
    LOG(WARNING) << "can not find user in configuration, user default local user.";
    return user_;
  }
  return YdoStrUtil::moveToPtr(std::move(user));
}

bool YfsxFileStoreConf::getEndpoint(const std::shared_ptr<YfsxPath>& path,
                                    YdoStringPtr& endpoint) const {
  std::string scheme;
  std::string bucket;
  if (!schemeAndBucket(path, scheme, bucket)) {
    return false;
  }
  // An endpoint carried by the path wins, and the settings are then not looked at.
  std::string own = path->getEndpoint();
  if (!own.empty()) {
    endpoint = YdoStrUtil::moveToPtr(std::move(own));
    return true;
  }
  std::string value = getValue(scheme, bucket, "endpoint", "");
  if (value.empty()) {
    return false;
  }
  endpoint = YdoStrUtil::moveToPtr(std::move(value));
  return true;
}

bool YfsxFileStoreConf::getCredentials(const std::shared_ptr<YfsxPath>& path,
                                       YdoStringPtr& accessKeyId, YdoStringPtr& accessKeySecret,
                                       YdoStringPtr& securityToken) const {
  std::string scheme;
  std::string bucket;
  if (!schemeAndBucket(path, scheme, bucket)) {
    return false;
  }
  // Each name runs its own lookup, so the id may come from a bucket key and the secret from a
  // scheme key. Both are held in locals until they are known to be set, which keeps the outputs
  // untouched on failure.
  std::string id = getValue(scheme, bucket, "accessKeyId", "");
  std::string secret = getValue(scheme, bucket, "accessKeySecret", "");
  if (id.empty() || secret.empty()) {
    return false;
  }
  accessKeyId = YdoStrUtil::moveToPtr(std::move(id));
  accessKeySecret = YdoStrUtil::moveToPtr(std::move(secret));
  securityToken = YdoStrUtil::toPtr(getValue(scheme, bucket, "securityToken", ""));
  return true;
}

bool YfsxFileStoreConf::checkLkvBucket(const std::shared_ptr<YfsxPath>& path) const {
  if (!validPath(path)) {
    return false;
  }
  const std::string bucket = path->getBucket();
  if (path->getScheme() != "nimbo" || bucket.empty()) {
    return false;
  }
  // The lookup's fallbacks apply here too: yelvofsx.nimbo.lkv.enable decides for every Nimbo
  // bucket that has no entry of its own.
  return YdoStrUtil::isTrue(YdoStrUtil::toPtr(getValue("nimbo", bucket, "lkv.enable", "")));
}

bool YfsxFileStoreConf::getHdfsHAConf(
    const std::string& nameService, YdoStringPtr& nameNodes,
    std::vector<std::pair<std::string, std::string>>& addresses) const {
  // The name service takes the bucket's place in the key, as in
  // yelvofsx.hdfs.bucket.ns1.dfs.ha.namenodes.
  const std::string list = getValue("hdfs", nameService, "dfs.ha.namenodes", "");
  if (list.empty()) {
    return false;
  }
  nameNodes = YdoStrUtil::toPtr(list);
  // Pieces are cut by hand rather than with YdoStrUtil::splitString, whose
  // dropping of empty pieces would hide an empty entry that must fail.
  size_t pieces = 0;
  size_t found = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    // For the last piece comma is npos, and npos - start is large enough for substr to run to the
    // end. After a trailing comma start equals the list's size, which substr accepts and answers
    // with an empty piece.
    std::string piece = YdoStrUtil::toTrim(list.substr(start, comma - start));
    ++pieces;
    if (!piece.empty()) {
      std::string address = getValue("hdfs", nameService, "dfs.namenode.rpc-address." + piece, "");
      if (!address.empty()) {
        addresses.emplace_back(std::move(piece), std::move(address));
        ++found;
      }
    }
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  // The list "nn1,nn2," has three pieces; even with both addresses configured found is 2, so the
  // result is false.
  return found == pieces;
}

void YfsxFileStoreConf::printKv(const KvMap& kv) {
  if (!VLOG_IS_ON(99)) {
    return;
  }
  for (const auto& [key, value] : kv) {
    VLOG(99) << key << " -> " << YcomSecretMask::mask(key, value);
  }
}
