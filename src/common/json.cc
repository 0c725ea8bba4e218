/*
 * Wraps a Boost property tree as a JSON document that can be read, edited, masked and written.
 * Reads go through optional lookups, so a missing node does not throw, while put() reaches its
 * node through putTree(), which creates what is missing. Loading parses into a separate tree and
 * swaps it in only on success. Subtrees enter and leave a document as copies. Masking is a
 * separate step that overwrites values in place, so it has to run before the document is printed.
 */
#include "common/json.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include "common/logging.h"

namespace pt = boost::property_tree;

// Held by shared_ptr, so copying a YcomJsonData object does not copy the tree: a put() through one
// copy shows in the other. Use getChild() or putChild() where an independent tree is needed.
struct YcomJsonData::Impl {
  Tree tree;
  char separator = '.';
};

YcomJsonData::YcomJsonData() : impl_(std::make_shared<Impl>()) {}

YcomJsonData::YcomJsonData(char separator) : impl_(std::make_shared<Impl>()) {
  impl_->separator = separator;
}

const YcomJsonData::Tree& YcomJsonData::tree() const { return impl_->tree; }

YdoStringPtr YcomJsonData::get(const YdoStringPtr& path) const {
  if (YdoStrUtil::isEmpty(path)) return nullptr;
  auto node = impl_->tree.get_child_optional(Tree::path_type(*path, impl_->separator));
  return YdoStrUtil::toPtr(node ? node->data() : std::string());
}

int YcomJsonData::get(const YdoStringPtr& path, int def) const {
  if (YdoStrUtil::isEmpty(path)) return def;
  return impl_->tree.get<int>(Tree::path_type(*path, impl_->separator), def);
}

YcomJsonData::Tree& YcomJsonData::putTree(const std::string& path) {
  Tree& root = impl_->tree;
  if (path.empty()) return root;
  // An existing node is returned as it is. Going on to put_child() would replace it with an empty
  // tree and lose its children.
  if (auto node = root.get_child_optional(path)) return *node;
  return root.put_child(path, Tree());
}

// The JSON writer rejects a node that has both a value and children. After put("a", "1") and
// put("a.b", "2") the tree holds both, but toStream() throws and toString() gives the empty text.
void YcomJsonData::put(const std::string& path, const std::string& value) {
  putTree(path).put_value(value);
}

void YcomJsonData::pushBack(const YcomJsonData& doc) {
  Tree copy = doc.impl_->tree;  // doc may be this document
  impl_->tree.push_back(Tree::value_type("", std::move(copy)));
}

void YcomJsonData::addChild(const std::string& path, const YcomJsonData& doc) {
  Tree copy = doc.impl_->tree;
  impl_->tree.add_child(path, std::move(copy));
}

void YcomJsonData::putChild(const std::string& path, const YcomJsonData& doc) {
  Tree copy = doc.impl_->tree;
  impl_->tree.put_child(path, std::move(copy));
}

// The path is split at '.' even in a document built with another separator, yet the result
// inherits that separator for its own get() calls. Changes to the result do not reach this
// document.
YcomJsonDataPtr YcomJsonData::getChild(const YdoStringPtr& path) const {
  if (!path) return nullptr;
  auto node = impl_->tree.get_child_optional(*path);
  if (!node) return nullptr;
  auto doc = std::make_shared<YcomJsonData>(impl_->separator);
  doc->impl_->tree = *node;
  return doc;
}

YcomJsonDataListPtr YcomJsonData::getChildren(const YdoStringPtr& path) const {
  auto list = std::make_shared<YcomJsonDataList>();
  if (!path) return list;
  auto node = impl_->tree.get_child_optional(*path);
  if (!node) {
    LOG(WARNING) << "Failed to get children for " << *path;
    return list;
  }
  for (const auto& child : *node) {
    auto doc = std::make_shared<YcomJsonData>(impl_->separator);
    doc->impl_->tree = child.second;
    list->push_back(std::move(doc));
  }
  return list;
}

bool YcomJsonData::fromFile(const YdoStringPtr& file_name) {
  if (YdoStrUtil::isEmpty(file_name)) return false;
  try {
    Tree tree;
    pt::read_json(*file_name, tree);
    // Reached only when the whole file has parsed; a parse error leaves through the catch with the
    // old tree untouched.
    impl_->tree.swap(tree);
    return true;
  } catch (const std::exception& e) {
    LOG(WARNING) << "Failed to parse json due to:" << e.what();
    return false;
  }
}

bool YcomJsonData::fromString(const std::string& text) {
  try {
    setJson(text);
    return true;
  } catch (const std::exception& e) {
    LOG(WARNING) << "Failed to parse json due to:" << e.what();
    return false;
  }
}

void YcomJsonData::setJson(const std::string& text) {
  std::istringstream in(text);
  Tree tree;
  pt::read_json(in, tree);
  impl_->tree.swap(tree);
}

YdoStringPtr YcomJsonData::toString() const {
  std::ostringstream out;
  try {
    toStream(out);
  } catch (const std::exception& e) {
    LOG(WARNING) << "Failed to translate into json due to:" << e.what();
    return YdoStrUtil::toPtr();
  }
  return YdoStrUtil::moveToPtr(out.str());
}

void YcomJsonData::toStream(std::ostream& os) const {
  pt::write_json(os, impl_->tree, true);
}

bool YcomJsonData::toFile(const YdoStringPtr& file_name) const {
  if (!file_name) return false;
  std::string text;
  try {
    // Rendered in memory first, because opening the file truncates it: a tree that cannot be
    // written leaves the old file as it was.
    std::ostringstream out;
    toStream(out);
    text = out.str();
  } catch (const std::exception& e) {
    LOG(WARNING) << "Failed to write json to " << *file_name << ", due to " << e.what();
    return false;
  }
  std::ofstream file(*file_name, std::ios::out | std::ios::trunc | std::ios::binary);
  if (file) file << text;
  // Pushes buffered text out now, so that a failed write shows in the stream state tested next
  // instead of going unnoticed when the file closes.
  if (file) file.flush();
  if (!file) {
    LOG(WARNING) << "Failed to write json to " << *file_name
                 << ", due to cannot open or write the file";
    return false;
  }
  return true;
}

void YcomJsonData::maskSecrets() { YcomSecretMask::maskTree(impl_->tree); }

// ---------------------------------------------------------------- secrets

bool YcomSecretMask::isSecretKey(const std::string& key) {
  std::string lower(key);
  // The cast to unsigned char is needed because tolower() is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("secret") != std::string::npos ||
         lower.find("password") != std::string::npos ||
         lower.find("token") != std::string::npos;
}

std::string YcomSecretMask::mask(const std::string& key, const std::string& value) {
  return !value.empty() && isSecretKey(key) ? std::string(kMask) : value;
}

namespace {

// Once a name marks a node as secret, the flag passes down to all its descendants: under "tokens",
// a child "a" with value "x" is masked although "a" is no secret name. Siblings of the marked node
// are unaffected.
void maskNode(pt::ptree& node, bool secret) {
  if (secret && !node.data().empty()) node.data() = YcomSecretMask::kMask;
  for (auto& child : node) {
    maskNode(child.second, secret || YcomSecretMask::isSecretKey(child.first));
  }
}

}  // namespace

void YcomSecretMask::maskTree(pt::ptree& tree) { maskNode(tree, false); }
