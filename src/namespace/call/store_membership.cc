#include "namespace/call/store_membership.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "filestore/file_store_conf.h"
#include "filestore/local_roots.h"
#include "inode/path.h"
#include "namespace/ns_options.h"

namespace {

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto b = item.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    const auto e = item.find_last_not_of(" \t");
    out.push_back(item.substr(b, e - b + 1));
  }
  return out;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

bool yfsxNsPathInConfiguredStores(const YfsxPath& path, const YfsxNsOptions& options, std::string& reason) {
  const std::string scheme = path.getScheme();
  const auto& conf = options.getFileStoreConf();
  if (path.isLocalPath()) {
    if (YfsxLocalRoots::contains(options.getLocalRoots(), path.getPath())) return true;
    reason = "outside the local roots";
    return false;
  }
  if (YfsxPath::isObjectScheme(scheme)) {
    const std::string endpoint = path.getEndpoint();
    if (endpoint.empty()) {
      reason = "lack of endpoint";
      return false;
    }
    const std::string bucket = path.getBucket();
    const std::string configured = conf ? conf->getValue(scheme, bucket, "endpoint", "") : std::string();
    const auto allowed = splitList(conf ? conf->getValue(scheme, bucket, "endpoint.allowlist", "") : std::string());
    if (endpoint == configured || contains(allowed, endpoint)) return true;
    reason = "endpoint " + endpoint + " not configured for " + scheme + " bucket " + bucket;
    return false;
  }
  if (scheme == "hdfs") {
    const std::string authority = path.getHost();
    YdoStringPtr nameNodes;
    std::vector<std::pair<std::string, std::string>> addresses;
    if (conf && conf->getHdfsHAConf(authority, nameNodes, addresses)) return true;
    const auto allowed = splitList(conf ? conf->getValue("yelvofsx.hdfs.authority.allowlist", "") : std::string());
    std::string withPort = authority;
    if (path.getPort() > 0) withPort += ":" + std::to_string(path.getPort());
    if (contains(allowed, authority) || contains(allowed, withPort)) return true;
    reason = "HDFS authority " + withPort + " not configured";
    return false;
  }
  return true;
}
