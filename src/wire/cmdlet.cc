/*
 * Turns cache, uncache, unpin and delete commands into batch task records and back. Each encode
 * lists its fields as strings in a fixed order and hands them to encodeWith, which adds the type
 * and node address; the matching decode runs the base decode, checks type and parameter count,
 * then reads the strings by position. Encode, decode and the expected count of a kind must
 * therefore change together. Null strings are dropped on encoding, so an absent field shows up as
 * a shorter list and not as a gap. The number helpers at the top serve the result records as well.
 */
#include "wire/cmdlet.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/logging.h"
#include "wire/details/cmdlet_record_params.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_storage_link_proto.h"

const char* yfsxCmdletTypeName(YfsxCmdletType type) {
  // The range test comes first so that a number outside the enum never gets to the name lookup.
  if (type < YfsxCmdletType_MIN || type > YfsxCmdletType_MAX) return "";
  return EnumNameYfsxCmdletType(type);
}

namespace yfsx_cmdlet_params {

bool parseUnsigned(const YdoStringPtr& text, uint64_t& out) {
  if (!text) return false;
  const char* p = text->c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+') ++p;
  // strtoull itself accepts a minus sign and wraps, turning "-5" into 18446744073709551611, so a
  // digit is demanded here. Text such as " +12ab" still gives 12.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  // strtoull leaves errno alone on success, so an ERANGE left by an earlier call would make a good
  // number fail.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(p, &end, 10);
  if (end == p || errno == ERANGE) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

bool parseInt32(const YdoStringPtr& text, int32_t& out) {
  int32_t v = 0;
  if (!YdoStrUtil::stoi(text, v)) return false;
  out = v;
  return true;
}

YdoStringPtr joinInts(const YdoInt32List& values) {
  std::string text;
  // Each id brings its own comma and the loop below cuts the last one off: 3, -1, 7 becomes
  // "3,-1,7," and then "3,-1,7".
  for (int32_t v : values) text.append(std::to_string(v)).append(",");
  while (!text.empty() && text.back() == ',') text.pop_back();
  return YdoStrUtil::moveToPtr(std::move(text));
}

void appendInts(const YdoStringPtr& text, YdoInt32List& out) {
  if (!text) return;
  // Pieces come trimmed, empty ones dropped.
  auto pieces = YdoStrUtil::splitString(*text, ",");
  // A piece without a number is passed over and does not fail the list: "4,x,,9" appends 4 and 9.
  for (const auto& piece : *pieces) {
    int32_t v = 0;
    if (parseInt32(piece, v)) out.push_back(v);
  }
}

}  // namespace yfsx_cmdlet_params

namespace {

using yfsx_cmdlet_params::parseInt32;
using yfsx_cmdlet_params::parseUnsigned;

// Separate overloads keep a size at its full 64 bits and a partition id signed, so that -1 is
// written as "-1" and not as a huge unsigned number.
YdoStringPtr numberText(uint64_t v) { return YdoStrUtil::moveToPtr(std::to_string(v)); }
YdoStringPtr numberText(int32_t v) { return YdoStrUtil::moveToPtr(std::to_string(v)); }
YdoStringPtr flagText(bool v) { return YdoStrUtil::toPtr(v ? "1" : "0"); }

// The leading decimal integer of `text`, or 0 when there is none.
int32_t leadingOrZero(const YdoStringPtr& text) {
  int32_t v = 0;
  return parseInt32(text, v) ? v : 0;
}

// The partition id of `text`, or -1 when it gives no number.
int32_t partitionOf(const YdoStringPtr& text) {
  int32_t v = -1;
  return parseInt32(text, v) ? v : -1;
}

}  // namespace

// ---------------------------------------------------------------- base

YfsxCmdlet::YfsxCmdlet(YfsxCmdletType type, YdoStringPtr nodeAddress)
    : type_(type), nodeAddress_(std::move(nodeAddress)) {}

// Takes over the node address only. Comparing the record's type with this object's is left to the
// overrides, which call this first and so have a non-null record afterwards.
bool YfsxCmdlet::decode(const std::shared_ptr<YfsxBatchTaskProto>& record) {
  if (!record) return false;
  nodeAddress_ = record->getNodeAddress();
  return true;
}

std::shared_ptr<YfsxBatchTaskProto> YfsxCmdlet::encode() { return encodeWith({}); }

YdoStringListPtr YfsxCmdlet::paramsOf(const std::shared_ptr<YfsxBatchTaskProto>& record) {
  return yfsx_cmdlet_params::stringsOf(record);
}

std::shared_ptr<YfsxBatchTaskProto> YfsxCmdlet::encodeWith(const YdoStringList& params) {
  return yfsx_cmdlet_params::recordWith<YfsxBatchTaskProto>(type_, nodeAddress_, params);
}

// ---------------------------------------------------------------- cache

YfsxCacheCmdlet::YfsxCacheCmdlet() : YfsxCmdlet(YfsxCmdletType_Cache, nullptr) {}

std::shared_ptr<YfsxBatchTaskProto> YfsxCacheCmdlet::encode() {
  // Pin is bit 0 and load-to-memory is bit 1, so a command with both carries 3; decode tests the
  // same bits.
  int32_t flags = (pin_ ? 1 : 0) | (loadMemory_ ? 2 : 0);
  YdoStringList params{startBlockletId_, numberText(size_), fullPath_, numberText(flags), backendPath_, fileId_};
  // encodeWith skips null strings, so each null among the six entries lowers the count. The
  // warning does not stop the record from being built, but decode refuses one with fewer than six
  // parameters.
  size_t present = 0;
  for (const auto& p : params) present += p ? 1 : 0;
  if (present != 6 && present != 7) {
    LOG(WARNING) << "Encode cache cmdlet error: parameter size is not 6 or 7, " << *this;
  }
  auto record = encodeWith(params);
  // The attempt travels in a field of the record, outside the parameter list, and so does not
  // affect the count.
  record->setAttempt(attempt_);
  return record;
}

bool YfsxCacheCmdlet::decode(const std::shared_ptr<YfsxBatchTaskProto>& record) {
  if (!YfsxCmdlet::decode(record)) return false;
  if (record->getCmd() != getType()) return false;
  auto params = paramsOf(record);
  // A seventh parameter is accepted but not read.
  if (params->size() != 6 && params->size() != 7) {
    LOG(WARNING) << "Cache cmdlet parameter number should be 6 or 7";
    return false;
  }
  const auto& p = *params;
  // Both numbers are parsed into locals first, so a malformed one returns false before any of the
  // cache fields have changed.
  uint64_t size = 0;
  int32_t flags = 0;
  if (!parseUnsigned(p[1], size) || !parseInt32(p[3], flags)) {
    LOG(WARNING) << "Cache cmdlet has a malformed size or flags: " << *p[1] << ", " << *p[3];
    return false;
  }
  startBlockletId_ = p[0];
  size_ = size;
  fullPath_ = p[2];
  pin_ = (flags & 1) != 0;
  loadMemory_ = (flags & 2) != 0;
  backendPath_ = p[4];
  fileId_ = p[5];
  // The partition is not among the parameters read here; the reset keeps an object that is decoded
  // again from showing an earlier id.
  partitionId_ = -1;
  attempt_ = record->getAttempt();
  return true;
}

// The pair after "state" is load-to-memory first, then pin: "1/0" means load without pinning.
std::ostream& operator<<(std::ostream& os, const YfsxCacheCmdlet& c) {
  return os << "Blocklet " << YdoStrUtil::toPrint(c.getStartBlockletId()) << " size " << c.getSize() << " state "
            << (c.getLoadMemory() ? 1 : 0) << "/" << (c.getPin() ? 1 : 0) << " full path "
            << YdoStrUtil::toPrint(c.getFullPath()) << " address " << YdoStrUtil::toPrint(c.getNodeAddress())
            << " type " << yfsxCmdletTypeName(c.getType()) << " backend path "
            << YdoStrUtil::toPrint(c.getBackendPath()) << " file id " << YdoStrUtil::toPrint(c.getFileId())
            << ", partition " << c.getPartitionId();
}

// ---------------------------------------------------------------- uncache

YfsxUncacheCmdlet::YfsxUncacheCmdlet() : YfsxCmdlet(YfsxCmdletType_Uncache, nullptr) {}

YfsxUncacheCmdlet::YfsxUncacheCmdlet(YdoStringPtr id, YdoStringPtr nodeAddress)
    : YfsxCmdlet(YfsxCmdletType_Uncache, std::move(nodeAddress)), id_(std::move(id)) {
  // Reads the member because the id argument has already been moved from at this point.
  VLOG(99) << "Construct uncache cmdlet, id " << YdoStrUtil::toPrint(id_);
}

std::shared_ptr<YfsxBatchTaskProto> YfsxUncacheCmdlet::encode() {
  // The partition always yields text, even for -1, so a count below 5 means that one of the four
  // strings is null.
  YdoStringList params{id_, fullPath_, backendPath_, fileId_, numberText(partitionId_)};
  size_t present = 0;
  for (const auto& p : params) present += p ? 1 : 0;
  if (present != 5) LOG(WARNING) << "Encode uncache cmdlet error: parameter size is not 5, " << *this;
  return encodeWith(params);
}

bool YfsxUncacheCmdlet::decode(const std::shared_ptr<YfsxBatchTaskProto>& record) {
  if (!YfsxCmdlet::decode(record)) return false;
  if (record->getCmd() != getType()) {
    LOG(WARNING) << "Cmdlet type " << static_cast<int32_t>(record->getCmd()) << " is not Uncache";
    return false;
  }
  auto params = paramsOf(record);
  if (params->size() != 5) {
    LOG(WARNING) << "Uncache cmdlet parameter number should be 5";
    return false;
  }
  const auto& p = *params;
  id_ = p[0];
  fullPath_ = p[1];
  backendPath_ = p[2];
  fileId_ = p[3];
  // Unlike the size of a cache command, a partition that is not a number does not reject the
  // record; it becomes -1.
  partitionId_ = partitionOf(p[4]);
  return true;
}

std::ostream& operator<<(std::ostream& os, const YfsxUncacheCmdlet& c) {
  return os << "Blocklet " << YdoStrUtil::toPrint(c.getId()) << " address " << YdoStrUtil::toPrint(c.getNodeAddress())
            << " type " << yfsxCmdletTypeName(c.getType()) << " backend path "
            << YdoStrUtil::toPrint(c.getBackendPath()) << " file id " << YdoStrUtil::toPrint(c.getFileId())
            << ", partition " << c.getPartitionId();
}

// ---------------------------------------------------------------- unpin

YfsxUnpinCmdlet::YfsxUnpinCmdlet() : YfsxCmdlet(YfsxCmdletType_UnpinBlocklet, nullptr) {}

YfsxUnpinCmdlet::YfsxUnpinCmdlet(YdoStringPtr blockletId)
    : YfsxCmdlet(YfsxCmdletType_UnpinBlocklet, nullptr), blockletId_(std::move(blockletId)) {}

std::shared_ptr<YfsxBatchTaskProto> YfsxUnpinCmdlet::encode() {
  // The delete flag sits third, between the two paths, and decode relies on that. No count is
  // checked here, so a null string gives a shorter list that decode turns down.
  return encodeWith({blockletId_, fullPath_, flagText(deleteLocal_), backendPath_, fileId_, numberText(partitionId_)});
}

bool YfsxUnpinCmdlet::decode(const std::shared_ptr<YfsxBatchTaskProto>& record) {
  if (!YfsxCmdlet::decode(record)) return false;
  if (record->getCmd() != getType()) return false;
  auto params = paramsOf(record);
  if (params->size() != 6) return false;
  const auto& p = *params;
  int32_t deleteLocal = 0;
  // A flag that does not parse rejects the whole command and is not taken as "keep the local
  // data". Any number other than 0 counts as true.
  if (!parseInt32(p[2], deleteLocal)) {
    LOG(WARNING) << "Unpin cmdlet has a malformed delete flag: " << *p[2];
    return false;
  }
  blockletId_ = p[0];
  fullPath_ = p[1];
  deleteLocal_ = deleteLocal != 0;
  backendPath_ = p[3];
  fileId_ = p[4];
  partitionId_ = partitionOf(p[5]);
  return true;
}

// ---------------------------------------------------------------- delete

YfsxDeleteCmdlet::YfsxDeleteCmdlet()
    : YfsxCmdlet(YfsxCmdletType_Delete, nullptr), partitionIds_(std::make_shared<YdoInt32List>()) {}

YfsxDeleteCmdlet::YfsxDeleteCmdlet(bool isFilelet, YdoStringPtr id)
    : YfsxDeleteCmdlet(isFilelet, std::move(id), nullptr) {}

// The partition list is created in the constructor since encode and decode dereference it without
// a null test.
YfsxDeleteCmdlet::YfsxDeleteCmdlet(bool isFilelet, YdoStringPtr id, YdoStringPtr nodeAddress)
    : YfsxCmdlet(YfsxCmdletType_Delete, std::move(nodeAddress)),
      isFilelet_(isFilelet),
      id_(std::move(id)),
      partitionIds_(std::make_shared<YdoInt32List>()) {}

std::shared_ptr<YfsxBatchTaskProto> YfsxDeleteCmdlet::encode() {
  int32_t flags = (deleteLocal_ ? 1 : 0) | (secondFlag_ ? 2 : 0);
  // All partition ids share one comma-joined parameter, so the count stays at four however many
  // there are; with no ids it is an empty string, not null.
  return encodeWith({flagText(isFilelet_), id_, numberText(flags), yfsx_cmdlet_params::joinInts(*partitionIds_)});
}

bool YfsxDeleteCmdlet::decode(const std::shared_ptr<YfsxBatchTaskProto>& record) {
  if (!YfsxCmdlet::decode(record)) return false;
  if (record->getCmd() != getType()) return false;
  auto params = paramsOf(record);
  if (params->size() != 4) return false;
  const auto& p = *params;
  // Numbers are read leniently here: a filelet flag or flags value that does not parse counts as
  // 0, which means false, and the record is still accepted.
  isFilelet_ = leadingOrZero(p[0]) != 0;
  id_ = p[1];
  int32_t flags = leadingOrZero(p[2]);
  deleteLocal_ = (flags & 1) != 0;
  secondFlag_ = (flags & 2) != 0;
  // Ids go in behind those already in the list, which is not cleared here. Decode into a fresh
  // object when only the record's ids are wanted.
  yfsx_cmdlet_params::appendInts(p[3], *partitionIds_);
  return true;
}
