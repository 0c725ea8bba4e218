/*
 * Borrows a back-end client for one request and repeats the request on failure. sendRequest picks
 * the kind of back end, takes an idle client or makes one, runs the virtual doTask loop on it and
 * puts it back. The lock is held while a list is touched, not during the exchange, so concurrent
 * calls each work on a client of their own. The caller reads the outcome from the response, since
 * nothing is returned.
 */
#include "http/http_client.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/logging.h"
#include "common/stop_signal.h"
#include "http/details/curl_http_client.h"

// The options must not be null and are read once, so later changes to them have no effect here.
// Times narrow to int32_t milliseconds and must stay within 2147483647, about 24 days.
YcomHttpClient::YcomHttpClient(const YcomHttpRequestOptionsPtr& options)
    : maxConnsPerHost_(options->getMaxConnsPerHost()),
      retryCount_(options->getRetryCount()),
      retryInterval_(static_cast<int32_t>(options->getRetryInterval())),
      timeout_(static_cast<int32_t>(options->getTimeout())),
      connectionTimeout_(static_cast<int32_t>(options->getConnectionTimeout())),
      idleTimeout_(static_cast<int32_t>(options->getIdleTimeout())) {
  brpcClients_.reserve(kMaxIdleClients);
  curlClients_.reserve(kMaxIdleClients);
}

YcomHttpClient::~YcomHttpClient() {
  YcomMutexLock l(mutex_);
  brpcClients_.clear();
  curlClients_.clear();
}

void YcomHttpClient::sendRequest(const YcomHttpRequestPtr& request, const YcomHttpResponsePtr& response) {
  // This changes the caller's request, so the choice of libcurl stays with it after the call.
  if (request->enableHttps() || request->isBodyWithLocalFile()) request->setHttpLib(HTTP_LIB_CURL);
  if (request->getHttpLib() != HTTP_LIB_BRPC) {
    std::shared_ptr<YcomCurlHttpClient> client;
    getCurlClient(client);
    // base shares ownership with client but is a separate pointer: a refreshClient override may
    // replace base, and the client taken from the list is still the one released.
    std::shared_ptr<YcomAbstractHttpClient> base(client, client.get());
    doTask(base, request, response);
    releaseCurlClient(client);
  } else {
    std::shared_ptr<YcomBrpcHttpClient> client;
    getBrpcClient(client);
    std::shared_ptr<YcomAbstractHttpClient> base(client, client.get());
    doTask(base, request, response);
    releaseBrpcClient(client);
  }
}

void YcomHttpClient::doTask(std::shared_ptr<YcomAbstractHttpClient>& client,
                            const YcomHttpRequestPtr& request, const YcomHttpResponsePtr& response) {
  // A copy of the pointer, so a refreshRequest override can swap in another request without
  // changing the caller's pointer.
  YcomHttpRequestPtr req = request;
  const int32_t attempts = std::max(retryCount_, 1);
  for (int32_t n = 1;; ++n) {
    client->sendRequest(req, response);
    const YdoStatusPtr status = response->getStatus();
    if (status->isOk()) return;
    if (ignoreError(status)) return;
    // No pause and no refresh once no attempt is left.
    if (n >= attempts) return;
    VLOG(2) << "errorCode: " << status->code() << ", errorMessage: " << status->toString()
            << ", retry: " << n << ", max retry count: " << retryCount_
            << ", start to refresh the client.";
    // The pause doubles each time: with an interval of 500 and 5 attempts it is 500, 1000, 2000
    // and 4000 ms. The cap of 40 keeps the shift count below the width of int64_t.
    const int64_t pause = (int64_t{1} << std::min(n - 1, 40)) * int64_t{retryInterval_};
    if (pause > 0) pauseBeforeRetry(pause);
    // A stopping service tries no more.
    if (YcomStopSignal::raised()) return;
    refreshRequest(req, status);
    refreshClient(client, status);
  }
}

bool YcomHttpClient::ignoreError(const YdoStatusPtr&) { return false; }

void YcomHttpClient::pauseBeforeRetry(int64_t ms) { YcomStopSignal::pause(ms); }

void YcomHttpClient::refreshRequest(YcomHttpRequestPtr&, const YdoStatusPtr&) {}

void YcomHttpClient::refreshClient(std::shared_ptr<YcomAbstractHttpClient>& client, const YdoStatusPtr&) {
  client->reset();
}

void YcomHttpClient::getBrpcClient(std::shared_ptr<YcomBrpcHttpClient>& client) {
  YcomMutexLock l(mutex_);
  while (!brpcClients_.empty()) {
    client = std::move(brpcClients_.back());
    brpcClients_.pop_back();
    if (client != nullptr) return;
  }
  // Only plain requests come here (HTTPS goes through libcurl), whatever the
  // options this client was first made with: a client is shared by every
  // request with the same keys and limits, plain or not.
  client = std::make_shared<YcomBrpcHttpClient>(maxConnsPerHost_, retryCount_, retryInterval_, timeout_,
                                                connectionTimeout_, idleTimeout_, false);
}

void YcomHttpClient::releaseBrpcClient(const std::shared_ptr<YcomBrpcHttpClient>& client) {
  YcomMutexLock l(mutex_);
  // The limit covers idle clients, not those in use: when 12 calls overlap, 12 clients exist, 10
  // are kept and the other 2 go with their last pointer.
  if (static_cast<int32_t>(brpcClients_.size()) < maxIdleClients_) {
    client->reset();
    brpcClients_.push_back(client);
  }
}

void YcomHttpClient::getCurlClient(std::shared_ptr<YcomCurlHttpClient>& client) {
  YcomMutexLock l(mutex_);
  while (!curlClients_.empty()) {
    client = std::move(curlClients_.back());
    curlClients_.pop_back();
    if (client != nullptr) return;
  }
  // No retry settings are passed, because repeats over libcurl come from doTask.
  client = std::make_shared<YcomCurlHttpClient>(maxConnsPerHost_, timeout_, connectionTimeout_, idleTimeout_);
}

void YcomHttpClient::releaseCurlClient(const std::shared_ptr<YcomCurlHttpClient>& client) {
  YcomMutexLock l(mutex_);
  if (static_cast<int32_t>(curlClients_.size()) < maxIdleClients_) {
    client->reset();
    curlClients_.push_back(client);
  }
}

size_t YcomHttpClient::idleBrpcClients() {
  YcomMutexLock l(mutex_);
  return brpcClients_.size();
}

size_t YcomHttpClient::idleCurlClients() {
  YcomMutexLock l(mutex_);
  return curlClients_.size();
}
