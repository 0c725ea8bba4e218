// The XML request bodies, the reply readers of listings and results, and
// the reader of the file-metadata header.
#include <rapidjson/document.h>
// An optimised build sees rapidxml's document node as possibly
// uninitialised; the parser sets it before any read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <rapidxml/rapidxml.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <list>
#include <unordered_set>
#include <vector>

#include "common/file_permission.h"
#include "common/logging.h"
#include "objectstore/meta_json_keys.h"
#include "objectstore/obj_constants.h"
#include "objectstore/obj_utils.h"

namespace {

using Node = rapidxml::xml_node<char>;
using Doc = rapidxml::xml_document<char>;

// rapidxml keeps pointers to the name and text without copying them, so both must stay alive and
// unchanged until the document is printed. A name length of 0 makes it measure the name itself.
// Empty text gives an element without a value, which is how containers such as Delete are made.
Node* element(Doc& doc, const char* name, const YdoStringPtr& text = nullptr) {
  if (YdoStrUtil::isEmpty(text)) return doc.allocate_node(rapidxml::node_element, name);
  return doc.allocate_node(rapidxml::node_element, name, text->data(), 0, text->size());
}

// Text between one pair of double quotes, else unchanged.
YdoStringPtr unquote(const YdoStringPtr& text) {
  // The size test keeps a bare pair of quotes as it is: "abc" has five characters and gives abc,
  // while a two-character text comes back unchanged, as does null.
  if (text != nullptr && text->size() > 2 && (*text)[0] == '"') {
    return YdoStrUtil::toPtr(text->substr(1, text->size() - 2));
  }
  return text;
}

// The value is dereferenced unchecked, so callers test has(node, "LastModified") first. The format
// accepts fractional seconds, such as 05.678 before the Z, and the converted time is scaled by
// 1000.
int64_t lastModified(Node* node) {
  return YobjNimboUtils::convertGMTtoTimeStamp(*YobjNimboUtils::getXmlNodeValue(node, "LastModified"),
                                               "%Y-%m-%dT%H:%M:%E*SZ") *
         1000;
}

// A Size that does not parse is logged and read as 0, so the rest of the entry survives but looks
// like that of an empty object.
int64_t size(Node* node) {
  const YdoStringPtr text = YobjNimboUtils::getXmlNodeValue(node, "Size");
  int64_t v = 0;
  if (!YdoStrUtil::stoll(text, v)) {
    LOG(ERROR) << "parse size failed " << YdoStrUtil::toPrint(text);
    return 0;
  }
  return v;
}

// Looks at direct children with an exact, case-sensitive match. Readers call it so that a missing
// element leaves the target's field at its default.
bool has(Node* node, const char* name) { return node != nullptr && node->first_node(name, 0, true) != nullptr; }

// Visits direct children in document order. The next sibling is looked up after fn returns, so fn
// must leave the child attached. A null node means no visits, which lets callers pass the result
// of first_node unchecked.
template <class Fn>
void eachChild(Node* node, const char* name, Fn fn) {
  if (node == nullptr) return;
  for (Node* c = node->first_node(name, 0, true); c != nullptr; c = c->next_sibling(name, 0, true)) fn(c);
}

}  // namespace

// ---- bodies ----

YdoStringPtr YobjNimboUtils::buildDeleteMultipleObjectsXml(const YobjSummaryListPtr& objects, bool withVersion,
                                                           const YdoStringPtr& quiet) {
  // The nodes point into the strings of the objects and of quiet, so those must not change until
  // newXmlBuff has printed the tree. Null objects are skipped, and an empty version id is left out
  // even when withVersion is set.
  Doc doc;
  Node* root = element(doc, "Delete");
  doc.append_node(root);
  root->append_node(element(doc, "Quiet", quiet));
  if (objects != nullptr) {
    for (const auto& o : *objects) {
      if (o == nullptr) continue;
      Node* object = element(doc, "Object");
      if (!YdoStrUtil::isEmpty(o->getKey())) object->append_node(element(doc, "Key", o->getKey()));
      if (withVersion && !YdoStrUtil::isEmpty(o->getVersionId())) {
        object->append_node(element(doc, "VersionId", o->getVersionId()));
      }
      root->append_node(object);
    }
  }
  return newXmlBuff(&doc);
}

