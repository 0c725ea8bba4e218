#include "credential/sts_client.h"

#include <chrono>
#include <thread>

#include "common/logging.h"
#include "http/brpc_http_client.h"
#include "http/http_log_util.h"
#include "credential/credential_error_codes.h"

StsBrpcChannelPool gBrpcChannelPool;

namespace {

// Texts whose presence in a failure's message makes it final.
const std::vector<std::string>& ignoreKeysNonRoleAK() {
  static const std::vector<std::string> keys = {
      "404 Not Found", "NoSuchKey", "Bad Request", "ObjectDoesNotMatchPrefixLink",
      "SignatureDoesNotMatch", "InvalidAccessKeyId", "403 Forbidden"};
  return keys;
}

std::shared_ptr<YcomStsClientFactory> gStsClientFactory = std::make_shared<YcomStsClientFactory>();

}  // namespace

YdoStringPtr YcomStsRequestOptions::getCacheKey() const {
  std::string key;
  if (!YdoStrUtil::isEmpty(accessKey_)) key += *accessKey_;
  if (!YdoStrUtil::isEmpty(accessKeySecret_)) key += *accessKeySecret_;
  key += std::to_string(retryCount_) + std::to_string(timeout_) + std::to_string(connectionTimeout_);
  return YdoStrUtil::moveToPtr(std::move(key));
}

bool YcomStsBrpcRetryPolicy::DoRetry(const yrpc::Controller*) const { return false; }

std::shared_ptr<yrpc::ChannelBase> StsBrpcChannelPool::createSelectChannel(
    const std::string& key, const yrpc::ChannelOptions& options) {
  auto channel = std::make_shared<yrpc::HttpsChannel>();
  if (channel->Init(key.c_str(), &options, nullptr) != 0) {
    LOG(WARNING) << "Failed to init channel for " << key;
    return nullptr;
  }
  return channel;
}

std::shared_ptr<yrpc::ChannelBase> StsBrpcChannelPool::getChannel(const std::string& key,
                                                                  const yrpc::ChannelOptions& options) {
  YcomChannelCache::CreatePolicy policy;
  policy.idleLimitSec = idleLimitSec_.load();
  policy.attempts = 6;
  const int64_t pause = creationPauseMs_.load();
  policy.pauseMs = [pause](int32_t) { return pause; };
  return cache_.get(key, false, policy, [&] { return createSelectChannel(key, options); });
}

YcomStsBrpcClient::YcomStsBrpcClient(int32_t timeout, int32_t connectionTimeout, int32_t idleTimeout)
    : accessKeyId_(YdoStrUtil::toPtr()), accessKeySecret_(YdoStrUtil::toPtr()) {
  options_.connect_timeout_ms = connectionTimeout;
  options_.timeout_ms = timeout;
  options_.protocol = "http";
  options_.max_retry = 0;
  options_.retry_policy = &retryPolicy_;
  options_.idle_timeout_sec = idleTimeout / 1000;
  gBrpcChannelPool.SetIdleTimeoutSecond(idleTimeout / 1000);
}

void YcomStsBrpcClient::updateAuth(const YdoStringPtr& accessKeyId, const YdoStringPtr& accessKeySecret) {
  accessKeyId_ = accessKeyId;
  accessKeySecret_ = accessKeySecret;
}

int32_t YcomStsBrpcClient::parseHttpRetCode(const std::string& text) {
  return parseHttpStatusInText(text, YcomCredentialErrorCode::kStsNoHttpStatus);
}

void YcomStsBrpcClient::sendRequest(const std::shared_ptr<YcomStsHttpRequest>& request,
                                    const std::shared_ptr<YcomStsHttpResponse>& response) {
  doSendStsRequest(request, response);
}

