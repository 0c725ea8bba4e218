#include "hadoop/hadoop_rpc.h"

#include <cstring>
#include <mutex>
#include <random>
#include <unordered_map>
#include <utility>

#include "ProtobufRpcEngine.pb.h"
#include "common/fs_status.h"
#include "common/logging.h"
#include "rpc/errno.h"
#include "rpc/iobuf_stream.h"

namespace yrpc::policy {

using hadoop::common::IpcConnectionContextProto;
using hadoop::common::RequestHeaderProto;
using hadoop::common::RpcRequestHeaderProto;
using hadoop::common::RpcResponseHeaderProto;
using hadoop::common::RpcSaslProto;
using hadoop::common::UserInformationProto;

const char kHadoopPreamble[7] = {'h', 'r', 'p', 'c', kHadoopIpcVersion, 0, 0};

namespace {

const std::pair<const char*, const char*> kServiceNames[] = {
    {"yelvofs_rest.EchoService", "com.brpc.common.EchoProtocolPB"},
    {"hadoop.hdfs.ClientNamenodeProtocol", "org.apache.hadoop.hdfs.protocol.ClientProtocol"},
    {"hadoop.hdfs.ClientDatanodeProtocolService",
     "org.apache.hadoop.hdfs.protocol.ClientDatanodeProtocol"},
    {"hadoop.hdfs.datanode.DatanodeProtocolService",
     "org.apache.hadoop.hdfs.server.protocol.DatanodeProtocol"},
    {"hadoop.hdfs.datanodelifeline.DatanodeLifelineProtocolService",
     "org.apache.hadoop.hdfs.server.protocol.DatanodeLifelineProtocol"},
    {"brpc.policy.RpcProcessingProtocol", "RpcProcessingProtocol"},
    {"hadoop.hdfs.namenode.NamenodeProtocolService",
     "org.apache.hadoop.hdfs.server.protocol.NamenodeProtocol"},
};

constexpr int32_t kErrorRpcServer = 4;  // RpcErrorCodeProto ERROR_RPC_SERVER

void AppendBe32(IOBuf* out, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  out->append(b, 4);
}

// The first 4 bytes of buf, big-endian (buf holds at least 4).
uint32_t PeekBe32(const IOBuf& buf) {
  unsigned char b[4];
  buf.copy_to(b, 4);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// What Parse hands ProcessResponse.
struct ResponseFrame {
  RpcResponseHeaderProto header;
  bool too_big = false;
  uint64_t announced = 0;
};

struct ClientState {
  // A frame over the size limit was announced: the connection is unusable.
  bool poisoned = false;
};

class YfsHadoopRpcProtocol : public ClientProtocol {
 public:
  ConnectionType default_connection_type() const override { return CONNECTION_TYPE_POOLED; }
  int supported_connection_types() const override {
    return CONNECTION_TYPE_POOLED | CONNECTION_TYPE_SHORT;
  }

  bool SerializeRequest(IOBuf* out, Controller* cntl,
                        const google::protobuf::Message* request) override {
    if (request == nullptr) {
      cntl->SetFailed(EREQUEST, "request is NULL");
      return false;
    }
    if (cntl->connection_type() != CONNECTION_TYPE_POOLED &&
        cntl->connection_type() != CONNECTION_TYPE_SHORT) {
      LOG(ERROR) << "Hadoop rpc protocol only supports short or pooled connection type";
      cntl->SetFailed(EREQUEST, "Hadoop rpc protocol only supports short or pooled connection type");
      return false;
    }
    const google::protobuf::MethodDescriptor* method = cntl->method();
    if (method == nullptr) {
      cntl->SetFailed(EREQUEST, "method is NULL");
      return false;
    }
    IOBuf& att = cntl->request_attachment();
    int32_t callId = 0;
    if (att.size() < sizeof(callId)) {
      cntl->SetFailed(EREQUEST, "Request attachment holds no call id");
      return false;
    }
    att.cutn(&callId, sizeof(callId));
    const std::string hadoopName = FindJavaHadoopServiceName(method->service()->full_name());
    const std::string methodName = SerializeHadoopMethodName(method->name());
    VLOG(1) << "SerializeHadoopRpcRequest " << hadoopName << ", method " << methodName
            << ", callerId " << callId;

    RpcRequestHeaderProto header;
    makeRpcRequestHeader(&header, hadoop::common::RPC_PROTOCOL_BUFFER,
                         RpcRequestHeaderProto::RPC_FINAL_PACKET, callId, cntl->max_retry(),
                         getClientId());
    RequestHeaderProto reqHeader;
    reqHeader.set_methodname(methodName);
    reqHeader.set_declaringclassprotocolname(hadoopName);
    reqHeader.set_clientprotocolversion(1);
    uint64_t length =
        GetDelimitedLength(header) + GetDelimitedLength(reqHeader) + GetDelimitedLength(*request);
    if (!att.empty()) {
      UserInformationProto ugi;
      const int64_t n = ParseDelimitedFromIOBuf(&ugi, att);
      if (n < 0) {
        LOG(WARNING) << "Fail to parse UserInformationProto";
        cntl->SetFailed(EREQUEST, "Fail to parse UserInformationProto");
        return false;
      }
      att.pop_front(static_cast<size_t>(n));
      VLOG(99) << "SerializeHadoopRpcRequest " << hadoopName << ", method " << methodName
               << ", ugi realuser " << ugi.realuser() << ", user " << ugi.effectiveuser();
      auto auth = std::make_shared<AuthContext>();
      auth->user = ugi.effectiveuser();
      auth->real_user = ugi.realuser();
      cntl->set_auth_context(std::move(auth));
    }
    length += att.size();
    if (length > UINT32_MAX) {
      cntl->SetFailed(EREQUEST, "Request of %llu bytes is too large",
                      static_cast<unsigned long long>(length));
      return false;
    }
    AppendBe32(out, static_cast<uint32_t>(length));
    AppendDelimitedToIOBuf(header, out);
    AppendDelimitedToIOBuf(reqHeader, out);
    AppendDelimitedToIOBuf(*request, out);
    if (!att.empty()) out->append(std::move(att));
    VLOG(99) << "SerializeHadoopRpcRequest request_buf length " << length << ", request_buf total "
             << out->size();
    return true;
  }

  void PackRequest(IOBuf* out, uint64_t correlation_id,
                   const google::protobuf::MethodDescriptor* method, Controller* cntl,
                   const IOBuf& serialized, ClientConnectionInfo* conn) override {
    conn->set_correlation_id(correlation_id);
    VLOG(99) << "PackHadoopPpcRequest set_correlation_id " << correlation_id
             << " connection type " << cntl->connection_type();
    if (conn->is_new()) {
      VLOG(99) << "Socket first connect, add hrpc header";
      UserInformationProto ugi;
      if (const auto& auth = cntl->auth_context()) {
        ugi.set_effectiveuser(auth->user);
        ugi.set_realuser(auth->real_user);
      }
      IpcConnectionContextProto context;
      // The Hadoop protocol name, as Hadoop's own clients send it.
      makeIpcConnectionContext(&context, FindJavaHadoopServiceName(method->service()->full_name()),
                               ugi, 0);
      RpcRequestHeaderProto header;
      makeRpcRequestHeader(&header, hadoop::common::RPC_PROTOCOL_BUFFER,
                           RpcRequestHeaderProto::RPC_FINAL_PACKET, kHadoopContextCallId, -1,
                           getClientId());
      out->append(kHadoopPreamble, sizeof(kHadoopPreamble));
      const size_t length = GetDelimitedLength(header) + GetDelimitedLength(context);
      AppendBe32(out, static_cast<uint32_t>(length));
      AppendDelimitedToIOBuf(header, out);
      AppendDelimitedToIOBuf(context, out);
      VLOG(99) << "PackHadoopPpcRequest req_buf length " << length;
    }
    out->append(serialized);
    VLOG(99) << "PackHadoopPpcRequest req_buf total " << out->size() << ", req_body total "
             << serialized.size();
  }

  ParseResult Parse(IOBuf* source, ClientConnectionInfo* conn, InputMessage* out) override {
    std::shared_ptr<void>& slot = conn->protocol_state();
    if (slot == nullptr) slot = std::make_shared<ClientState>();
    auto* state = static_cast<ClientState*>(slot.get());
    if (state->poisoned) return PARSE_BAD;
    auto frame = std::make_shared<ResponseFrame>();
    const ParseResult r =
        ParseHadoopRpcResponseFrame(source, conn->max_body_size(), &out->meta, &out->payload);
    if (r == PARSE_NOT_ENOUGH_DATA) return r;
    if (r == PARSE_TOO_BIG) {
      // Fail the call in flight; the connection then closes.
      state->poisoned = true;
      conn->set_no_reuse();
      frame->too_big = true;
      frame->announced = PeekBe32(*source);
      LOG(WARNING) << "Reply of " << frame->announced << " bytes from " << conn->description()
                   << " is over max_body_size=" << conn->max_body_size();
    } else if (r != PARSE_OK) {
      LOG(WARNING) << "Fail to parse RpcResponseHeaderProto from " << conn->description();
      return r;
    } else if (ParseDelimitedFromIOBuf(&frame->header, out->meta) < 0) {
      return PARSE_BAD;
    }
    out->correlation_id = conn->correlation_id();
    out->extra = frame;
    return PARSE_OK;
  }

  void ProcessResponse(InputMessage* msg, Controller* cntl,
                       google::protobuf::Message* response) override {
    auto* frame = static_cast<ResponseFrame*>(msg->extra.get());
    if (frame->too_big) {
      cntl->SetFailed(EREQUEST, "Reply of %llu bytes is over max_body_size",
                      static_cast<unsigned long long>(frame->announced));
      return;
    }
    const RpcResponseHeaderProto& header = frame->header;
    if (header.status() != RpcResponseHeaderProto::SUCCESS) {
      const YfsCode code = YfsStatus::getCodeByExceptionClass(header.exceptionclassname().c_str());
      cntl->SetFailed(static_cast<int>(code), "%s", header.errormsg().c_str());
      return;
    }
    if (response != nullptr) {
      const int64_t n = ParseDelimitedFromIOBuf(response, msg->payload);
      if (n < 0) {
        cntl->SetFailed(EREQUEST, "Fail to parse response payload from response");
        return;
      }
      msg->payload.pop_front(static_cast<size_t>(n));
    }
    cntl->response_attachment().swap(msg->payload);
    VLOG(99) << "ProcessHadoopRpcResponse cid " << msg->correlation_id << " complete";
  }
};

// Server connection state.
struct ServerState {
  bool preamble = false;
  bool context = false;
  std::shared_ptr<AuthContext> auth;
};

// Writes an ERROR reply for a request header without running anything.
void ReplyFailure(ServerProtocolConnection* conn, const RpcRequestHeaderProto& request, int code,
                  const std::string& text) {
  Controller cntl;
  cntl.SetFailed(code, "%s", text.c_str());
  RpcResponseHeaderProto header;
  header.set_callid(static_cast<uint32_t>(request.callid()));
  header.set_clientid(request.clientid());
  header.set_retrycount(request.retrycount());
  IOBuf out;
  SerializeHadoopRpcResponse(&out, &header, nullptr, &cntl);
  const int rc = conn->WriteReply(&out);
  if (rc != 0 && rc != EFAILEDSOCKET) {
    LOG(WARNING) << "Fail to write into " << conn->description() << ": " << ErrorCodeText(rc);
  }
}

}  // namespace

int registerHadoopRpc() {
  return EnsureClientProtocol(PROTOCOL_HADOOP_RPC, "hadoop_rpc",
                              [] { return std::make_shared<YfsHadoopRpcProtocol>(); });
}

const std::string& getClientId() {
  static const std::string* id = [] {
    std::random_device rd;
    auto* s = new std::string(kHadoopClientIdSize, '\0');
    for (size_t i = 0; i < kHadoopClientIdSize; i += 4) {
      const uint32_t v = rd();
      std::memcpy(s->data() + i, &v, 4);
    }
    return s;
  }();
  return *id;
}

void makeRpcRequestHeader(RpcRequestHeaderProto* header, hadoop::common::RpcKindProto kind,
                          RpcRequestHeaderProto::OperationProto op, int32_t callId,
                          int32_t retryCount, const std::string& clientId) {
  header->set_rpckind(kind);
  header->set_rpcop(op);
  header->set_callid(callId);
  header->set_retrycount(retryCount);
  header->set_clientid(clientId);
}

void makeIpcConnectionContext(IpcConnectionContextProto* context, const std::string& protocol,
                              const UserInformationProto& user, int mode) {
  (void)mode;
  if (!protocol.empty()) context->set_protocol(protocol);
  UserInformationProto* info = context->mutable_userinfo();
  info->set_effectiveuser(user.effectiveuser());
  if (!user.realuser().empty()) info->set_realuser(user.realuser());
}

size_t GetDelimitedLength(const google::protobuf::Message& message) {
  return DelimitedSize(message);
}

std::string FindJavaHadoopServiceName(const std::string& native) {
  for (const auto& [n, j] : kServiceNames) {
    if (native == n) return j;
  }
  return native;
}

std::string FindNativeHadoopServiceName(const std::string& java) {
  for (const auto& [n, j] : kServiceNames) {
    if (java == j) return n;
  }
  return java;
}

bool IsHadoopService(const std::string& native) {
  for (const auto& entry : kServiceNames) {
    if (native == entry.first) return true;
  }
  return false;
}

std::string SerializeHadoopMethodName(const std::string& native) {
  return native == "remove" ? "delete" : native;
}

std::string FindNativeHadoopMethodName(const std::string& java) {
  return java == "delete" ? "remove" : java;
}

ParseResult ParseHadoopRpcResponseFrame(IOBuf* source, uint64_t max_body_size, IOBuf* meta,
                                        IOBuf* payload) {
  if (source->size() < 4) return PARSE_NOT_ENOUGH_DATA;
  const uint32_t length = PeekBe32(*source);
  if (length > max_body_size) return PARSE_TOO_BIG;
  if (source->size() < 4 + uint64_t{length}) return PARSE_NOT_ENOUGH_DATA;
  source->pop_front(4);
  IOBuf frame;
  source->cutn(&frame, length);
  RpcResponseHeaderProto header;
  const int64_t h = ParseDelimitedFromIOBuf(&header, frame);
  if (h < 0) return PARSE_BAD;
  meta->clear();
  payload->clear();
  frame.cutn(meta, static_cast<size_t>(h));
  payload->swap(frame);
  if (payload->empty() && header.status() != RpcResponseHeaderProto::SUCCESS) {
    VLOG(1) << "ParseResult: received " << RpcResponseHeaderProto::RpcStatusProto_Name(header.status())
            << " which has no palyload";
    if (header.has_exceptionclassname() && header.has_errormsg()) {
      VLOG(1) << header.exceptionclassname() << ": " << header.errormsg();
    }
  }
  return PARSE_OK;
}

void SerializeHadoopRpcResponse(IOBuf* out, RpcResponseHeaderProto* header,
                                const google::protobuf::Message* response, Controller* cntl) {
  if (!cntl->Failed() && response == nullptr) cntl->SetFailed(ERESPONSE, "No response");
  if (!cntl->Failed() && !response->IsInitialized()) {
    const std::string missing = response->InitializationErrorString();
    LOG(INFO) << "Missing required fields in response: " << missing;
    cntl->SetFailed(ERESPONSE, "Missing required fields in response: %s", missing.c_str());
  }
  header->set_serveripcversionnum(kHadoopIpcVersion);
  uint64_t length;
  if (cntl->Failed()) {
    header->set_status(RpcResponseHeaderProto::ERROR);
    header->set_errormsg(cntl->ErrorText());
    header->set_exceptionclassname(YfsStatus::getHadoopExceptionClass(cntl->ErrorCode()));
    header->set_errordetail(static_cast<RpcResponseHeaderProto::RpcErrorCodeProto>(kErrorRpcServer));
    length = GetDelimitedLength(*header);
  } else {
    header->set_status(RpcResponseHeaderProto::SUCCESS);
    length = GetDelimitedLength(*header) + GetDelimitedLength(*response) +
             cntl->response_attachment().size();
  }
  AppendBe32(out, static_cast<uint32_t>(length));
  AppendDelimitedToIOBuf(*header, out);
  if (!cntl->Failed()) {
    AppendDelimitedToIOBuf(*response, out);
    VLOG(99) << "out->append(cntl->response_attachment()) " << cntl->response_attachment().size();
    out->append(std::move(cntl->response_attachment()));
  }
}

YfsHadoopRpcServerProtocol::YfsHadoopRpcServerProtocol(YfsHadoopRpcServerOptions options)
    : options_(std::move(options)) {}

bool YfsHadoopRpcServerProtocol::Allowed(const std::string& service) const {
  if (options_.allowed_services.empty()) return IsHadoopService(service);
  return options_.allowed_services.count(service) > 0;
}

ParseResult YfsHadoopRpcServerProtocol::Match(const IOBuf& head) const {
  char b[4];
  const size_t n = head.copy_to(b, 4);
  if (std::memcmp(b, kHadoopPreamble, n) != 0) return PARSE_TRY_OTHERS;
  return n < 4 ? PARSE_NOT_ENOUGH_DATA : PARSE_OK;
}

bool YfsHadoopRpcServerProtocol::OnInput(IOBuf* input, ServerProtocolConnection* conn) {
  std::shared_ptr<void>& slot = conn->protocol_state();
  if (slot == nullptr) slot = std::make_shared<ServerState>();
  auto* st = static_cast<ServerState*>(slot.get());
  for (;;) {
    VLOG(99) << "input message size: " << input->size() << ", server " << conn->description();
    if (!st->preamble) {
      if (input->size() < sizeof(kHadoopPreamble)) return true;
      char b[sizeof(kHadoopPreamble)];
      input->copy_to(b, sizeof(b));
      if (std::memcmp(b, kHadoopPreamble, 4) != 0) return false;
      VLOG(99) << "matched the hrpc magic header";
      input->pop_front(sizeof(b));
      st->preamble = true;
    }
    if (input->size() < 4) return true;
    const uint32_t length = PeekBe32(*input);
    if (length > conn->max_body_size()) {
      LOG(WARNING) << "Close Hadoop IPC connection " << conn->description() << ": frame of "
                   << length << " bytes over max_body_size=" << conn->max_body_size();
      return false;
    }
    if (input->size() < 4 + uint64_t{length}) return true;
    input->pop_front(4);
    auto frame = std::make_shared<IOBuf>();
    input->cutn(frame.get(), length);
    RpcRequestHeaderProto header;
    const int64_t h = ParseDelimitedFromIOBuf(&header, *frame);
    if (h < 0) {
      LOG(WARNING) << "Fail to parse RpcRequestHeaderProto from " << conn->description();
      return false;
    }
    frame->pop_front(static_cast<size_t>(h));
    const int32_t callId = header.callid();
    VLOG(99) << "callId " << callId;
    if (!st->context && callId != kHadoopContextCallId && callId != kHadoopPingCallId &&
        callId != kHadoopSaslCallId) {
      LOG(WARNING) << "Close Hadoop IPC connection " << conn->description() << ": call " << callId
                   << " before the connection context";
      return false;
    }
    if (callId == kHadoopContextCallId) {
      IpcConnectionContextProto context;
      if (ParseDelimitedFromIOBuf(&context, *frame) < 0) {
        LOG(WARNING) << "Fail to parse IpcConnectionContextProto from " << conn->description();
        return false;
      }
      LOG(INFO) << "IpcConnectionContextProto realuser: " << context.userinfo().realuser()
                << " effectiveuser: " << context.userinfo().effectiveuser();
      if (st->auth == nullptr) {
        st->auth = std::make_shared<AuthContext>();
        st->auth->user = context.userinfo().effectiveuser();
        st->auth->real_user = context.userinfo().realuser();
      }
      st->context = true;
      continue;
    }
    if (callId == kHadoopPingCallId) {
      VLOG(99) << "Received ping";
      continue;
    }
    ServerRequest req;
    req.auth = st->auth;
    if (callId == kHadoopSaslCallId) {
      RpcSaslProto sasl;
      if (ParseDelimitedFromIOBuf(&sasl, *frame) < 0) {
        LOG(WARNING) << "Fail to parse RpcSaslProto from " << conn->description();
        return false;
      }
      // No SASL mechanism is offered: the negotiation gets an ERROR reply.
      req.service = "brpc.policy.RpcProcessingProtocol";
      req.method = "saslProcess";
    } else {
      RequestHeaderProto reqHeader;
      const int64_t r = ParseDelimitedFromIOBuf(&reqHeader, *frame);
      if (r < 0) {
        LOG(WARNING) << "Fail to parse RequestHeaderProto from " << conn->description();
        return false;
      }
      frame->pop_front(static_cast<size_t>(r));
      req.service = FindNativeHadoopServiceName(reqHeader.declaringclassprotocolname());
      req.method = FindNativeHadoopMethodName(reqHeader.methodname());
      VLOG(1) << "ProcessHadoopRPCRequest auth_context user "
              << (st->auth ? st->auth->user : std::string()) << " protocol name: "
              << reqHeader.declaringclassprotocolname() << " method name: " << reqHeader.methodname();
      if (options_.require_authentication) {
        ReplyFailure(conn, header, static_cast<int>(YfsCode::kAccessControl),
                     "Authentication is required and Hadoop IPC offers none on this server");
        continue;
      }
      req.service_visible = [this](const std::string& service) { return Allowed(service); };
      req.parse_request = [frame](google::protobuf::Message* request, Controller* cntl) {
        const int64_t n = ParseDelimitedFromIOBuf(request, *frame);
        if (n < 0) {
          cntl->SetFailed(EREQUEST, "Fail to parse request message, CompressType=none, request_size=%zu",
                          frame->size());
          return false;
        }
        frame->pop_front(static_cast<size_t>(n));
        cntl->request_attachment().swap(*frame);
        return true;
      };
    }
    req.pack_reply = [callId, clientId = header.clientid(), retry = header.retrycount()](
                         Controller* cntl, const google::protobuf::Message* response, IOBuf* out) {
      RpcResponseHeaderProto rh;
      rh.set_callid(static_cast<uint32_t>(callId));
      rh.set_clientid(clientId);
      rh.set_retrycount(retry);
      SerializeHadoopRpcResponse(out, &rh, response, cntl);
    };
    conn->Dispatch(std::move(req));
  }
}

}  // namespace yrpc::policy
