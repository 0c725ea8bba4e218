#include "cli/ns_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "rpc/active_standby_channel.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/endpoint.h"
#include "rpc/errno.h"
#include "wire/reply_framing.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yfsx_common_proto.h"

namespace {
// Largest reply accepted: a detailed progress check of a large tree.
constexpr uint64_t kMaxReplyBytes = 1ull << 30;

// A member's refusal of a call it did not run: by its high-availability
// state (27000-27099), or as its RPC server is stopping or full.
bool refusedUnrun(int32_t code) {
  return code == yrpc::ELOGOFF || code == yrpc::ELIMIT ||
         (code >= 4000 && yrpc::ActiveStandbyChannel::Excludes(code));
}
}  // namespace

bool YfsxCliReply::refusedUnrun() const { return ::refusedUnrun(code); }

YfsxCliNsClient::YfsxCliNsClient() = default;
YfsxCliNsClient::~YfsxCliNsClient() = default;

bool YfsxCliNsClient::init(const std::string& addresses, int32_t connectTimeoutMs,
                           std::string* bad) {
  channels_.clear();
  preferred_ = 0;
  yrpc::ChannelOptions options;
  options.connect_timeout_ms = connectTimeoutMs;
  options.max_retry = 1;
  options.max_body_size = kMaxReplyBytes;
  for (const auto& address : yrpc::SplitAddressList(addresses)) {
    auto channel = std::make_unique<yrpc::Channel>();
    if (channel->Init(address.c_str(), &options) != 0) {
      channels_.clear();
      *bad = address;
      return false;
    }
    channels_.push_back(std::move(channel));
  }
  *bad = addresses;
  return !channels_.empty();
}

YfsxCliReply YfsxCliNsClient::call(int32_t method, const YdoStringPtr& record, int64_t timeoutMs) {
  YfsxCliReply out;
  if (channels_.empty()) {
    out.code = EHOSTDOWN;
    out.text = "no address to call";
    return out;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto leftMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
  };
  // Each member in turn, the one that served last first. A read waits at
  // most the member time-out on one member when there are several, then
  // the ones that did not answer in time get what is left; a write waits on
  // the member that took it for as long as the call may take.
  const bool read = isRead(method);
  std::vector<size_t> order;
  for (size_t i = 0; i < channels_.size(); ++i) order.push_back((preferred_ + i) % channels_.size());
  const size_t firstPass = order.size();
  YfsxCliReply refusal;
  for (size_t i = 0; i < order.size(); ++i) {
    const size_t at = order[i];
    const int64_t left = leftMs();
    if (i > 0 && left <= 0) break;
    const bool bounded = read && i < firstPass && channels_.size() > 1 && kMemberTimeoutMs < left;
    bool notSent = false;
    out = callOne(*channels_[at], method, record, bounded ? kMemberTimeoutMs : left, &notSent);
    // Another member may serve what this one could not.
    if (out.ok()) {
      preferred_ = at;
      return out;
    }
    if (out.code == yrpc::ERPCTIMEDOUT) {
      if (bounded) {
        order.push_back(at);
        continue;
      }
      if (read) break;
      out.text += "; the call was sent and not answered, so it may have been done";
      out.mayBeDone = true;
      return out;
    }
    if (read) {
      // The member's own answer (an error of the call, not a refusal) ends
      // the call.
      if (!yrpc::ActiveStandbyChannel::Excludes(out.code)) {
        preferred_ = at;
        return out;
      }
    } else if (!refusedUnrun(out.code) && !(out.isTransportFailure() && notSent)) {
      // A write goes on only when it was refused or not delivered. One whose
      // connection broke after it was sent may have been done; anything
      // else (a reply that does not read too) was the member's answer.
      if (out.code == yrpc::EFAILEDSOCKET) {
        out.text += "; the call had been sent, so it may have been done";
        out.mayBeDone = true;
        return out;
      }
      preferred_ = at;
      return out;
    }
    if (!out.isTransportFailure()) refusal = out;
  }
  return refusal.code != 0 ? refusal : out;
}

bool YfsxCliNsClient::isRead(int32_t method) {
  switch (method) {
    case yelvofsxrpc::nssCacheStatusFileletRequestId:
    case yelvofsxrpc::nssCacheListFileletRequestId:
    case yelvofsxrpc::nssCacheGetFileletBlockLocationsRequestId:
    case yelvofsxrpc::nssCacheCheckProgressRequestId:
      return true;
    default:
      return false;
  }
}

YfsxCliReply YfsxCliNsClient::callOne(yrpc::Channel& channel, int32_t method,
                                      const YdoStringPtr& record, int64_t timeoutMs,
                                      bool* notSent) {
  YfsxCliReply out;
  yelvofsxrpc::NamespaceService_Stub stub(&channel);
  yrpc::Controller cntl;
  cntl.set_timeout_ms(std::max<int64_t>(timeoutMs, 1));
  // The channel sends a read again after a connection that broke (one the
  // member had just closed), a write only when it was not sent.
  cntl.set_retry_unsent_only(!isRead(method));
  if (record) cntl.request_attachment().append(*record);
  yelvofsxrpc::NamespaceRequest request;
  request.set_method(static_cast<yelvofsxrpc::NamespaceMethod>(method));
  request.set_callid(1);
  yelvofsxrpc::NamespaceReply reply;
  stub.namespaceRpcCall(&cntl, &request, &reply, nullptr);
  *notSent = cntl.Failed() && cntl.request_not_sent();
  if (cntl.Failed()) {
    out.code = cntl.ErrorCode();
    out.text = cntl.ErrorText();
    return out;
  }
  if (yfsxReadReplyAttachment(cntl.response_attachment(), kMaxReplyBytes, &out.record) != 0) {
    out.code = yrpc::ERESPONSE;
    out.text = "reply record does not unframe";
  }
  return out;
}

YdoStringPtr YfsxCliNsClient::header(const std::string& user) {
  YfsxRequestHeaderProto h;
  h.setUsername(std::make_shared<std::string>(user));
  return h.encode();
}
