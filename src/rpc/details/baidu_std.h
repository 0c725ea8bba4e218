// The "baidu_std" framing: "PRPC", body_size, meta_size (network order),
// then meta (RpcMeta), payload and attachment.

#ifndef YELVO_RPC_DETAILS_BAIDU_STD_H_
#define YELVO_RPC_DETAILS_BAIDU_STD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "iobuf/iobuf.h"
#include "rpc/protocol.h"
#include "rpc/rpc_meta.pb.h"

namespace yrpc {

constexpr size_t kBaiduStdHeaderSize = 12;

// Appends one packet: header, meta (attachment_size set from attachment),
// payload and attachment (blocks shared, payload and attachment are moved).
void PackBaiduStdPacket(IOBuf* out, meta::RpcMeta* meta, IOBuf* payload, IOBuf* attachment);
// The same with the payload's bytes (copied; a small packet is appended as
// one piece).
void PackBaiduStdPacket(IOBuf* out, meta::RpcMeta* meta, std::string_view payload, IOBuf* attachment);

// Body encodings of the meta's content_type.
enum ContentType {
  CONTENT_TYPE_PB = 0,
  CONTENT_TYPE_JSON = 1,        // the other framework's own JSON mapping
  CONTENT_TYPE_PROTO_JSON = 2,  // protobuf's JSON mapping
  CONTENT_TYPE_PROTO_TEXT = 3,  // protobuf's text format
};

// The LevelDB-style masked CRC-32C (rotated right by 15 bits, plus
// 0xa282ead8) of payload followed by attachment (when not null).
uint32_t MaskedBodyCrc32c(const IOBuf& payload, const IOBuf* attachment);

// Sets meta's CRC32C checksum of payload, and of attachment when not null.
void SetBodyChecksum(meta::RpcMeta* meta, const IOBuf& payload, const IOBuf* attachment);

enum class ChecksumCheck {
  kOk,         // none, or it matches
  kMalformed,  // an unknown checksum_type, or a value that is not 4 bytes
  kMismatch,
};
// Checks the checksum meta declares for a received packet's bodies; sets
// *error unless kOk.
ChecksumCheck CheckBodyChecksum(const meta::RpcMeta& meta, const IOBuf& payload,
                                const IOBuf& attachment, std::string* error);

// Result of cutting one packet off the front of a connection's input.
struct BaiduStdPacket {
  meta::RpcMeta meta;
  uint64_t max_body_size = 0;  // the limit it was cut with
  IOBuf payload;
  IOBuf attachment;
};

// Checks the header of what is buffered. PARSE_NOT_ENOUGH_DATA sets *need to
// the total bytes the packet occupies when the header is complete (0
// otherwise). PARSE_OK cuts the whole packet. The declared sizes are checked
// before anything is allocated: a body over max_body_size gives
// PARSE_TOO_BIG, a wrong magic PARSE_TRY_OTHERS, meta_size > body_size,
// an undecodable meta or an attachment larger than the rest PARSE_BAD.
ParseResult CutBaiduStdPacket(IOBuf* source, BaiduStdPacket* out, size_t* need,
                               uint64_t max_body_size);

// Registers the built-in client protocol (done by the library itself).
std::shared_ptr<ClientProtocol> BaiduStdClientProtocol();

}  // namespace yrpc

#endif  // YELVO_RPC_DETAILS_BAIDU_STD_H_
