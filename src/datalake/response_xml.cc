/*
 * Parses a reply into a RapidXML tree and reads typed values and records from it. parseResponse
 * must succeed first; it sets root_ and parsed_, and the getters report Corruption while parsed_
 * is false. Scalar getters go through getNodeString, which finds a child by name and applies the
 * required or default rule, and the record getters chain them with YLKV_READ, stopping at the
 * first failure. Some getters search the node they are given, while others ignore it and start at
 * root_. The tree points into text_, so that string has to stay alive and unchanged as long as
 * nodes are in use.
 */
#include "datalake/response_xml.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file_permission.h"
#include "common/logging.h"
#include "common/xml_depth.h"
#include "fscommon/yfs_constant.h"

namespace {

using Node = YfsResponseXml::Node;

YfsStatusPtr corruption(const std::string& msg) { return YfsStatus::Corruption(msg); }

// Accepts a null node, so lookups can be chained without a test. A size of 0 lets RapidXML measure
// the name, and true makes the match case-sensitive. Only the first match is returned; later
// duplicates are ignored.
Node* child(Node* node, const char* name) {
  return node == nullptr ? nullptr : node->first_node(name, 0, true);
}

// strtol-style conversion: leading blanks and a sign accepted, stops at the
// first non-digit; false without digits or out of range.
template <class T>
bool toNumber(const std::string& text, T& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // The strto functions set errno on overflow but do not reset it on success, so an old ERANGE
  // would make a good number fail.
  errno = 0;
  if constexpr (std::is_same_v<T, uint64_t>) {
    // strtoull accepts a minus sign and negates in unsigned arithmetic, so "-1" gives 2^64 - 1 and
    // not an error.
    const unsigned long long v = std::strtoull(begin, &end, 10);
    // end equals begin when no digits were found. Here, as in the other branches, out keeps its
    // old value on failure.
    if (end == begin || errno == ERANGE) return false;
    out = static_cast<T>(v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    out = static_cast<T>(v);
  } else {
    const long v = std::strtol(begin, &end, 10);
    // long has 64 bits on some platforms, where 2147483648 converts without ERANGE; the explicit
    // bounds reject it there as well.
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<T>(v);
  }
  return true;
}

}  // namespace

YfsResponseXml::YfsResponseXml() : text_(YdoStrUtil::toPtr()) {}

// Can be called again on the same object. The old result is invalidated first, and Node pointers
// taken from an earlier reply must not be used after this call.
YfsStatusPtr YfsResponseXml::parseResponse(const YdoStringPtr& text) {
  // Keeping the pointer in a member holds the text alive for the nodes. RapidXML parses in place,
  // writing terminators and decoded entities into this very string, so the caller should not
  // expect its text back unaltered.
  text_ = text != nullptr ? text : YdoStrUtil::toPtr();
  parsed_ = false;
  root_ = nullptr;
  doc_.clear();
  // Depth is checked ahead of the parse because RapidXML descends into nested elements by
  // recursion, and each level uses stack.
  if (ycomXmlTooDeep(*text_)) {
    LOG(INFO) << "parseResponse" << " Bad Rest Response";
    return corruption("Bad Rest Response");
  }
  try {
    // The text is NUL-terminated by std::string; RapidXML stops there.
    doc_.parse<0>(text_->data());
  } catch (const rapidxml::parse_error&) {
    LOG(INFO) << "parseResponse" << " Bad Rest Response";
    // Drops the nodes built before the error was met.
    doc_.clear();
    return corruption("Bad Rest Response");
  }
  root_ = doc_.first_node(RESPONSE_KEY, 0, true);
  if (root_ == nullptr) {
    LOG(INFO) << "parseResponse" << " Missing response";
    return corruption("Missing response key");
  }
  // Set only after the root element was found, so parsed_ being true implies that root_ is not
  // null. The getters that start at root_ depend on this.
  parsed_ = true;
  return YfsStatus::OK();
}

// There are three outcomes for a parsed reply: a present element gives its text, a missing
// required one gives Corruption, and a missing optional one gives def, which may be null. On an
// error out is not assigned.
YfsStatusPtr YfsResponseXml::getNodeString(Node* node, const char* name, YdoStringPtr& out, const YdoStringPtr& def,
                                           bool required) {
  if (!parsed_ || node == nullptr) {
    LOG(INFO) << "getNodeString" << " Bad Rest Response";
    return corruption("Bad Rest Response");
  }
  Node* c = child(node, name);
  if (c != nullptr) {
    // Presence is what counts: an empty element such as <path/> satisfies required and yields an
    // empty string.
    out = YdoStrUtil::toPtr(c->value(), static_cast<int64_t>(c->value_size()));
    return YfsStatus::OK();
  }
  if (required) {
    LOG(WARNING) << "getNodeString" << " Not Found required value : " << name;
    return corruption(std::string("Not Found required value : ") + name);
  }
  out = def;
  return YfsStatus::OK();
}

// Uses null as the default, so a missing optional element arrives as null and the caller can put
// its own typed default in place.
YfsStatusPtr YfsResponseXml::fetchText(Node* node, const char* name, YdoStringPtr& out, bool required) {
  out = nullptr;
  return getNodeString(node, name, out, nullptr, required);
}

YfsStatusPtr YfsResponseXml::getNodeBool(Node* node, const char* name, bool& out, bool def, bool required) {
  YdoStringPtr text;
  YfsStatusPtr s = fetchText(node, name, text, required);
  if (!s->isOk()) return s;
  // An element that is present but empty also yields def, even when required is true; required
  // demands only that the element exists.
  if (YdoStrUtil::isEmpty(text)) {
    out = def;
  } else if (YdoStrUtil::equalsIgnoreCase(*text, "true")) {
    out = true;
  } else if (YdoStrUtil::equalsIgnoreCase(*text, "false")) {
    out = false;
  } else {
    LOG(INFO) << "getNodeBool" << " Invalid bool value" << *text;
    // Words other than true and false, such as "1" or "yes", are an error and do not fall back to
    // def.
    return corruption(" Invalid bool value" + *text);
  }
  return YfsStatus::OK();
}

namespace {

// The common body of the numeric getters: conv turns the text into T, while getter and phrase
// serve only the log line and the error message. Missing optional and empty elements give def;
// text that conv refuses gives Corruption.
template <class T, class Conv>
YfsStatusPtr readNumber(YfsResponseXml& xml, Node* node, const char* name, T& out, T def, bool required,
                        const char* getter, const char* phrase, Conv conv) {
  YdoStringPtr text;
  YfsStatusPtr s = xml.getNodeString(node, name, text, nullptr, required);
  if (!s->isOk()) return s;
  if (YdoStrUtil::isEmpty(text)) {
    out = def;
    return YfsStatus::OK();
  }
  if (!conv(*text, out)) {
    LOG(INFO) << getter << " " << phrase << *text;
    return corruption(std::string(" ") + phrase + *text);
  }
  return YfsStatus::OK();
}

}  // namespace

YfsStatusPtr YfsResponseXml::getNodeShort(Node* node, const char* name, int16_t& out, int16_t def, bool required) {
  return readNumber(*this, node, name, out, def, required, "getNodeShort", "Invalid short value",
                    [](const std::string& t, int16_t& o) {
                      int32_t v = 0;
                      if (!toNumber(t, v)) return false;
                      // Parses as 32 bits and keeps the low 16, so an unsigned spelling of a short
                      // is accepted: 65535 becomes -1 and 40000 becomes -25536. Only text outside
                      // the int32_t range, or without digits, is refused.
                      o = static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
                      return true;
                    });
}

YfsStatusPtr YfsResponseXml::getNodeInt(Node* node, const char* name, int32_t& out, int32_t def, bool required) {
  return readNumber(*this, node, name, out, def, required, "getNodeInt", "Invalid int value",
                    [](const std::string& t, int32_t& o) { return toNumber(t, o); });
}

YfsStatusPtr YfsResponseXml::getNodeLong(Node* node, const char* name, int64_t& out, int64_t def, bool required) {
  return readNumber(*this, node, name, out, def, required, "getNodeLong", "Invalid long value",
                    [](const std::string& t, int64_t& o) { return toNumber(t, o); });
}

// Needs its own conversion because values from 2^63 upward would be out of range for getNodeLong.
YfsStatusPtr YfsResponseXml::getNodeUint64(Node* node, const char* name, uint64_t& out, uint64_t def,
                                           bool required) {
  return readNumber(*this, node, name, out, def, required, "getNodeUint64", "Invalid uint64 value",
                    [](const std::string& t, uint64_t& o) { return toNumber(t, o); });
}

// Expects "status" as a direct child of the given node and fills the object the caller supplies,
// which must not be null.
YfsStatusPtr YfsResponseXml::getFileStatus(Node* node, const std::shared_ptr<YdoFileStatus>& out) {
  if (!parsed_) {
    LOG(INFO) << "getFileStatus" << "Missing response";
    return corruption("Missing response");
  }
  Node* status = child(node, "status");
  if (status == nullptr) {
    LOG(INFO) << "getFileStatus" << "Missing status";
    return corruption("Missing status");
  }
  return getFileInfo(status, out);
}

// Returns from the enclosing function on a failed read, so it fits only functions that return
// YfsStatusPtr. The do/while wrapper makes it a single statement, and expr is evaluated once.
// Anything stored by earlier reads stays stored.
#define YLKV_READ(expr)             \
  do {                              \
    YfsStatusPtr _s = (expr);       \
    if (!_s->isOk()) return _s;     \
  } while (0)

// Has no parsed_ test of its own; the first required read reports an unparsed reply or a null
// node. Fields are written straight into out, so after an error it may be partly filled.
YfsStatusPtr YfsResponseXml::getFileInfo(Node* node, const std::shared_ptr<YdoFileStatus>& out) {
  int64_t fileId = -1;
  YLKV_READ(getNodeLong(node, "fileId", fileId, -1, true));
  // The id is read as a number, which rejects text without digits, and then stored as a string.
  out->fileId = YdoStrUtil::toPtr(fileId);
  YLKV_READ(getNodeLong(node, "length", out->length, -1, true));
  YLKV_READ(getNodeString(node, "path", out->path, nullptr, true));
  int16_t permission = -1;
  YLKV_READ(getNodeShort(node, "permission", permission, -1, true));
  bool hasAcl = false;
  YLKV_READ(getNodeBool(node, "hasAcl", hasAcl, false, false));
  // Built only after both reads because the mode bits and the ACL flag go into one object. The
  // flag is optional and counts as false when absent.
  out->permission = std::make_shared<YdoFilePermissionExtension>(YdoFilePermission(permission), hasAcl, false);
  YLKV_READ(getNodeString(node, "owner", out->owner, nullptr, true));
  YLKV_READ(getNodeString(node, "ownerGroup", out->group, nullptr, true));
  YLKV_READ(getNodeLong(node, "mtime", out->modificationTime, -1, true));
  YLKV_READ(getNodeLong(node, "atime", out->accessTime, -1, true));
  YLKV_READ(getNodeString(node, "symlink", out->symlink, nullptr, false));
  bool isDir = false;
  YLKV_READ(getNodeBool(node, "isDir", isDir, false, false));
  // A directory flag wins over a symlink. Without it, the mere presence of "symlink" decides, even
  // if the element is empty; otherwise the entry is a file.
  out->type = isDir ? YdoFileStatus::kTypeDirectory
                    : (child(node, "symlink") != nullptr ? YdoFileStatus::kTypeSymlink : YdoFileStatus::kTypeFile);
  YLKV_READ(getNodeInt(node, "storagePolicy", out->storagePolicy, 0, true));
  YLKV_READ(getNodeInt(node, "storageState", out->storageState, 0, false));
  int64_t childNum = 0;
  YLKV_READ(getNodeLong(node, "childNum", childNum, 0, false));
  // Keeps the low 32 bits of the count: 4294967297 (2^32 + 1) becomes 1.
  out->childrenNum = static_cast<int32_t>(static_cast<uint64_t>(childNum) & 0xFFFFFFFFu);
  YLKV_READ(getNodeLong(node, "blockSize", out->blockSize, 0, false));
  YLKV_READ(getNodeLong(node, "deltaGeneration", out->deltaGeneration, 0, false));
  YLKV_READ(getNodeString(node, "backendLocation", out->backendLocation,
                          YdoStrUtil::toPtr(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION), false));
  int32_t replication = 0;
  YLKV_READ(getNodeInt(node, "replication", replication, 0, false));
  // Keeps the low 16 bits in the same way: 65537 becomes 1.
  out->replication = static_cast<int16_t>(static_cast<uint32_t>(replication) & 0xFFFFu);
  return YfsStatus::OK();
}

// The node argument is ignored and the list is looked up under root_. Entries are added to
// whatever out already holds, and those read before a failure remain in it.
YfsStatusPtr YfsResponseXml::getFileStatuses(Node*, std::vector<std::shared_ptr<YdoFileStatus>>& out) {
  if (!parsed_) {
    LOG(INFO) << "getFileStatuses" << "Missing response";
    return corruption("Missing response");
  }
  Node* list = child(root_, "fileStatuses");
  if (list == nullptr) {
    LOG(INFO) << "getFileStatuses" << "Missing fileStatuses";
    return corruption("Missing fileStatues");
  }
  // Passing the name to both calls steps over children with other names.
  for (Node* s = list->first_node("status", 0, true); s != nullptr; s = s->next_sibling("status", 0, true)) {
    auto status = std::make_shared<YdoFileStatus>();
    YLKV_READ(getFileInfo(s, status));
    out.push_back(status);
  }
  return YfsStatus::OK();
}

YfsStatusPtr YfsResponseXml::getLocatedBlock(Node* node, YfsLocatedBlockPtr& out) {
  if (!parsed_) {
    LOG(INFO) << "getLocatedBlock" << "Missing response";
    return corruption("Missing response");
  }
  // out is replaced before any field is read, so after a failure it refers to a partly filled
  // block, not to its former value.
  out = std::make_shared<YfsLocatedBlock>();
  // The block identity is optional, but "offset" and "corrupt" below are required in any case. If
  // "extendedBlock" is there, its own fields other than the location must be present.
  if (Node* eb = child(node, "extendedBlock"); eb != nullptr) {
    YdoStringPtr poolId;
    int64_t blockId = -1;
    int64_t stamp = -1;
    int64_t numBytes = -1;
    int32_t backendType = -1;
    YdoStringPtr location;
    YLKV_READ(getNodeString(eb, "poolId", poolId, nullptr, true));
    YLKV_READ(getNodeLong(eb, "blockId", blockId, -1, true));
    YLKV_READ(getNodeLong(eb, "generationStamp", stamp, -1, true));
    YLKV_READ(getNodeLong(eb, "numBytes", numBytes, -1, true));
    YLKV_READ(getNodeInt(eb, "backendType", backendType, -1, true));
    YLKV_READ(getNodeString(eb, "backendLocation", location,
                            YdoStrUtil::toPtr(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION), false));
    out->setPoolId(poolId);
    out->setBlockId(blockId);
    out->setGenerationStamp(stamp);
    out->setNumBytes(numBytes);
    // The location is passed on only for type 1; for type 0 it is read and dropped. Another number
    // is logged and parsing goes on, with no backend type set by this function.
    if (backendType == 0) {
      out->setBackendType(YfsBackendType_LOCAL);
    } else if (backendType == 1) {
      out->setBackendType(YfsBackendType_CLOUD);
      out->setBackendLocation(location);
    } else {
      LOG(INFO) << "The Block backendType is unsupport : " << backendType;
    }
  }
  int64_t offset = -1;
  YLKV_READ(getNodeLong(node, "offset", offset, -1, true));
  out->setStartOffset(offset);
  bool corrupt = false;
  YLKV_READ(getNodeBool(node, "corrupt", corrupt, false, true));
  out->setCorrupt(corrupt);
  return YfsStatus::OK();
}

// Collects everything in locals and assigns out at the very end, so a failed call leaves the
// caller's pointer as it was.
YfsStatusPtr YfsResponseXml::getLocatedBlocks(Node* node, YfsLocatedBlocksInfoPtr& out) {
  if (!parsed_) {
    LOG(INFO) << "getLocatedBlocks" << "Missing response";
    return corruption("Missing response");
  }
  int64_t fileLength = -1;
  bool underConstruction = false;
  bool lastComplete = false;
  int64_t fileId = -1;
  YLKV_READ(getNodeLong(node, "fileLength", fileLength, -1, true));
  YLKV_READ(getNodeBool(node, "underConstruction", underConstruction, false, true));
  YLKV_READ(getNodeBool(node, "isLastBlockComplete", lastComplete, false, true));
  YLKV_READ(getNodeLong(node, "fileId", fileId, -1, false));
  // Stays null when the reply has no "lastBlock", and is passed on as null.
  YfsLocatedBlockPtr last;
  if (Node* l = child(node, "lastBlock"); l != nullptr) {
    VLOG(99) << "Last block exists";
    YLKV_READ(getLocatedBlock(l, last));
  }
  Node* blocks = child(node, "blocks");
  // The "blocks" element must exist, but it may be empty, which gives an empty list.
  if (blocks == nullptr) {
    LOG(INFO) << "getLocatedBlocks" << "Missing blocks";
    return corruption("Missing blocks");
  }
  auto list = std::make_shared<YfsLocatedBlockList>();
  for (Node* b = blocks->first_node("block", 0, true); b != nullptr; b = b->next_sibling("block", 0, true)) {
    YfsLocatedBlockPtr block;
    YLKV_READ(getLocatedBlock(b, block));
    list->push_back(block);
  }
  auto deltas = std::make_shared<YfsDeltaBlocksInfoList>();
  // Searches the same node for "deltaBlocks"; a reply without them leaves this list empty and is
  // no error.
  YLKV_READ(getDeltaBlocksInfos(node, *deltas));
  out = std::make_shared<YfsLocatedBlocksInfo>(fileLength, underConstruction, list, last, lastComplete, nullptr,
                                                fileId, deltas);
  return YfsStatus::OK();
}

// Unlike "blocks", a missing "deltaBlocks" element is logged and answered with OK, leaving out
// untouched.
YfsStatusPtr YfsResponseXml::getDeltaBlocksInfos(Node* node, std::vector<YfsDeltaBlocksInfoPtr>& out) {
  if (!parsed_) {
    LOG(INFO) << "getDeltaBlocksInfos" << " Missing response";
    return corruption("Missiong response");
  }
  Node* deltas = child(node, "deltaBlocks");
  if (deltas == nullptr) {
    LOG(INFO) << "getDeltaBlocksInfos" << " Missing deltaBlocks";
    return YfsStatus::OK();
  }
  for (Node* d = deltas->first_node("deltaBlock", 0, true); d != nullptr;
       d = d->next_sibling("deltaBlock", 0, true)) {
    auto generation = std::make_shared<YfsDeltaBlocksInfo>();
    YLKV_READ(getDeltaBlocksInfo(d, generation));
    VLOG(1) << "Parse delta block " << generation->toString();
    out.push_back(generation);
  }
  return YfsStatus::OK();
}

// Reads one generation: its stamp and operation type, then its blocks. The caller creates out and
// adds it to its list only after this succeeds.
YfsStatusPtr YfsResponseXml::getDeltaBlocksInfo(Node* node, const YfsDeltaBlocksInfoPtr& out) {
  int64_t generation = -1;
  int32_t op = -1;
  YLKV_READ(getNodeLong(node, "generationStamp", generation, -1, true));
  YLKV_READ(getNodeInt(node, "deltaOpType", op, -1, true));
  out->setDeltaGeneration(generation);
  out->setDeltaOp(static_cast<YfsDeltaOp>(op));
  Node* blocks = child(node, "blocks");
  if (blocks == nullptr) {
    LOG(INFO) << "getDeltaBlocksInfo" << "Missing blocks";
    return corruption("Missing blocks");
  }
  for (Node* b = blocks->first_node("block", 0, true); b != nullptr; b = b->next_sibling("block", 0, true)) {
    auto block = std::make_shared<YfsDeltaBlockInfo>();
    YLKV_READ(getDeltaBlock(b, block));
    out->addDeltaBlockInfo(block);
  }
  return YfsStatus::OK();
}

YfsStatusPtr YfsResponseXml::getDeltaBlock(Node* node, const YfsDeltaBlockInfoPtr& out) {
  int64_t fileOffset = -1;
  int64_t numBytes = -1;
  int32_t backendType = -1;
  int32_t dataType = -1;
  YdoStringPtr location;
  YLKV_READ(getNodeLong(node, "fileOffset", fileOffset, -1, true));
  YLKV_READ(getNodeLong(node, "numBytes", numBytes, -1, true));
  YLKV_READ(getNodeInt(node, "backendType", backendType, -1, true));
  YLKV_READ(getNodeInt(node, "dataType", dataType, -1, true));
  // Required here, with no default, and stored below for both backend types. getLocatedBlock
  // instead falls back to the default location and keeps it only for type 1.
  YLKV_READ(getNodeString(node, "backendLocation", location, nullptr, true));
  if (backendType == 0) {
    out->setBackendType(YfsBackendType_LOCAL);
  } else if (backendType == 1) {
    out->setBackendType(YfsBackendType_CLOUD);
  } else {
    LOG(INFO) << "The Block backendType is unsupport : " << backendType;
  }
  out->setNumBytes(numBytes);
  out->setFileOffset(fileOffset);
  out->setDataType(static_cast<YfsDataType>(dataType));
  out->setBackendLocation(location);
  // The two import records are independent and optional: either, both or neither may be present.
  // If this one exists, its "inodeId" is required, while "md5" in the other may be missing.
  if (Node* m = child(node, "migrateImportBlock"); m != nullptr) {
    YdoStringPtr inodeId;
    YLKV_READ(getNodeString(m, "inodeId", inodeId, nullptr, true));
    auto info = std::make_shared<YfsMigrateImportBlockInfoProto>();
    info->setInodeId(inodeId);
    out->setMigrateImportBlock(info);
  }
  if (Node* o = child(node, "objImportBlock"); o != nullptr) {
    YdoStringPtr md5;
    YLKV_READ(getNodeString(o, "md5", md5, YdoStrUtil::toPtr(), false));
    auto info = std::make_shared<YfsObjImportBlockInfoProto>();
    info->setMd5(md5);
    out->setObjImportBlock(info);
  }
  return YfsStatus::OK();
}

// Looks for the list under root_ by the given name and ignores the node argument. The name is a
// parameter, but the items must be called "xAttr".
YfsStatusPtr YfsResponseXml::getXAttrs(Node*, const char* name, YdoXAttrList& out) {
  if (!parsed_) return corruption("Missing response");
  Node* list = child(root_, name);
  if (list == nullptr) return corruption("Missing xAttrs");
  for (Node* x = list->first_node("xAttr", 0, true); x != nullptr; x = x->next_sibling("xAttr", 0, true)) {
    int32_t space = -1;
    YdoStringPtr attrName;
    YdoStringPtr value;
    YLKV_READ(getNodeInt(x, "namespace", space, -1, true));
    YLKV_READ(getNodeString(x, "name", attrName, nullptr, true));
    // Optional, matching the request side, where an attribute with an empty value is written
    // without this element.
    YLKV_READ(getNodeString(x, "value", value, YdoStrUtil::toPtr(), false));
    auto attr = std::make_shared<YdoXAttr>();
    attr->setNameSpace(space);
    attr->setName(attrName);
    attr->setValue(value);
    out.push_back(attr);
  }
  return YfsStatus::OK();
}

YfsStatusPtr YfsResponseXml::getAclStatus(Node*, const char* name, YdoAclStatus& out) {
  if (!parsed_) return corruption("Missing response");
  Node* acl = child(root_, name);
  if (acl == nullptr) return corruption("Missing result");
  YdoStringPtr text;
  YLKV_READ(getNodeString(acl, "owner", text, nullptr, true));
  out.setOwner(text);
  // Reusing text does not disturb the owner set above, since getNodeString assigns a new pointer
  // and does not edit the old string.
  YLKV_READ(getNodeString(acl, "group", text, nullptr, true));
  out.setGroup(text);
  int16_t permission = -1;
  YLKV_READ(getNodeShort(acl, "permission", permission, -1, true));
  bool sticky = false;
  YLKV_READ(getNodeBool(acl, "stickyBit", sticky, false, true));
  out.setStickyBit(sticky);
  bool hasAcl = false;
  YLKV_READ(getNodeBool(acl, "hasAcl", hasAcl, false, false));
  out.setPermission(std::make_shared<YdoFilePermissionExtension>(YdoFilePermission(permission), hasAcl, false));
  Node* entries = child(acl, "entries");
  // A reply without "entries" is complete; the entry list in out is then left as it was.
  if (entries == nullptr) return YfsStatus::OK();
  // A list is created only when out has none, so entries from the reply are added behind existing
  // ones.
  if (out.getEntries() == nullptr) out.setEntries(std::make_shared<YdoAclEntry::List>());
  for (Node* e = entries->first_node("aclEntry", 0, true); e != nullptr; e = e->next_sibling("aclEntry", 0, true)) {
    int32_t type = -1;
    int32_t scope = -1;
    int32_t action = -1;
    YdoStringPtr entryName;
    YLKV_READ(getNodeInt(e, "type", type, -1, true));
    YLKV_READ(getNodeInt(e, "scope", scope, -1, true));
    YLKV_READ(getNodeInt(e, "permission", action, -1, true));
    YLKV_READ(getNodeString(e, "name", entryName, YdoStrUtil::toPtr(), false));
    // The constructor takes type, name, action, scope, which is not the order in which the fields
    // are read.
    out.getEntries()->push_back(std::make_shared<YdoAclEntry>(type, entryName, action, scope));
  }
  return YfsStatus::OK();
}

// Works from root_ and appends to out; a policy is added only once getAccessPolicy has read it
// fully.
YfsStatusPtr YfsResponseXml::getAccessPolicies(Node*, std::vector<std::shared_ptr<YdoAccessPolicy>>& out) {
  if (!parsed_) return corruption("Missing response");
  Node* list = child(root_, "accessPolicies");
  if (list == nullptr) return corruption("Missing accessPolicies");
  for (Node* p = list->first_node("policy", 0, true); p != nullptr; p = p->next_sibling("policy", 0, true)) {
    auto policy = std::make_shared<YdoAccessPolicy>();
    YLKV_READ(getAccessPolicy(p, policy));
    out.push_back(policy);
  }
  return YfsStatus::OK();
}

YfsStatusPtr YfsResponseXml::getAccessPolicy(Node* node, const std::shared_ptr<YdoAccessPolicy>& out) {
  if (!parsed_) return corruption("Missing response");
  int32_t type = 1;
  YdoStringPtr text;
  YLKV_READ(getNodeInt(node, "policyType", type, 1, true));
  YLKV_READ(getNodeString(node, "policyStr", text, nullptr, true));
  // Both fields are read before either is stored, so a failed read leaves the policy unchanged.
  out->setPolicyType(type);
  out->setPolicyStr(text);
  return YfsStatus::OK();
}

YfsStatusPtr YfsResponseXml::getDiffReportTypeFromStr(const std::string& text, int32_t& out) {
  // The position in this table is the type code, so the order matters: "Create" is 0 and "Rename"
  // is 3. Matching ignores case, so "rename" gives 3 too.
  static const char* const names[] = {"Create", "Modify", "Delete", "Rename", ""};
  for (int32_t i = 0; i < 5; ++i) {
    if (YdoStrUtil::equalsIgnoreCase(text, names[i])) {
      out = i;
      return YfsStatus::OK();
    }
  }
  // Text that matches no entry sets 4 along with the error, so out is assigned on either path.
  out = 4;
  return YfsStatus::InvalidArgument("Cannot find type for " + text);
}

YfsStatusPtr YfsResponseXml::getDiffReportEntry(Node* node, std::shared_ptr<YdoDiffReportEntry>& out) {
  if (!parsed_) return corruption("Missing response");
  YdoStringPtr typeText;
  YLKV_READ(getNodeString(node, "diffType", typeText, nullptr, true));
  // An element that is present but empty is Corruption, decided before the table lookup; an
  // unknown word gives the InvalidArgument of the lookup.
  if (YdoStrUtil::isEmpty(typeText)) {
    LOG(WARNING) << "Invalid diff report entry";
    return corruption("Invalid diff report entry");
  }
  int32_t type = 4;
  YfsStatusPtr s = getDiffReportTypeFromStr(*typeText, type);
  if (!s->isOk()) {
    LOG(WARNING) << "Invalid diff type " << *typeText;
    return s;
  }
  YdoStringPtr source;
  YdoStringPtr target;
  YLKV_READ(getNodeString(node, "sourcePath", source, nullptr, true));
  // Both paths are required for each type of change, though either element may be empty.
  YLKV_READ(getNodeString(node, "targetPath", target, nullptr, true));
  out = std::make_shared<YdoDiffReportEntry>(type, source, target);
  return YfsStatus::OK();
}

// Reads a "diffList" directly under root_ and appends to out, while getDiffReport reads one nested
// in a named report and builds a new list.
YfsStatusPtr YfsResponseXml::getDiffList(Node*, YdoSnapshotDiffReport::EntryList& out) {
  if (!parsed_) return corruption("Missing response");
  Node* list = child(root_, "diffList");
  if (list == nullptr) return corruption("Missing diff list");
  for (Node* e = list->first_node("diffEntry", 0, true); e != nullptr; e = e->next_sibling("diffEntry", 0, true)) {
    std::shared_ptr<YdoDiffReportEntry> entry;
    YLKV_READ(getDiffReportEntry(e, entry));
    out.push_back(entry);
  }
  return YfsStatus::OK();
}

YfsStatusPtr YfsResponseXml::getDiffReport(Node* node, const char* name, std::shared_ptr<YdoSnapshotDiffReport>& out) {
  if (!parsed_) return corruption("Missing response");
  Node* report = child(node, name);
  // A missing report is not an error: the result is OK and out keeps its value, so the caller has
  // to look at out to learn whether a report came.
  if (report == nullptr) return YfsStatus::OK();
  YdoStringPtr from;
  YdoStringPtr to;
  YdoStringPtr root;
  YLKV_READ(getNodeString(report, "fromSnapshot", from, nullptr, true));
  YLKV_READ(getNodeString(report, "toSnapshot", to, nullptr, true));
  YLKV_READ(getNodeString(report, "snapshotRoot", root, nullptr, true));
  Node* list = child(report, "diffList");
  if (list == nullptr) return corruption("Missing diffList");
  auto entries = std::make_shared<YdoSnapshotDiffReport::EntryList>();
  for (Node* e = list->first_node("diffEntry", 0, true); e != nullptr; e = e->next_sibling("diffEntry", 0, true)) {
    std::shared_ptr<YdoDiffReportEntry> entry;
    YLKV_READ(getDiffReportEntry(e, entry));
    entries->push_back(entry);
  }
  // The constructor takes the root first, then from and to, unlike the order of the reads.
  out = std::make_shared<YdoSnapshotDiffReport>(root, from, to, entries);
  return YfsStatus::OK();
}

YfsStatusPtr YfsResponseXml::getServerDefaults(Node*, std::shared_ptr<YdoServerDefaults>& out) {
  if (!parsed_) return corruption("Missing response");
  Node* d = child(root_, "serverDefaults");
  if (d == nullptr) return corruption("Missing serverDefaults");
  // Returns null for an acceptable value, so the macro below can test the pointer itself. Taking
  // int64_t lets the same check serve the 16, 32 and 64-bit fields.
  auto negative = [](const char* name, int64_t v) -> YfsStatusPtr {
    if (v >= 0) return nullptr;
    return YfsStatus::InvalidArgument(std::string("Invalid ") + name + " " + std::to_string(v));
  };
// Sends the InvalidArgument status out of the enclosing function. Used right after each numeric
// read, it makes the first bad field in reading order the one reported, and it is undefined again
// once the reads are done.
#define YLKV_NON_NEGATIVE(name, v)                          \
  do {                                                      \
    if (YfsStatusPtr _n = negative(name, v)) return _n;     \
  } while (0)
  int64_t blockSize = 0;
  int32_t bytesPerChecksum = 0;
  int32_t writePacketSize = 0;
  int16_t replication = 0;
  int32_t fileBufferSize = 0;
  bool encrypt = false;
  int64_t trashInterval = 0;
  int32_t checksumType = 0;
  YdoStringPtr keyProviderUri;
  int32_t storagePolicyId = 0;
  YLKV_READ(getNodeLong(d, "blockSize", blockSize, 0, true));
  YLKV_NON_NEGATIVE("blockSize", blockSize);
  YLKV_READ(getNodeInt(d, "bytesPerChecksum", bytesPerChecksum, 0, true));
  YLKV_NON_NEGATIVE("bytesPerChecksum", bytesPerChecksum);
  YLKV_READ(getNodeInt(d, "writePacketSize", writePacketSize, 0, true));
  YLKV_NON_NEGATIVE("writePacketSize", writePacketSize);
  YLKV_READ(getNodeShort(d, "replication", replication, 0, true));
  // Because getNodeShort keeps the low 16 bits, a reply of 65535 arrives here as -1 and is
  // rejected as "Invalid replication -1".
  YLKV_NON_NEGATIVE("replication", replication);
  YLKV_READ(getNodeInt(d, "fileBufferSize", fileBufferSize, 0, true));
  YLKV_NON_NEGATIVE("fileBufferSize", fileBufferSize);
  YLKV_READ(getNodeBool(d, "encryptDataTransfer", encrypt, false, true));
  YLKV_READ(getNodeLong(d, "trashInterval", trashInterval, 0, true));
  YLKV_NON_NEGATIVE("trashInterval", trashInterval);
  YLKV_READ(getNodeInt(d, "checksumType", checksumType, 0, true));
  YLKV_NON_NEGATIVE("checksumType", checksumType);
  // The element must be present, but it may be empty, which gives an empty string.
  YLKV_READ(getNodeString(d, "keyProviderUri", keyProviderUri, nullptr, true));
  YLKV_READ(getNodeInt(d, "storagePolicyId", storagePolicyId, 0, true));
  YLKV_NON_NEGATIVE("storagePolicyId", storagePolicyId);
#undef YLKV_NON_NEGATIVE
  // Created only after each field has passed its checks, so out is untouched when the call fails.
  out = std::make_shared<YdoServerDefaults>(blockSize, bytesPerChecksum, writePacketSize, replication, fileBufferSize,
                                            encrypt, trashInterval, checksumType, keyProviderUri, storagePolicyId);
  return YfsStatus::OK();
}
