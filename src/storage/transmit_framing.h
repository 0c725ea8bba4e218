// Transmit attachments: the data bytes of one piece of a blocklet, then its
// YfsxStsTransmitBlockletRequest record of L bytes, then L as six ASCII
// decimal digits ("%06d"). The receiver finds the record from the end.
#pragma once

#include <cstdint>
#include <memory>

#include "iobuf/iobuf.h"

class YcomBlockletBuffer;
class YfsxStsTransmitBlockletRequestProto;

class YfsxBrpcUtil {
 public:
  // Largest record length six digits can state.
  static constexpr size_t kMaxRecordLength = 999999;
  static constexpr size_t kLengthDigits = 6;

  // Appends data (blocks shared, not copied), the encoded record and its
  // length to `out`. -1, nothing appended, when the record is empty or
  // longer than kMaxRecordLength: a frame never misstates its length.
  [[nodiscard]] static int generateTransmitBuf(YfsxStsTransmitBlockletRequestProto& record,
                                               const yrpc::IOBuf& data, yrpc::IOBuf* out);
  // The same with the data copied from a blocklet buffer.
  [[nodiscard]] static int generateTransmitBuf(YfsxStsTransmitBlockletRequestProto& record,
                                               const YcomBlockletBuffer& data, yrpc::IOBuf* out);
  // Splits a received attachment. 0: the record is decoded and the data
  // moved (not copied) into `data`, the attachment left empty. -1 (WARNING
  // "Failed to parse footer from iobuf"), attachment unchanged: shorter
  // than 6 bytes, a length that is not six digits, 0 or more than S - 6,
  // or a record that does not verify.
  [[nodiscard]] static int parseTransmitBuf(yrpc::IOBuf& attachment,
                                            std::shared_ptr<YfsxStsTransmitBlockletRequestProto>& record,
                                            yrpc::IOBuf& data);
};