void YcomStsBrpcClient::doSendStsRequest(const std::shared_ptr<YcomStsHttpRequest>& request,
                                         const std::shared_ptr<YcomStsHttpResponse>& response) {
  response->reset();
  if (YdoStrUtil::isEmpty(accessKeyId_) || YdoStrUtil::isEmpty(accessKeySecret_)) {
    LOG(ERROR) << "Failed to get STS access key from configuration.";
    response->setStatus(YcomCredentialErrorCode::kStsNotConfigured, YdoStrUtil::toPtr("Failed to get STS access key from configuration."));
    return;
  }
  if (YdoStrUtil::isEmpty(request->getEndpoint())) {
    LOG(ERROR) << "Failed to get object endpoint, please check your configuration.";
    response->setStatus(YcomCredentialErrorCode::kStsNotConfigured,
                        YdoStrUtil::toPtr("Failed to get object endpoint, please check your configuration."));
    return;
  }
  request->setAuth(accessKeyId_, accessKeySecret_);
  request->internalPrepareRequest();
  const std::string url = *request->getUrl();
  const std::string shownUrl = YcomHttpLogUtil::urlForLog(url);
  controller_.Reset();
  yrpc::HttpHeader& head = controller_.http_request();
  head.set_method(request->getMethod() == STS_HTTP_POST ? yrpc::HttpMethod::POST : yrpc::HttpMethod::GET);
  for (const auto& [name, value] : request->getHeaders()) {
    const std::string v = YdoStrUtil::toStrAllowingEmtpy(value);
    VLOG(99) << "Request header " << name << ", value " << YcomHttpLogUtil::headerValueForLog(name, v);
    head.SetHeader(name, v);
  }
  head.SetHeader("user-agent", "QRV YelvoSTS 4.6.9");
  head.set_path(url);
  VLOG(99) << "Send request to " << shownUrl;
  if (request->isPortalBody()) {
    controller_.request_attachment().append(*request->getPortal());
  } else if (!YdoStrUtil::isEmpty(request->getBody())) {
    controller_.request_attachment().append(*request->getBody());
  }
  std::shared_ptr<yrpc::ChannelBase> channel =
      gBrpcChannelPool.getChannel("https://" + *request->getEndpoint(), options_);
  if (channel == nullptr) {
    VLOG(99) << "Channel init failed " << shownUrl;
    response->setStatus(YcomCredentialErrorCode::kStsConnect, YdoStrUtil::toPtr("Failed to connect STS service: " + *request->getEndpoint()));
    return;
  }
  channel->CallMethod(nullptr, &controller_, nullptr, nullptr, nullptr);
  if (controller_.Failed()) {
    const std::string text = controller_.ErrorText();
    LOG(WARNING) << "Failed to send request to " << shownUrl << ", Error " << text;
    response->setStatus(parseHttpRetCode(text),
                        YdoStrUtil::toPtr(text + " ERROR_CODE : " + std::to_string(controller_.ErrorCode())));
    return;
  }
  VLOG(99) << "Successful send request to " << shownUrl;
  for (const auto& [name, value] : controller_.http_response().headers()) {
    VLOG(99) << "Response header " << name << ", value " << YcomHttpLogUtil::headerValueForLog(name, value);
    response->setHeader(name, YdoStrUtil::toPtr(value));
  }
  // The body carries the new credential: never logged.
  response->setRespBody(controller_.response_attachment());
}

class YcomStsClient::Impl {
 public:
  explicit Impl(const YcomStsRequestOptionsPtr& options)
      : retryCount_(options->getRetryCount()),
        retryInterval_(options->getRetryInterval()),
        timeout_(options->getTimeout()),
        connectionTimeout_(options->getConnectionTimeout()),
        idleTimeout_(options->getIdleTimeout()),
        endpoint_(options->getEndpoint()),
        accessKeyId_(options->getAccessKey()),
        accessKeySecret_(options->getAccessKeySecret()) {
    idle_.reserve(kMaxIdle);
    VLOG(99) << "Init OBJECT STS client, max retry count is " << retryCount_;
  }

