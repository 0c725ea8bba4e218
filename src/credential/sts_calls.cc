#include "credential/sts_calls.h"

#include <rapidxml/rapidxml.hpp>

#include "common/logging.h"
#include "common/timer.h"
#include "common/xml_depth.h"
#include "credential/credential_error_codes.h"

namespace {

YdoStringPtr orEmpty(const YdoStringPtr& s) { return s ? s : YdoStrUtil::toPtr(); }

template <class Request, class Response>
YcomStsStatusPtr executeCall(const char* action, const YcomStsClientPtr& client,
                             const std::shared_ptr<Request>& request,
                             const std::shared_ptr<Response>& response) {
  VLOG(3) << "Start " << action;
  CommonTimer timer;
  request->prepareRequest();
  if (client == nullptr) {
    auto status = std::make_shared<YcomStsStatus>();
    status->setErrCode(YcomCredentialErrorCode::kStsNotConfigured);
    status->setErrMsg(YdoStrUtil::toPtr("failed to get http client"));
    return status;
  }
  client->sendStsRequest(request, response);
  const YdoStringPtr requestId = response->getHvqRequestId();
  if (response->isOk()) {
    std::string body = response->getRespBody() ? response->getRespBody()->to_string() : std::string();
    response->parseXml(body);
    VLOG(3) << "[ RequestId : " << YdoStrUtil::toPrint(requestId) << " ] " << "Successfully " << action << " "
            << " dur " << timer.elapsed2();
  } else {
    VLOG(3) << "[ RequestId : " << YdoStrUtil::toPrint(requestId) << " ] " << "Failed to " << action
            << ", errorCode: " << response->getStatus()->getErrCode()
            << ", errorMessage: " << YdoStrUtil::toPrint(response->getStatus()->getErrMsg());
  }
  return response->getStatus();
}

}  // namespace

YcomStsCredential::YcomStsCredential(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret,
                                     const YdoStringPtr& accessKeyToken, const YdoStringPtr& expiration)
    : accessKeyId_(orEmpty(accessKeyId)),
      accessKeySecret_(orEmpty(accessKeySecret)),
      accessKeyToken_(orEmpty(accessKeyToken)),
      expiration_(orEmpty(expiration)) {}

YcomStsAssumedRoleUser::YcomStsAssumedRoleUser(const YdoStringPtr& arn, const YdoStringPtr& assumedRoleId)
    : arn_(orEmpty(arn)), assumedRoleId_(orEmpty(assumedRoleId)) {}

const YdoStringPtr YcomStsRoleRequest::ROLE_ARN = YdoStrUtil::toPtr("RoleArn");
const YdoStringPtr YcomStsRoleRequest::ROLE_SESSION_NAME = YdoStrUtil::toPtr("RoleSessionName");
const YdoStringPtr YcomStsRoleRequest::POLICY = YdoStrUtil::toPtr("Policy");
const YdoStringPtr YcomStsRoleRequest::DURATION_SECONDS = YdoStrUtil::toPtr("DurationSeconds");

YcomStsRoleRequest::YcomStsRoleRequest(const char* action)
    : roleArn_(YdoStrUtil::toPtr()), roleSessionName_(YdoStrUtil::toPtr()), policy_(YdoStrUtil::toPtr()) {
  setMethod(STS_HTTP_GET);
  setQueryParas("Action", YdoStrUtil::toPtr(action));
}

void YcomStsRoleRequest::addRoleParameters() {
  if (!YdoStrUtil::isEmpty(roleArn_)) setQueryParas("RoleArn", roleArn_);
  if (!YdoStrUtil::isEmpty(roleSessionName_)) setQueryParas("RoleSessionName", roleSessionName_);
  if (!YdoStrUtil::isEmpty(policy_)) setQueryParas("Policy", policy_);
  // Outside 1..3599 the service applies its own duration.
  if (durationSeconds_ >= 1 && durationSeconds_ <= 3599) {
    setQueryParas("DurationSeconds", YdoStrUtil::toPtr(durationSeconds_));
  }
}

const YdoStringPtr YcomStsAssumeRoleRequest::ACTION_NAME = YdoStrUtil::toPtr("AssumeRole");

YcomStsAssumeRoleRequest::YcomStsAssumeRoleRequest() : YcomStsRoleRequest("AssumeRole") {}

