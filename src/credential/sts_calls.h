// The two security-token actions: AssumeRole and
// AssumeRoleWithServiceIdentity (request parameters, reply reading, calls).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/str_util.h"
#include "credential/sts_client.h"
#include "credential/sts_http.h"

// A temporary credential; null texts are stored as empty strings.
class YcomStsCredential {
 public:
  YcomStsCredential(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
                    const YdoStringPtr& accessKeyToken, const YdoStringPtr& expiration);
  const YdoStringPtr& getAccessKeyId() const { return accessKeyId_; }
  void setAccessKeyId(const YdoStringPtr& v) { accessKeyId_ = v; }
  const YdoStringPtr& getAccessKeySecret() const { return accessKeySecret_; }
  void setAccessKeySecret(const YdoStringPtr& v) { accessKeySecret_ = v; }
  const YdoStringPtr& getAccessKeyToken() const { return accessKeyToken_; }
  void setAccessKeyToken(const YdoStringPtr& v) { accessKeyToken_ = v; }
  // As the reply gives it; not interpreted.
  const YdoStringPtr& getExpiration() const { return expiration_; }
  void setExpiration(const YdoStringPtr& v) { expiration_ = v; }

 private:
  YdoStringPtr accessKeyId_;
  YdoStringPtr accessKeySecret_;
  YdoStringPtr accessKeyToken_;
  YdoStringPtr expiration_;
};

class YcomStsAssumedRoleUser {
 public:
  YcomStsAssumedRoleUser(const YdoStringPtr& arn, const YdoStringPtr& assumedRoleId);
  const YdoStringPtr& getArn() const { return arn_; }
  void setArn(const YdoStringPtr& v) { arn_ = v; }
  const YdoStringPtr& getAssumedRoleId() const { return assumedRoleId_; }
  void setAssumedRoleId(const YdoStringPtr& v) { assumedRoleId_ = v; }

 private:
  YdoStringPtr arn_;
  YdoStringPtr assumedRoleId_;
};

// Parameters shared by the two role actions.
class YcomStsRoleRequest : public YcomStsHttpRequest {
 public:
  static const YdoStringPtr ROLE_ARN;
  static const YdoStringPtr ROLE_SESSION_NAME;
  static const YdoStringPtr POLICY;
  static const YdoStringPtr DURATION_SECONDS;

  const YdoStringPtr& getRoleArn() const { return roleArn_; }
  void setRoleArn(const YdoStringPtr& v) { roleArn_ = v; }
  const YdoStringPtr& getRoleSessionName() const { return roleSessionName_; }
  void setRoleSessionName(const YdoStringPtr& v) { roleSessionName_ = v; }
  const YdoStringPtr& getPolicy() const { return policy_; }
  void setPolicy(const YdoStringPtr& v) { policy_ = v; }
  int64_t getDurationSeconds() const { return durationSeconds_; }
  void setDurationSeconds(int64_t v) { durationSeconds_ = v; }

 protected:
  explicit YcomStsRoleRequest(const char* action);
  // Adds RoleArn, RoleSessionName and Policy when not empty, and
  // DurationSeconds when it lies in 1..3599.
  void addRoleParameters();

 private:
  YdoStringPtr roleArn_;
  YdoStringPtr roleSessionName_;
  YdoStringPtr policy_;
  int64_t durationSeconds_ = 3600;
};

class YcomStsAssumeRoleRequest : public YcomStsRoleRequest {
 public:
  static const YdoStringPtr ACTION_NAME;

  YcomStsAssumeRoleRequest();
  void prepareRequest() { addRoleParameters(); }
};

class YcomStsAssumeRoleWithServiceIdentityRequest : public YcomStsRoleRequest {
 public:
  static const YdoStringPtr ACTION_NAME;
  static const YdoStringPtr ASSUME_ROLE_FOR;

