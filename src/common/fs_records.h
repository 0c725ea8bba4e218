// Small value records of the storage clients: extended attributes, access
// policies, snapshot difference reports and server defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/str_util.h"

// An extended attribute.
class YdoXAttr {
 public:
  // Starts with namespace 0 and null name and value, so check the pointers before reading through
  // them.
  YdoXAttr() = default;
  // Virtual, so an object of a derived class can be destroyed through a pointer to this one.
  virtual ~YdoXAttr() = default;

  int32_t getNameSpace() const { return nameSpace_; }
  // Refers to the member itself: it is valid while the record lives and shows later setName calls.
  // Copy the pointer to keep the present name.
  const YdoStringPtr& getName() const { return name_; }
  const YdoStringPtr& getValue() const { return value_; }
  void setNameSpace(int32_t v) { nameSpace_ = v; }
  // Shares the caller's string instead of duplicating the text, so a change made through another
  // pointer to it is visible here.
  void setName(const YdoStringPtr& v) { name_ = v; }
  void setValue(const YdoStringPtr& v) { value_ = v; }

 private:
  int32_t nameSpace_ = 0;
  YdoStringPtr name_;
  YdoStringPtr value_;
};

using YdoXAttrList = std::vector<std::shared_ptr<YdoXAttr>>;

// Pairs a numeric policy type with its text. The two are set independently and nothing checks that
// they fit together.
class YdoAccessPolicy {
 public:
  YdoAccessPolicy() = default;
  YdoAccessPolicy(int32_t policyType, const YdoStringPtr& policyStr)
      : policyType_(policyType), policyStr_(policyStr) {}

  int32_t getPolicyType() const { return policyType_; }
  const YdoStringPtr& getPolicyStr() const { return policyStr_; }
  void setPolicyType(int32_t v) { policyType_ = v; }
  void setPolicyStr(const YdoStringPtr& v) { policyStr_ = v; }

 private:
  // A default-constructed policy has type 1, not 0, together with a null text.
  int32_t policyType_ = 1;
  YdoStringPtr policyStr_;
};

// One entry of a snapshot difference report.
class YdoDiffReportEntry {
 public:
  // Type and both paths can be given only here, as there are no setters. The pointers are kept as
  // passed, null included.
  YdoDiffReportEntry(int32_t type, const YdoStringPtr& sourcePath, const YdoStringPtr& targetPath)
      : type_(type), sourcePath_(sourcePath), targetPath_(targetPath) {}
  virtual ~YdoDiffReportEntry() = default;

  int32_t getType() const { return type_; }
  const YdoStringPtr& getSourcePath() const { return sourcePath_; }
  const YdoStringPtr& getTargetPath() const { return targetPath_; }

 private:
  int32_t type_;
  YdoStringPtr sourcePath_;
  YdoStringPtr targetPath_;
};

// Ties the entries to the snapshot root and to the two snapshots compared. It has no setters, so a
// report keeps the pointers it was built with.
class YdoSnapshotDiffReport {
 public:
  using EntryList = std::vector<std::shared_ptr<YdoDiffReportEntry>>;

  // The entry list is shared, not copied: entries that another holder appends later also appear in
  // this report.
  YdoSnapshotDiffReport(const YdoStringPtr& snapshotRoot, const YdoStringPtr& fromSnapshot,
                        const YdoStringPtr& toSnapshot, const std::shared_ptr<EntryList>& entries)
      : snapshotRoot_(snapshotRoot),
        fromSnapshot_(fromSnapshot),
        toSnapshot_(toSnapshot),
        entries_(entries) {}
  virtual ~YdoSnapshotDiffReport() = default;

  const YdoStringPtr& getSnapshotRoot() const { return snapshotRoot_; }
  const YdoStringPtr& getFromSnapshot() const { return fromSnapshot_; }
  const YdoStringPtr& getToSnapshot() const { return toSnapshot_; }
  // Null when the report was built with a null list, which differs from an empty list; check
  // before iterating.
  const std::shared_ptr<EntryList>& getEntries() const { return entries_; }

 private:
  YdoStringPtr snapshotRoot_;
  YdoStringPtr fromSnapshot_;
  YdoStringPtr toSnapshot_;
  std::shared_ptr<EntryList> entries_;
};

// Defaults an HDFS-compatible namespace announces.
class YdoServerDefaults {
 public:
  // Most parameters are integers that convert into one another, so swapped arguments still
  // compile. bytesPerChecksum and writePacketSize, for instance, are neighbours of the same type;
  // check the order at each call.
  YdoServerDefaults(int64_t blockSize, int32_t bytesPerChecksum, int32_t writePacketSize,
                    int16_t replication, int32_t fileBufferSize, bool encryptDataTransfer,
                    int64_t trashInterval, int32_t checksumType, const YdoStringPtr& keyProviderUri,
                    int32_t storagePolicyId)
      : blockSize_(blockSize),
        bytesPerChecksum_(bytesPerChecksum),
        writePacketSize_(writePacketSize),
        replication_(replication),
        fileBufferSize_(fileBufferSize),
        encryptDataTransfer_(encryptDataTransfer),
        trashInterval_(trashInterval),
        checksumType_(checksumType),
        keyProviderUri_(keyProviderUri),
        storagePolicyId_(storagePolicyId) {}
  virtual ~YdoServerDefaults() = default;

  int64_t getBlockSize() const { return blockSize_; }
  int32_t getBytesPerChecksum() const { return bytesPerChecksum_; }
  int32_t getWritePacketSize() const { return writePacketSize_; }
  int16_t getReplication() const { return replication_; }
  int32_t getFileBufferSize() const { return fileBufferSize_; }
  bool getEncryptDataTransfer() const { return encryptDataTransfer_; }
  int64_t getTrashInterval() const { return trashInterval_; }
  int32_t getChecksumType() const { return checksumType_; }
  // Null when the constructor was given no string.
  const YdoStringPtr& getKeyProviderUri() const { return keyProviderUri_; }
  int32_t getStoragePolicyId() const { return storagePolicyId_; }

 private:
  // The fields have no initialisers of their own because the constructor sets all ten. A new field
  // needs a place there or a default here, or it starts out indeterminate.
  int64_t blockSize_;
  int32_t bytesPerChecksum_;
  int32_t writePacketSize_;
  int16_t replication_;
  int32_t fileBufferSize_;
  bool encryptDataTransfer_;
  int64_t trashInterval_;
  int32_t checksumType_;
  YdoStringPtr keyProviderUri_;
  int32_t storagePolicyId_;
};