// Parts go out in list order with no sorting here, so the caller must supply them in the order the
// upload needs. A part without an ETag is written with its number alone.
YdoStringPtr YobjNimboUtils::buildMultipartsObjectsXml(const YobjPartListPtr& parts) {
  Doc doc;
  Node* root = element(doc, "CompleteMultipartUpload");
  doc.append_node(root);
  // The numbers live until the document is printed.
  std::list<YdoStringPtr> numbers;
  if (parts != nullptr) {
    for (const auto& p : *parts) {
      if (p == nullptr) continue;
      numbers.push_back(YdoStrUtil::toPtr(static_cast<int32_t>(p->getPartNum())));
      Node* part = element(doc, "Part");
      part->append_node(element(doc, "PartNumber", numbers.back()));
      if (!YdoStrUtil::isEmpty(p->getPartEtag())) part->append_node(element(doc, "ETag", p->getPartEtag()));
      root->append_node(part);
    }
  }
  return newXmlBuff(&doc);
}

YdoStringPtr YobjNimboUtils::buildPutObjectTaggingXml(const YobjCopyMapPtr& tags) {
  Doc doc;
  Node* root = element(doc, "Tagging");
  doc.append_node(root);
  Node* set = element(doc, "TagSet");
  root->append_node(set);
  if (tags != nullptr) {
    for (const auto& [key, value] : *tags) {
      Node* tag = element(doc, "Tag");
      if (!YdoStrUtil::isEmpty(key)) tag->append_node(element(doc, "Key", key));
      if (!YdoStrUtil::isEmpty(value)) tag->append_node(element(doc, "Value", value));
      set->append_node(tag);
    }
  }
  return newXmlBuff(&doc);
}

// ---- listing readers ----

bool YobjNimboUtils::getTruncatedFromXml(Node* node) {
  // A missing element means a complete listing. A present one counts as truncated unless its text
  // is exactly false, so True or 1 also returns true.
  if (!has(node, "IsTruncated")) return false;
  return *getXmlNodeValue(node, "IsTruncated") != "false";
}

// Appends one summary per Contents child after whatever the list already holds, so the list must
// not be null. Absent elements leave the defaults of YdoObjectSummary in place.
void YobjNimboUtils::getObjectList(Node* node, const YobjSummaryListPtr& list) {
  eachChild(node, "Contents", [&](Node* c) {
    auto s = std::make_shared<YdoObjectSummary>();
    if (has(c, "Key")) s->setKey(getXmlNodeValue(c, "Key"));
    if (has(c, "ETag")) s->setEtag(unquote(getXmlNodeValue(c, "ETag")));
    if (has(c, "Type")) s->setType(getXmlNodeValue(c, "Type"));
    if (has(c, "LastModified")) s->setLastModified(lastModified(c));
    if (has(c, "Size")) s->setSize(size(c));
    if (has(c, "StorageClass")) s->setStorageClass(getXmlNodeValue(c, "StorageClass"));
    if (Node* owner = c->first_node("Owner", 0, true); owner != nullptr) {
      if (has(owner, "ID")) s->setOwnerId(getXmlNodeValue(owner, "ID"));
      if (has(owner, "DisplayName")) s->setOwnerDisplayName(getXmlNodeValue(owner, "DisplayName"));
    }
    if (has(c, "RestoreInfo")) {
      const YdoStringPtr info = getXmlNodeValue(c, "RestoreInfo");
      // The text is searched, not compared whole: ongoing-request="true" reads as restoring, and
      // ongoing-request="false" with more text after it as completed. true is tested first and
      // wins if both words occur; with neither, the status is not set.
      if (info->find("true") != std::string::npos) {
        s->setRestoreStatus(YDO_RESTORE_STATUS_RESTORING);
      } else if (info->find("false") != std::string::npos) {
        s->setRestoreStatus(YDO_RESTORE_STATUS_COMPLETED);
      }
    }
    list->push_back(s);
  });
}

// Versions and delete markers share these fields, so both readers below fill them alike. Unlike
// IsTruncated, IsLatest is true only for the exact text true.
void YobjNimboUtils::parseObjectSummaryCommonElements(Node* c, const std::shared_ptr<YdoObjectSummary>& s) {
  if (c == nullptr || s == nullptr) return;
  if (has(c, "Key")) s->setKey(getXmlNodeValue(c, "Key"));
  if (has(c, "VersionId")) s->setVersionId(getXmlNodeValue(c, "VersionId"));
  if (has(c, "IsLatest")) s->setIsLatest(*getXmlNodeValue(c, "IsLatest") == "true");
  if (has(c, "ETag")) s->setEtag(unquote(getXmlNodeValue(c, "ETag")));
  if (has(c, "LastModified")) s->setLastModified(lastModified(c));
  if (has(c, "Size")) s->setSize(size(c));
  if (has(c, "StorageClass")) s->setStorageClass(getXmlNodeValue(c, "StorageClass"));
}

