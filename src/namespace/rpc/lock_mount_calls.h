// Calls of named locks (4100 lock, 4101 unlock: on the lock service's
// "LockHandler" executor) and of the mount table (3033 mount, 3034 unmount,
// 3035 list: done at once on the receiving RPC thread).
#pragma once

#include <cstdint>
#include <memory>

#include "namespace/call/call_base.h"

class YfsxNsLockCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsLockCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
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

class YfsxNsUnlockCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsUnlockCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
  void doHandle(const YfsxNsHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr topic_;
  YdoStringPtr key_;
};

class YfsxNsMountCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsMountCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
};

class YfsxNsUmountCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsUmountCall(YfsxNsRpcCallContextPtr context) : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
};

class YfsxNsListAllMountPointsCall : public YfsxNsRpcCallBase {
 public:
  explicit YfsxNsListAllMountPointsCall(YfsxNsRpcCallContextPtr context)
      : YfsxNsRpcCallBase(std::move(context)) {}
  void execute() override;
};
