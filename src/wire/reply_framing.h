// Framing of reply attachments: a reply record longer than 2 MiB travels
// zstd-compressed, followed by the ten bytes "g2rpc_zstd".
#ifndef YELVO_WIRE_REPLY_FRAMING_H_
#define YELVO_WIRE_REPLY_FRAMING_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/record_proto.h"

// Replies longer than this many bytes are compressed.
constexpr size_t kYfsxReplyCompressThreshold = 2097152;
// The tail that marks a compressed reply attachment.
constexpr std::string_view kYfsxReplyCompressTail = "g2rpc_zstd";
// Error code and message of a reply that cannot be unframed.
constexpr int32_t kYfsxUnframeErrorCode = -1;
constexpr std::string_view kYfsxUnframeErrorMessage =
    "Failed to decompress rpc attachment data.";
// Default limit of a decompressed reply (storage.rpc.body.size).
constexpr uint64_t kYfsxDefaultMaxBodySize = 268435456;

// Sender side. Returns |record| itself when it is null or at most 2 MiB
// long; otherwise a new string holding one zstd frame of it and the tail.
// When compression fails the record is returned uncompressed.
YfsxSharedString yfsxFrameReply(const YfsxSharedString& record);

// True when |attachment| is longer than the tail and ends with it.
bool yfsxIsFramedReply(std::string_view attachment);

// Receiver side. An attachment that is not framed is returned as it is
// (null or empty stays so). A framed one is decompressed into a new string;
// the content size recorded in the frame must be known and at most
// |max_body_size| before anything is allocated. Returns 0, or
// kYfsxUnframeErrorCode (with |*record| reset) for a frame that is corrupt,
// truncated, of unknown size or over the limit; the caller reports
// kYfsxUnframeErrorMessage.
int32_t yfsxUnframeReply(const YfsxSharedString& attachment,
                         uint64_t max_body_size, YfsxSharedString* record);

#endif  // YELVO_WIRE_REPLY_FRAMING_H_
