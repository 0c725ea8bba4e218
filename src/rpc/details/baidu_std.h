// The "baidu_std" framing: "PRPC", body_size, meta_size (network order),
// then meta (RpcMeta), payload and attachment.

#ifndef YELVO_RPC_DETAILS_BAIDU_STD_H_
#define YELVO_RPC_DETAILS_BAIDU_STD_H_

#include <cstdint>

#include "iobuf/iobuf.h"
#include "rpc/protocol.h"
#include "rpc/rpc_meta.pb.h"

namespace yrpc {

constexpr size_t kBaiduStdHeaderSize = 12;

// Appends one packet: header, meta (attachment_size set from attachment),
// payload and attachment (blocks shared, payload and attachment are moved).
void PackBaiduStdPacket(IOBuf* out, meta::RpcMeta* meta, IOBuf* payload, IOBuf* attachment);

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
