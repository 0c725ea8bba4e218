// Commands the namespace service hands to a storage service in heartbeat
// replies: cache a blocklet group, drop a cached blocklet, unpin a blocklet,
// delete local blocklets or a filelet. A command travels as a YfsxBatchTask
// record: `cmd` holds the type, `nodeAddress` the target node and `params`
// the encoded YfsxStringList of the kind's parameters in a fixed order (the
// parameter lists are a wire format shared by both programs).
//
// `decode` never throws: a record of another type, a wrong parameter count
// or a number field that does not parse gives false; partition fields that
// give no number keep -1.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "common/str_util.h"
#include "wire/yfsx_storage_link_generated.h"

class YfsxBatchTaskProto;

// The printable name of a command type ("Delete" ... "Uncache"); "" for a
// value outside the table.
const char* yfsxCmdletTypeName(YfsxCmdletType type);

class YfsxCmdlet {
 public:
  YfsxCmdlet(YfsxCmdletType type, YdoStringPtr nodeAddress);
  YfsxCmdlet(const YfsxCmdlet&) = delete;
  YfsxCmdlet& operator=(const YfsxCmdlet&) = delete;

  // Fills this object from `record`; true on success.
  [[nodiscard]] virtual bool decode(const std::shared_ptr<YfsxBatchTaskProto>& record);
  // A new record carrying this command; never fails.
  virtual std::shared_ptr<YfsxBatchTaskProto> encode();
  virtual ~YfsxCmdlet() = default;

  YfsxCmdletType getType() const { return type_; }
  const YdoStringPtr& getNodeAddress() const { return nodeAddress_; }
  void setNodeAddress(YdoStringPtr address) { nodeAddress_ = std::move(address); }

 protected:
  // The parameter strings of `record`, or an empty list (never null).
  static YdoStringListPtr paramsOf(const std::shared_ptr<YfsxBatchTaskProto>& record);
  // `encode` of the base part and the parameters (null strings skipped).
  std::shared_ptr<YfsxBatchTaskProto> encodeWith(const YdoStringList& params);

 private:
  YfsxCmdletType type_;
  YdoStringPtr nodeAddress_;
};

using YfsxCmdletPtr = std::shared_ptr<YfsxCmdlet>;
using YdoInt32List = std::vector<int32_t>;
using YdoInt32ListPtr = std::shared_ptr<YdoInt32List>;

class YfsxCacheCmdlet : public YfsxCmdlet {
 public:
  YfsxCacheCmdlet();

  [[nodiscard]] bool decode(const std::shared_ptr<YfsxBatchTaskProto>& record) override;
  std::shared_ptr<YfsxBatchTaskProto> encode() override;

  void setStartBlockletId(YdoStringPtr id) { startBlockletId_ = std::move(id); }
  void setSize(uint64_t size) { size_ = size; }
  void setFullPath(YdoStringPtr path) { fullPath_ = std::move(path); }
  void setBackendPath(YdoStringPtr path) { backendPath_ = std::move(path); }
  void setFileId(YdoStringPtr id) { fileId_ = std::move(id); }
  void setPin(bool pin) { pin_ = pin; }
  void setLoadMemory(bool load) { loadMemory_ = load; }
  void setPartitionId(int32_t id) { partitionId_ = id; }
  // The namespace's attempt (the record's `attempt`; not printed): copies
  // of one attempt carry the same, a new attempt another; 0 when not told.
  void setAttempt(int64_t attempt) { attempt_ = attempt; }
  const YdoStringPtr& getStartBlockletId() const { return startBlockletId_; }
  uint64_t getSize() const { return size_; }
  const YdoStringPtr& getFullPath() const { return fullPath_; }
  const YdoStringPtr& getBackendPath() const { return backendPath_; }
  const YdoStringPtr& getFileId() const { return fileId_; }
  bool getPin() const { return pin_; }
  bool getLoadMemory() const { return loadMemory_; }
  int32_t getPartitionId() const { return partitionId_; }
  int64_t getAttempt() const { return attempt_; }

 private:
  YdoStringPtr startBlockletId_;
  uint64_t size_ = 0;
  YdoStringPtr fullPath_;
  YdoStringPtr backendPath_;
  YdoStringPtr fileId_;
  bool pin_ = false;
  bool loadMemory_ = false;
  int32_t partitionId_ = -1;
  int64_t attempt_ = 0;
};

class YfsxUncacheCmdlet : public YfsxCmdlet {
 public:
  YfsxUncacheCmdlet();
  YfsxUncacheCmdlet(YdoStringPtr id, YdoStringPtr nodeAddress);

  [[nodiscard]] bool decode(const std::shared_ptr<YfsxBatchTaskProto>& record) override;
  std::shared_ptr<YfsxBatchTaskProto> encode() override;

