/*
 * Turns the outcomes of cache, uncache and unpin commands into result records and back. The base
 * part carries node address, error code and message in fields of the record, while each kind adds
 * its own strings by position through encodeWith. Decoding takes the base part first, then checks
 * type and exact parameter count before reading any string. The parameter orders differ from those
 * of the commands, so positions must not be copied from one to the other.
 */
#include "wire/cmdlet_result.h"

#include <string>

#include "wire/details/cmdlet_record_params.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_storage_link_proto.h"

using yfsx_cmdlet_params::parseInt32;
using yfsx_cmdlet_params::parseUnsigned;

bool YfsxCmdletResultBase::decode(const std::shared_ptr<YfsxCmdletResultProto>& record) {
  if (!record) return false;
  nodeAddress_ = record->getNodeAddress();
  errCode_ = record->getErrCode();
  errMsg_ = record->getErrMsg();
  return true;
}

std::shared_ptr<YfsxCmdletResultProto> YfsxCmdletResultBase::encode() { return encodeWith({}); }

YdoStringListPtr YfsxCmdletResultBase::paramsOf(const std::shared_ptr<YfsxCmdletResultProto>& record) {
  return yfsx_cmdlet_params::stringsOf(record);
}

std::shared_ptr<YfsxCmdletResultProto> YfsxCmdletResultBase::encodeWith(const YdoStringList& params) {
  auto record = yfsx_cmdlet_params::recordWith<YfsxCmdletResultProto>(type_, nodeAddress_, params);
  // Error fields are written only for a nonzero code, so a message set alongside code 0 is not
  // sent.
  if (errCode_ != 0) {
    record->setErrCode(errCode_);
    // A failure without a message gets an empty string, so the record does not receive a null one.
    record->setErrMsg(errMsg_ ? errMsg_ : std::make_shared<std::string>());
  }
  return record;
}

// ---------------------------------------------------------------- cache

YfsxCacheCmdletResult::YfsxCacheCmdletResult()
    : YfsxCmdletResultBase(YfsxCmdletType_Cache),
      blockletIdxs_(std::make_shared<YdoInt32List>()),
      partitionIds_(std::make_shared<YdoInt32List>()) {}

std::shared_ptr<YfsxCmdletResultProto> YfsxCacheCmdletResult::encode() {
  int32_t flags = (pin_ ? 1 : 0) | (loadMemory_ ? 2 : 0);
  // File id comes before the flags here, and partition ids come before blocklet indexes; decode
  // reads positions 3 to 6 in that same order.
  return encodeWith({startBlockletId_, YdoStrUtil::moveToPtr(std::to_string(size_)), fullPath_, fileId_,
                     YdoStrUtil::moveToPtr(std::to_string(flags)), getPartitionIdsStr(), getBlockletIdxsStr()});
}

bool YfsxCacheCmdletResult::decode(const std::shared_ptr<YfsxCmdletResultProto>& record) {
  if (!YfsxCmdletResultBase::decode(record)) return false;
  if (record->getCmd() != getType()) return false;
  auto params = paramsOf(record);
  if (params->size() != 7) return false;
  const auto& p = *params;
  uint64_t size = 0;
  int32_t flags = 0;
  // Size and flags must both parse before any cache field is assigned, whereas bad entries in the
  // two id lists are merely dropped.
  if (!parseUnsigned(p[1], size) || !parseInt32(p[4], flags)) return false;
  startBlockletId_ = p[0];
  size_ = size;
  fullPath_ = p[2];
  fileId_ = p[3];
  pin_ = (flags & 1) != 0;
  loadMemory_ = (flags & 2) != 0;
  // Both lists are appended to and not cleared, so ids already held by this object stay in front
  // of the decoded ones.
  yfsx_cmdlet_params::appendInts(p[5], *partitionIds_);
  yfsx_cmdlet_params::appendInts(p[6], *blockletIdxs_);
  return true;
}

// ---------------------------------------------------------------- uncache

YfsxUncacheCmdletResult::YfsxUncacheCmdletResult() : YfsxCmdletResultBase(YfsxCmdletType_Uncache) {}

std::shared_ptr<YfsxCmdletResultProto> YfsxUncacheCmdletResult::encode() {
  return encodeWith({blockletId_, fullPath_, fileId_, YdoStrUtil::moveToPtr(std::to_string(partitionId_))});
}

bool YfsxUncacheCmdletResult::decode(const std::shared_ptr<YfsxCmdletResultProto>& record) {
  if (!YfsxCmdletResultBase::decode(record)) return false;
  if (record->getCmd() != getType()) return false;
  auto params = paramsOf(record);
  if (params->size() != 4) return false;
  const auto& p = *params;
  blockletId_ = p[0];
  fullPath_ = p[1];
  fileId_ = p[2];
  int32_t partition = -1;
  // The parse result decides, so text without a number gives -1 and leaves the record accepted.
  partitionId_ = parseInt32(p[3], partition) ? partition : -1;
  return true;
}

YfsxUnpinCmdletResult::YfsxUnpinCmdletResult() : YfsxCmdletResultBase(YfsxCmdletType_UnpinBlocklet) {}

std::shared_ptr<YfsxCmdletResultProto> YfsxUnpinCmdletResult::encode() {
  // The delete flag comes second here, ahead of the path, while the unpin command has it third.
  return encodeWith({blockletId_, YdoStrUtil::toPtr(deleteLocal_ ? "1" : "0"), fullPath_, fileId_,
                     YdoStrUtil::moveToPtr(std::to_string(partitionId_))});
}

bool YfsxUnpinCmdletResult::decode(const std::shared_ptr<YfsxCmdletResultProto>& record) {
  if (!YfsxCmdletResultBase::decode(record)) return false;
  if (record->getCmd() != getType()) return false;
  auto params = paramsOf(record);
  if (params->size() != 5) return false;
  const auto& p = *params;
  blockletId_ = p[0];
  int32_t flag = 0;
  // A flag that does not parse reads as false without rejecting the record, unlike in the unpin
  // command. Only bit 0 is looked at, so "1" and "3" both give true.
  deleteLocal_ = parseInt32(p[1], flag) && (flag & 1) != 0;
  fullPath_ = p[2];
  fileId_ = p[3];
  int32_t partition = -1;
  partitionId_ = parseInt32(p[4], partition) ? partition : -1;
  return true;
}
