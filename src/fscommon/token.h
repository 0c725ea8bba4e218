// Opaque records that block and file values carry: a Hadoop security token
// and the file-encryption record.
#pragma once

#include <memory>

#include "common/str_util.h"

// A Hadoop security token: identifier, password, kind and service.
class YfsToken {
 public:
  YfsToken() = default;
  YfsToken(const YdoStringPtr& identifier, const YdoStringPtr& password, const YdoStringPtr& kind,
           const YdoStringPtr& service)
      : identifier_(identifier), password_(password), kind_(kind), service_(service) {}

  const YdoStringPtr& getIdentifier() const { return identifier_; }
  void setIdentifier(const YdoStringPtr& v) { identifier_ = v; }
  const YdoStringPtr& getPassword() const { return password_; }
  void setPassword(const YdoStringPtr& v) { password_ = v; }
  const YdoStringPtr& getKind() const { return kind_; }
  void setKind(const YdoStringPtr& v) { kind_ = v; }
  const YdoStringPtr& getService() const { return service_; }
  void setService(const YdoStringPtr& v) { service_ = v; }

 private:
  YdoStringPtr identifier_;
  YdoStringPtr password_;
  YdoStringPtr kind_;
  YdoStringPtr service_;
};

using YfsTokenPtr = std::shared_ptr<YfsToken>;

// Carried by file statuses and located blocks; nothing fills or reads it.
class YfsFileEncryptionInfo {};

using YfsFileEncryptionInfoPtr = std::shared_ptr<YfsFileEncryptionInfo>;
