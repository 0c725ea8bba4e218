/*
 * Resolves a storage URL into scheme, namespace, path components and internal path, and derives
 * ancestors and roots from the result. The constructor parses the URL, splits the path, picks the
 * namespace and joins the internal path, each step reading what earlier ones stored; the last
 * checks may still refuse the record. Ancestors are cut from the finished texts and lists, while a
 * root is resolved anew. The one state shared by all records is the home endpoint lookup, which
 * object paths with an endpoint consult while they are being resolved.
 */
#include "inode/resolved_path.h"

#include <atomic>

#include "inode/util.h"

namespace {

// A function-local static is built on the first call, so a record made during static
// initialisation finds it ready.
std::atomic<std::shared_ptr<const YfsxResolvedPathInfo::HomeEndpointLookup>>& homeLookup() {
  static std::atomic<std::shared_ptr<const YfsxResolvedPathInfo::HomeEndpointLookup>> lookup;
  return lookup;
}

// The namespace component of an object path: a path at another endpoint
// than its bucket's home one is kept apart from the home's entries.
std::string objectNsComponent(const std::string& scheme, const std::string& bucket, const std::string& endpoint) {
  std::string component = scheme + "-" + bucket;
  if (endpoint.empty()) return component;
  // The loaded pointer keeps this lookup alive for the call below, even if another thread stores a
  // new one meanwhile.
  const auto lookup = homeLookup().load();
  if (!lookup || !*lookup || (*lookup)(scheme, bucket) == endpoint) return component;
  return component + "." + endpoint;
}

// Bytes a last component must stay below.
constexpr size_t kMaxComponentLength = 1000;

void cutAtLastSlash(std::string& s) {
  const size_t slash = s.rfind('/');
  if (slash != std::string::npos) {
    s.erase(slash);
  }
}

}  // namespace

YfsxResolvedPathInfo::YfsxResolvedPathInfo(const std::string& uri)
    : uri_(std::make_shared<std::string>(uri)) {
  parsed_ = std::make_shared<YfsxPath>(uri_);
  // The fields not yet set stay null; the getters turn them into new empty values.
  if (!parsed_->isValid()) {
    return;
  }
  valid_ = true;
  scheme_ = std::make_shared<std::string>(parsed_->getScheme());
  path_ = std::make_shared<std::string>(parsed_->getPath());
  splitPath();
  const std::string host = parsed_->getHost();
  if (YfsxPath::isObjectScheme(*scheme_)) {
    ns_ = std::make_shared<std::string>(host.substr(0, host.find('.')));
  } else {
    ns_ = std::make_shared<std::string>(host);
  }
  makeInternalPath();
  // Only the last component is measured: 999 bytes pass, 1000 do not.
  if (getLastComponent()->size() >= kMaxComponentLength) {
    valid_ = false;
  }
  if ((*scheme_ == "local" || *scheme_ == "hdfs") && YfsxPath::hasDotComponent(*path_)) {
    valid_ = false;
  }
  // A NUL byte would cut the path wherever it is read as a C string.
  if (uri.find('\0') != std::string::npos) {
    valid_ = false;
  }
}

void YfsxResolvedPathInfo::setHomeEndpointLookup(HomeEndpointLookup lookup) {
  homeLookup().store(lookup ? std::make_shared<const HomeEndpointLookup>(std::move(lookup)) : nullptr);
}

void YfsxResolvedPathInfo::splitPath() {
  pathComponents_ = std::make_shared<YdoStringList>();
  const std::string& p = *path_;
  if (p == "/") {
    return;
  }
  // The leading "/" is skipped so that it yields no empty first component: "/a//b" gives "a", "",
  // "b". The slashes counted after it, plus one, are the exact number of components.
  size_t pos = (!p.empty() && p[0] == '/') ? 1 : 0;
  size_t slashes = 0;
  for (size_t i = pos; i < p.size(); ++i) {
    slashes += p[i] == '/';
  }
  pathComponents_->reserve(slashes + 1);
  for (;;) {
    const size_t slash = p.find('/', pos);
    if (slash == std::string::npos) {
      pathComponents_->push_back(std::make_shared<std::string>(p, pos));
      break;
    }
    pathComponents_->push_back(std::make_shared<std::string>(p, pos, slash - pos));
    pos = slash + 1;
  }
}

void YfsxResolvedPathInfo::makeInternalPath() {
  std::string nsComponent;
  if (YfsxPath::isObjectScheme(*scheme_)) {
    nsComponent = objectNsComponent(*scheme_, *ns_, parsed_->getEndpoint());
  } else if (*scheme_ == "hdfs") {
    nsComponent = *ns_;
  } else if (*scheme_ == "local") {
    nsComponent = "local";
  }
  internalPath_ = std::make_shared<std::string>("/" + nsComponent + *path_);
  internalPathComponents_ = std::make_shared<YdoStringList>();
  internalPathComponents_->reserve(pathComponents_->size() + 1);
  internalPathComponents_->push_back(std::make_shared<std::string>(nsComponent));
  // Copies pointers, so both lists share the same component strings.
  internalPathComponents_->insert(internalPathComponents_->end(), pathComponents_->begin(),
                                  pathComponents_->end());
}

