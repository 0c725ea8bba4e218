// Request-parameter values of the data-lake protocol: a concat source, a
// proxy-user rule and a user-to-groups mapping, with their element names.
#pragma once

#include <memory>

#include "common/str_util.h"

// The element names are const members of each object, so the class can be copy-constructed but has
// no copy assignment.
class YdoConcatSource {
 public:
  const std::string SOURCES = "sources";
  const std::string SOURCE = "source";

  YdoConcatSource() = default;

  const YdoStringPtr& getPath() const { return path_; }
  void setPath(const YdoStringPtr& v) { path_ = v; }

 private:
  YdoStringPtr path_;
};

// The const names rule out copy assignment here too; to replace a rule held elsewhere, hold it
// through a pointer or use the setters.
class YdoProxyUserRule {
 public:
  const std::string PROXY_USER = "proxyUser";
  const std::string USERS = "users";
  const std::string USER = "user";
  const std::string GROUPS = "groups";
  const std::string GROUP = "group";
  const std::string HOSTS = "hosts";
  const std::string HOST = "host";

  // The three lists start empty rather than absent, so a fresh rule can be iterated or appended to
  // at once. The setters store the pointer they are given, so passing an absent list replaces the
  // empty one.
  YdoProxyUserRule()
      : users_(std::make_shared<YdoStringList>()),
        groups_(std::make_shared<YdoStringList>()),
        hosts_(std::make_shared<YdoStringList>()) {}

  const YdoStringPtr& getProxyUser() const { return proxyUser_; }
  void setProxyUser(const YdoStringPtr& v) { proxyUser_ = v; }
  const YdoStringListPtr& getUsers() const { return users_; }
  void setUsers(const YdoStringListPtr& v) { users_ = v; }
  const YdoStringListPtr& getGroups() const { return groups_; }
  void setGroups(const YdoStringListPtr& v) { groups_ = v; }
  const YdoStringListPtr& getHosts() const { return hosts_; }
  void setHosts(const YdoStringListPtr& v) { hosts_ = v; }

 private:
  YdoStringPtr proxyUser_;
  YdoStringListPtr users_;
  YdoStringListPtr groups_;
  YdoStringListPtr hosts_;
};

class YdoUserGroupsMapping {
 public:
  const std::string USER = "user";
  const std::string GROUPS = "groups";
  const std::string GROUP = "group";

  // As with the rule above, the group list starts empty, not absent, while the user stays absent
  // until it is set.
  YdoUserGroupsMapping() : groups_(std::make_shared<YdoStringList>()) {}

  const YdoStringPtr& getUser() const { return user_; }
  void setUser(const YdoStringPtr& v) { user_ = v; }
  const YdoStringListPtr& getGroups() const { return groups_; }
  void setGroups(const YdoStringListPtr& v) { groups_ = v; }

 private:
  YdoStringPtr user_;
  YdoStringListPtr groups_;
};