const YdoStringPtr YcomStsAssumeRoleWithServiceIdentityRequest::ACTION_NAME =
    YdoStrUtil::toPtr("AssumeRoleWithServiceIdentity");
const YdoStringPtr YcomStsAssumeRoleWithServiceIdentityRequest::ASSUME_ROLE_FOR = YdoStrUtil::toPtr("AssumeRoleFor");

YcomStsAssumeRoleWithServiceIdentityRequest::YcomStsAssumeRoleWithServiceIdentityRequest()
    : YcomStsRoleRequest("AssumeRoleWithServiceIdentity"), assumeRoleFor_(YdoStrUtil::toPtr()) {}

void YcomStsAssumeRoleWithServiceIdentityRequest::prepareRequest() {
  addRoleParameters();
  if (!YdoStrUtil::isEmpty(assumeRoleFor_)) setQueryParas("AssumeRoleFor", assumeRoleFor_);
}

void YcomStsRoleResponseBase::parseXmlWithRoot(std::string& body, const char* rootName) {
  body.push_back('\0');
  rapidxml::xml_document<char> doc;
  if (ycomXmlTooDeep(body)) {
    LOG(INFO) << "parseXml" << " Bad Rest Response";
    return;
  }
  try {
    doc.parse<0>(&body[0]);
  } catch (const rapidxml::parse_error&) {
    LOG(INFO) << "parseXml" << " Bad Rest Response";
    return;
  }
  rapidxml::xml_node<char>* root = doc.first_node(rootName, 0, true);
  if (root == nullptr) return;
  YdoStringPtr requestId;
  if (YcomStsUtils::getNodeString(root, "RequestId", requestId, nullptr, true) == 1) requestId_ = requestId;
  if (rapidxml::xml_node<char>* user = root->first_node("AssumedRoleUser", 0, true)) {
    YdoStringPtr arn, roleId;
    YcomStsUtils::getNodeString(user, "Arn", arn, nullptr, true);
    YcomStsUtils::getNodeString(user, "AssumedRoleId", roleId, nullptr, true);
    assumedRoleUser_ = std::make_shared<YcomStsAssumedRoleUser>(arn, roleId);
  }
  if (rapidxml::xml_node<char>* cred = root->first_node("Credentials", 0, true)) {
    YdoStringPtr id, secret, token, expiration;
    YcomStsUtils::getNodeString(cred, "AccessKeyId", id, nullptr, true);
    YcomStsUtils::getNodeString(cred, "AccessKeySecret", secret, nullptr, true);
    YcomStsUtils::getNodeString(cred, "SecurityToken", token, nullptr, true);
    YcomStsUtils::getNodeString(cred, "Expiration", expiration, nullptr, true);
    credential_ = std::make_shared<YcomStsCredential>(id, secret, token, expiration);
  }
}

YcomStsCallBase::YcomStsCallBase(const YcomStsRequestOptionsPtr& options)
    : options_(options), client_(YcomStsClientFactory::getInstance()->getHttpClient(options)) {}

YcomStsAssumeRoleCall::YcomStsAssumeRoleCall(const YcomStsRequestOptionsPtr& options)
    : YcomStsCallBase(options),
      request_(std::make_shared<YcomStsAssumeRoleRequest>()),
      response_(std::make_shared<YcomStsAssumeRoleResponse>()) {
  request_->setEndpoint(options->getEndpoint());
}

YcomStsStatusPtr YcomStsAssumeRoleCall::execute() {
  return executeCall("AssumeRole", client_, request_, response_);
}

YcomStsAssumeRoleWithServiceIdentityCall::YcomStsAssumeRoleWithServiceIdentityCall(
    const YcomStsRequestOptionsPtr& options)
    : YcomStsCallBase(options),
      request_(std::make_shared<YcomStsAssumeRoleWithServiceIdentityRequest>()),
      response_(std::make_shared<YcomStsAssumeRoleWithServiceIdentityResponse>()) {
  request_->setEndpoint(options->getEndpoint());
}

YcomStsStatusPtr YcomStsAssumeRoleWithServiceIdentityCall::execute() {
  return executeCall("AssumeRoleWithServiceIdentity", client_, request_, response_);
}
