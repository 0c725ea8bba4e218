// Write directory (2011): hands a client on this machine the temporary
// directory of a cache partition, chosen in rotation, and that partition's
// data directory. Never fails: with no partition that can take a container
// the reply has no temporary directory and an empty data directory.
#pragma once

#include "storage/sts_call_base.h"

class YfsxStsWriteDirCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override {}
};
