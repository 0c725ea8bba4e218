// Framing of reply attachments: a reply record longer than 2 MiB travels
// zstd-compressed, followed by the ten bytes RPC_COMPRESS_MAGIC_TAIL
// ("g2rpc_zstd").
#ifndef YELVO_WIRE_REPLY_FRAMING_H_
#define YELVO_WIRE_REPLY_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/handle_ctx.h"
#include "common/str_util.h"
#include "iobuf/iobuf.h"

// Replies longer than this many bytes are compressed.
constexpr size_t kYfsxReplyCompressThreshold = 2097152;
// Error code and message of a reply that cannot be unframed.
constexpr int32_t kYfsxUnframeErrorCode = -1;
constexpr std::string_view kYfsxUnframeErrorMessage =
    "Failed to decompress rpc attachment data.";
// Default limit of a decompressed reply (storage.rpc.body.size).
constexpr uint64_t kYfsxDefaultMaxBodySize = 268435456;

// Sender side. Returns |record| itself when it is null or at most 2 MiB
// long; otherwise a new string holding one zstd frame of it and the tail.
// When compression fails the record is returned uncompressed.
YdoStringPtr yfsxFrameReply(const YdoStringPtr& record);

// True when |attachment| is longer than the tail and ends with it.
bool yfsxIsFramedReply(std::string_view attachment);

// Receiver side. An attachment that is not framed is returned as it is
// (null or empty stays so). A framed one must hold exactly one zstd frame
// whose recorded content size is known and at most |max_body_size|; that is
// checked before anything is allocated, and the frame is decompressed into
// a new string. Returns 0, or kYfsxUnframeErrorCode with |*record| reset
// for a frame that is corrupt, truncated, of unknown size or over the limit.
int32_t yfsxUnframeReply(const YdoStringPtr& attachment,
                         uint64_t max_body_size, YdoStringPtr* record);

// As above; a failure also sets -1 "Failed to decompress rpc attachment
// data." on |ctx|.
bool yfsxUnframeReply(const YdoStringPtr& attachment, uint64_t max_body_size,
                      YdoStringPtr* record, YcomHandleCtx* ctx);

// Server side: appends |record|, framed when longer than 2 MiB, to
// |attachment| without copying it; the attachment keeps a shared reference
// to the bytes until it has been sent. Null or empty records append nothing.
void yfsxAppendReplyAttachment(const YdoStringPtr& record,
                               yrpc::IOBuf* attachment);

// Client side: copies the whole reply attachment once and unframes it as
// yfsxUnframeReply does. An empty attachment gives an empty record.
int32_t yfsxReadReplyAttachment(const yrpc::IOBuf& attachment,
                                uint64_t max_body_size, YdoStringPtr* record);

#endif  // YELVO_WIRE_REPLY_FRAMING_H_
