// The cloud blocks of delta slices: YlkvDeltaNormalBlock (one object a
// delta stream wrote, "<file id>.delta/<generation>/<index>" under the
// backend location), YlkvDeltaMigrateImportBlock (one 8 MiB piece of a
// migrated file, the full key "<migrate id>-<index>") and
// YlkvDeltaHoleBlock (no object; reads zeros). Offsets are inside the
// block's object (or hole). init runs once before any read; reads of
// disjoint ranges may then run on several threads.
#pragma once

#include <cstdint>
#include <memory>

#include "cloudblock/backend_service.h"
#include "cloudblock/cloud_block.h"
#include "common/fs_status.h"
#include "fscommon/read_slice.h"

// The object behind an object-backed delta block.
struct YfsDeltaBlockSlice {
  int32_t index = 0;  // type code
  YdoStringPtr path;
  int64_t size = 0;
  YfsNimboFileStatusPtr status;
};

// What the two object-backed kinds share: the status lookup, bounded reads
// and copies of one object.
class YlkvDeltaObjectBlock : public YfsCloudBlockInter {
 public:
  // Finds the object; 30002 "Invalid backend location" for a location or
  // migrate id that could name another store or bucket.
  YfsStatusPtr init() override;
  // Refuses a negative or overflowing range and one past the object (30004).
  YfsStatusPtr read(char* buffer, int64_t offset, int64_t length) override;
  YfsStatusPtr copyTo(const YdoStringPtr& newBlockName) override;
  YfsStatusPtr truncate(int64_t newLength, int64_t newGenerationStamp) override;

  const YdoStringPtr& getPath() const { return path_; }
  const std::shared_ptr<YfsDeltaBlockSlice>& getBlockSlice() const { return blockSlice_; }

 protected:
  YlkvDeltaObjectBlock(const YfsCloudBackendServicePtr& service, const YfsReadSlice& slice,
                       const YfsRequestOptionsPtr& options);
  // The object key of this block, and its full path from a key.
  virtual YdoStringPtr makeKey() const = 0;
  virtual YdoStringPtr makeNimboPath(const YdoStringPtr& key) const = 0;
  // The full path of the object init looks up.
  virtual YdoStringPtr objectPath() const { return makeNimboPath(makeKey()); }
  // The type code of the block-slice record init makes.
  virtual int32_t typeCode() const { return sliceIndex_; }
  // Null when the texts the key is made of are safe, else the refusal.
  virtual YfsStatusPtr checkNames() const;

  YfsCloudBackendServicePtr service_;
  YfsCloudBlockBackendPtr backend_;
  YfsRequestOptionsPtr options_;
  YdoStringPtr backendLocation_;
  int32_t sliceIndex_ = 0;
  YdoStringPtr path_;
  std::shared_ptr<YfsDeltaBlockSlice> blockSlice_;
};

class YlkvDeltaNormalBlock : public YlkvDeltaObjectBlock {
 public:
  YlkvDeltaNormalBlock(const YfsCloudBackendServicePtr& service, int64_t fileId,
                       const std::shared_ptr<YfsReadSlice>& slice, const YfsRequestOptionsPtr& options);

  static YdoStringPtr makeDeltaKey(int64_t fileId, const YdoStringPtr& generation, int32_t sliceIndex);

 protected:
  YdoStringPtr makeKey() const override;
  YdoStringPtr makeNimboPath(const YdoStringPtr& key) const override;

 private:
  YdoStringPtr generation_;
  int64_t fileId_;
};

class YlkvDeltaMigrateImportBlock : public YlkvDeltaObjectBlock {
 public:
  YlkvDeltaMigrateImportBlock(const YfsCloudBackendServicePtr& service, const YdoStringPtr& migrateFileId,
                              const std::shared_ptr<YfsReadSlice>& slice, const YfsRequestOptionsPtr& options);

  static YdoStringPtr makeMigrateImportBlockKey(const YdoStringPtr& migrateFileId, int32_t sliceIndex);

 protected:
  YdoStringPtr makeKey() const override;
  YdoStringPtr makeNimboPath(const YdoStringPtr& key) const override;
  YfsStatusPtr checkNames() const override;

 private:
  YdoStringPtr migrateFileId_;
};

// Data imported from an existing object: the slice's backend location is
// the object's key under the data directory; copies go below that key.
class YlkvDeltaObjImportBlock : public YlkvDeltaObjectBlock {
 public:
  YlkvDeltaObjImportBlock(const YfsCloudBackendServicePtr& service, const std::shared_ptr<YfsReadSlice>& slice,
                          const YfsRequestOptionsPtr& options);

  // The full URL of location + "/" + key; of key alone with no location.
  YdoStringPtr makeNimboPath(const YdoStringPtr& key) const override;

 protected:
  YdoStringPtr makeKey() const override { return backendLocation_; }
  YdoStringPtr objectPath() const override;
  int32_t typeCode() const override { return 0; }
};

class YlkvDeltaHoleBlock : public YfsCloudBlockInter {
 public:
  YlkvDeltaHoleBlock(const YfsCloudBackendServicePtr& service, int64_t fileId,
                     const std::shared_ptr<YfsReadSlice>& slice, const YfsRequestOptionsPtr& options);

  YfsStatusPtr init() override;
  YfsStatusPtr read(char* buffer, int64_t offset, int64_t length) override;
  YfsStatusPtr copyTo(const YdoStringPtr& newBlockName) override;
  YfsStatusPtr truncate(int64_t newLength, int64_t newGenerationStamp) override;

 private:
  YfsCloudBackendServicePtr service_;
  YfsRequestOptionsPtr options_;
  std::shared_ptr<YfsReadSlice> slice_;
  int64_t fileId_;
};

// The cloud block of a delta slice by its kind: migrate import, then a
// hole for zero data, an object import, else a normal delta block.
std::shared_ptr<YfsCloudBlockInter> ylkvMakeDeltaBlock(const YfsCloudBackendServicePtr& service, int64_t fileId,
                                                       const std::shared_ptr<YfsReadSlice>& slice,
                                                       const YfsRequestOptionsPtr& options);
