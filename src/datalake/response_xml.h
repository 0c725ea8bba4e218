// Reads a data-lake reply: an XML text whose root element is "response".
// Parsed once, in place; typed getters answer with a status and an
// out-parameter that is left untouched on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "common/acl_entry.h"
#include "common/file_status.h"
#include "common/fs_records.h"
#include "common/fs_status.h"
#include "common/str_util.h"
#include "fscommon/delta_block.h"
#include "fscommon/located_block.h"

class YfsResponseXml {
 public:
  using Node = rapidxml::xml_node<char>;
  static constexpr const char* RESPONSE_KEY = "response";

  YfsResponseXml();
  virtual ~YfsResponseXml() = default;
  YfsResponseXml(const YfsResponseXml&) = delete;
  YfsResponseXml& operator=(const YfsResponseXml&) = delete;

  // The reader keeps text: parsing rewrites it in place.
  YfsStatusPtr parseResponse(const YdoStringPtr& text);
  Node* getResponseNode() const { return parsed_ ? root_ : nullptr; }

  YfsStatusPtr getNodeString(Node* node, const char* name, YdoStringPtr& out, const YdoStringPtr& def,
                             bool required);
  YfsStatusPtr getNodeBool(Node* node, const char* name, bool& out, bool def, bool required);
  YfsStatusPtr getNodeShort(Node* node, const char* name, int16_t& out, int16_t def, bool required);
  YfsStatusPtr getNodeInt(Node* node, const char* name, int32_t& out, int32_t def, bool required);
  YfsStatusPtr getNodeLong(Node* node, const char* name, int64_t& out, int64_t def, bool required);
  YfsStatusPtr getNodeUint64(Node* node, const char* name, uint64_t& out, uint64_t def, bool required);

  // The "status" child of node into out (which the caller made).
  YfsStatusPtr getFileStatus(Node* node, const std::shared_ptr<YdoFileStatus>& out);
  YfsStatusPtr getFileInfo(Node* status, const std::shared_ptr<YdoFileStatus>& out);
  // One new status per "status" of the root's "fileStatuses".
  YfsStatusPtr getFileStatuses(Node* node, std::vector<std::shared_ptr<YdoFileStatus>>& out);
  YfsStatusPtr getLocatedBlock(Node* node, YfsLocatedBlockPtr& out);
  // out is set on success only.
  YfsStatusPtr getLocatedBlocks(Node* node, YfsLocatedBlocksInfoPtr& out);
  YfsStatusPtr getDeltaBlocksInfos(Node* node, std::vector<YfsDeltaBlocksInfoPtr>& out);
  YfsStatusPtr getDeltaBlocksInfo(Node* node, const YfsDeltaBlocksInfoPtr& out);
  YfsStatusPtr getDeltaBlock(Node* node, const YfsDeltaBlockInfoPtr& out);

  // Readers of replies no operation of this client asks for.
  // The "xAttr" entries of the root's child named name.
  YfsStatusPtr getXAttrs(Node* node, const char* name, YdoXAttrList& out);
  // The root's child named name into out, field by field; its "aclEntry"
  // entries are appended to out's entries.
  YfsStatusPtr getAclStatus(Node* node, const char* name, YdoAclStatus& out);
  YfsStatusPtr getAccessPolicies(Node* node, std::vector<std::shared_ptr<YdoAccessPolicy>>& out);
  YfsStatusPtr getAccessPolicy(Node* node, const std::shared_ptr<YdoAccessPolicy>& out);
  // The child of node named name; OK and nothing read when it is absent.
  YfsStatusPtr getDiffReport(Node* node, const char* name, std::shared_ptr<YdoSnapshotDiffReport>& out);
  YfsStatusPtr getDiffList(Node* node, YdoSnapshotDiffReport::EntryList& out);
  YfsStatusPtr getDiffReportEntry(Node* node, std::shared_ptr<YdoDiffReportEntry>& out);
  // 0 "Create", 1 "Modify", 2 "Delete", 3 "Rename" ignoring case; else 4
  // and InvalidArgument.
  static YfsStatusPtr getDiffReportTypeFromStr(const std::string& text, int32_t& out);
  YfsStatusPtr getServerDefaults(Node* node, std::shared_ptr<YdoServerDefaults>& out);

 private:
  // The text of a number or boolean field: ok with null text when absent.
  YfsStatusPtr fetchText(Node* node, const char* name, YdoStringPtr& out, bool required);

  bool parsed_ = false;
  YdoStringPtr text_;
  rapidxml::xml_document<char> doc_;
  Node* root_ = nullptr;
};
