/*
 * Packs, checks and cuts baidu_std packets, implements the client protocol on top of them, and
 * keeps the process-wide registry of client protocols. A packet is a 12-byte header ("PRPC", body
 * size, meta size, both in network byte order) followed by meta, payload and attachment, which
 * together make up the body size. For a call, SerializeRequest makes the payload and PackRequest
 * wraps it with the correlation id; Parse then cuts the reply and ProcessResponse moves its result
 * into the controller and response. The registry adds baidu_std and http on first use, and a mutex
 * guards its maps.
 */
#include "rpc/details/baidu_std.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/checksum.h"
#include "common/logging.h"
#include "rpc/errno.h"
#include "rpc/flags.h"
#include "rpc/details/compress.h"
#include "rpc/iobuf_stream.h"

namespace yrpc {

using details::DecompressBody;

namespace {

// Metas up to this size are parsed and serialized next to the header.
constexpr size_t kSmallMeta = 256;
// Packets whose header, meta and payload fit this are appended in one piece.
constexpr size_t kSmallPacket = 1024;

// Sets the meta's attachment size; returns the meta's size and fills header.
size_t PrepareHeader(meta::RpcMeta* meta, size_t payload, size_t att, char* header) {
  // Must come before ByteSizeLong, as the field itself adds to the meta's size. Clearing it drops
  // a stale value from a reused meta.
  if (att > 0) {
    meta->set_attachment_size(static_cast<int32_t>(att));
  } else {
    meta->clear_attachment_size();
  }
  // ByteSizeLong also caches the sizes that the callers' SerializeWithCachedSizes calls rely on,
  // so the meta must not change between here and there. A meta of 20 bytes, payload of 100 and
  // attachment of 30 give a body size of 150 and a meta size of 20.
  const size_t meta_size = meta->ByteSizeLong();
  const uint32_t body_n = htonl(static_cast<uint32_t>(meta_size + payload + att));
  const uint32_t meta_n = htonl(static_cast<uint32_t>(meta_size));
  std::memcpy(header, "PRPC", 4);
  std::memcpy(header + 4, &body_n, 4);
  std::memcpy(header + 8, &meta_n, 4);
  return meta_size;
}

}  // namespace

// Moves the payload and attachment into out, so the caller's buffers are given up; either may be
// null.
void PackBaiduStdPacket(IOBuf* out, meta::RpcMeta* meta, IOBuf* payload, IOBuf* attachment) {
  const size_t att = attachment != nullptr ? attachment->size() : 0;
  char head[kBaiduStdHeaderSize + kSmallMeta];
  const size_t meta_size = PrepareHeader(meta, payload != nullptr ? payload->size() : 0, att, head);
  if (meta_size <= kSmallMeta) {
    meta->SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(head + kBaiduStdHeaderSize));
    out->append(head, kBaiduStdHeaderSize + meta_size);
  } else {
    out->append(head, kBaiduStdHeaderSize);
    SerializeWithCachedSizesToIOBuf(*meta, out);
  }
  if (payload != nullptr) out->append(std::move(*payload));
  if (attachment != nullptr && att > 0) out->append(std::move(*attachment));
}

// Copies header, meta and payload through one stack buffer, so that a small packet costs a single
// append. The attachment isn't counted in the limit, since it is moved and not copied.
void PackBaiduStdPacket(IOBuf* out, meta::RpcMeta* meta, std::string_view payload, IOBuf* attachment) {
  const size_t att = attachment != nullptr ? attachment->size() : 0;
  char packet[kSmallPacket];
  const size_t meta_size = PrepareHeader(meta, payload.size(), att, packet);
  // With a 12-byte header and a 40-byte meta, a payload of 900 makes 952 and stays here; one of
  // 1000 makes 1052 and goes to the IOBuf overload, which prepares the header afresh.
  if (kBaiduStdHeaderSize + meta_size + payload.size() > kSmallPacket) {
    IOBuf body;
    body.append(payload);
    PackBaiduStdPacket(out, meta, &body, attachment);
    return;
  }
  meta->SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(packet + kBaiduStdHeaderSize));
  if (!payload.empty()) std::memcpy(packet + kBaiduStdHeaderSize + meta_size, payload.data(), payload.size());
  out->append(packet, kBaiduStdHeaderSize + meta_size + payload.size());
  if (att > 0) out->append(std::move(*attachment));
}

