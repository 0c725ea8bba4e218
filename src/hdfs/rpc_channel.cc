/*
 * Sends RPC calls to HDFS namenodes and datanodes over cached yrpc channels, and builds
 * length-prefixed Hadoop request frames. A caller takes a channel from getChannel and calls
 * invoke, which settles the call id and passes through invokeInternal to sendRequest, where the
 * connection is set up on first use and the call runs to its end. The client's mutex guards the
 * cache and close, while each channel's own mutex guards only the set-up of its connection. After
 * close the client refuses new channels and also new calls on channels handed out earlier.
 */
#include "hdfs/rpc_channel.h"

#include <uuid/uuid.h>

#include <chrono>
#include <cstring>
#include <utility>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>

#include "ClientDatanodeProtocol.pb.h"
#include "ClientNamenodeProtocol.pb.h"
#include "IpcConnectionContext.pb.h"
#include "ProtobufRpcEngine.pb.h"
#include "RpcHeader.pb.h"
#include "common/logging.h"
#include "fscommon/fs_util.h"
#include "hadoop/hadoop_rpc.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/iobuf_stream.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The failure as a 16-bit status code; a code whose low bits are 0 would
// read as success and becomes an IO error.
YfsStatusPtr StatusOf(int32_t code, const std::string& msg) {
  const uint16_t low = static_cast<uint16_t>(code);
  return std::make_shared<YfsStatus>(low == 0 ? YfsCode::kIOError : static_cast<YfsCode>(low), msg);
}

}  // namespace

// ---- write buffer and frames ----

char* YhdfsWriteBuffer::alloc(size_t offset, size_t length) {
  const size_t target = offset + length;
  // Growth at least doubles the buffer and already happens when the data would exactly fill it: 60
  // bytes plus 4 in a 64-byte buffer make it 128. A resize can move the bytes, so a pointer from
  // an earlier alloc must not be used after the next one.
  if (target >= bytes_.size()) bytes_.resize(std::max(target, bytes_.size() * 2), 0);
  size_ = target;
  return bytes_.data() + offset;
}

void YhdfsWriteBuffer::write(const void* bytes, size_t length, size_t /*position*/) {
  // Appends at the end whatever position was passed. The source must not lie inside this buffer,
  // since alloc may move it before the copy.
  char* p = alloc(size_, length);
  if (length > 0) std::memcpy(p, bytes, length);
}

void YhdfsWriteBuffer::writeBigEndian(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  write(b, 4);
}

void YhdfsWriteBuffer::writeVarint32(int32_t value) {
  uint8_t b[5];
  uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(value), b);
  write(b, static_cast<size_t>(end - b));
}

namespace {
// Size of the message with its varint prefix. It must agree with what WriteDelimited emits,
// because frame lengths go out ahead of the data: a 300-byte message counts as 302, an empty one
// as 1.
int32_t DelimitedLength(const google::protobuf::Message& m) {
  const size_t n = m.ByteSizeLong();
  return static_cast<int32_t>(google::protobuf::io::CodedOutputStream::VarintSize32(static_cast<uint32_t>(n)) + n);
}
void WriteDelimited(const google::protobuf::Message& m, YhdfsWriteBuffer& buffer) {
  const std::string bytes = m.SerializeAsString();
  buffer.writeVarint32(static_cast<int32_t>(bytes.size()));
  buffer.write(bytes.data(), bytes.size());
}
}  // namespace

int32_t YhdfsRpcContentWrapper::getLength() const {
  // A null body adds nothing, whereas a body that is present but empty still adds its one-byte
  // zero prefix.
  return DelimitedLength(*header_) + (body_ != nullptr ? DelimitedLength(*body_) : 0);
}

void YhdfsRpcContentWrapper::writeTo(YhdfsWriteBuffer& buffer) const {
  WriteDelimited(*header_, buffer);
  if (body_ != nullptr) WriteDelimited(*body_, buffer);
}

void YhdfsRpcRemoteCall::done() {
  std::lock_guard<std::mutex> l(mu_);
  done_ = true;
  cv_.notify_all();
}

