#include "inode/path_form.h"

#include <algorithm>

#include "inode/path.h"
#include "inode/resolved_path.h"

namespace {

constexpr std::string_view kSchemeEnd = "://";

}  // namespace

bool YfsxPathForm::normalise(std::string_view path, std::string& out, std::string& reason) {
  if (path.empty()) {
    reason = "an empty path";
    return false;
  }
  if (path.size() > kMaxPathBytes) {
    reason = "a path longer than " + std::to_string(kMaxPathBytes) + " bytes";
    return false;
  }
  if (path.find('\0') != std::string_view::npos) {
    reason = "a NUL byte in the path";
    return false;
  }
  // Schemes are compared as they are written: only the lower-case one. A
  // URI scheme holds no "/", so this is the scheme the parse below reads.
  const size_t schemeEnd = path.find(kSchemeEnd);
  const std::string_view scheme =
      path.substr(0, schemeEnd == std::string_view::npos ? 0 : schemeEnd);
  if (YfsxPath::isUriScheme(scheme) &&
      std::any_of(scheme.begin(), scheme.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    reason = "a scheme not in lower case";
    return false;
  }
  // One parse for the check and every later use: the scheme and the
  // authority are the parser's, and the scheme begins the text.
  const YfsxPath parsed(std::make_shared<std::string>(path));
  if (!parsed.isValid()) {
    reason = kNotValid;
    return false;
  }
  // Local paths name this host's file system only.
  const size_t authorityStart = scheme.size() + kSchemeEnd.size();
  if (parsed.isLocalPath() && authorityStart < path.size() && path[authorityStart] != '/') {
    reason = "a local path with a host";
    return false;
  }
  out.clear();
  out.reserve(path.size() + 1);
  const size_t pathStart = path.find('/', authorityStart);
  if (pathStart == std::string_view::npos) {
    out.assign(path);
    // A bare authority names the root; one with a query or fragment is
    // left for the parser to judge.
    if (path.find_first_of("?#", authorityStart) == std::string_view::npos) out.push_back('/');
  } else {
    out.assign(path.substr(0, pathStart));
    for (size_t i = pathStart; i < path.size(); ++i) {
      if (path[i] == '/' && i > pathStart && path[i - 1] == '/') continue;
      out.push_back(path[i]);
    }
    if (out.size() > pathStart + 1 && out.back() == '/') out.pop_back();
  }
  const YfsxResolvedPathInfo resolved(out);
  if (!resolved.isValid()) {
    reason = kNotValid;
    return false;
  }
  for (const auto& component : *resolved.getInternalPathComponents()) {
    if (!component || component->empty()) {
      reason = "an empty name in the path";
      return false;
    }
    if (component->size() > kMaxComponentBytes) {
      reason = "a name longer than " + std::to_string(kMaxComponentBytes) + " bytes";
      return false;
    }
    if (parsed.isLocalPath() && component->size() > kMaxLocalComponentBytes) {
      reason = "a local name longer than " + std::to_string(kMaxLocalComponentBytes) + " bytes";
      return false;
    }
  }
  return true;
}

bool YfsxPathForm::isOneForm(std::string_view path, std::string& reason) {
  std::string form;
  if (!normalise(path, form, reason)) return false;
  if (form == path) return true;
  reason = "not in its one form (repeated or trailing slashes)";
  return false;
}

std::string YfsxPathForm::refusalMessage(std::string_view path, const std::string& reason) {
  return reason == kNotValid ? "Not valid " + std::string(path) : "Not valid path: " + reason;
}

bool YfsxPathForm::isEntryName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxComponentBytes && name.find_first_of(std::string_view("/\0", 2)) ==
                                                                    std::string_view::npos;
}

std::string_view YfsxPathForm::childName(std::string_view parent, std::string_view child) {
  if (parent.empty() || child.size() <= parent.size() || child.substr(0, parent.size()) != parent) return {};
  std::string_view rest = child.substr(parent.size());
  if (parent.back() != '/') {
    if (rest.front() != '/') return {};
    rest.remove_prefix(1);
  }
  return isEntryName(rest) ? rest : std::string_view();
}
