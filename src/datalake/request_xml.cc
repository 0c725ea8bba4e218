/*
 * Builds an XML request body as a RapidXML tree and prints it to a string. initRequest must come
 * first: it creates the "parameters" element, and the addRequestParameter overloads return -1
 * until that pointer is set. Scalars are turned into text and pass through addRequestNode and
 * addText to makeNode; records and lists make their own element, fill it with the same
 * addRequestNode calls and then hang it under "parameters". Nodes and their strings live in the
 * memory pool of doc_, so none is freed singly and none may be used after this object is gone.
 */
#include "datalake/request_xml.h"

#include <new>
#include <string>

#include "common/logging.h"
#include "fscommon/yfs_constant.h"
#include "objectstore/details/xml_printer.h"

// RapidXML nodes hold only pointers to their name and value, so both are copied into the
// document's pool; callers can therefore pass temporaries, as the std::to_string overloads do. A
// failed allocation surfaces as std::bad_alloc, which a caller must turn into -1 or let pass to
// one that does.
YfsRequestXml::Node* YfsRequestXml::makeNode(const std::string& name, const std::string& text) {
  // The extra byte copies the terminator. It also keeps the size above zero for an empty name,
  // because RapidXML takes a size of 0 as a request to measure the source. For "user", 5 bytes are
  // copied and the node gets a name size of 4.
  char* n = doc_.allocate_string(name.c_str(), name.size() + 1);
  // Empty text becomes a null value, which allocate_node leaves unset, so the element has no
  // content. Wrapper elements are made this way.
  char* v = text.empty() ? nullptr : doc_.allocate_string(text.c_str(), text.size() + 1);
  return doc_.allocate_node(rapidxml::node_element, n, v, name.size(), text.size());
}

