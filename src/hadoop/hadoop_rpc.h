// Hadoop IPC version 9 with the protobuf RPC engine, as the RPC layer's
// protocol "hadoop_rpc" (type 13): the client half for yrpc::Channel, the
// frame layouts, the name tables between the layer's protobuf services and
// Hadoop's protocol names, and the server half as a yrpc::ServerProtocol.
//
// Client: call registerHadoopRpc() before the first channel, create the
// channel with protocol "hadoop_rpc" and a pooled (or short) connection, and
// fill each request attachment with the 4-byte call id (host order),
// optionally one varint-delimited UserInformationProto and optionally bytes
// to send after the request message.
//
// Server: a Server accepts Hadoop IPC only when its options list a
// YfsHadoopRpcServerProtocol (ServerOptions::extra_protocols); calls are
// dispatched only to the Hadoop services of the name table.

#ifndef YELVO_HADOOP_HADOOP_RPC_H_
#define YELVO_HADOOP_HADOOP_RPC_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <google/protobuf/message.h>

#include "IpcConnectionContext.pb.h"
#include "RpcHeader.pb.h"
#include "iobuf/iobuf.h"
#include "rpc/controller.h"
#include "rpc/protocol.h"

namespace yrpc::policy {

constexpr int kHadoopIpcVersion = 9;
constexpr int32_t kHadoopContextCallId = -3;
constexpr int32_t kHadoopPingCallId = -4;
constexpr int32_t kHadoopSaslCallId = -33;
constexpr size_t kHadoopClientIdSize = 16;
// The 7-byte connection preamble: "hrpc", version 9, service class 0,
// authentication protocol 0 (none).
extern const char kHadoopPreamble[7];

// Registers "hadoop_rpc" (type 13) with the RPC layer once. Returns 0, or
// -1 when the name or type belongs to another protocol.
int registerHadoopRpc();

// 16 random bytes drawn once per process; the same for every call.
const std::string& getClientId();

void makeRpcRequestHeader(hadoop::common::RpcRequestHeaderProto* header,
                          hadoop::common::RpcKindProto kind,
                          hadoop::common::RpcRequestHeaderProto::OperationProto op, int32_t callId,
                          int32_t retryCount, const std::string& clientId);
// protocol set when not empty; userInfo always, effectiveUser always and
// realUser when not empty (mode 0, the only one).
void makeIpcConnectionContext(hadoop::common::IpcConnectionContextProto* context,
                              const std::string& protocol,
                              const hadoop::common::UserInformationProto& user, int mode);
// Encoded size plus the size of its varint.
size_t GetDelimitedLength(const google::protobuf::Message& message);

// Service names: the layer's protobuf full names <-> Hadoop protocol names.
// Names outside the table map to themselves.
std::string FindJavaHadoopServiceName(const std::string& native);
std::string FindNativeHadoopServiceName(const std::string& java);
// True for the native names of the table.
bool IsHadoopService(const std::string& native);
// "remove" goes out as "delete"; "delete" comes in as "remove".
std::string SerializeHadoopMethodName(const std::string& native);
std::string FindNativeHadoopMethodName(const std::string& java);

// The client side of a received frame: meta holds the delimited
// RpcResponseHeaderProto, payload the rest. Cuts one frame off source.
// PARSE_TOO_BIG when the frame announces more than max_body_size bytes
// (nothing consumed), PARSE_BAD when its header does not read.
ParseResult ParseHadoopRpcResponseFrame(IOBuf* source, uint64_t max_body_size, IOBuf* meta,
                                        IOBuf* payload);

// Appends a reply frame: header (status and error fields are set from
// cntl), then on success the delimited response and cntl's response
// attachment. A successful response missing required fields fails cntl
// with 2002 first.
void SerializeHadoopRpcResponse(IOBuf* out, hadoop::common::RpcResponseHeaderProto* header,
                                const google::protobuf::Message* response, Controller* cntl);

struct YfsHadoopRpcServerOptions {
  // Authentication is on for the server (a SASL exchange would be needed,
  // which is not offered): every call is refused with an
  // AccessControlException.
  bool require_authentication = false;
  // Native service names calls may reach; empty: the name table's.
  std::set<std::string> allowed_services;
};

// The server half. Connection states: preamble, connection context, then
// calls; a ping gets no reply; a SASL message gets an ERROR reply. Frames
// over the server's max_body_size, undecodable headers and a first frame
// that is not a context, ping or SASL message close the connection.
class YfsHadoopRpcServerProtocol : public ServerProtocol {
 public:
  explicit YfsHadoopRpcServerProtocol(YfsHadoopRpcServerOptions options = {});
  const char* name() const override { return "hadoop_rpc"; }
  ParseResult Match(const IOBuf& head) const override;
  bool OnInput(IOBuf* input, ServerProtocolConnection* conn) override;

 private:
  bool Allowed(const std::string& service) const;

  YfsHadoopRpcServerOptions options_;
};

}  // namespace yrpc::policy

#endif  // YELVO_HADOOP_HADOOP_RPC_H_
