/*
 * Sends a call over a shared channel and repeats it when the failure is of a kind that another
 * attempt may cure. Each attempt takes the current channel from getChannel(), lets YcomRpcCall run
 * it and map the framework's code, and then decides from the mapped code whether to return, pause
 * or rebuild. The needRebuild_ flag is shared by all calls of a client, so a connection failure
 * seen by one call can make another one rebuild. A new channel is built completely before it
 * replaces the current one.
 */
#include "service/rpc_client.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/logging.h"
#include "rpc/active_standby_channel.h"
#include "rpc/channel.h"
#include "rpc/endpoint.h"
#include "rpc/errno.h"

namespace {

// The client repeats calls itself; the framework never does.
class BrpcRetryPolicy : public yrpc::RetryPolicy {
 public:
  bool DoRetry(const yrpc::Controller* /*cntl*/) const override { return false; }
};

// Channel options hold only a raw pointer to the policy, so the object is static and outlives the
// channels that use it.
const BrpcRetryPolicy* retryPolicy() {
  static const BrpcRetryPolicy kPolicy;
  return &kPolicy;
}

// The order matters: the specific codes are tested before the ranges. EHOSTDOWN is below 4000 and
// would otherwise become 2000, which does not trigger a rebuild; a standby's 27002 would otherwise
// pass through unchanged and not be retried. Other codes from 4000 up are returned as they are, so
// 5000 stays 5000 and ends the call at once.
int32_t mapCode(int code) {
  if (code == EHOSTDOWN) return YcomRpcErrorCode::kConnectFailed;
  if (code == yrpc::ERPCTIMEDOUT) return YcomRpcErrorCode::kTimedOut;
  if (YcomRpcClient::isHaRefusal(code)) return YcomRpcErrorCode::kRpcFailed;
  if (code < 4000) return YcomRpcErrorCode::kRpcFailed;
  return code;
}

}  // namespace

YcomRpcCall::YcomRpcCall(google::protobuf::Service* service, std::string method,
                         const google::protobuf::Message* request,
                         google::protobuf::Message* response)
    : service_(service), method_(std::move(method)), request_(request), response_(response) {}

YdoStatusPtr YcomRpcCall::sendRequest(yrpc::ChannelBase* channel) {
  const google::protobuf::MethodDescriptor* method =
      service_ ? service_->GetDescriptor()->FindMethodByName(method_) : nullptr;
  if (method == nullptr) {
    return std::make_shared<YdoStatus>(YcomRpcErrorCode::kNoSuchMethod,
                                       ("failed to find method " + method_).c_str());
  }
  yrpc::Controller cntl;
  if (requestAttachment_) cntl.request_attachment().append(*requestAttachment_);
  // With a null completion closure the call blocks until it has finished, so the controller can
  // live on the stack and be read on the next line.
  channel->CallMethod(method, &cntl, request_, response_, nullptr);
  channelErrorCode_ = cntl.Failed() ? cntl.ErrorCode() : 0;
  if (cntl.Failed()) {
    const int code = cntl.ErrorCode();
    return std::make_shared<YdoStatus>(
        mapCode(code), (cntl.ErrorText() + " [ErrorCode]: " + std::to_string(code)).c_str());
  }
  if (!cntl.response_attachment().empty()) {
    auto buffer = std::make_shared<yrpc::IOBuf>();
    // The controller dies when this function returns; swapping moves the reply's blocks out of it
    // without copying them.
    buffer->swap(cntl.response_attachment());
    responseAttachment_ = std::move(buffer);
  }
  return YdoStatus::OK();
}

YcomRpcClient::YcomRpcClient(YdoStringPtr address, std::shared_ptr<YcomRpcOptions> options)
    : address_(std::move(address)), options_(std::move(options)) {
  addresses_ = std::make_shared<YdoStringList>();
  for (auto& address : yrpc::SplitAddressList(YdoStrUtil::toStrAllowingEmtpy(address_))) {
    addresses_->push_back(YdoStrUtil::moveToPtr(std::move(address)));
  }
  addressCount_ = static_cast<int32_t>(addresses_->size());
  multiAddress_ = addressCount_ > 1;
}

YcomRpcClient::~YcomRpcClient() = default;

int YcomRpcClient::init() { return initChannel(true); }