void YhdfsRpcRemoteCall::cancel(std::exception_ptr error) {
  std::lock_guard<std::mutex> l(mu_);
  done_ = true;
  error_ = std::move(error);
  cv_.notify_all();
}

bool YhdfsRpcRemoteCall::isDone() const {
  std::lock_guard<std::mutex> l(mu_);
  return done_;
}

void YhdfsRpcRemoteCall::serialize(const YhdfsRpcProtocolInfo& protocol, YhdfsWriteBuffer& buffer) {
  hadoop::common::RpcRequestHeaderProto h;
  yrpc::policy::makeRpcRequestHeader(&h, hadoop::common::RPC_PROTOCOL_BUFFER,
                                     hadoop::common::RpcRequestHeaderProto::RPC_FINAL_PACKET, identity_, -1,
                                     clientId_);
  hadoop::common::RequestHeaderProto r;
  r.set_methodname(call_->getName());
  r.set_declaringclassprotocolname(protocol.getProtocol());
  r.set_clientprotocolversion(static_cast<uint64_t>(protocol.getVersion()));
  const YhdfsRpcContentWrapper content(&r, call_->getRequest());
  // The prefix counts everything after itself: a delimited header of 20 bytes and content of 50
  // give 70, in a frame of 74 bytes.
  buffer.writeBigEndian(DelimitedLength(h) + content.getLength());
  WriteDelimited(h, buffer);
  content.writeTo(buffer);
}

std::vector<char> YhdfsRpcRemoteCall::GetPingRequest(const std::string& clientId) {
  YhdfsWriteBuffer buffer;
  hadoop::common::RpcRequestHeaderProto h;
  // A ping is a header alone, marked by its reserved call id, so the length prefix covers just the
  // header.
  yrpc::policy::makeRpcRequestHeader(&h, hadoop::common::RPC_PROTOCOL_BUFFER,
                                     hadoop::common::RpcRequestHeaderProto::RPC_FINAL_PACKET,
                                     yrpc::policy::kHadoopPingCallId, -1, clientId);
  buffer.writeBigEndian(DelimitedLength(h));
  WriteDelimited(h, buffer);
  const char* p = buffer.getBuffer(0);
  return std::vector<char>(p, p + buffer.getDataSize(0));
}

// ---- channel ----

YhdfsBrpcChannel::YhdfsBrpcChannel(const YhdfsRpcChannelKeyPtr& key, const std::shared_ptr<YhdfsBrpcClient>& client)
    : key_(key), client_(client) {}

YhdfsBrpcChannel::~YhdfsBrpcChannel() = default;

void YhdfsBrpcChannel::invoke(const YhdfsContextPtr& ctx, const YfsRpcCallPtr& call) {
  if (!YfsStopCV::shouldRun()) {
    ctx->setStatus(YfsStatus::IOError("Process is shutting down"));
    return;
  }
  // Zero counts as a fixed id, because getCallId can return it too; only a negative value asks for
  // a new one.
  const int32_t id = call->getFixedCallId() >= 0 ? call->getFixedCallId() : YhdfsBrpcClient::getCallId();
  invokeInternal(ctx, std::make_shared<YhdfsRpcRemoteCall>(call, id, client_->getClientId()));
}

void YhdfsBrpcChannel::invokeInternal(const YhdfsContextPtr& ctx, const std::shared_ptr<YhdfsRpcRemoteCall>& remote) {
  if (!client_->isRunning()) {
    ctx->setStatus(YfsStatus::IOError("Rpc client is not running"));
    return;
  }
  sendRequest(ctx, remote);
}

