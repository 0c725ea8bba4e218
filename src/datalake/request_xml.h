// Builds the body of one data-lake request: "requestType", "user" when set,
// and "parameters" holding one element per parameter in the order added,
// printed on one line without declaration or indentation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "common/acl_entry.h"
#include "common/file_status.h"
#include "common/fs_records.h"
#include "common/str_util.h"
#include "fscommon/block.h"
#include "fscommon/datanode_info.h"
#include "fscommon/delta_block.h"
#include "fscommon/dfs_request_values.h"

class YfsRequestXml {
 public:
  using Node = rapidxml::xml_node<char>;
  static constexpr const char* TRUE_STR = "true";
  static constexpr const char* FALSE_STR = "false";

  YfsRequestXml() = default;
  virtual ~YfsRequestXml() = default;
  YfsRequestXml(const YfsRequestXml&) = delete;
  YfsRequestXml& operator=(const YfsRequestXml&) = delete;

  // 0, or -1 when an element cannot be made.
  int32_t initRequest(const YdoStringPtr& operation, const YdoStringPtr& user);

  // -1 before initRequest or when an element cannot be made; otherwise 0
  // (1 for an absent or empty string: nothing written).
  int32_t addRequestParameter(const YdoStringPtr& key, const YdoStringPtr& value);
  int32_t addRequestParameter(const YdoStringPtr& key, int8_t value);
  int32_t addRequestParameter(const YdoStringPtr& key, int32_t value);
  int32_t addRequestParameter(const YdoStringPtr& key, int64_t value);
  int32_t addRequestParameter(const YdoStringPtr& key, uint64_t value);
  int32_t addRequestParameter(const YdoStringPtr& key, bool value);
  int32_t addRequestParameter(const YdoStringPtr& key, YfsBackendType value);
  // Nothing for a null block.
  int32_t addRequestParameter(const YdoStringPtr& key, const YfsExtendedBlockPtr& block);
  // One "deltaBlock" per present entry; an empty list gives an empty
  // element, a null one none.
  int32_t addRequestParameter(const YdoStringPtr& key, const YfsDeltaBlockInfoListPtr& blocks);
  // One "block" per present entry; nothing for a null or empty list.
  int32_t addRequestParameter(const YdoStringPtr& key, const std::shared_ptr<std::vector<YfsExtendedBlockPtr>>& blocks);
  // The file-status record; a null status writes nothing (with a warning).
  int32_t addRequestParameter(const YdoStringPtr& key, const std::shared_ptr<YdoFileStatus>& status);
  // "namespace", "name" and "value"; nothing for null.
  int32_t addRequestParameter(const YdoStringPtr& key, const std::shared_ptr<YdoXAttr>& attr);
  // One "xAttr" per present entry; nothing for a null or empty list.
  int32_t addRequestParameter(const YdoStringPtr& key, const std::shared_ptr<YdoXAttrList>& attrs);
  // One "aclEntry" (scope, name, type, permission) per present entry.
  int32_t addRequestParameter(const YdoStringPtr& key, const std::shared_ptr<YdoAclEntry::List>& entries);
  // The datanode record (ports, address, host, uuid); nothing for null.
  int32_t addRequestParameter(const YdoStringPtr& key, const YfsDatanodeInfoPtr& node);
  // One key element per present mapping: "user", then "groups" with one
  // "group" per non-empty name (the wrapper even without groups).
  int32_t addRequestParameter(const YdoStringPtr& key,
                              const std::shared_ptr<std::vector<std::shared_ptr<YdoUserGroupsMapping>>>& mappings);
  // One key element per present rule: "proxyUser", then the "users",
  // "groups" and "hosts" wrappers (always written), empty names skipped.
  int32_t addRequestParameter(const YdoStringPtr& key,
                              const std::shared_ptr<std::vector<std::shared_ptr<YdoProxyUserRule>>>& rules);
  // One key element per present source, holding "source".
  int32_t addRequestParameter(const YdoStringPtr& key,
                              const std::shared_ptr<std::vector<std::shared_ptr<YdoConcatSource>>>& sources);
  // One key element per present entry, each holding "type".
  int32_t addRequestParameterRename2Types(const YdoStringPtr& key, const YdoStringListPtr& types);
  // "NamespaceConfiguration" with one "property" (name, value) per entry.
  int32_t addRequestParameterForConfig(Node* parent, const std::shared_ptr<std::map<YdoStringPtr, YdoStringPtr>>& conf);
  // "NamespaceConfiguration" with one "name" per entry.
  int32_t addRequestParameterForNames(Node* parent, const YdoStringListPtr& names);

  int32_t addRequestNode(Node* parent, const YdoStringPtr& key, const YdoStringPtr& value);
  int32_t addRequestNode(Node* parent, const YdoStringPtr& key, int8_t value);
  int32_t addRequestNode(Node* parent, const YdoStringPtr& key, int32_t value);
  int32_t addRequestNode(Node* parent, const YdoStringPtr& key, int64_t value);
  int32_t addRequestNode(Node* parent, const YdoStringPtr& key, uint64_t value);
  int32_t addRequestNode(Node* parent, const YdoStringPtr& key, bool value);
  int32_t addRequestNode(Node* parent, const YdoStringPtr& key, YfsBackendType value);

  Node* getParametersNode() const { return parameters_; }
  // Null when printing fails.
  YdoStringPtr getXmlString();

 private:
  bool initiated();
  // An element with a copy of name and text; throws std::bad_alloc.
  Node* makeNode(const std::string& name, const std::string& text);
  int32_t addText(Node* parent, const YdoStringPtr& key, const std::string& text);
  void addBlockChildren(Node* record, const YfsExtendedBlockPtr& block);
  void addXAttrChildren(Node* record, const YdoXAttr& attr);
  // One key element per present item, filled by fill(item, element) and
  // appended under "parameters"; nothing for a null or empty list.
  template <class T, class Fill>
  int32_t addPerItem(const YdoStringPtr& key, const std::shared_ptr<std::vector<std::shared_ptr<T>>>& items,
                     Fill fill);
  // A wrapper element under parent with one item per non-empty name; the
  // wrapper is written for a null or empty list too. Throws std::bad_alloc.
  void addNameList(Node* parent, const std::string& wrapper, const std::string& item,
                   const YdoStringListPtr& names);

  rapidxml::xml_document<char> doc_;
  Node* parameters_ = nullptr;
};