// On a fresh object parameters_ is assigned only once its node exists, so an allocation failure at
// any step before that leaves it null and later addRequestParameter calls keep returning -1.
int32_t YfsRequestXml::initRequest(const YdoStringPtr& operation, const YdoStringPtr& user) {
  try {
    doc_.append_node(makeNode("requestType", YdoStrUtil::toStrAllowingEmtpy(operation)));
    // An absent user drops the whole element, while requestType above is written whatever the
    // operation holds.
    if (!YdoStrUtil::isEmpty(user)) doc_.append_node(makeNode("user", *user));
    parameters_ = makeNode("parameters", "");
    doc_.append_node(parameters_);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

// parameters_ doubles as the ready flag, so there is no second piece of state to keep in step with
// it.
bool YfsRequestXml::initiated() {
  if (parameters_ != nullptr) return true;
  LOG(WARNING) << "Request Haven't Initiated Parameter.";
  return false;
}

// The last step of the scalar overloads. Children keep the order of the calls, and a repeated key
// gives a second sibling, not a replacement. std::bad_alloc ends here as -1, so users of
// addRequestNode get a code, whereas direct users of makeNode have to catch.
int32_t YfsRequestXml::addText(Node* parent, const YdoStringPtr& key, const std::string& text) {
  if (parent == nullptr) return -1;
  try {
    parent->append_node(makeNode(YdoStrUtil::toStrAllowingEmtpy(key), text));
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add Request Node " << YdoStrUtil::toPrint(key) << ":" << text;
    return -1;
  }
  return 0;
}

int32_t YfsRequestXml::addRequestNode(Node* parent, const YdoStringPtr& key, const YdoStringPtr& value) {
  if (parent == nullptr) return -1;
  // The result 1 sets a skipped value apart from a written one (0) and a failure (-1). Records and
  // name lists lean on this skip: a null or empty string field has no child element, and they need
  // no test of their own.
  if (YdoStrUtil::isEmpty(value)) return 1;
  return addText(parent, key, *value);
}

int32_t YfsRequestXml::addRequestNode(Node* parent, const YdoStringPtr& key, int8_t value) {
  // Widened to 32 bits and printed as a number, not as a character: 65 becomes "65" and -1 becomes
  // "-1".
  return addText(parent, key, std::to_string(static_cast<int32_t>(value)));
}

int32_t YfsRequestXml::addRequestNode(Node* parent, const YdoStringPtr& key, int32_t value) {
  return addText(parent, key, std::to_string(value));
}

int32_t YfsRequestXml::addRequestNode(Node* parent, const YdoStringPtr& key, int64_t value) {
  return addText(parent, key, std::to_string(value));
}

// A separate unsigned overload keeps values above the int64_t maximum intact; 2^63 is written as
// 9223372036854775808.
int32_t YfsRequestXml::addRequestNode(Node* parent, const YdoStringPtr& key, uint64_t value) {
  return addText(parent, key, std::to_string(value));
}

int32_t YfsRequestXml::addRequestNode(Node* parent, const YdoStringPtr& key, bool value) {
  // These are the two words that getNodeBool accepts when it reads a reply.
  return addText(parent, key, value ? TRUE_STR : FALSE_STR);
}

int32_t YfsRequestXml::addRequestNode(Node* parent, const YdoStringPtr& key, YfsBackendType value) {
  // Reduces the enum to the two numbers used in replies as well: 1 stays 1 and anything else
  // becomes 0. Because v is an int32_t, the next call picks the int32_t overload and not this one
  // again.
  const int32_t v = static_cast<int32_t>(value) == 1 ? 1 : 0;
  addRequestNode(parent, key, v);
  return 0;
}

// The scalar overloads share this form. The ready check comes first, so parameters_ is never
// passed on as null, and the result of addRequestNode is handed back unchanged, including the 1
// for a skipped string.
int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, const YdoStringPtr& value) {
  return initiated() ? addRequestNode(parameters_, key, value) : -1;
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, int8_t value) {
  return initiated() ? addRequestNode(parameters_, key, value) : -1;
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, int32_t value) {
  return initiated() ? addRequestNode(parameters_, key, value) : -1;
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, int64_t value) {
  return initiated() ? addRequestNode(parameters_, key, value) : -1;
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, uint64_t value) {
  return initiated() ? addRequestNode(parameters_, key, value) : -1;
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, bool value) {
  return initiated() ? addRequestNode(parameters_, key, value) : -1;
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, YfsBackendType value) {
  return initiated() ? addRequestNode(parameters_, key, value) : -1;
}

// Shared by the single-block and block-list overloads, so both write the same children in the same
// order. The block is dereferenced without a test; both callers check for null beforehand.
void YfsRequestXml::addBlockChildren(Node* record, const YfsExtendedBlockPtr& block) {
  addRequestNode(record, YdoStrUtil::toPtr("poolId"), block->getPoolId());
  addRequestNode(record, YdoStrUtil::toPtr("blockId"), block->getBlockId());
  addRequestNode(record, YdoStrUtil::toPtr("generationStamp"), block->getGenerationStamp());
  addRequestNode(record, YdoStrUtil::toPtr("numBytes"), block->getNumBytes());
  addRequestNode(record, YdoStrUtil::toPtr("backendType"), block->getBackendType());
  addRequestNode(record, YdoStrUtil::toPtr("backendLocation"), block->getBackendLocation());
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, const YfsExtendedBlockPtr& block) {
  if (!initiated()) return -1;
  if (block == nullptr) return 0;
  Node* record = nullptr;
  try {
    record = makeNode(YdoStrUtil::toStrAllowingEmtpy(key), "");
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add YfsExtendedBlock Request Parameter.";
    return -1;
  }
  // The record is filled while still detached and joins "parameters" only as the last step.
  addBlockChildren(record, block);
  parameters_->append_node(record);
  return 0;
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, const YfsDeltaBlockInfoListPtr& blocks) {
  if (!initiated()) return -1;
  if (blocks == nullptr) return 0;
  try {
    Node* list = makeNode(YdoStrUtil::toStrAllowingEmtpy(key), "");
    for (const auto& b : *blocks) {
      // Null entries are passed over without an error, so a list holding nothing but nulls still
      // produces its outer element, with no children.
      if (b == nullptr) continue;
      Node* d = makeNode("deltaBlock", "");
      addRequestNode(d, YdoStrUtil::toPtr("numBytes"), b->getNumBytes());
      addRequestNode(d, YdoStrUtil::toPtr("fileOffset"), b->getFileOffset());
      // The cast selects the int32_t overload, so the enum travels as its number; getDeltaBlock
      // casts that number back on the reading side.
      addRequestNode(d, YdoStrUtil::toPtr("dataType"), static_cast<int32_t>(b->getDataType()));
      addRequestNode(d, YdoStrUtil::toPtr("backendType"), b->getBackendType());
      addRequestNode(d, YdoStrUtil::toPtr("backendLocation"), b->getBackendLocation());
      list->append_node(d);
    }
    // Attached last on purpose: if an allocation throws earlier, "parameters" holds no half-built
    // list. The detached nodes simply stay in the pool of doc_ until it is cleared or destroyed.
    parameters_->append_node(list);
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add Request Node " << YdoStrUtil::toPrint(key);
    return -1;
  }
  return 0;
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key,
                                           const std::shared_ptr<std::vector<YfsExtendedBlockPtr>>& blocks) {
  if (!initiated()) return -1;
  if (blocks == nullptr || blocks->empty()) return 0;
  try {
    Node* list = makeNode(YdoStrUtil::toStrAllowingEmtpy(key), "");
    for (const auto& b : *blocks) {
      if (b == nullptr) continue;
      Node* record = makeNode("block", "");
      addBlockChildren(record, b);
      list->append_node(record);
    }
    parameters_->append_node(list);
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add Request Node " << YdoStrUtil::toPrint(key);
    return -1;
  }
  return 0;
}

// A null status is a failure (-1) here, whereas the other record and list overloads treat a null
// argument as nothing to write and return 0.
int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, const std::shared_ptr<YdoFileStatus>& status) {
  if (!initiated()) return -1;
  if (status == nullptr) {
    LOG(WARNING) << "File Status is empty";
    return -1;
  }
  try {
    Node* r = makeNode(YdoStrUtil::toStrAllowingEmtpy(key), "");
    // A status without a permission object is sent as 0. The number is printed in decimal, so a
    // toShort() result of octal 0644 goes out as 420.
    const int32_t permission = status->permission != nullptr ? status->permission->toShort() : 0;
    addRequestNode(r, YdoStrUtil::toPtr("length"), status->length);
    addRequestNode(r, YdoStrUtil::toPtr("permission"), permission);
    addRequestNode(r, YdoStrUtil::toPtr("owner"), status->owner);
    addRequestNode(r, YdoStrUtil::toPtr("ownerGroup"), status->group);
    addRequestNode(r, YdoStrUtil::toPtr("mtime"), status->modificationTime);
    addRequestNode(r, YdoStrUtil::toPtr("atime"), status->accessTime);
    addRequestNode(r, YdoStrUtil::toPtr("symlink"), status->symlink);
    // The element names are not a mirror of the reply record: this one sends "fileType" and
    // "blockReplication", where getFileInfo reads "isDir" and "replication".
    addRequestNode(r, YdoStrUtil::toPtr("fileType"), status->type);
    addRequestNode(r, YdoStrUtil::toPtr("storagePolicy"), status->storagePolicy);
    addRequestNode(r, YdoStrUtil::toPtr("storageState"), status->storageState);
    addRequestNode(r, YdoStrUtil::toPtr("blockSize"), status->blockSize);
    addRequestNode(r, YdoStrUtil::toPtr("blockReplication"), status->replication);
    addRequestNode(r, YdoStrUtil::toPtr("fileId"), status->fileId);
    addRequestNode(r, YdoStrUtil::toPtr("backendLocation"), status->backendLocation);
    parameters_->append_node(r);
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add Request Node " << YdoStrUtil::toPrint(key);
    return -1;
  }
  return 0;
}

