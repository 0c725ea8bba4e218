// Results of finished cache and uncache commands, reported by a storage
// service in a later heartbeat: one YfsxCmdletResult record per command,
// with `cmd`, `nodeAddress` and `params` (an encoded YfsxStringList whose
// order is a wire format shared by both programs).
//
// `decode` fails only by returning false (never throws, never logs): a
// record of another type, a wrong parameter count, or a size or flags text
// that is not a decimal number.
#pragma once

#include <cstdint>
#include <memory>

#include "common/str_util.h"
#include "wire/cmdlet.h"

class YfsxCmdletResultProto;

class YfsxCmdletResultBase {
 public:
  explicit YfsxCmdletResultBase(YfsxCmdletType type) : type_(type) {}
  YfsxCmdletResultBase(const YfsxCmdletResultBase&) = delete;
  YfsxCmdletResultBase& operator=(const YfsxCmdletResultBase&) = delete;

  [[nodiscard]] virtual bool decode(const std::shared_ptr<YfsxCmdletResultProto>& record);
  virtual std::shared_ptr<YfsxCmdletResultProto> encode();
  virtual ~YfsxCmdletResultBase() = default;

  YfsxCmdletType getType() const { return type_; }
  const YdoStringPtr& getNodeAddress() const { return nodeAddress_; }
  void setNodeAddress(YdoStringPtr address) { nodeAddress_ = std::move(address); }
  // Why the command was not carried out in full: 0 and null when it was.
  // Travels beside the parameters; a reader that does not know it sees a
  // result without the failed part.
  void setFailure(int32_t code, YdoStringPtr message) {
    errCode_ = code;
    errMsg_ = std::move(message);
  }
  bool failed() const { return errCode_ != 0; }
  int32_t getErrCode() const { return errCode_; }
  const YdoStringPtr& getErrMsg() const { return errMsg_; }

 protected:
  // The parameter strings of `record`; empty (never null) when missing.
  static YdoStringListPtr paramsOf(const std::shared_ptr<YfsxCmdletResultProto>& record);
  std::shared_ptr<YfsxCmdletResultProto> encodeWith(const YdoStringList& params);

 private:
  YfsxCmdletType type_;
  YdoStringPtr nodeAddress_;
  int32_t errCode_ = 0;
  YdoStringPtr errMsg_;
};

class YfsxCacheCmdletResult : public YfsxCmdletResultBase {
 public:
  YfsxCacheCmdletResult();

  [[nodiscard]] bool decode(const std::shared_ptr<YfsxCmdletResultProto>& record) override;
  std::shared_ptr<YfsxCmdletResultProto> encode() override;

  void setStartBlockletId(YdoStringPtr id) { startBlockletId_ = std::move(id); }
  void setFullPath(YdoStringPtr path) { fullPath_ = std::move(path); }
  void setSize(uint64_t size) { size_ = size; }
  void setFileId(YdoStringPtr id) { fileId_ = std::move(id); }
  void setPin(bool pin) { pin_ = pin; }
  void setLoadMemory(bool load) { loadMemory_ = load; }
  // Append one entry to the parallel lists.
  void setBlockletIdx(int32_t idx) { blockletIdxs_->push_back(idx); }
  void setPartitionId(int32_t id) { partitionIds_->push_back(id); }

  const YdoStringPtr& getStartBlockletId() const { return startBlockletId_; }
  const YdoStringPtr& getFullPath() const { return fullPath_; }
  uint64_t getSize() const { return size_; }
  const YdoStringPtr& getFileId() const { return fileId_; }
  bool getPin() const { return pin_; }
  bool getLoadMemory() const { return loadMemory_; }
  // The live lists, not copies.
  const YdoInt32ListPtr& getBlockletIdxs() const { return blockletIdxs_; }
  const YdoInt32ListPtr& getPartitionIds() const { return partitionIds_; }
  YdoStringPtr getPartitionIdsStr() const { return yfsx_cmdlet_params::joinInts(*partitionIds_); }
  YdoStringPtr getBlockletIdxsStr() const { return yfsx_cmdlet_params::joinInts(*blockletIdxs_); }

 private:
  YdoStringPtr startBlockletId_;
  YdoStringPtr fullPath_;
  uint64_t size_ = 0;
  YdoStringPtr fileId_;
  bool pin_ = false;
  bool loadMemory_ = false;
  YdoInt32ListPtr blockletIdxs_;
  YdoInt32ListPtr partitionIds_;
};

class YfsxUncacheCmdletResult : public YfsxCmdletResultBase {
 public:
  YfsxUncacheCmdletResult();

  [[nodiscard]] bool decode(const std::shared_ptr<YfsxCmdletResultProto>& record) override;
  std::shared_ptr<YfsxCmdletResultProto> encode() override;

  void setBlockletId(YdoStringPtr id) { blockletId_ = std::move(id); }
  void setFullPath(YdoStringPtr path) { fullPath_ = std::move(path); }
  void setFileId(YdoStringPtr id) { fileId_ = std::move(id); }
  void setPartitionId(int32_t id) { partitionId_ = id; }
  const YdoStringPtr& getBlockletId() const { return blockletId_; }
  const YdoStringPtr& getFullPath() const { return fullPath_; }
  const YdoStringPtr& getFileId() const { return fileId_; }
  int32_t getPartitionId() const { return partitionId_; }

 private:
  YdoStringPtr blockletId_;
  YdoStringPtr fullPath_;
  YdoStringPtr fileId_;
  int32_t partitionId_ = -1;
};

// Result of an unpin command. Nothing decodes it on the namespace side; its
// parameters are blocklet id, "1"/"0" delete-local, full path, file id,
// partition id (an unset file id is left out, giving four strings).
class YfsxUnpinCmdletResult : public YfsxCmdletResultBase {
 public:
  YfsxUnpinCmdletResult();

  [[nodiscard]] bool decode(const std::shared_ptr<YfsxCmdletResultProto>& record) override;
  std::shared_ptr<YfsxCmdletResultProto> encode() override;

  void setBlockletId(YdoStringPtr id) { blockletId_ = std::move(id); }
  void setDeleteLocal(bool deleteLocal) { deleteLocal_ = deleteLocal; }
  void setFullPath(YdoStringPtr path) { fullPath_ = std::move(path); }
  void setFileId(YdoStringPtr id) { fileId_ = std::move(id); }
  void setPartitionId(int32_t id) { partitionId_ = id; }
  const YdoStringPtr& getBlockletId() const { return blockletId_; }
  bool getDeleteLocal() const { return deleteLocal_; }
  const YdoStringPtr& getFullPath() const { return fullPath_; }
  const YdoStringPtr& getFileId() const { return fileId_; }
  int32_t getPartitionId() const { return partitionId_; }

 private:
  YdoStringPtr blockletId_;
  bool deleteLocal_ = false;
  YdoStringPtr fullPath_;
  YdoStringPtr fileId_;
  int32_t partitionId_ = -1;
};

using YfsxCacheCmdletResultPtr = std::shared_ptr<YfsxCacheCmdletResult>;
using YfsxUncacheCmdletResultPtr = std::shared_ptr<YfsxUncacheCmdletResult>;
using YfsxUnpinCmdletResultPtr = std::shared_ptr<YfsxUnpinCmdletResult>;