void YobjNimboUtils::getObjectListWithVersion(Node* node, const YobjSummaryListPtr& list) {
  eachChild(node, "Version", [&](Node* c) {
    auto s = std::make_shared<YdoObjectSummary>();
    parseObjectSummaryCommonElements(c, s);
    list->push_back(s);
  });
}

// Versions and delete markers are separate passes over the node, so calling both readers on one
// list groups the entries by kind instead of keeping the order of the reply.
void YobjNimboUtils::getObjectListWithDeleteMarker(Node* node, const YobjSummaryListPtr& list) {
  eachChild(node, "DeleteMarker", [&](Node* c) {
    auto s = std::make_shared<YdoObjectSummary>();
    s->setIsDeleteMarker(true);
    parseObjectSummaryCommonElements(c, s);
    list->push_back(s);
  });
}

void YobjNimboUtils::getCommonPrefix(Node* node, const YdoStringListPtr& prefixes) {
  eachChild(node, "CommonPrefixes", [&](Node* c) {
    if (has(c, "Prefix")) prefixes->push_back(getXmlNodeValue(c, "Prefix"));
  });
}

int32_t YobjNimboUtils::getStorageClass(const YdoStringPtr& storageClass) {
  if (YdoStrUtil::equals(storageClass, STORAGE_CLASS_IA)) return 1;
  if (YdoStrUtil::equals(storageClass, STORAGE_CLASS_ARCHIVE)) return 2;
  if (YdoStrUtil::equals(storageClass, STORAGE_CLASS_COLD_ARCHIVE)) return 3;
  return 0;
}

// ---- result readers ----

void YobjUtils::getUploadList(Node* node, YobjUploadListPtr& list) {
  // A null node leaves the caller's list as it was; otherwise a new list replaces it, so uploads
  // read from an earlier page are not carried over.
  if (node == nullptr) return;
  list = std::make_shared<YobjUploadList>();
  eachChild(node, "Upload", [&](Node* c) {
    auto u = std::make_shared<YdoObjectListUploadInfo>();
    if (has(c, "Key")) u->setKey(getXmlNodeValue(c, "Key"));
    if (has(c, "UploadId")) u->setUploadId(unquote(getXmlNodeValue(c, "UploadId")));
    if (has(c, "Initiated")) u->setInitiated(getXmlNodeValue(c, "Initiated"));
    if (has(c, "StorageClass")) u->setStorageClass(getXmlNodeValue(c, "StorageClass"));
    list->push_back(u);
  });
}

// One reader serves both sections: success selects whether ETag or ErrorStatus is read. Entries
// are appended, and a reply without the section arrives here as null and adds nothing.
void YobjUtils::parseBatchCopyList(Node* section, std::vector<YdoObjectBatchCopySummary>& list, bool success) {
  eachChild(section, "Object", [&](Node* c) {
    YdoObjectBatchCopySummary s;
    if (has(c, "SourceKey")) s.setSourceKey(getXmlNodeValue(c, "SourceKey"));
    if (has(c, "TargetKey")) s.setTargetKey(getXmlNodeValue(c, "TargetKey"));
    if (success) {
      if (has(c, "ETag")) s.setETag(unquote(getXmlNodeValue(c, "ETag")));
    } else if (has(c, "ErrorStatus")) {
      s.setErrorStatus(getXmlNodeValue(c, "ErrorStatus"));
    }
    list.push_back(s);
  });
}

void YobjUtils::getBatchCopySuccessList(Node* root, std::vector<YdoObjectBatchCopySummary>& list) {
  if (root != nullptr) parseBatchCopyList(root->first_node("Success", 0, true), list, true);
}

void YobjUtils::getBatchCopyFailedList(Node* root, std::vector<YdoObjectBatchCopySummary>& list) {
  if (root != nullptr) parseBatchCopyList(root->first_node("Failed", 0, true), list, false);
}

// DeleteMarker counts as true unless its text is exactly false. The key stored here is what
// getFailedDeleteResult matches against the requested keys.
void YobjUtils::getDeleteResult(Node* node, const YobjDeleteResultListPtr& list) {
  eachChild(node, "Deleted", [&](Node* c) {
    auto r = std::make_shared<YdoObjectDeleteResult>();
    if (has(c, "Key")) r->setKey(getXmlNodeValue(c, "Key"));
    if (has(c, "DeleteMarker")) r->setDeleteMarker(*getXmlNodeValue(c, "DeleteMarker") != "false");
    if (has(c, "DeleteMarkerVersionId")) r->setDeleteMarkerVersionId(getXmlNodeValue(c, "DeleteMarkerVersionId"));
    list->push_back(r);
  });
}