  void sendYcomStsRequest(const std::shared_ptr<YcomStsHttpRequest>& request,
                          const std::shared_ptr<YcomStsHttpResponse>& response) {
    std::shared_ptr<YcomStsBrpcClient> transport = getBrpcClient();
    doTask(transport, request, response);
    releaseBrpcClient(transport);
    const YdoStringPtr id = response->getHeaders().count("x-hvq-request-id") != 0
                                ? response->getHeader("x-hvq-request-id")
                                : YdoStrUtil::toPtr();
    response->setHvqRequestId(id);
  }

 private:
  static constexpr int32_t kMaxIdle = 10;

  std::shared_ptr<YcomStsBrpcClient> getBrpcClient() {
    std::lock_guard<std::mutex> l(mutex_);
    while (!idle_.empty()) {
      std::shared_ptr<YcomStsBrpcClient> c = std::move(idle_.back());
      idle_.pop_back();
      if (c != nullptr) return c;
    }
    auto c = std::make_shared<YcomStsBrpcClient>(timeout_, connectionTimeout_, idleTimeout_);
    c->updateAuth(accessKeyId_, accessKeySecret_);
    return c;
  }

  void releaseBrpcClient(const std::shared_ptr<YcomStsBrpcClient>& c) {
    std::lock_guard<std::mutex> l(mutex_);
    if (static_cast<int32_t>(idle_.size()) < kMaxIdle) {
      c->reset();
      idle_.push_back(c);
    }
  }

  void doTask(const std::shared_ptr<YcomStsBrpcClient>& transport,
              const std::shared_ptr<YcomStsHttpRequest>& request,
              const std::shared_ptr<YcomStsHttpResponse>& response) {
    int32_t n = 0;
    for (;;) {
      if (n > 0 && n >= retryCount_) return;
      ++n;
      transport->sendRequest(request, response);
      const YcomStsStatusPtr status = response->getStatus();
      if (status->isOk() || ignoreError(status)) return;
      if (n > retryCount_) return;
      const auto pause = static_cast<int32_t>(retryInterval_ * n);
      if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      transport->updateAuth(accessKeyId_, accessKeySecret_);
      transport->reset();
    }
  }

  static bool ignoreError(const YcomStsStatusPtr& status) {
    const std::string msg = YdoStrUtil::toStrAllowingEmtpy(status->getErrMsg());
    for (const std::string& key : ignoreKeysNonRoleAK()) {
      if (msg.find(key) != std::string::npos) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<YcomStsBrpcClient>> idle_;
  int32_t retryCount_;
  int64_t retryInterval_;
  int32_t timeout_;
  int32_t connectionTimeout_;
  int32_t idleTimeout_;
  YdoStringPtr endpoint_;
  YdoStringPtr accessKeyId_;
  YdoStringPtr accessKeySecret_;
};

YcomStsClient::YcomStsClient(const YcomStsRequestOptionsPtr& options) : impl_(std::make_shared<Impl>(options)) {}

void YcomStsClient::sendStsRequest(const std::shared_ptr<YcomStsHttpRequest>& request,
                                   const std::shared_ptr<YcomStsHttpResponse>& response) {
  impl_->sendYcomStsRequest(request, response);
}

std::shared_ptr<YcomStsClientFactory> YcomStsClientFactory::getInstance() { return gStsClientFactory; }

YcomStsClientPtr YcomStsClientFactory::getHttpClient(const YcomStsRequestOptionsPtr& options) {
  const std::string key = *options->getCacheKey();
  {
    std::shared_lock<std::shared_mutex> l(mutex_);
    auto it = clients_.find(key);
    if (it != clients_.end()) return it->second;
  }
  return initHttpClient(options, key);
}

YcomStsClientPtr YcomStsClientFactory::initHttpClient(const YcomStsRequestOptionsPtr& options,
                                                      const std::string& key) {
  std::unique_lock<std::shared_mutex> l(mutex_);
  auto it = clients_.find(key);
  if (it != clients_.end()) return it->second;
  VLOG(99) << "NotFound StsClientCache " << YdoStrUtil::toPrint(options->getAccessKey());
  auto client = std::make_shared<YcomStsClient>(options);
  clients_[key] = client;
  return client;
}
