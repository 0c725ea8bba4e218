/*
 * Feeds arbitrary bytes to both halves of the Hadoop IPC framing and builds well-formed inputs to
 * mutate. yfsHadoopFuzzOne appends its input piece by piece to one IOBuf, so a frame cut between
 * two pieces waits there for its rest. For the server half, FuzzConnection parses the request,
 * packs a reply and drops it; for the client half, the loop takes reply frames out itself and
 * decodes their message. yfsHadoopFuzzSeeds encodes side and piece size in the first byte the same
 * way.
 */
#include "fuzz/hadoop_fuzz_target.h"

#include <arpa/inet.h>

#include "ClientNamenodeProtocol.pb.h"
#include "ProtobufRpcEngine.pb.h"
#include "hadoop/hadoop_rpc.h"
#include "rpc/iobuf_stream.h"

namespace {

namespace hc = hadoop::common;

// A connection whose calls are parsed and answered in place.
class FuzzConnection : public yrpc::ServerProtocolConnection {
 public:
  const yrpc::EndPoint& remote_side() const override { return ep_; }
  const yrpc::EndPoint& local_side() const override { return ep_; }
  std::string description() const override { return "fuzz"; }
  uint64_t max_body_size() const override { return 1 << 20; }
  int WriteReply(yrpc::IOBuf* pkt) override {
    pkt->clear();
    return 0;
  }
  std::shared_ptr<void>& protocol_state() override { return state_; }
  // Handles the call on local objects before it returns, with no service involved: whatever method
  // was named, the body is parsed as a GetFileInfo request.
  void Dispatch(yrpc::ServerRequest req) override {
    if (req.service_visible) req.service_visible(req.service);
    yrpc::Controller cntl;
    hadoop::hdfs::GetFileInfoRequestProto request;
    hadoop::hdfs::GetFileInfoResponseProto response;
    // A request without a parse_request callback counts as parsed. After a failed parse,
    // pack_reply gets a null response.
    const bool ok = !req.parse_request || req.parse_request(&request, &cntl);
    yrpc::IOBuf out;
    req.pack_reply(&cntl, ok ? &response : nullptr, &out);
  }

 private:
  yrpc::EndPoint ep_;
  std::shared_ptr<void> state_;
};

std::string Delimited(const google::protobuf::Message& m) {
  const std::string s = m.SerializePartialAsString();
  std::string v;
  size_t n = s.size();
  // Base-128 varint, low seven bits first: a size of 300 becomes 0xac 0x02 (44 with the
  // continuation bit, then 2).
  while (n >= 0x80) {
    v.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  v.push_back(static_cast<char>(n));
  return v + s;
}

std::string Frame(const std::string& body) {
  const uint32_t n = htonl(static_cast<uint32_t>(body.size()));
  return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

}  // namespace

int yfsHadoopFuzzOne(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool server = (data[0] & 1) == 0;
  // The upper seven bits give pieces of 1 to 128 bytes: 0x06 is even, so server side, with 1 + 3 =
  // 4 bytes.
  const size_t piece = 1 + (data[0] >> 1);
  yrpc::IOBuf input;
  if (server) {
    yrpc::policy::YfsHadoopRpcServerProtocol protocol;
    FuzzConnection conn;
    for (size_t off = 1; off < size; off += piece) {
      input.append(data + off, std::min(piece, size - off));
      if (!protocol.OnInput(&input, &conn)) break;
    }
    return 0;
  }
  for (size_t off = 1; off < size; off += piece) {
    input.append(data + off, std::min(piece, size - off));
    // One piece can complete several frames, so parsing repeats until the buffer runs short; a
    // result other than that ends the run.
    for (;;) {
      yrpc::IOBuf meta, payload;
      const yrpc::ParseResult r =
          yrpc::policy::ParseHadoopRpcResponseFrame(&input, 1 << 20, &meta, &payload);
      if (r != yrpc::PARSE_OK) {
        if (r != yrpc::PARSE_NOT_ENOUGH_DATA) return 0;
        break;
      }
      hadoop::hdfs::GetFileInfoResponseProto response;
      yrpc::ParseDelimitedFromIOBuf(&response, payload);
    }
  }
  return 0;
}

std::vector<std::string> yfsHadoopFuzzSeeds() {
  hc::RpcRequestHeaderProto ctxHeader;
  yrpc::policy::makeRpcRequestHeader(&ctxHeader, hc::RPC_PROTOCOL_BUFFER,
                                     hc::RpcRequestHeaderProto::RPC_FINAL_PACKET, -3, -1,
                                     std::string(16, 'c'));
  hc::IpcConnectionContextProto ctx;
  ctx.mutable_userinfo()->set_effectiveuser("u");
  hc::RpcRequestHeaderProto call = ctxHeader;
  call.set_callid(1);
  hc::RequestHeaderProto rh;
  rh.set_methodname("getFileInfo");
  rh.set_declaringclassprotocolname("org.apache.hadoop.hdfs.protocol.ClientProtocol");
  rh.set_clientprotocolversion(1);
  hadoop::hdfs::GetFileInfoRequestProto req;
  req.set_src("/");
  const std::string serverInput = std::string("hrpc\x09\x00\x00", 7) +
                                  Frame(Delimited(ctxHeader) + Delimited(ctx)) +
                                  Frame(Delimited(call) + Delimited(rh) + Delimited(req) + "tail");
  hc::RpcResponseHeaderProto ok;
  ok.set_callid(1);
  ok.set_status(hc::RpcResponseHeaderProto::SUCCESS);
  hadoop::hdfs::GetFileInfoResponseProto resp;
  hc::RpcResponseHeaderProto err = ok;
  err.set_status(hc::RpcResponseHeaderProto::ERROR);
  err.set_exceptionclassname("org.apache.hadoop.ipc.StandbyException");
  err.set_errormsg("standby");
  const std::string clientInput = Frame(Delimited(ok) + Delimited(resp)) + Frame(Delimited(err));
  // Each side gets a byte-by-byte seed (0x00, 0x01) and one in larger pieces: 4 bytes for 0x06, 3
  // for 0x05.
  return {std::string(1, '\x00') + serverInput, std::string(1, '\x06') + serverInput,
          std::string(1, '\x01') + clientInput, std::string(1, '\x05') + clientInput};
}