namespace {

// Feeds the blocks in order into one running CRC, so the result depends on the bytes and not on
// how they are split into blocks. A null attachment is skipped.
template <typename Crc>
uint32_t Crc32cOf(const IOBuf& payload, const IOBuf* attachment) {
  Crc crc;
  for (const IOBuf* b : {&payload, attachment}) {
    if (b == nullptr) continue;
    for (size_t i = 0; i < b->backing_block_num(); ++i) {
      std::string_view block = b->backing_block(i);
      while (!block.empty()) {  // update() takes at most INT32_MAX bytes
        const size_t n = std::min<size_t>(block.size(), size_t{1} << 30);
        crc.update(block.data(), static_cast<int32_t>(n));
        block.remove_prefix(n);
      }
    }
  }
  return crc.getValue();
}

}  // namespace

uint32_t MaskedBodyCrc32c(const IOBuf& payload, const IOBuf* attachment) {
  // The processor is asked once; both classes have to yield the same CRC, as the peer may use the
  // other one.
  static const bool hw = YcomHwCrc32c::available();
  const uint32_t crc = hw ? Crc32cOf<YcomHwCrc32c>(payload, attachment)
                          : Crc32cOf<YcomSwCrc32c>(payload, attachment);
  // Rotates the CRC right by 15 bits and adds a constant, wrapping at 32 bits. Both ends must mask
  // alike or each comparison fails.
  return ((crc >> 15) | (crc << 17)) + 0xa282ead8u;
}

// A non-null attachment sets the flag even when it is empty, which is harmless to the value
// because no bytes are added. The value travels as 4 bytes in network byte order.
void SetBodyChecksum(meta::RpcMeta* meta, const IOBuf& payload, const IOBuf* attachment) {
  const uint32_t v = htonl(MaskedBodyCrc32c(payload, attachment));
  meta->set_checksum_type(CHECKSUM_TYPE_CRC32C);
  meta->set_checksum_value(&v, sizeof(v));
  if (attachment != nullptr) {
    meta->set_checksum_with_attachment(true);
  } else {
    meta->clear_checksum_with_attachment();
  }
}

// Tells a checksum that can't be evaluated (kMalformed: unknown type or wrong length) from one
// that was computed and differs (kMismatch). error is written only in those two cases; a packet
// without a checksum passes.
ChecksumCheck CheckBodyChecksum(const meta::RpcMeta& meta, const IOBuf& payload,
                                const IOBuf& attachment, std::string* error) {
  switch (meta.checksum_type()) {
    case CHECKSUM_TYPE_NONE:
      return ChecksumCheck::kOk;
    case CHECKSUM_TYPE_CRC32C:
      break;
    default:
      *error = "Unsupported checksum_type=" + std::to_string(meta.checksum_type());
      return ChecksumCheck::kMalformed;
  }
  const std::string& value = meta.checksum_value();
  // The length comes from the peer and must be checked before 4 bytes are copied out.
  if (value.size() != 4) {
    *error = "CRC32C checksum_value of " + std::to_string(value.size()) + " bytes, not 4";
    return ChecksumCheck::kMalformed;
  }
  uint32_t want_n;
  std::memcpy(&want_n, value.data(), 4);
  const uint32_t want = ntohl(want_n);
  const uint32_t got =
      MaskedBodyCrc32c(payload, meta.checksum_with_attachment() ? &attachment : nullptr);
  if (got == want) return ChecksumCheck::kOk;
  char text[128];
  std::snprintf(text, sizeof(text), "CRC32C checksum mismatch%s: sent 0x%08x, computed 0x%08x",
                meta.checksum_with_attachment() ? " (body and attachment)" : "", want, got);
  *error = text;
  return ChecksumCheck::kMismatch;
}

