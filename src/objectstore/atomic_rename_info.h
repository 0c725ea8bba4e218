// Settings of an atomic rename: the kind of lock and, for the table-service
// lock, where its table lives and with which credential.
#pragma once

#include <cstdint>
#include <memory>

#include "common/credential_info.h"
#include "common/str_util.h"

class YobjTvoOptions {
 public:
  // The instance is the first host label of an "http://" or "https://"
  // endpoint ("http://inst.example.local" gives "inst"); empty otherwise.
  YobjTvoOptions(const YdoStringPtr& endpoint, const YdoStringPtr& tableName,
                 const std::shared_ptr<YdoCredentialInfo>& credential);

  const YdoStringPtr& getEndpoint() const { return endpoint_; }
  const YdoStringPtr& getTableName() const { return tableName_; }
  const YdoStringPtr& getInstance() const { return instance_; }
  const std::shared_ptr<YdoCredentialInfo>& getCredential() const { return credential_; }

 private:
  YdoStringPtr endpoint_;
  YdoStringPtr tableName_;
  YdoStringPtr instance_;
  std::shared_ptr<YdoCredentialInfo> credential_;
};

class YobjAtomicRenameInfo {
 public:
  static constexpr int32_t kObjectStore = 0;
  static constexpr int32_t kTableServiceLock = 1;

  int32_t getAtomicType() const { return atomicType_; }
  void setAtomicType(int32_t v) { atomicType_ = v; }
  int64_t getLockTimeout() const { return lockTimeout_; }
  void setLockTimeout(int64_t ms) { lockTimeout_ = ms; }
  const std::shared_ptr<YobjTvoOptions>& getTvoOptions() const { return tvoOptions_; }
  void setTvoOptions(const std::shared_ptr<YobjTvoOptions>& v) { tvoOptions_ = v; }

 private:
  int32_t atomicType_ = kObjectStore;
  int64_t lockTimeout_ = 100000;
  std::shared_ptr<YobjTvoOptions> tvoOptions_;
};
