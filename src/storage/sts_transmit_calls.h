// Transmit (method 3) and close transmit (method 4) of the transfer
// service: pieces sent under one call id form one writing session of the
// cache store; replies list the blocklets that became readable.
#pragma once

#include <memory>

#include "iobuf/iobuf.h"
#include "storage/sts_write_call.h"

class YfsxStsTransmitBlockletRequestProto;

class YfsxStsTransmitServerCall : public YfsxStsWriteCall {
 public:
  using YfsxStsWriteCall::YfsxStsWriteCall;

  // |data| is the attachment with record and footer cut off; it is copied
  // once into a buffer of its size.
  void setTransmitRequest(std::shared_ptr<YfsxStsTransmitBlockletRequestProto> record,
                          const yrpc::IOBuf& data);

  void execute() override;
  void handle() override;

 private:
  std::shared_ptr<YfsxStsTransmitBlockletRequestProto> record_;
};

class YfsxStsCloseTransmitServerCall : public YfsxStsWriteCall {
 public:
  using YfsxStsWriteCall::YfsxStsWriteCall;

  void execute() override;
  void handle() override;
};
