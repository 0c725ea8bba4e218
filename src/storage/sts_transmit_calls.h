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

  // |data| is the attachment with record and footer cut off. Its blocks
  // move into the call and are written from where they were received.
  void setTransmitRequest(std::shared_ptr<YfsxStsTransmitBlockletRequestProto> record,
                          yrpc::IOBuf&& data);

  void execute() override;
  void handle() override;

 private:
  std::shared_ptr<YfsxStsTransmitBlockletRequestProto> record_;
  yrpc::IOBuf piece_;
};

class YfsxStsCloseTransmitServerCall : public YfsxStsWriteCall {
 public:
  using YfsxStsWriteCall::YfsxStsWriteCall;

  void execute() override;
  void handle() override;
};
