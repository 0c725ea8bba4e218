// Blocklet registration (2009): a client on this host has written a
// container file into a partition's temporary directory (see the write
// directory call); the cache store turns it into a container of that
// partition and the reply lists the registered blocklets with the
// partition id and their sizes.
//
// Only a regular file named directly inside a temporary directory is
// taken; anything else is refused with 13008 and left where it is.
#pragma once

#include <memory>

#include "storage/sts_call_base.h"

class YfsxBlockletRegisterInfosProto;

class YfsxStsRegisterBlockletsCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override;

 private:
  std::shared_ptr<YfsxBlockletRegisterInfosProto> infos_;
};
