// Body compression of the baidu_std protocol (the meta's compress_type
// applies to the message payload, never to the attachment).

#ifndef YELVO_RPC_DETAILS_COMPRESS_H_
#define YELVO_RPC_DETAILS_COMPRESS_H_

#include <cstdint>
#include <string>

#include "iobuf/iobuf.h"

namespace yrpc::details {

enum CompressType {
  COMPRESS_TYPE_NONE = 0,
  COMPRESS_TYPE_SNAPPY = 1,  // raw snappy block
  COMPRESS_TYPE_GZIP = 2,
  COMPRESS_TYPE_ZLIB = 3,
};

// Replaces *body by its decompressed form. False with *error set for an
// unknown type, corrupt data or more than max_size decompressed bytes
// (checked before that much is allocated); *body is then unspecified.
[[nodiscard]] bool DecompressBody(int type, IOBuf* body, uint64_t max_size, std::string* error);

}  // namespace yrpc::details

#endif  // YELVO_RPC_DETAILS_COMPRESS_H_