void YobjUtils::getDeleteErrors(Node* node, std::vector<YobjDeleteError>& errors) {
  eachChild(node, "Error", [&](Node* c) {
    errors.push_back({getXmlNodeValue(c, "Key"), getXmlNodeValue(c, "Code"), getXmlNodeValue(c, "Message")});
  });
}

// The map is replaced, not extended, and ends up empty when TagSet is missing. TagSet must be a
// direct child of node.
void YobjUtils::getObjectTaggingList(Node* node, YobjCopyMapPtr& tags) {
  if (node == nullptr) return;
  tags = std::make_shared<YobjCopyMap>();
  Node* set = node->first_node("TagSet", 0, true);
  eachChild(set, "Tag", [&](Node* c) {
    // A tag that lacks its key or value, or fails to decode, is dropped on its own while the
    // others are kept.
    if (!has(c, "Key") || !has(c, "Value")) return;
    YdoStringPtr key, value;
    if (urlDecode(getXmlNodeValue(c, "Key"), key) != 0 || urlDecode(getXmlNodeValue(c, "Value"), value) != 0) return;
    tags->emplace(key, value);
  });
}

int32_t YobjUtils::nimboConvert2RestoreStatus(int32_t state) {
  return state == YDO_RESTORE_STATUS_RESTORING || state == YDO_RESTORE_STATUS_COMPLETED ? state
                                                                                       : YDO_RESTORE_STATUS_UNKNOWN;
}

// A strict less-than on the key text, as std::sort requires. Both pointers are dereferenced, so a
// list sorted with it must hold no null entries.
bool compareObjectDeleteResultByKey(const std::shared_ptr<YdoObjectDeleteResult>& a,
                                    const std::shared_ptr<YdoObjectDeleteResult>& b) {
  return YdoStrUtil::toStrAllowingEmtpy(a->getKey()) < YdoStrUtil::toStrAllowingEmtpy(b->getKey());
}

bool compareYdoObjectSummaryByKey(const std::shared_ptr<YdoObjectSummary>& a,
                                  const std::shared_ptr<YdoObjectSummary>& b) {
  return YdoStrUtil::toStrAllowingEmtpy(a->getKey()) < YdoStrUtil::toStrAllowingEmtpy(b->getKey());
}

// Works out which requested objects were not deleted. With a, b and c requested and a and c
// reported as deleted, a normal reply yields b even without an error for it, while a quiet reply
// yields just the keys named in errors. A null deleted list in a normal reply therefore makes
// every requested key a failure. Both input lists are left sorted by key, which the caller will
// notice.
YobjSummaryListPtr YobjUtils::getFailedDeleteResult(const YobjSummaryListPtr& requested,
                                                    const YobjDeleteResultListPtr& deleted, bool quiet,
                                                    const std::vector<YobjDeleteError>& errors) {
  auto failed = std::make_shared<YobjSummaryList>();
  if (requested == nullptr) return failed;
  std::unordered_set<std::string> errorKeys;
  for (const YobjDeleteError& e : errors) errorKeys.insert(YdoStrUtil::toStrAllowingEmtpy(e.key));
  std::unordered_set<std::string> deletedKeys;
  if (deleted != nullptr) {
    for (const auto& d : *deleted) {
      if (d != nullptr) deletedKeys.insert(YdoStrUtil::toStrAllowingEmtpy(d->getKey()));
    }
  }
  std::sort(requested->begin(), requested->end(), compareYdoObjectSummaryByKey);
  if (deleted != nullptr) std::sort(deleted->begin(), deleted->end(), compareObjectDeleteResultByKey);
  std::unordered_set<std::string> seen;
  for (const auto& r : *requested) {
    const std::string key = YdoStrUtil::toStrAllowingEmtpy(r->getKey());
    // Quiet replies name only the failures; others name every deleted key.
    const bool bad = errorKeys.count(key) != 0 || (!quiet && deletedKeys.count(key) == 0);
    // Matching is by key alone, so several versions of one key share a single entry. Which version
    // is kept is not fixed, as std::sort does not preserve the order of equal keys.
    if (bad && seen.insert(key).second) failed->push_back(r);
  }
  return failed;
}

// ---- file metadata ----

