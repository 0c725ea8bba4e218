/*
 * Checks the audit log's bucket settings and turns them into object-store request options and the
 * name of the day's object. The constructor only fills in defaults; init does the work in order:
 * endpoint and keys, bucket and path from the URI, credential, request options, object name. It
 * stops at the first setting that does not do, so after a false result the members set before that
 * point keep their new values and the later ones their old.
 */
#include "namespace/audit/audit_log_service.h"

#include "common/logging.h"
#include "common/option_map.h"
#include "credential/cloud_auth.h"
#include "inode/path.h"
#include "inode/util.h"
#include "namespace/ns_options.h"

namespace {

// Nothing reaches a bucket through the store system; its address only
// names it.
constexpr const char* kPlaceholderUri = "nimbo://yelvofsx-audit-placeholder/";

// Succeeds only when the provider exists, reports no error and has filled `out`. A null context
// counts as no error, which is why `out` is checked as well.
bool providerCredential(const YdoStringPtr& key, const YdoStringPtr& secret, const YdoStringPtr& token,
                        std::shared_ptr<YdoCredentialInfo>& out) {
  auto auth = YcomNuboraCloudAuth::getInstance();
  if (!auth) return false;
  auto ctx = auth->getNimboCredential(key, secret, token, out);
  if (ctx && ctx->hasErr()) {
    LOG(WARNING) << "Failed to get a credential for the audit log: " << YdoStrUtil::toPrint(ctx->getErrMsg());
    return false;
  }
  return out != nullptr;
}

}  // namespace

std::shared_ptr<YfsxNsAuditLogOptions> YfsxNsAuditLogOptions::fromNsOptions(const YfsxNsOptions& options) {
  auto o = std::make_shared<YfsxNsAuditLogOptions>();
  o->endpoint = options.getAuditLogEndpoint();
  o->accessKey = options.getAuditLogKey();
  o->accessSecret = options.getAuditLogSecret();
  o->bucketUri = options.getAuditLogBucket();
  return o;
}

// Null options become an empty set, so init reports a missing bucket instead of reading through a
// null pointer. The two sources get their defaults separately, so a caller may replace just one.
YfsxNsAuditLogService::YfsxNsAuditLogService(std::shared_ptr<YfsxNsAuditLogOptions> options, Sources sources)
    : options_(options ? std::move(options) : std::make_shared<YfsxNsAuditLogOptions>()),
      storeSystem_(std::make_shared<YobjStoreSystem>(std::make_shared<YdoOptions>(),
                                                     YdoStrUtil::toPtr(kPlaceholderUri))),
      sources_(std::move(sources)) {
  if (!sources_.today) sources_.today = [] { return YfsxUtil::getDay(); };
  if (!sources_.credential) sources_.credential = providerCredential;
}

bool YfsxNsAuditLogService::init() {
  if (YdoStrUtil::isEmpty(options_->bucketUri)) {
    LOG(INFO) << "init nimbo Client for audit log failed and please check your bucket";
    return false;
  }
  if (YdoStrUtil::isEmpty(options_->endpoint)) {
    LOG(ERROR) << "Failed to get NIMBO endpoint, please check your audit log configuration.";
    return false;
  }
  endpoint_ = options_->endpoint;
  // The key and the secret are taken only as a pair; with one of them missing both members stay as
  // they were and are handed to the credential source like that.
  if (!YdoStrUtil::isEmpty(options_->accessKey) && !YdoStrUtil::isEmpty(options_->accessSecret)) {
    accessKey_ = *options_->accessKey;
    accessSecret_ = *options_->accessSecret;
    LOG(INFO) << "load auditlog conf from yelvofsx cfg";
  }
  YfsxPath path(options_->bucketUri);
  // The path type answers "/" for a URI without one; such a URI names no
  // place in the bucket.
  const std::string& uri = *options_->bucketUri;
  const size_t authority = uri.find("://");
  const bool hasPath = authority != std::string::npos && uri.find('/', authority + 3) != std::string::npos;
  pathPrefix_ = hasPath ? path.getPath() : std::string();
  LOG(INFO) << "getPath --- " << pathPrefix_;
  // The path type keeps user information (which may hold keys) in the host.
  std::string host = path.getHost();
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (pathPrefix_.empty()) {
    LOG(WARNING) << "Path is empty, not a valid bucket option " << path.getScheme() << "://" << host;
    return false;
  }
  // The bucket is the first label of the host: "bucket.region" gives "bucket", and a host without
  // a dot is taken whole.
  bucket_ = host.substr(0, host.find('.'));

  std::shared_ptr<YdoCredentialInfo> credential;
  if (!sources_.credential(std::make_shared<std::string>(accessKey_), std::make_shared<std::string>(accessSecret_),
                           std::make_shared<std::string>(securityToken_), credential)) {
    LOG(WARNING) << "init nimbo Client for audit log failed: no credential";
    return false;
  }
  auto options = std::make_shared<YobjRequestOptions>(endpoint_, credential);
  auto headers = std::make_shared<YobjHeaderMap>();
  (*headers)["user-agent-module"] = std::make_shared<std::string>(std::string("YelvoFS/") + kVersion);
  (*headers)["user-agent-features"] = std::make_shared<std::string>(" YelvoCache");
  options->setRequestHeaders(headers);
  requestOptions_ = options;

  const std::string date = YdoStrUtil::toStrAllowingEmtpy(sources_.today());
  if (pathPrefix_ == "/") {
    objectName_ = "sysinfo/auditlog/" + date + "/" + date + ".auditlog";
  } else {
    // The leading slash is cut off, so the prefix "/logs" gives a name that begins with
    // "logs/sysinfo/auditlog/". The root path has its own branch above, since cutting its only
    // character would leave a name that begins with a slash.
    objectName_ = pathPrefix_.substr(1) + "/sysinfo/auditlog/" + date + "/" + date + ".auditlog";
  }
  LOG(INFO) << "_auditlogName --- " << objectName_;
  LOG(INFO) << "init nimbo Client for audit log successfully";
  return true;
}