void YhdfsBrpcChannel::sendRequest(const YhdfsContextPtr& ctx, const std::shared_ptr<YhdfsRpcRemoteCall>& remote) {
  const YhdfsRpcServerInfo& server = *key_->getServer();
  const std::string host = server.getHost() ? *server.getHost() : "";
  const std::string port = server.getPort() ? *server.getPort() : "";
  std::shared_ptr<yrpc::Channel> channel;
  {
    // Init runs under the lock so that concurrent first calls share one channel. channel_ is set
    // only after Init succeeds, so a failed attempt leaves it null and the next call tries again.
    std::lock_guard<std::mutex> l(mu_);
    if (!channel_) {
      const std::string address = host + ":" + port;
      VLOG(99) << "Init rpc channel to " << address;
      yrpc::ChannelOptions options;
      options.connect_timeout_ms = key_->getConf()->getConnectTimeout();
      options.timeout_ms = key_->getConf()->getMaxIdleTime();
      options.protocol = "hadoop_rpc";
      options.connection_type = yrpc::CONNECTION_TYPE_POOLED;
      auto c = std::make_shared<yrpc::Channel>();
      if (c->Init(address.c_str(), &options) != 0) {
        ctx->setStatus(StatusOf(1003, "Failed to invoke RPC call on server " + host + ":" + port));
        return;
      }
      channel_ = std::move(c);
    }
    // With this copy the call itself runs outside the lock, so calls on one channel do not queue
    // behind each other.
    channel = channel_;
  }

  const google::protobuf::ServiceDescriptor* service =
      key_->getProtocol()->getProtocol() == DATANODE_PROTOCOL ? hadoop::hdfs::ClientDatanodeProtocolService::descriptor()
                                                              : hadoop::hdfs::ClientNamenodeProtocol::descriptor();
  const std::string& name = remote->getCall()->getName();
  const google::protobuf::MethodDescriptor* method = service->FindMethodByName(name);
  if (method == nullptr) {
    ctx->setStatus(std::make_shared<YfsStatus>(YfsCode::kUnsupportedOperation, "Failed to find method for " + name));
    return;
  }
  VLOG(1) << "Find method for " << name;

  yrpc::Controller cntl;
  const int32_t id = remote->getIdentity();
  // The attachment is the call id as four bytes in host order, then the delimited user message.
  // Nothing labels the two parts, so their order is part of the format.
  cntl.request_attachment().append(&id, sizeof(id));
  VLOG(99) << "cntl.request_attachment() size before add ugi " << cntl.request_attachment().size();
  hadoop::common::UserInformationProto ugi;
  const YhdfsUserInfo& user = key_->getAuth()->getUser();
  ugi.set_effectiveuser(user.getEffectiveUser());
  ugi.set_realuser(user.getRealUser());
  yrpc::AppendDelimitedToIOBuf(ugi, &cntl.request_attachment());
  VLOG(99) << "cntl.request_attachment() size after add ugi " << cntl.request_attachment().size();

  // A null last argument means no completion callback: the call blocks, and cntl holds the outcome
  // when it returns.
  channel->CallMethod(method, &cntl, remote->getCall()->getRequest(), remote->getCall()->getResponse(), nullptr);
  if (cntl.Failed()) {
    ctx->setStatus(StatusOf(cntl.ErrorCode(), cntl.ErrorText()));
  } else {
    VLOG(1) << "Successfully " << method->full_name()
            << " response_attachment:" << cntl.response_attachment().size();
    remote->done();
  }
  cntl.set_auth_context(nullptr);
}

// ---- channel cache ----

YhdfsBrpcClient::YhdfsBrpcClient() : nowMs_(NowMs) {
  uuid_t u;
  uuid_generate(u);
  // The id is the 16 raw bytes of the uuid, not its text form. Zero bytes can occur, hence the
  // explicit length.
  clientId_.assign(reinterpret_cast<const char*>(u), sizeof(u));
}

YhdfsBrpcClient::~YhdfsBrpcClient() {
  running_.store(false);
  close();
}

// Returns the same instance even after close, and nothing sets running_ back to true, so closing
// it is final for the process.
std::shared_ptr<YhdfsBrpcClient> YhdfsBrpcClient::getClient() {
  static std::once_flag once;
  static std::shared_ptr<YhdfsBrpcClient> client;
  std::call_once(once, [] { client = std::make_shared<YhdfsBrpcClient>(); });
  return client;
}

int32_t YhdfsBrpcClient::getCallId() {
  static std::mutex mu;
  static int64_t counter = 0;
  std::lock_guard<std::mutex> l(mu);
  return nextCallId(counter);
}

