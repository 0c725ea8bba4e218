#include "storage/transmit_framing.h"

#include <cstdio>
#include <string>

#include "common/buffer_manager.h"
#include "common/logging.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

// Encodes the record and formats its length; false when it cannot be framed.
bool encodeFooter(YfsxStsTransmitBlockletRequestProto& record, YdoStringPtr* bytes,
                  std::string* digits) {
  *bytes = record.encode();
  const size_t length = *bytes ? (*bytes)->size() : 0;
  if (length == 0 || length > YfsxBrpcUtil::kMaxRecordLength) {
    LOG(WARNING) << "Transmit record of " << length << " bytes cannot be framed";
    return false;
  }
  char text[YfsxBrpcUtil::kLengthDigits + 1];
  std::snprintf(text, sizeof(text), "%06d", static_cast<int>(length));
  digits->assign(text, YfsxBrpcUtil::kLengthDigits);
  return true;
}

}  // namespace

int YfsxBrpcUtil::generateTransmitBuf(YfsxStsTransmitBlockletRequestProto& record,
                                      const yrpc::IOBuf& data, yrpc::IOBuf* out) {
  YdoStringPtr bytes;
  std::string digits;
  if (!encodeFooter(record, &bytes, &digits)) return -1;
  out->append(data);
  out->append(*bytes);
  out->append(digits);
  return 0;
}

int YfsxBrpcUtil::generateTransmitBuf(YfsxStsTransmitBlockletRequestProto& record,
                                      const YcomBlockletBuffer& data, yrpc::IOBuf* out) {
  YdoStringPtr bytes;
  std::string digits;
  if (!encodeFooter(record, &bytes, &digits)) return -1;
  if (data.getLength() > 0) out->append(data.getAddress(), static_cast<size_t>(data.getLength()));
  out->append(*bytes);
  out->append(digits);
  return 0;
}

int YfsxBrpcUtil::parseTransmitBuf(yrpc::IOBuf& attachment,
                                   std::shared_ptr<YfsxStsTransmitBlockletRequestProto>& record,
                                   yrpc::IOBuf& data) {
  const size_t total = attachment.size();
  // The length is checked before anything is copied out: it comes from the
  // network.
  size_t length = 0;
  bool framed = total >= kLengthDigits;
  if (framed) {
    char digits[kLengthDigits];
    attachment.copy_to(digits, kLengthDigits, total - kLengthDigits);
    for (char c : digits) {
      if (c < '0' || c > '9') framed = false;
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    framed = framed && length > 0 && length <= total - kLengthDigits;
  }
  std::shared_ptr<YfsxStsTransmitBlockletRequestProto> decoded;
  if (framed) {
    auto bytes = std::make_shared<std::string>();
    attachment.copy_to(bytes.get(), length, total - kLengthDigits - length);
    decoded = YfsxStsTransmitBlockletRequestProto::fromData(bytes);
  }
  if (!decoded) {
    LOG(WARNING) << "Failed to parse footer from iobuf";
    return -1;
  }
  attachment.pop_back(length + kLengthDigits);
  yrpc::IOBuf rest;
  rest.swap(attachment);
  data.swap(rest);
  record = std::move(decoded);
  return 0;
}
