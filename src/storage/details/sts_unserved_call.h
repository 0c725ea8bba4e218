// The call of a storage method whose service does not run in this process
// yet: it answers 14001 naming the method, and does nothing else.
#pragma once

#include <string>

#include "storage/sts_call_base.h"
#include "storage/sts_error_codes.h"

template <int32_t kMethod>
class YfsxStsUnservedCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override {
    finishWith(YfsxStsErrorCode::kNotServed,
               YdoStrUtil::toPtr(("Storage method " + std::to_string(kMethod) +
                                  " is not served: its service is not running")
                                     .c_str()));
  }
  void handle() override {}
};
