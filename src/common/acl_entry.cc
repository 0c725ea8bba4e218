/*
 * Turns ACL entries into text and back. Parsing works from the list down: the spec is split on
 * commas, each piece on colons, and the fields are then read left to right. Word lookups fall back
 * to value 0 instead of failing, so a null entry comes from missing or surplus fields, not from an
 * unknown word.
 */
#include "common/acl_entry.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace {

const char* const kTypeNames[4] = {"USER", "GROUP", "MASK", "OTHER"};
// The index is a bit set, 1 for execute, 2 for write and 4 for read: READ_EXECUTE sits at 4 + 1 =
// 5.
const char* const kActionNames[8] = {"NONE",  "EXECUTE",      "WRITE",      "WRITE_EXECUTE",
                                     "READ",  "READ_EXECUTE", "READ_WRITE", "ALL"};

// Keeps empty pieces and trims spaces only: "a, b," gives "a", "b" and "".
std::vector<std::string> splitTrimmed(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(sep, start);
    std::string piece = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    boost::algorithm::trim_if(piece, [](char c) { return c == ' '; });
    out.push_back(std::move(piece));
    // Must come before the next step: npos + 1 wraps to 0 and would restart the scan.
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

}  // namespace

const char* YdoAclEntry::aclEntryTypeToString(int32_t type) {
  return (type >= 1 && type <= 3) ? kTypeNames[type] : kTypeNames[0];
}

int32_t YdoAclEntry::parseAclEntryTypeFromString(const std::string& text) {
  for (int32_t i = 0; i < 4; ++i) {
    if (boost::algorithm::iequals(text, kTypeNames[i])) return i;
  }
  return kUser;
}

const char* YdoAclEntry::getSymbolFromAction(int32_t action) {
  return YdoFilePermission::getSymbolFromAction(action);
}

int32_t YdoAclEntry::getActionFromSymbol(const std::string& text) {
  for (int32_t i = 0; i < 8; ++i) {
    if (boost::algorithm::iequals(text, YdoFilePermission::getSymbolFromAction(i))) return i;
  }
  return 0;
}

const char* YdoAclEntry::fsActionToString(int32_t action) {
  return (action >= 1 && action <= 7) ? kActionNames[action] : kActionNames[0];
}

int32_t YdoAclEntry::getFsAction(const std::string& text) {
  for (int32_t i = 0; i < 8; ++i) {
    if (boost::algorithm::iequals(text, kActionNames[i])) return i;
  }
  return 0;
}

std::string YdoAclEntry::toString() const {
  std::string s;
  if (scope_ == kDefault) s += "default:";
  if (type_ != -1) s += aclEntryTypeToString(type_);
  // Both colons are written even around unset parts, so each field keeps its position: a bare
  // kMask entry gives "MASK::".
  s += ':';
  if (name_ && !name_->empty()) s += *name_;
  s += ':';
  if (permission_ != -1) s += getSymbolFromAction(permission_);
  return s;
}

std::string YdoAclEntry::aclSpecToString(const std::shared_ptr<List>& entries) {
  std::string s;
  if (!entries) return s;
  for (size_t i = 0; i < entries->size(); ++i) {
    // Goes by index, so a null element still leaves an empty piece, which parseAclSpec would drop.
    if (i) s += ',';
    if ((*entries)[i]) s += (*entries)[i]->toString();
  }
  return s;
}

std::shared_ptr<YdoAclEntry::List> YdoAclEntry::parseAclSpec(const std::string& text,
                                                             bool withPermission) {
  auto out = std::make_shared<List>();
  for (const auto& piece : splitTrimmed(text, ',')) {
    if (piece.empty()) continue;
    out->push_back(parseAclEntry(piece, withPermission));
  }
  return out;
}

std::shared_ptr<YdoAclEntry> YdoAclEntry::parseAclEntry(const std::string& text,
                                                        bool withPermission) {
  std::vector<std::string> pieces = splitTrimmed(text, ':');
  // Nothing is taken after a final ":".
  if (!text.empty() && text.back() == ':' && !pieces.empty() && pieces.back().empty()) {
    pieces.pop_back();
  }
  if (text.empty() || pieces.empty()) return nullptr;
  auto entry = std::make_shared<YdoAclEntry>();
  size_t i = 0;
  if (pieces[0] == "default") {
    entry->scope_ = kDefault;
    i = 1;
  }
  if (i >= pieces.size()) return nullptr;
  entry->type_ = parseAclEntryTypeFromString(pieces[i++]);
  // An empty name still uses up its position: "USER::r-x" leaves name_ unset and takes the
  // permission from index 2.
  if (i < pieces.size()) {
    if (!pieces[i].empty()) entry->name_ = YdoStrUtil::toPtr(pieces[i]);
    ++i;
  }
  if (withPermission) {
    if (i >= pieces.size()) return nullptr;
    entry->permission_ = getActionFromSymbol(pieces[i++]);
  }
  if (i < pieces.size()) return nullptr;
  return entry;
}

void YdoAclStatus::addEntries(const std::shared_ptr<YdoAclEntry::List>& entries) {
  if (!entries || entries->empty()) return;
  if (!entries_) entries_ = std::make_shared<YdoAclEntry::List>();
  // Copies pointers, so the entries are shared with the source list. entries_ may itself be the
  // list passed to setEntries, whose other holders then see the additions.
  entries_->insert(entries_->end(), entries->begin(), entries->end());
}