ParseResult CutBaiduStdPacket(IOBuf* source, BaiduStdPacket* out, size_t* need,
                               uint64_t max_body_size) {
  *need = 0;
  char header[kBaiduStdHeaderSize];
  // Only a look: nothing leaves source until the whole packet is there, so the caller can try
  // again with more data or offer the bytes to another protocol.
  const size_t have = source->copy_to(header, sizeof(header));
  if (have < 4) {
    // Even a partial magic can rule this protocol out: "PR" waits for more, "GE" goes to the
    // others. With no bytes at all the comparison is equal and the answer is to wait.
    if (std::memcmp(header, "PRPC", have) != 0) return PARSE_TRY_OTHERS;
    return PARSE_NOT_ENOUGH_DATA;
  }
  if (std::memcmp(header, "PRPC", 4) != 0) return PARSE_TRY_OTHERS;
  if (have < kBaiduStdHeaderSize) return PARSE_NOT_ENOUGH_DATA;
  uint32_t body_n, meta_n;
  std::memcpy(&body_n, header + 4, 4);
  std::memcpy(&meta_n, header + 8, 4);
  const uint64_t body_size = ntohl(body_n);
  const uint64_t meta_size = ntohl(meta_n);
  // Checked on the header alone, so an oversized body is refused before it is buffered.
  if (body_size > max_body_size) return PARSE_TOO_BIG;
  if (meta_size > body_size) return PARSE_BAD;
  // need is set only once the header has told the full length; before that it stays 0.
  if (source->size() < kBaiduStdHeaderSize + body_size) {
    *need = kBaiduStdHeaderSize + body_size;
    return PARSE_NOT_ENOUGH_DATA;
  }
  bool parsed;
  if (meta_size <= kSmallMeta) {
    // The header and a small meta in one copy.
    char bytes[kBaiduStdHeaderSize + kSmallMeta];
    source->cutn(bytes, kBaiduStdHeaderSize + meta_size);
    parsed = out->meta.ParsePartialFromArray(bytes + kBaiduStdHeaderSize, static_cast<int>(meta_size));
  } else {
    source->pop_front(kBaiduStdHeaderSize);
    IOBuf meta_buf;
    source->cutn(&meta_buf, meta_size);
    IOBufInputStream in(meta_buf);
    parsed = out->meta.ParsePartialFromZeroCopyStream(&in);
  }
  if (!parsed) {
    // The header and meta are already gone; dropping the rest leaves source at the start of the
    // next packet.
    source->pop_front(body_size - meta_size);
    return PARSE_BAD;
  }
  const uint64_t rest = body_size - meta_size;
  const int64_t att = out->meta.attachment_size();
  // The attachment size is the peer's claim and must fit in what follows the meta, or the
  // subtraction below would wrap.
  if (att < 0 || static_cast<uint64_t>(att) > rest) {
    source->pop_front(rest);
    return PARSE_BAD;
  }
  // The payload has no length field of its own: with a body of 150, a meta of 20 and an attachment
  // of 30, rest is 130 and the payload gets 100.
  source->cutn(&out->payload, rest - static_cast<uint64_t>(att));
  source->cutn(&out->attachment, static_cast<size_t>(att));
  return PARSE_OK;
}

std::shared_ptr<ClientProtocol> NewHttpClientProtocol();  // http_client_protocol.cc