// An attribute with an empty value gets no "value" child; getXAttrs treats that element as
// optional when reading.
void YfsRequestXml::addXAttrChildren(Node* record, const YdoXAttr& attr) {
  addRequestNode(record, YdoStrUtil::toPtr("namespace"), attr.getNameSpace());
  addRequestNode(record, YdoStrUtil::toPtr("name"), attr.getName());
  addRequestNode(record, YdoStrUtil::toPtr("value"), attr.getValue());
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, const std::shared_ptr<YdoXAttr>& attr) {
  if (!initiated()) return -1;
  if (attr == nullptr) return 0;
  try {
    Node* r = makeNode(YdoStrUtil::toStrAllowingEmtpy(key), "");
    addXAttrChildren(r, *attr);
    parameters_->append_node(r);
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add Request Node " << YdoStrUtil::toPrint(key);
    return -1;
  }
  return 0;
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, const std::shared_ptr<YdoXAttrList>& attrs) {
  if (!initiated()) return -1;
  if (attrs == nullptr || attrs->empty()) return 0;
  try {
    Node* list = makeNode(YdoStrUtil::toStrAllowingEmtpy(key), "");
    for (const auto& a : *attrs) {
      if (a == nullptr) continue;
      Node* item = makeNode("xAttr", "");
      addXAttrChildren(item, *a);
      // Each item is complete before it enters the list, and the list before it enters
      // "parameters".
      list->append_node(item);
    }
    parameters_->append_node(list);
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add Request Node " << YdoStrUtil::toPrint(key);
    return -1;
  }
  return 0;
}

