// YcomJsonData: a small JSON document kept as a Boost property tree of text
// values. Used to print configurations and descriptions and to read small
// JSON files.
//
// Paths name nodes by their names joined with a separator ("a.b.c"); the
// empty path names the root. The separator given at construction applies to
// the two get() operations only; every other operation splits at '.'.
// Output is the property-tree writer's pretty form: 4-blank indentation,
// every leaf value written as a JSON string.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "common/str_util.h"

class YcomJsonData;
using YcomJsonDataPtr = std::shared_ptr<YcomJsonData>;
using YcomJsonDataList = std::vector<YcomJsonDataPtr>;
using YcomJsonDataListPtr = std::shared_ptr<YcomJsonDataList>;

class YcomJsonData {
 public:
  using Tree = boost::property_tree::ptree;

  YcomJsonData();
  explicit YcomJsonData(char separator);

  // Null for a null or empty path; the node's value, or "" when missing.
  YdoStringPtr get(const YdoStringPtr& path) const;
  // def for a null/empty path, a missing node or a value that is not a
  // decimal integer (surrounding white space allowed).
  int get(const YdoStringPtr& path, int def) const;

  // Sets the value at path, creating missing nodes; children are kept.
  void put(const std::string& path, const std::string& value);
  void put(const std::string& path, const char* value) {
    put(path, std::string(value ? value : ""));
  }
  // A null value is stored as the empty text.
  void put(const std::string& path, const YdoStringPtr& value) {
    put(path, YdoStrUtil::toStrAllowingEmtpy(value));
  }
  template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
  void put(const std::string& path, T value) {
    putTree(path).put_value(value);
  }

  // Appends a copy of doc's tree to the root as an unnamed (array) child.
  void pushBack(const YcomJsonData& doc);
  // Adds a copy of doc's tree as a new node at path, even when one exists.
  void addChild(const std::string& path, const YcomJsonData& doc);
  // Like addChild, but replaces the content of an existing node at path.
  void putChild(const std::string& path, const YcomJsonData& doc);
  // A copy of the subtree at path; null when missing or path is null.
  YcomJsonDataPtr getChild(const YdoStringPtr& path) const;
  // Copies of the direct children of the node at path (names dropped).
  // Never null; a missing node logs a warning and gives an empty list.
  YcomJsonDataListPtr getChildren(const YdoStringPtr& path) const;

  // Replace the tree on success; on failure log a warning, keep the tree
  // and return false.
  [[nodiscard]] bool fromFile(const YdoStringPtr& file_name);
  [[nodiscard]] bool fromString(const std::string& text);
  // Replaces the tree; throws the parser's error (tree unchanged).
  void setJson(const std::string& text);

  // Pretty JSON; "" (with a warning) when the tree cannot be written.
  YdoStringPtr toString() const;
  // Throws the writer's error when the tree cannot be written.
  void toStream(std::ostream& os) const;
  // Replaces the file's content; false with a warning on failure.
  [[nodiscard]] bool toFile(const YdoStringPtr& file_name) const;

  // Replaces non-empty values of nodes whose names mark them as secrets
  // (see YcomSecretMask) and of everything below such nodes.
  void maskSecrets();

  const Tree& tree() const;

 private:
  struct Impl;
  Tree& putTree(const std::string& path);

  std::shared_ptr<Impl> impl_;
};

// The rule for secrets in dumps: a key whose name contains "secret",
// "password" or "token" (in any letter case) has its value shown as kMask.
class YcomSecretMask {
 public:
  static constexpr const char* kMask = "******";
  static bool isSecretKey(const std::string& key);
  // kMask for a non-empty secret value, else value unchanged.
  static std::string mask(const std::string& key, const std::string& value);
  // Masks every such value in the tree, recursively.
  static void maskTree(boost::property_tree::ptree& tree);
};