  YcomStsAssumeRoleWithServiceIdentityRequest();
  const YdoStringPtr& getAssumeRoleFor() const { return assumeRoleFor_; }
  void setAssumeRoleFor(const YdoStringPtr& v) { assumeRoleFor_ = v; }
  // The role parameters, then AssumeRoleFor when not empty.
  void prepareRequest();

 private:
  YdoStringPtr assumeRoleFor_;
};

// Reads "<root>/RequestId", "AssumedRoleUser" and "Credentials" of a reply.
class YcomStsRoleResponseBase : public YcomStsHttpResponse {
 public:
  const YdoStringPtr& getRequestId() const { return requestId_; }
  const std::shared_ptr<YcomStsAssumedRoleUser>& getAssumedRoleUser() const { return assumedRoleUser_; }
  const std::shared_ptr<YcomStsCredential>& getCredential() const { return credential_; }

 protected:
  // Parses body in place; rootName is the action's response element.
  void parseXmlWithRoot(std::string& body, const char* rootName);

 private:
  YdoStringPtr requestId_;
  std::shared_ptr<YcomStsAssumedRoleUser> assumedRoleUser_;
  std::shared_ptr<YcomStsCredential> credential_;
};

class YcomStsAssumeRoleResponse : public YcomStsRoleResponseBase {
 public:
  void parseXml(std::string& body) { parseXmlWithRoot(body, "AssumeRoleResponse"); }
};

class YcomStsAssumeRoleWithServiceIdentityResponse : public YcomStsRoleResponseBase {
 public:
  void parseXml(std::string& body) { parseXmlWithRoot(body, "AssumeRoleWithServiceIdentityResponse"); }
};

class YcomStsCallBase {
 public:
  // Takes its client from the factory.
  explicit YcomStsCallBase(const YcomStsRequestOptionsPtr& options);

 protected:
  YcomStsRequestOptionsPtr options_;
  YcomStsClientPtr client_;
};

class YcomStsAssumeRoleCall : public YcomStsCallBase {
 public:
  explicit YcomStsAssumeRoleCall(const YcomStsRequestOptionsPtr& options);
  void setRoleArn(const YdoStringPtr& v) { request_->setRoleArn(v); }
  void setRoleSessionName(const YdoStringPtr& v) { request_->setRoleSessionName(v); }
  void setPolicy(const YdoStringPtr& v) { request_->setPolicy(v); }
  void setDurationSeconds(int64_t v) { request_->setDurationSeconds(v); }
  [[nodiscard]] YcomStsStatusPtr execute();
  const std::shared_ptr<YcomStsAssumeRoleResponse>& getResponse() const { return response_; }
  const std::shared_ptr<YcomStsAssumeRoleRequest>& getRequest() const { return request_; }

 private:
  std::shared_ptr<YcomStsAssumeRoleRequest> request_;
  std::shared_ptr<YcomStsAssumeRoleResponse> response_;
};

class YcomStsAssumeRoleWithServiceIdentityCall : public YcomStsCallBase {
 public:
  explicit YcomStsAssumeRoleWithServiceIdentityCall(const YcomStsRequestOptionsPtr& options);
  void setRoleArn(const YdoStringPtr& v) { request_->setRoleArn(v); }
  void setRoleSessionName(const YdoStringPtr& v) { request_->setRoleSessionName(v); }
  void setPolicy(const YdoStringPtr& v) { request_->setPolicy(v); }
  void setDurationSeconds(int64_t v) { request_->setDurationSeconds(v); }
  void setAssumeRoleFor(const YdoStringPtr& v) { request_->setAssumeRoleFor(v); }
  [[nodiscard]] YcomStsStatusPtr execute();
  const std::shared_ptr<YcomStsAssumeRoleWithServiceIdentityResponse>& getResponse() const { return response_; }
  const std::shared_ptr<YcomStsAssumeRoleWithServiceIdentityRequest>& getRequest() const { return request_; }

 private:
  std::shared_ptr<YcomStsAssumeRoleWithServiceIdentityRequest> request_;
  std::shared_ptr<YcomStsAssumeRoleWithServiceIdentityResponse> response_;
};
