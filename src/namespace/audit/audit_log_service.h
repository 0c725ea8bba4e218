// YfsxNsAuditLogService: prepares the namespace service's audit log in an
// object-store bucket: checks the bucket settings, sets up object-store
// request options with the credential and the user-agent headers, and works
// out the name of the day's audit object. Created and initialised by the
// composition root when the audit log is enabled; a failed init is logged
// and never stops the namespace service.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/credential_info.h"
#include "common/str_util.h"
#include "objectstore/request_options.h"
#include "objsystem/store_system.h"

class YfsxNsOptions;

struct YfsxNsAuditLogOptions {
  YdoStringPtr endpoint;
  YdoStringPtr accessKey;
  YdoStringPtr accessSecret;
  YdoStringPtr bucketUri;

  // The four settings as the namespace options read them (all absent when
  // the audit log is off).
  static std::shared_ptr<YfsxNsAuditLogOptions> fromNsOptions(const YfsxNsOptions& options);
};

class YfsxNsAuditLogService {
 public:
  static inline const char* const kVersion = "4.6.9";

  // Where init takes today's date ("YYYY-MM-DD") and the credential from;
  // the defaults are the local clock and the process's cloud credential
  // provider.
  struct Sources {
    std::function<YdoStringPtr()> today;
    // (access key, access secret, security token, out) -> success.
    std::function<bool(const YdoStringPtr&, const YdoStringPtr&, const YdoStringPtr&,
                       std::shared_ptr<YdoCredentialInfo>&)>
        credential;
  };

  explicit YfsxNsAuditLogService(std::shared_ptr<YfsxNsAuditLogOptions> options, Sources sources = {});

  // True when the object-store set-up succeeded; one log line per
  // configuration error otherwise.
  bool init();

  const YobjRequestOptionsPtr& getRequestOptions() const { return requestOptions_; }
  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  const std::string& getAccessKey() const { return accessKey_; }
  bool hasAccessSecret() const { return !accessSecret_.empty(); }
  const std::string& getBucket() const { return bucket_; }
  const std::string& getPathPrefix() const { return pathPrefix_; }
  const std::string& getObjectName() const { return objectName_; }

 private:
  YobjRequestOptionsPtr requestOptions_;
  YdoStringPtr endpoint_;
  std::string accessKey_;
  std::string accessSecret_;
  std::string securityToken_;
  std::string bucket_;
  std::string pathPrefix_;
  std::string objectName_ = "audit.log";
  std::shared_ptr<YfsxNsAuditLogOptions> options_;
  std::shared_ptr<YobjStoreSystem> storeSystem_;
  Sources sources_;
};