std::shared_ptr<YdoFileMetaInfo> YobjNimboUtils::fileMetaInfoFromJsonString(const std::shared_ptr<YdoContext>& ctx,
                                                                            const YdoStringPtr& value) {
  // The value is base64 text around a JSON object. Success leaves ctx untouched; a failure writes
  // its code and message there, if ctx is not null, and returns an empty record, so the result is
  // never null or half filled.
  auto meta = std::make_shared<YdoFileMetaInfo>();
  const std::string text = YdoStrUtil::toStrAllowingEmtpy(value);
  // Base64 turns four characters into at most three bytes, so the text's own size is enough: a
  // text of 4 characters gives up to 3 bytes in a buffer of 5.
  std::vector<unsigned char> buf(text.size() + 1, 0);
  const int32_t n = base64Decode(buf.data(), text.c_str(), static_cast<int32_t>(text.size()),
                                 static_cast<int32_t>(buf.size()));
  auto fail = [&](uint32_t code, const char* message) {
    if (ctx != nullptr) {
      ctx->errorCode = code;
      ctx->errorMessage = YdoStrUtil::toPtr(message);
    }
    return std::make_shared<YdoFileMetaInfo>();
  };
  // A negative length has to be caught here, before the cast to size_t turns it into a huge one.
  if (n < 0) return fail(4120, "Failed to decode meta info.");
  rapidjson::Document doc;
  doc.Parse(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
  if (doc.HasParseError() || !doc.IsObject()) return fail(4001, "failed to parse the json std::string");
  auto str = [](const rapidjson::Value& v) { return YdoStrUtil::toPtr(v.GetString(), v.GetStringLength()); };
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
    const std::string name(it->name.GetString(), it->name.GetStringLength());
    const rapidjson::Value& v = it->value;
    if (name.empty()) continue;
    // A member of the wrong type rejects the document.
    const bool isText = name == *META_OWNER_KEY || name == *META_GROUP_KEY || name == *META_ACL_ENTRIES_KEY;
    // IsInt64 refuses fractions and numbers beyond 64 bits, and the GetInt64 calls below rely on
    // that check. A name that matches none of the keys is ignored.
    const bool isNumber = name == *META_PERMISSION_KEY || name == *META_ATIME_KEY || name == *META_MTIME_KEY ||
                          name == *META_REPLICATION_KEY || name == *META_BLOCKSIZE_KEY;
    if ((isText && !v.IsString()) || (isNumber && !v.IsInt64()) || (name == *META_XATTRS_KEY_KEY && !v.IsArray())) {
      return fail(4001, "failed to parse the json std::string");
    }
    if (name == *META_OWNER_KEY) {
      meta->setOwner(str(v));
    } else if (name == *META_GROUP_KEY) {
      meta->setGroup(str(v));
    } else if (name == *META_ACL_ENTRIES_KEY) {
      meta->setAclSpec(str(v));
    } else if (name == *META_PERMISSION_KEY) {
      meta->setPermission(std::make_shared<YdoFilePermission>(static_cast<int16_t>(v.GetInt64())));
    } else if (name == *META_ATIME_KEY) {
      meta->setAtime(v.GetInt64());
    } else if (name == *META_MTIME_KEY) {
      meta->setMtime(v.GetInt64());
    } else if (name == *META_BLOCKSIZE_KEY) {
      meta->setBlockSize(v.GetInt64());
    } else if (name == *META_REPLICATION_KEY) {
      meta->setReplication(static_cast<int16_t>(v.GetInt64()));
    } else if (name == *META_XATTRS_KEY_KEY) {
      auto list = std::make_shared<YdoXAttrList>();
      for (const auto& e : v.GetArray()) {
        // An element that is not an object rejects the whole document, whereas a name, namespace
        // or value of the wrong type inside one is passed over and leaves that field unset.
        if (!e.IsObject()) return fail(4001, "failed to parse the json std::string");
        auto x = std::make_shared<YdoXAttr>();
        for (auto m = e.MemberBegin(); m != e.MemberEnd(); ++m) {
          const std::string key(m->name.GetString(), m->name.GetStringLength());
          if (key == *META_XATTR_NAME_KEY && m->value.IsString()) x->setName(str(m->value));
          if (key == *META_XATTR_NS_KEY && m->value.IsInt()) x->setNameSpace(m->value.GetInt());
          if (key == *META_XATTR_VALUE_KEY && m->value.IsString()) x->setValue(str(m->value));
        }
        list->push_back(x);
      }
      meta->setXAttrs(list);
    }
  }
  return meta;
}