namespace {

// Keeps no state of its own, so one instance serves all channels; what belongs to a call lives in
// the controller and the message.
class BaiduStdProtocol : public ClientProtocol {
 public:
  bool SerializeRequest(IOBuf* out, Controller* cntl,
                        const google::protobuf::Message* request) override {
    if (request == nullptr) {
      cntl->SetFailed(EREQUEST, "request is NULL");
      return false;
    }
    // Checked here so that the caller gets the names of the missing fields before anything is
    // sent.
    if (!request->IsInitialized()) {
      cntl->SetFailed(EREQUEST, "Missing required fields in request: %s",
                      request->InitializationErrorString().c_str());
      return false;
    }
    if (!SerializeToIOBuf(*request, out)) {
      cntl->SetFailed(EREQUEST, "Fail to serialize %s", request->GetTypeName().c_str());
      return false;
    }
    return true;
  }

  void PackRequest(IOBuf* out, uint64_t correlation_id,
                   const google::protobuf::MethodDescriptor* method, Controller* cntl,
                   const IOBuf& serialized, ClientConnectionInfo*) override {
    meta::RpcMeta meta;
    meta::RpcRequestMeta* req = meta.mutable_request();
    req->set_service_name(method->service()->full_name());
    req->set_method_name(method->name());
    if (cntl->log_id() != 0) req->set_log_id(static_cast<int64_t>(cntl->log_id()));
    meta.set_correlation_id(static_cast<int64_t>(correlation_id));
    // PackBaiduStdPacket moves its buffers away, so it gets copies and serialized can be packed
    // again for another attempt.
    IOBuf payload(serialized);
    IOBuf attachment(cntl->request_attachment());  // shares blocks; kept for retries
    // Only what the call needs goes into the meta, so that servers which
    // predate the later fields serve it.
    if (cntl->request_checksum_type() == CHECKSUM_TYPE_CRC32C) {
      // Has to precede the packing, which writes out the meta and empties both buffers.
      SetBodyChecksum(&meta, payload, &attachment);
    }
    PackBaiduStdPacket(out, &meta, &payload, &attachment);
  }

  ParseResult Parse(IOBuf* source, ClientConnectionInfo* conn, InputMessage* out) override {
    auto pkt = std::make_shared<BaiduStdPacket>();
    size_t need = 0;
    // Kept with the packet because ProcessResponse needs the same limit for decompression, where
    // the connection isn't at hand.
    pkt->max_body_size = conn->max_body_size();
    ParseResult r = CutBaiduStdPacket(source, pkt.get(), &need, pkt->max_body_size);
    if (r != PARSE_OK) return r;
    out->correlation_id = static_cast<uint64_t>(pkt->meta.correlation_id());
    out->extra = pkt;
    return PARSE_OK;
  }

