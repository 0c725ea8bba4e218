/*
 * Prepares the parsed path and the operation context needed to reach a file store. Object paths
 * get a new context with endpoint, region, credential and request headers; other paths go on with
 * the context the caller passed in. Both kinds are then completed from the store configuration.
 */
#include "storage/sts_utils.h"

#include "common/credential_info.h"
#include "common/logging.h"
#include "filestore/file_store_op_context.h"
#include "inode/path.h"
#include "inode/util.h"
#include "storage/sts_options.h"

// options must not be null. parsed is set even when the result is false, but ctx is replaced only
// once the new context is complete, so a failure leaves the caller's context as it was.
bool YfsxStsUtils::initFileStore(const YdoStringPtr& path, std::shared_ptr<YfsxPath>& parsed,
                                 std::shared_ptr<YfsxFileStoreOpContext>& ctx,
                                 const std::shared_ptr<YfsxStsOptions>& options,
                                 const YfsxMountKeysList& mounts) {
  parsed = std::make_shared<YfsxPath>(path);
  if (!parsed->isValid()) {
    LOG(WARNING) << "Not a valid path " << YdoStrUtil::toPrint(path);
    return false;
  }
  const auto& conf = options->getFileStoreConf();
  if (YfsxUtil::isObjectPath(path)) {
    const std::string endpoint = parsed->getEndpoint();
    if (endpoint.empty()) {
      LOG(WARNING) << "Failed to get endpoint of " << parsed->toString();
      return false;
    }
    YdoStringPtr region;
    // A missing region is tolerated and passed on as null, whereas a missing endpoint or
    // credential ends the setup.
    if (!YfsxUtil::getRegionFromStoreConf(parsed, region, conf)) {
      LOG(WARNING) << "region is empty.";
      region.reset();
    }
    std::shared_ptr<YdoCredentialInfo> credential;
    if (!yfsx_mount_or_conf_credential(parsed, mounts, conf, credential)) {
      LOG(WARNING) << "can not get object credential info from conf.";
      return false;
    }
    auto fresh = std::make_shared<YfsxFileStoreOpContext>(credential);
    fresh->setEndpoint(YdoStrUtil::toPtr(endpoint));
    fresh->setRegion(region);
    auto headers = std::make_shared<YfsxFileStoreOpContext::HeaderMap>();
    (*headers)[kUserAgentModuleKey] =
        YdoStrUtil::toPtr(std::string("YelvoFS/") + YfsxStsOptions::kVersion);
    (*headers)[kUserAgentFeaturesKey] = YdoStrUtil::toPtr(" YelvoCache");
    fresh->setRequestHeaders(headers);
    ctx = fresh;
  }
  YfsxUtil::fillFileStoreConf(parsed, ctx, conf);
  return true;
}