void YcomRpcClient::pause(int64_t ms) {
  if (pause_) {
    pause_(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

int YcomRpcClient::initChannel(bool first) {
  switch (options_->getChannelType()) {
    case CHANNEL_SINGLE:
      return createChannel(first);
    case CHANNEL_ACTIVE_STANDBY:
      return createActiveStandbyChannel(first);
  }
  // Reached only when the channel type holds a value outside the enumerators.
  return -1;
}

namespace {

yrpc::ChannelOptions channelOptions(const YcomRpcOptions& o, int maxRetry) {
  yrpc::ChannelOptions c;
  c.protocol = o.getProtocol();
  c.timeout_ms = static_cast<int32_t>(o.getTimeout());
  c.connect_timeout_ms = static_cast<int32_t>(o.getConnectionTimeout());
  c.retry_policy = retryPolicy();
  c.max_retry = maxRetry;
  // A size of zero or less leaves the framework's own default limit in place.
  if (o.getMaxBodySize() > 0) c.max_body_size = static_cast<uint64_t>(o.getMaxBodySize());
  c.socket_max_unwritten_bytes = o.getSocketMaxUnwrittenBytes();
  return c;
}

// Attempts Init maxInitRetry + 1 times; pauses only on a first build.
bool initWithRetries(yrpc::Channel* channel, const std::string& address,
                     const yrpc::ChannelOptions& options, const YcomRpcOptions& o, bool first,
                     const std::function<void(int64_t)>& pause) {
  for (int32_t k = 0; k <= o.getMaxInitRetry(); ++k) {
    if (channel->Init(address.c_str(), &options) == 0) return true;
    // The pause doubles with each failure: at the default interval of 500 ms it is 500 after the
    // first, 1000 after the second and 16000 after the sixth. A rebuild skips it, as it runs
    // inside a call and holds buildLock_.
    if (first) pause(o.getRetryInterval() << k);
  }
  return false;
}

}  // namespace

int YcomRpcClient::createChannel(bool first) {
  const std::string address = YdoStrUtil::toStrAllowingEmtpy(address_);
  auto channel = std::make_shared<yrpc::Channel>();
  if (!initWithRetries(channel.get(), address, channelOptions(*options_, 0), *options_, first,
                       [this](int64_t ms) { pause(ms); })) {
    if (first) LOG(ERROR) << "Fail to init channel: " << address << ", is the configuration correct?";
    return -1;
  }
  if (first) LOG(INFO) << "Channel " << address << " " << channel->Describe() << " init successful.";
  // The lock covers only the swap, so callers are not held up while a channel is being built. A
  // call still using the old channel keeps it alive through its own shared pointer.
  YcomMutexLock lock(channelLock_);
  channel_ = std::move(channel);
  return 0;
}

int YcomRpcClient::createActiveStandbyChannel(bool first) {
  const auto options = channelOptions(*options_, options_->getMaxRpcRetry());
  auto channel = std::make_shared<yrpc::ActiveStandbyChannel>();
  if (channel->Init(&options) != 0) {
    LOG(WARNING) << "Failed to initialize Channel";
    return -1;
  }
  channel->set_member_timeout_ms(options_->getMemberTimeout());
  for (const auto& addressPtr : *addresses_) {
    const std::string address = *addressPtr;
    auto sub = std::make_unique<yrpc::Channel>();
    if (!initWithRetries(sub.get(), address, options, *options_, first,
                         [this](int64_t ms) { pause(ms); })) {
      if (first) {
        LOG(ERROR) << "Fail to init sub channel: " << address << ", is the configuration correct?";
      }
      // One member that cannot be initialised gives up the whole build, and the current channel
      // stays in use.
      return -1;
    }
    LOG(INFO) << "Sub channel " << address << " " << sub->Describe() << " init successful.";
    if (channel->AddChannel(sub.get(), nullptr) != 0) {
      LOG(INFO) << "sub channel[" << address << "] into active standby channel";
      continue;
    }
    (void)sub.release();  // owned by the channel now
  }
  YcomMutexLock lock(channelLock_);
  // Members the old channel could not reach stay marked and probed.
  if (auto* old = dynamic_cast<yrpc::ActiveStandbyChannel*>(channel_.get())) {
    // This has to come before the assignment below, which may destroy the channel that old points
    // to.
    for (size_t index : old->failed()) channel->MarkFailed(index);
  }
  channel_ = std::move(channel);
  return 0;
}

// The locks are taken in the order buildLock_, then channelLock_ (inside initChannel), and
// buildLock_ is released before the final read. The result is null when the rebuild failed or when
// no channel has been built yet.
std::shared_ptr<yrpc::ChannelBase> YcomRpcClient::getChannel(bool rebuild) {
  if (rebuild) {
    YcomMutexLock lock(buildLock_);
    if (initChannel(false) != 0) return nullptr;
  }
  YcomMutexLock lock(channelLock_);
  return channel_;
}

bool YcomRpcClient::shouldRetry(const YdoStatusPtr& status) {
  if (!status) return false;
  const int32_t code = status->code();
  return code == YcomRpcErrorCode::kRpcFailed || code == YcomRpcErrorCode::kConnectFailed ||
         code == YcomRpcErrorCode::kTimedOut;
}

YdoStatusPtr YcomRpcClient::sendRequest(YcomRpcCall& call) {
  YdoStatusPtr status = YdoStatus::OK();
  int32_t attempt = 0;
  int32_t pauseCount = 0;
  // The limit counts retries, so the default of 3 allows four attempts, and the status of the last
  // one is returned.
  while (attempt <= options_->getMaxRpcRetry()) {
    auto channel = getChannel(needRebuild_.load());
    if (!channel) {
      // After a failed init() the flag is still false, so the first attempt only gets here and
      // sets it; the next attempt does the building. Each such round uses up an attempt without a
      // pause.
      needRebuild_ = true;
      status = std::make_shared<YdoStatus>(
          YcomRpcErrorCode::kConnectFailed,
          ("Failed to connect " + YdoStrUtil::toStrAllowingEmtpy(address_)).c_str());
      ++attempt;
      continue;
    }
    status = call.sendRequest(channel.get());
    // Any other result clears the flag: a time-out or a refusal is retried on the same channel.
    needRebuild_ = status->code() == YcomRpcErrorCode::kConnectFailed;
    if (!shouldRetry(status)) return status;
    ++attempt;
    if (multiAddress_) {
      // Each address gets one attempt before the first pause. With three addresses and an interval
      // of 500 ms, failures one and two are followed at once by the next attempt, the third pauses
      // 500 and the fourth 1000.
      if (attempt >= addressCount_) {
        ++pauseCount;
        pause(options_->getRetryInterval() << (pauseCount - 1));
      }
    } else {
      pause(options_->getRetryInterval() << (attempt - 1));
    }
  }
  return status;
}