  void ProcessResponse(InputMessage* msg, Controller* cntl,
                       google::protobuf::Message* response) override {
    // Relies on msg coming from this class's Parse, which stored a BaiduStdPacket in extra.
    auto* pkt = static_cast<BaiduStdPacket*>(msg->extra.get());
    const meta::RpcResponseMeta& rm = pkt->meta.response();
    std::string error;
    // The checksum covers the body as sent, so it is checked before decompression. It also comes
    // before the server's error code, so a damaged reply is reported as ERESPONSE.
    switch (CheckBodyChecksum(pkt->meta, pkt->payload, pkt->attachment, &error)) {
      case ChecksumCheck::kOk:
        break;
      case ChecksumCheck::kMalformed:
        cntl->SetFailed(ERESPONSE, "%s in response meta", error.c_str());
        return;
      case ChecksumCheck::kMismatch:
        cntl->SetFailed(ERESPONSE, "Response %s", error.c_str());
        return;
    }
    if (rm.error_code() != 0) {
      cntl->SetFailed(rm.error_code(), "%s", rm.error_text().c_str());
      return;
    }
    if (pkt->meta.content_type() != CONTENT_TYPE_PB) {
      cntl->SetFailed(ERESPONSE, "Unexpected content_type=%d of response",
                      pkt->meta.content_type());
      return;
    }
    if (!DecompressBody(pkt->meta.compress_type(), &pkt->payload, pkt->max_body_size, &error)) {
      cntl->SetFailed(ERESPONSE, "Fail to decompress response (compress_type=%d): %s",
                      pkt->meta.compress_type(), error.c_str());
      return;
    }
    if (response != nullptr && !ParseFromIOBuf(response, pkt->payload)) {
      cntl->SetFailed(ERESPONSE, "Fail to parse response message %s",
                      response->GetTypeName().c_str());
      return;
    }
    // Reached only on success; after a failure the controller gets no attachment from this reply.
    cntl->response_attachment().swap(pkt->attachment);
  }
};

struct Registry {
  // Serializes EnsureClientProtocol, whose factory may look protocols up.
  std::mutex ensure_mu;
  // Guards both maps, which are changed together. Where both mutexes are needed, ensure_mu is
  // taken first.
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<ClientProtocol>> by_name;
  std::unordered_map<int, std::string> by_type;
};

Registry& GetRegistry() {
  // Allocated once and not deleted, so lookups still work while other statics are destroyed at
  // exit. NewHttpClientProtocol runs inside this initialization and must not use the registry
  // itself.
  static Registry* r = [] {
    auto* reg = new Registry();
    reg->by_name["baidu_std"] = std::make_shared<BaiduStdProtocol>();
    reg->by_type[PROTOCOL_BAIDU_STD] = "baidu_std";
    reg->by_name["http"] = NewHttpClientProtocol();
    reg->by_type[PROTOCOL_HTTP] = "http";
    return reg;
  }();
  return *r;
}

}  // namespace

std::shared_ptr<ClientProtocol> BaiduStdClientProtocol() { return FindClientProtocol("baidu_std"); }

int RegisterClientProtocol(int type, const std::string& name, std::shared_ptr<ClientProtocol> p) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> l(r.mu);
  // Name and type must both be free; nothing is replaced, so a protocol already handed out stays
  // the registered one.
  if (p == nullptr || r.by_name.count(name) > 0 || r.by_type.count(type) > 0) {
    LOG(ERROR) << "Fail to register client protocol " << name << " type " << type;
    return -1;
  }
  r.by_name[name] = std::move(p);
  r.by_type[type] = name;
  return 0;
}

// Registers a protocol unless the same name and type pair is there already, in which case it
// returns 0 without calling make. Half a match, such as the name under another type, is an error.
// make must not call this function again, as ensure_mu is held while it runs.
int EnsureClientProtocol(int type, const std::string& name,
                         const std::function<std::shared_ptr<ClientProtocol>()>& make) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> ensure(r.ensure_mu);
  {
    std::lock_guard<std::mutex> l(r.mu);
    auto t = r.by_type.find(type);
    if (r.by_name.count(name) > 0) {
      if (t != r.by_type.end() && t->second == name) return 0;
      LOG(ERROR) << "Client protocol " << name << " is registered with another type than " << type;
      return -1;
    }
    if (t != r.by_type.end()) {
      LOG(ERROR) << "Fail to register client protocol " << name << ": type " << type
                 << " belongs to " << t->second;
      return -1;
    }
  }
  // Outside the map lock: the factory may look other protocols up.
  std::shared_ptr<ClientProtocol> p = make ? make() : nullptr;
  if (p == nullptr) {
    LOG(ERROR) << "Fail to create client protocol " << name;
    return -1;
  }
  // Takes mu itself and checks both maps again, since a direct registration may have come in while
  // make ran.
  return RegisterClientProtocol(type, name, std::move(p));
}

// Returns shared ownership, so the protocol can be used after the lock is released; an unknown
// name gives nullptr.
std::shared_ptr<ClientProtocol> FindClientProtocol(const std::string& name) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> l(r.mu);
  auto it = r.by_name.find(name);
  return it == r.by_name.end() ? nullptr : it->second;
}

}  // namespace yrpc
