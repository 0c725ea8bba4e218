// Calls of named locks (4100 lock, 4101 unlock: on the lock service's
// "LockHandler" executor) and of the mount table (3033 mount, which checks
// its under path, on the filelet executor; 3034 unmount and 3035 list, which
// read only the table, done at once on the receiving RPC thread).
#pragma once

#include <cstdint>
#include <memory>

#include "namespace/call/call_base.h"

class YfsxNssListAllMountPointsRequestProto;
class YfsxNssLockRequestProto;
class YfsxNssMountRequestProto;
class YfsxNssUmountRequestProto;
class YfsxNssUnlockRequestProto;

class YfsxNsLockCall : public YfsxNsRecordCall<YfsxNssLockRequestProto> {
 public:
  explicit YfsxNsLockCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr topic_;
  YdoStringPtr key_;
  YdoStringPtr owner_;
  YdoStringPtr ownerGroup_;
  YdoStringPtr lockData_;
  int32_t type_ = 0;
};

class YfsxNsUnlockCall : public YfsxNsRecordCall<YfsxNssUnlockRequestProto> {
 public:
  explicit YfsxNsUnlockCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr topic_;
  YdoStringPtr key_;
};

class YfsxNsMountCall : public YfsxNsRecordCall<YfsxNssMountRequestProto> {
 public:
  explicit YfsxNsMountCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;
};

class YfsxNsUmountCall : public YfsxNsRecordCall<YfsxNssUmountRequestProto> {
 public:
  explicit YfsxNsUmountCall(YfsxNsRpcCallContextPtr context) : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
};

class YfsxNsListAllMountPointsCall : public YfsxNsRecordCall<YfsxNssListAllMountPointsRequestProto> {
 public:
  explicit YfsxNsListAllMountPointsCall(YfsxNsRpcCallContextPtr context)
      : YfsxNsRecordCall(std::move(context)) {}
  void execute() override;
};