YdoStringPtr YfsxResolvedPathInfo::getLastComponent() const {
  if (!pathComponents_ || pathComponents_->empty()) {
    return std::make_shared<std::string>();
  }
  return pathComponents_->back();
}

YdoStringPtr YfsxResolvedPathInfo::getChildName(std::string_view child) const {
  if (!valid_ || !uri_) return nullptr;
  std::string_view dir(*uri_);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  // The authority must end at the "/" before the child's component, or
  // earlier: then everything after it is path in either text.
  const size_t schemeEnd = dir.find("://");
  if (schemeEnd == std::string_view::npos) return nullptr;
  // The explicit length 4 makes the NUL part of the searched set; without it the literal would end
  // at "?".
  const size_t stop = dir.find_first_of(std::string_view("#/?\0", 4), schemeEnd + 3);
  if (stop != std::string_view::npos && dir[stop] != '/') return nullptr;
  if (child.size() <= dir.size() + 1 || child.substr(0, dir.size()) != dir || child[dir.size()] != '/') {
    return nullptr;
  }
  const std::string_view name = child.substr(dir.size() + 1);
  // A further "/" means more than one level. "." and ".." give null for object stores too,
  // although a record may accept them there.
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos || name == "." || name == ".." ||
      name.size() >= kMaxComponentLength) {
    return nullptr;
  }
  return std::make_shared<std::string>(name);
}

YfsxResolvedPathInfo YfsxResolvedPathInfo::getParent() const { return getAncestor(1); }

YfsxResolvedPathInfo YfsxResolvedPathInfo::getAncestor(int32_t levels) const {
  if (!pathComponents_ || pathComponents_->empty() || levels <= 0 || !path_ || !uri_ ||
      !internalPath_ || !internalPathComponents_) {
    return *this;
  }
  // Stopping at the component count keeps pop_back off an empty list and leaves the namespace
  // component in the internal list.
  if (static_cast<size_t>(levels) > pathComponents_->size()) {
    levels = static_cast<int32_t>(pathComponents_->size());
  }
  YfsxResolvedPathInfo up;
  up.scheme_ = scheme_;
  up.ns_ = ns_;
  // Carried over, not checked again: an ancestor of a refused record stays refused.
  up.valid_ = valid_;
  std::string uri = *uri_;
  std::string path = *path_;
  std::string internalPath = *internalPath_;
  // The lists are shared between copies of a record, so the cuts work on new ones; popping in
  // place would shorten this record's lists as well.
  up.pathComponents_ = std::make_shared<YdoStringList>(*pathComponents_);
  up.internalPathComponents_ = std::make_shared<YdoStringList>(*internalPathComponents_);
  // The path lost one trailing "/" when it was parsed; so does the uri, so
  // that each cut below removes one component from both.
  if (!uri.empty() && uri.back() == '/') {
    uri.pop_back();
  }
  for (; levels > 0; --levels) {
    cutAtLastSlash(uri);
    cutAtLastSlash(path);
    cutAtLastSlash(internalPath);
    up.pathComponents_->pop_back();
    up.internalPathComponents_->pop_back();
  }
  up.parsed_ = std::make_shared<YfsxPath>(std::make_shared<std::string>(uri));
  up.path_ = YfsxUtil::pathToLegalPath(std::make_shared<std::string>(path));
  up.uri_ = YfsxUtil::pathToLegalPath(std::make_shared<std::string>(uri));
  up.internalPath_ = std::make_shared<std::string>(internalPath);
  return up;
}

std::string YfsxResolvedPathInfo::authority() const {
  std::string out = parsed_->getHost();
  if (parsed_->getPort() != -1) {
    out.append(":").append(std::to_string(parsed_->getPort()));
  }
  return out;
}

YfsxResolvedPathInfo YfsxResolvedPathInfo::getRoot() const {
  // Tests the parse, not valid_, so a record refused for a ".." component still leads to its root.
  if (!parsed_ || !parsed_->isValid() || !scheme_) {
    return *this;
  }
  return YfsxResolvedPathInfo(*scheme_ + "://" + authority() + "/");
}

std::string YfsxResolvedPathInfo::toString() const {
  if (!parsed_ || !scheme_) {
    return std::string();
  }
  // An ancestor cut down to the root may hold an empty path, which is written as "/".
  const std::string path = YdoStrUtil::isEmpty(path_) ? std::string("/") : *path_;
  return *scheme_ + "://" + authority() + path;
}
