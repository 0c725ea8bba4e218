// HDFS-style ACL entries and ACL status, with their text forms such as
// "default:user:alice:rwx".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/file_permission.h"
#include "common/str_util.h"

class YdoAclEntry {
 public:
  // Entry types and scopes.
  static constexpr int32_t kUser = 0;
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kMask = 2;
  static constexpr int32_t kOther = 3;
  static constexpr int32_t kAccess = 0;
  static constexpr int32_t kDefault = 1;

  // type -1 and permission -1 mean "not set".
  YdoAclEntry() = default;
  YdoAclEntry(int32_t type, const YdoStringPtr& name, int32_t permission, int32_t scope)
      : type_(type), name_(name), permission_(permission), scope_(scope) {}
  virtual ~YdoAclEntry() = default;

  int32_t getType() const { return type_; }
  void setType(int32_t v) { type_ = v; }
  const YdoStringPtr& getName() const { return name_; }
  void setName(const YdoStringPtr& v) { name_ = v; }
  int32_t getPermission() const { return permission_; }
  void setPermission(int32_t v) { permission_ = v; }
  int32_t getScope() const { return scope_; }
  void setScope(int32_t v) { scope_ = v; }

  // "[default:]TYPE:[name]:[symbol]", e.g. "GROUP::r-x".
  std::string toString() const;
  std::string toStringStable() const { return toString(); }

  // "USER" for any value other than 1 to 3.
  static const char* aclEntryTypeToString(int32_t type);
  // Case-insensitive; unknown text gives USER (0).
  static int32_t parseAclEntryTypeFromString(const std::string& text);
  static const char* getSymbolFromAction(int32_t action);
  // Case-insensitive symbol such as "r-x"; unknown text gives 0.
  static int32_t getActionFromSymbol(const std::string& text);
  // "NONE", "EXECUTE", ..., "ALL"; values outside 1 to 7 give "NONE".
  static const char* fsActionToString(int32_t action);
  // Case-insensitive action name; unknown text gives 0.
  static int32_t getFsAction(const std::string& text);

  using List = std::vector<std::shared_ptr<YdoAclEntry>>;
  // Entries joined by ","; absent or empty list gives "".
  static std::string aclSpecToString(const std::shared_ptr<List>& entries);
  // Comma-separated entries, trimmed, empty pieces dropped; a piece that does
  // not parse gives a null element.
  static std::shared_ptr<List> parseAclSpec(const std::string& text, bool withPermission);
  // One entry, or null when the text does not parse.
  static std::shared_ptr<YdoAclEntry> parseAclEntry(const std::string& text, bool withPermission);

 private:
  int32_t type_ = -1;
  YdoStringPtr name_;
  int32_t permission_ = -1;
  int32_t scope_ = kAccess;
};

class YdoAclStatus {
 public:
  YdoAclStatus() : entries_(std::make_shared<YdoAclEntry::List>()) {}
  YdoAclStatus(const YdoStringPtr& owner, const YdoStringPtr& group, bool stickyBit,
               const std::shared_ptr<YdoAclEntry::List>& entries,
               const std::shared_ptr<YdoFilePermission>& permission)
      : owner_(owner), group_(group), stickyBit_(stickyBit), entries_(entries),
        permission_(permission) {}
  virtual ~YdoAclStatus() = default;

  const YdoStringPtr& getOwner() const { return owner_; }
  void setOwner(const YdoStringPtr& v) { owner_ = v; }
  const YdoStringPtr& getGroup() const { return group_; }
  void setGroup(const YdoStringPtr& v) { group_ = v; }
  bool isStickyBit() const { return stickyBit_; }
  void setStickyBit(bool v) { stickyBit_ = v; }
  const std::shared_ptr<YdoAclEntry::List>& getEntries() const { return entries_; }
  void setEntries(const std::shared_ptr<YdoAclEntry::List>& v) { entries_ = v; }
  const std::shared_ptr<YdoFilePermission>& getPermission() const { return permission_; }
  void setPermission(const std::shared_ptr<YdoFilePermission>& v) { permission_ = v; }

  // Appends each entry of the list, in order.
  void addEntries(const std::shared_ptr<YdoAclEntry::List>& entries);

 private:
  YdoStringPtr owner_;
  YdoStringPtr group_;
  bool stickyBit_ = false;
  std::shared_ptr<YdoAclEntry::List> entries_;
  std::shared_ptr<YdoFilePermission> permission_;
};