int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key,
                                           const std::shared_ptr<YdoAclEntry::List>& entries) {
  if (!initiated()) return -1;
  if (entries == nullptr || entries->empty()) return 0;
  try {
    Node* list = makeNode(YdoStrUtil::toStrAllowingEmtpy(key), "");
    for (const auto& e : *entries) {
      if (e == nullptr) continue;
      Node* item = makeNode("aclEntry", "");
      addRequestNode(item, YdoStrUtil::toPtr("scope"), e->getScope());
      // An entry without a name, if that field is empty, is sent with no "name" child, which
      // getAclStatus also accepts in replies.
      addRequestNode(item, YdoStrUtil::toPtr("name"), e->getName());
      addRequestNode(item, YdoStrUtil::toPtr("type"), e->getType());
      addRequestNode(item, YdoStrUtil::toPtr("permission"), e->getPermission());
      list->append_node(item);
    }
    parameters_->append_node(list);
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add Request Node " << YdoStrUtil::toPrint(key);
    return -1;
  }
  return 0;
}

// Text fields of the node that are empty are left out, while the ports are written even when they
// are 0.
int32_t YfsRequestXml::addRequestParameter(const YdoStringPtr& key, const YfsDatanodeInfoPtr& node) {
  if (!initiated()) return -1;
  if (node == nullptr) return 0;
  try {
    Node* r = makeNode(YdoStrUtil::toStrAllowingEmtpy(key), "");
    addRequestNode(r, YdoStrUtil::toPtr("xferPort"), node->getXferPort());
    addRequestNode(r, YdoStrUtil::toPtr("infoPort"), node->getInfoPort());
    addRequestNode(r, YdoStrUtil::toPtr("ipcPort"), node->getIpcPort());
    addRequestNode(r, YdoStrUtil::toPtr("ipAddr"), node->getIpAddr());
    addRequestNode(r, YdoStrUtil::toPtr("hostName"), node->getHostName());
    addRequestNode(r, YdoStrUtil::toPtr("datanodeUuid"), node->getDatanodeUuid());
    addRequestNode(r, YdoStrUtil::toPtr("infoSecurePort"), node->getInfoSecurePort());
    parameters_->append_node(r);
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add Request Node " << YdoStrUtil::toPrint(key);
    return -1;
  }
  return 0;
}

// Does not catch std::bad_alloc itself; it runs inside the fill functions, so the handler in
// addPerItem turns it into -1. The names "a", "" and "b" give a wrapper with two items, since
// addRequestNode skips the empty one.
void YfsRequestXml::addNameList(Node* parent, const std::string& wrapper, const std::string& item,
                                const YdoStringListPtr& names) {
  Node* list = makeNode(wrapper, "");
  if (names != nullptr) {
    const YdoStringPtr itemKey = YdoStrUtil::toPtr(item);
    for (const auto& name : *names) addRequestNode(list, itemKey, name);
  }
  parent->append_node(list);
}

// The key names each repeated element, with no wrapper around them. Because the template body is
// in this .cc, only code here can instantiate it.
template <class T, class Fill>
int32_t YfsRequestXml::addPerItem(const YdoStringPtr& key, const std::shared_ptr<std::vector<std::shared_ptr<T>>>& items,
                                  Fill fill) {
  if (!initiated()) return -1;
  if (items == nullptr || items->empty()) return 0;
  try {
    for (const auto& i : *items) {
      if (i == nullptr) continue;
      Node* item = makeNode(YdoStrUtil::toStrAllowingEmtpy(key), "");
      fill(*i, item);
      // Items are attached one by one, so after a -1 the ones finished earlier are already under
      // "parameters"; the list overloads above attach everything in a single step.
      parameters_->append_node(item);
    }
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add Request Node " << YdoStrUtil::toPrint(key);
    return -1;
  }
  return 0;
}

