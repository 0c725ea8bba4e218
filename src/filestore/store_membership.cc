/*
 * Decides whether a store path may be used, by comparing it with the configured stores and the
 * local roots. A raw path is first normalised and parsed, then handed to a membership test that
 * picks its rule by scheme: local roots, object endpoint or HDFS authority. A refusal returns
 * false and puts its cause in `reason`; no state is kept between calls.
 */
#include "filestore/store_membership.h"

#include "common/str_util.h"
#include "filestore/file_store_conf.h"
#include "filestore/local_roots.h"
#include "inode/path.h"
#include "inode/path_form.h"

namespace {

// Whether `item` is one of the comma-separated entries of `list`.
bool listed(const std::string& list, const std::string& item) {
  const YdoStringListPtr entries = YdoStrUtil::splitString(list, ",");
  for (const auto& entry : *entries) {
    // Entries match whole and case-sensitively, so a prefix or a host without its listed port does
    // not match.
    if (entry && *entry == item) return true;
  }
  return false;
}

}  // namespace

bool yfsx_path_in_configured_stores(const YfsxPath& path, const YfsxFileStoreConf* conf,
                                    const std::vector<std::string>& localRoots,
                                    std::string& reason) {
  const std::string scheme = path.getScheme();
  if (path.isLocalPath()) {
    if (YfsxLocalRoots::contains(localRoots, path.getPath())) return true;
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
    const std::string configured =
        conf ? conf->getValue(scheme, bucket, "endpoint", "") : std::string();
    const std::string allowed =
        conf ? conf->getValue(scheme, bucket, "endpoint.allowlist", "") : std::string();
    // `endpoint` is non-empty here, so the empty default of a missing setting or a null `conf`
    // cannot match it.
    if (endpoint == configured || listed(allowed, endpoint)) return true;
    reason = "endpoint " + endpoint + " not configured for " + scheme + " bucket " + bucket;
    return false;
  }
  if (scheme == "hdfs") {
    const std::string authority = path.getHost();
    YdoStringPtr nameNodes;
    std::vector<std::pair<std::string, std::string>> addresses;
    // Only the result counts: the name nodes and addresses filled in are not read.
    if (conf && conf->getHdfsHAConf(authority, nameNodes, addresses)) return true;
    const std::string allowed =
        conf ? conf->getValue("yelvofsx.hdfs.authority.allowlist", "") : std::string();
    std::string withPort = authority;
    if (path.getPort() > 0) withPort += ":" + std::to_string(path.getPort());
    // An entry "nn1" admits nn1 on any port, while "nn1:8020" admits only that port.
    if (listed(allowed, authority) || listed(allowed, withPort)) return true;
    reason = "HDFS authority " + withPort + " not configured";
    return false;
  }
  return true;
}

bool yfsx_accept_store_path_with(
    std::string_view path, std::string& form, std::string& reason,
    const std::function<bool(const YfsxPath& parsed, std::string& reason)>& inStores) {
  if (!YfsxPathForm::normalise(path, form, reason)) return false;
  // Parsing `form` rather than `path` makes the checks judge the very text the caller gets back. A
  // later refusal leaves `form` filled, so callers must go by the return value.
  const YfsxPath parsed(std::make_shared<std::string>(form));
  if (!parsed.isValid()) {
    reason = YfsxPathForm::kNotValid;
    return false;
  }
  // Accepted without asking `inStores`, whereas yfsx_path_in_configured_stores called directly
  // refuses such a path with "lack of endpoint".
  if (YfsxPath::isObjectScheme(parsed.getScheme()) && parsed.getEndpoint().empty()) return true;
  return inStores(parsed, reason);
}

bool yfsx_accept_store_path(std::string_view path, const YfsxFileStoreConf* conf,
                            const std::vector<std::string>& localRoots, std::string& form,
                            std::string& reason) {
  return yfsx_accept_store_path_with(
      path, form, reason, [&](const YfsxPath& parsed, std::string& why) {
        return yfsx_path_in_configured_stores(parsed, conf, localRoots, why);
      });
}
