// The user of data-lake requests, written as a plain name or as a Kerberos
// principal name/host@REALM (YlkvKerberosName), and the user record the
// store system keeps (YlkvUserInfo).
#pragma once

#include <memory>
#include <string>

#include "common/fs_status.h"
#include "common/str_util.h"

class YlkvKerberosName {
 public:
  YlkvKerberosName() = default;
  virtual ~YlkvKerberosName() = default;

  // Fills the parts from text; an empty text changes nothing. IOError
  // "YlkvKerberosName: ..." for a text with "@" that is no principal.
  YfsStatusPtr parse(const std::string& text);

  const std::string& getName() const { return name_; }
  const std::string& getHost() const { return host_; }
  const std::string& getRealm() const { return realm_; }

 private:
  std::string name_;
  std::string host_;
  std::string realm_;
};

class YlkvUserInfo : public YlkvKerberosName {
 public:
  YfsStatusPtr parse(const YdoStringPtr& user) { return YlkvKerberosName::parse(user ? *user : std::string()); }
  // The name part.
  const std::string& getEffectiveUser() const { return getName(); }
};

using YlkvUserInfoPtr = std::shared_ptr<YlkvUserInfo>;
