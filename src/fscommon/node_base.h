// Nodes of a cluster map: the node interface YfsNode, the named node
// YfsNodeBase, and the network location grammar. A location is empty (the
// root) or starts with "/"; the path of a node is its location, "/" and its
// name. No locking: a node in a map changes only through the map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/status.h"
#include "common/str_util.h"

class YfsNode;
using YfsNodePtr = std::shared_ptr<YfsNode>;

class YfsNode : public std::enable_shared_from_this<YfsNode> {
 public:
  virtual const YdoStringPtr& getNetworkLocation() const = 0;
  virtual void setNetworkLocation(const YdoStringPtr& location) = 0;
  virtual YdoStringPtr getName() const = 0;
  virtual YfsNodePtr getParent() const = 0;
  virtual void setParent(const YfsNodePtr& parent) = 0;
  virtual int32_t getLevel() const = 0;
  virtual void setLevel(int32_t level) = 0;
  virtual ~YfsNode() = default;
};

// "/default-rack": the location of a storage node without a rack. The same
// text object every time.
const YdoStringPtr& YfsDefaultRack();

class YfsNodeBase : public YfsNode {
 public:
  static constexpr char PATH_SEPARATOR = '/';
  static inline const std::string PATH_SEPARATOR_STR = "/";
  static inline const std::string ROOT = "";

  // The location is normalised (a refused one becomes the root location).
  // A name holding "/" leaves the node without name and location.
  YfsNodeBase(const YdoStringPtr& name, const YdoStringPtr& location, const YfsNodePtr& parent,
              int32_t level);

  // Refuses a name that holds "/"; otherwise stores the name (empty for
  // absent) and the location as given.
  YfsStatusPtr set(const YdoStringPtr& name, const YdoStringPtr& location);

  // Empty stays empty; one trailing "/" is dropped; a location that does not
  // start with "/" (or is absent) is refused and out is left untouched.
  static YfsStatusPtr normalize(const YdoStringPtr& location, YdoStringPtr& out);
  // Number of "/" in the normalised location; 0 for a refused one.
  static int32_t locationToDepth(const YdoStringPtr& location);
  // location + "/" + name.
  static YdoStringPtr getPath(const YfsNodePtr& node);
  std::string toString() const;

  const YdoStringPtr& getNetworkLocation() const override { return location_; }
  void setNetworkLocation(const YdoStringPtr& location) override { location_ = location; }
  YdoStringPtr getName() const override { return name_; }
  YfsNodePtr getParent() const override { return parent_.lock(); }
  void setParent(const YfsNodePtr& parent) override { parent_ = parent; }
  int32_t getLevel() const override { return level_; }
  void setLevel(int32_t level) override { level_ = level; }

 private:
  YdoStringPtr name_;
  YdoStringPtr location_;
  int32_t level_;
  // Not owning: a parent holds its children, never the other way round.
  std::weak_ptr<YfsNode> parent_;
};