  void setFullPath(YdoStringPtr path) { fullPath_ = std::move(path); }
  void setBackendPath(YdoStringPtr path) { backendPath_ = std::move(path); }
  void setFileId(YdoStringPtr id) { fileId_ = std::move(id); }
  void setPartitionId(int32_t id) { partitionId_ = id; }
  const YdoStringPtr& getId() const { return id_; }
  const YdoStringPtr& getFullPath() const { return fullPath_; }
  const YdoStringPtr& getBackendPath() const { return backendPath_; }
  const YdoStringPtr& getFileId() const { return fileId_; }
  int32_t getPartitionId() const { return partitionId_; }

 private:
  YdoStringPtr id_;
  YdoStringPtr fullPath_;
  YdoStringPtr backendPath_;
  YdoStringPtr fileId_;
  int32_t partitionId_ = -1;
};

class YfsxUnpinCmdlet : public YfsxCmdlet {
 public:
  YfsxUnpinCmdlet();
  explicit YfsxUnpinCmdlet(YdoStringPtr blockletId);

  [[nodiscard]] bool decode(const std::shared_ptr<YfsxBatchTaskProto>& record) override;
  std::shared_ptr<YfsxBatchTaskProto> encode() override;

  void setFullPath(YdoStringPtr path) { fullPath_ = std::move(path); }
  void setBackendPath(YdoStringPtr path) { backendPath_ = std::move(path); }
  void setFileId(YdoStringPtr id) { fileId_ = std::move(id); }
  void setDeleteLocal(bool deleteLocal) { deleteLocal_ = deleteLocal; }
  void setPartitionId(int32_t id) { partitionId_ = id; }
  const YdoStringPtr& getBlockletId() const { return blockletId_; }
  const YdoStringPtr& getFullPath() const { return fullPath_; }
  const YdoStringPtr& getBackendPath() const { return backendPath_; }
  const YdoStringPtr& getFileId() const { return fileId_; }
  bool getDeleteLocal() const { return deleteLocal_; }
  int32_t getPartitionId() const { return partitionId_; }

 private:
  YdoStringPtr blockletId_;
  bool deleteLocal_ = false;
  YdoStringPtr fullPath_;
  YdoStringPtr backendPath_;
  YdoStringPtr fileId_;
  int32_t partitionId_ = -1;
};

class YfsxDeleteCmdlet : public YfsxCmdlet {
 public:
  YfsxDeleteCmdlet();
  YfsxDeleteCmdlet(bool isFilelet, YdoStringPtr id);
  YfsxDeleteCmdlet(bool isFilelet, YdoStringPtr id, YdoStringPtr nodeAddress);

  [[nodiscard]] bool decode(const std::shared_ptr<YfsxBatchTaskProto>& record) override;
  std::shared_ptr<YfsxBatchTaskProto> encode() override;

  bool isFilelet() const { return isFilelet_; }
  const YdoStringPtr& getId() const { return id_; }
  bool deleteLocal() const { return deleteLocal_; }
  void setDeleteLocal(bool deleteLocal) { deleteLocal_ = deleteLocal; }
  bool getSecondFlag() const { return secondFlag_; }
  void setSecondFlag(bool flag) { secondFlag_ = flag; }
  // The live list, not a copy.
  const YdoInt32ListPtr& getPartitionIds() const { return partitionIds_; }

 private:
  bool isFilelet_ = false;
  YdoStringPtr id_;
  bool deleteLocal_ = false;
  // Carried in bit 1 of the flags parameter; read by nothing.
  bool secondFlag_ = false;
  YdoInt32ListPtr partitionIds_;
};

using YfsxCacheCmdletPtr = std::shared_ptr<YfsxCacheCmdlet>;
using YfsxUncacheCmdletPtr = std::shared_ptr<YfsxUncacheCmdlet>;
using YfsxUnpinCmdletPtr = std::shared_ptr<YfsxUnpinCmdlet>;
using YfsxDeleteCmdletPtr = std::shared_ptr<YfsxDeleteCmdlet>;

// Log forms of cache and uncache commands (null strings as "<null>").
std::ostream& operator<<(std::ostream& os, const YfsxCacheCmdlet& cmdlet);
std::ostream& operator<<(std::ostream& os, const YfsxUncacheCmdlet& cmdlet);

// Number fields of the parameter lists, shared with the result records.
namespace yfsx_cmdlet_params {
// Unsigned decimal after optional blanks and "+"; trailing text is ignored.
// False for no digits, a sign "-" or a value beyond 64 bits.
[[nodiscard]] bool parseUnsigned(const YdoStringPtr& text, uint64_t& out);
// Leading signed 32-bit decimal; false when there is none or out of range.
[[nodiscard]] bool parseInt32(const YdoStringPtr& text, int32_t& out);
// The ids in order, each in decimal, joined by ","; "" for an empty list.
YdoStringPtr joinInts(const YdoInt32List& values);
// Splits at ",", trims each piece, drops empty pieces and pieces that give
// no number, appends the rest to `out`.
void appendInts(const YdoStringPtr& text, YdoInt32List& out);
}  // namespace yfsx_cmdlet_params