int32_t YfsRequestXml::addRequestParameter(
    const YdoStringPtr& key, const std::shared_ptr<std::vector<std::shared_ptr<YdoUserGroupsMapping>>>& mappings) {
  // The lambda may capture this because addPerItem calls it before returning and does not keep it.
  return addPerItem(key, mappings, [this](const YdoUserGroupsMapping& m, Node* item) {
    addRequestNode(item, YdoStrUtil::toPtr(m.USER), m.getUser());
    addNameList(item, m.GROUPS, m.GROUP, m.getGroups());
  });
}

int32_t YfsRequestXml::addRequestParameter(
    const YdoStringPtr& key, const std::shared_ptr<std::vector<std::shared_ptr<YdoProxyUserRule>>>& rules) {
  return addPerItem(key, rules, [this](const YdoProxyUserRule& r, Node* item) {
    addRequestNode(item, YdoStrUtil::toPtr(r.PROXY_USER), r.getProxyUser());
    addNameList(item, r.USERS, r.USER, r.getUsers());
    addNameList(item, r.GROUPS, r.GROUP, r.getGroups());
    addNameList(item, r.HOSTS, r.HOST, r.getHosts());
  });
}

int32_t YfsRequestXml::addRequestParameter(
    const YdoStringPtr& key, const std::shared_ptr<std::vector<std::shared_ptr<YdoConcatSource>>>& sources) {
  return addPerItem(key, sources, [this](const YdoConcatSource& c, Node* item) {
    addRequestNode(item, YdoStrUtil::toPtr(c.SOURCE), c.getPath());
  });
}

int32_t YfsRequestXml::addRequestParameterRename2Types(const YdoStringPtr& key, const YdoStringListPtr& types) {
  if (!initiated()) return -1;
  if (YdoStrUtil::isEmpty(types)) return 0;
  try {
    for (const auto& t : *types) {
      if (t == nullptr) continue;
      Node* item = makeNode(YdoStrUtil::toStrAllowingEmtpy(key), "");
      addRequestNode(item, YdoStrUtil::toPtr("type"), t);
      parameters_->append_node(item);
    }
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to add Request Node " << YdoStrUtil::toPrint(key);
    return -1;
  }
  return 0;
}

// The node argument is ignored: the configuration is placed under "parameters" whatever the caller
// passes.
int32_t YfsRequestXml::addRequestParameterForConfig(Node*,
                                                    const std::shared_ptr<std::map<YdoStringPtr, YdoStringPtr>>& conf) {
  if (!initiated()) return -1;
  if (conf == nullptr || conf->empty()) return 0;
  try {
    Node* config = makeNode(YfsConstant::NAMESPACE_CONFIG_KEY, "");
    for (const auto& [name, value] : *conf) {
      // One null name or value rejects the whole map. The return comes before config is attached,
      // so the entries already built do not reach the request.
      if (name == nullptr || value == nullptr) {
        LOG(WARNING) << "Invalid config: contain null parameter";
        return -1;
      }
      Node* property = makeNode(YfsConstant::PROPERTY_KEY, "");
      addRequestNode(property, YdoStrUtil::toPtr(YfsConstant::NAME_KEY), name);
      addRequestNode(property, YdoStrUtil::toPtr(YfsConstant::VALUE_KEY), value);
      config->append_node(property);
    }
    parameters_->append_node(config);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

// The node argument is ignored here too. Names sit directly in the configuration element, without
// the "property" level used for name and value pairs.
int32_t YfsRequestXml::addRequestParameterForNames(Node*, const YdoStringListPtr& names) {
  if (!initiated()) return -1;
  if (YdoStrUtil::isEmpty(names)) return 0;
  try {
    Node* config = makeNode(YfsConstant::NAMESPACE_CONFIG_KEY, "");
    for (const auto& name : *names) {
      // Stricter than the map version, which refuses only null: an empty name also fails the call,
      // and nothing is attached.
      if (YdoStrUtil::isEmpty(name)) {
        LOG(WARNING) << "Invalid name: contain null parameter";
        return -1;
      }
      addRequestNode(config, YdoStrUtil::toPtr(YfsConstant::NAME_KEY), name);
    }
    parameters_->append_node(config);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

YdoStringPtr YfsRequestXml::getXmlString() {
  std::string out;
  try {
    yobj_details::printXml(&doc_, out);
  } catch (const std::bad_alloc&) {
    LOG(WARNING) << "Failed to get Request Parameter";
    return nullptr;
  }
  // Logged before the return because the next line moves the text out of the string.
  VLOG(15) << out;
  return YdoStrUtil::moveToPtr(std::move(out));
}