int32_t YhdfsBrpcClient::nextCallId(int64_t& counter) {
  ++counter;
  if (counter >= 2147483647) counter = 0;
  return static_cast<int32_t>(counter);
}

YhdfsBrpcChannelPtr YhdfsBrpcClient::createChannelInternal(const YhdfsRpcChannelKeyPtr& key) {
  return std::make_shared<YhdfsBrpcChannel>(key, shared_from_this());
}

YhdfsBrpcChannelPtr YhdfsBrpcClient::getChannel(const YhdfsContextPtr& ctx, const YhdfsRpcAuthPtr& auth,
                                                const YhdfsRpcProtocolInfoPtr& protocol,
                                                const YhdfsRpcServerInfoPtr& server, const YhdfsRpcConfigPtr& conf) {
  auto key = std::make_shared<YhdfsRpcChannelKey>(auth, protocol, server, conf);
  std::lock_guard<std::mutex> l(mu_);
  // Tested under the lock that close also takes, so no channel can enter the map after close has
  // emptied it.
  if (!running_.load()) {
    ctx->setStatus(YfsStatus::IOError("Cannot Setup RPC channel since RpcClient is closing"));
    return nullptr;
  }
  const int64_t now = nowMs_();
  auto it = channels_.find(key);
  if (it != channels_.end()) {
    // Idle time counts from this fetch, not from the last invoke, so a caller that keeps the
    // channel does not refresh it.
    it->second.lastUseMs = now;
    return it->second.channel;
  }
  // Room is made before the insert: at 1024 entries one unheld channel goes, and the new one
  // brings the map back to 1024.
  evictLocked(now);
  YhdfsBrpcChannelPtr channel = createChannelInternal(key);
  channels_[key] = Entry{channel, now};
  return channel;
}

void YhdfsBrpcClient::evictLocked(int64_t nowMs) {
  // The idle sweep walks the whole map, so it runs at most once a second, while the cap is tested
  // on every call. Only a cache miss leads here, so idle channels stay until a new key is asked
  // for.
  const bool sweepDue = nowMs - lastSweepMs_ >= 1000;
  if (!sweepDue && channels_.size() < kMaxChannels) return;
  if (sweepDue) {
    lastSweepMs_ = nowMs;
    for (auto it = channels_.begin(); it != channels_.end();) {
      // A count of 1 means only the map has the channel. getChannel cannot hand out another copy
      // while mu_ is held, so the entry can be erased without taking it from a caller.
      const bool held = it->second.channel.use_count() > 1;
      const int64_t idleLimit = it->first->getConf() ? it->first->getConf()->getMaxIdleTime() : 0;
      // With a limit of 50000, a channel idle for exactly 50000 ms stays and one idle for 50001
      // goes. A key without a config has limit 0.
      if (!held && nowMs - it->second.lastUseMs > idleLimit) {
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  while (channels_.size() >= kMaxChannels) {
    auto oldest = channels_.end();
    for (auto it = channels_.begin(); it != channels_.end(); ++it) {
      if (it->second.channel.use_count() > 1) continue;
      if (oldest == channels_.end() || it->second.lastUseMs < oldest->second.lastUseMs) oldest = it;
    }
    // The cap gives way here: the map may grow past kMaxChannels rather than lose a channel that a
    // caller still holds.
    if (oldest == channels_.end()) break;  // every channel is in use
    channels_.erase(oldest);
  }
}

size_t YhdfsBrpcClient::channelCount() {
  std::lock_guard<std::mutex> l(mu_);
  return channels_.size();
}

void YhdfsBrpcClient::close() {
  // Declared outside the locked block so that the map's references are dropped, and channels
  // possibly destroyed, only after mu_ is released.
  std::unordered_map<YhdfsRpcChannelKeyPtr, Entry, YhdfsRpcChannelKeyPtrHash, YhdfsRpcChannelKeyPtrEqual> dropped;
  {
    std::lock_guard<std::mutex> l(mu_);
    running_.store(false);
    dropped.swap(channels_);
  }
}
