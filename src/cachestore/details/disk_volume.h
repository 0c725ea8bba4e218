// The volume of a data directory on the local file system.
#pragma once

#include <memory>

#include "cachestore/storage_volume.h"

class YfsxBlockletWriter;

// Adds no state to the base class. The paths given to its methods are used as they are and not
// joined to the data directory, so callers pass complete paths.
class YfsxDiskStorageVolume : public YfsxStorageVolume {
 public:
  explicit YfsxDiskStorageVolume(YdoStringPtr dataDir) : YfsxStorageVolume(std::move(dataDir)) {}

  void init(YcomHandleCtxPtr& ctx) override;
  void create(YcomHandleCtxPtr& ctx, YdoStringPtr path, std::shared_ptr<YfsxVolumeWriter>& writer) override;
  void open(YcomHandleCtxPtr& ctx, YdoStringPtr path, std::shared_ptr<YfsxVolumeReader>& reader) override;
  // Never replaces an existing destination: that fails like any other
  // rename failure.
  void rename(YcomHandleCtxPtr& ctx, YdoStringPtr from, YdoStringPtr to) override;
  void remove(YcomHandleCtxPtr& ctx, YdoStringPtr path, bool recursive) override;
  void mkdir(YcomHandleCtxPtr& ctx, YdoStringPtr path) override;
  void checkIsDir(YcomHandleCtxPtr& ctx, YdoStringPtr path, bool& isDir) override;
  void directorySize(YcomHandleCtxPtr& ctx, YdoStringPtr path, int64_t& size) override;
  void directoryFileCount(YcomHandleCtxPtr& ctx, YdoStringPtr path, int64_t& count) override;
  int64_t modifiedMillis(const YdoStringPtr& path) override;
  YdoStringPtr getType() override;
};

// Starts closed and owns its descriptor from a successful open until close or destruction.
class YfsxDiskVolumeReader : public YfsxVolumeReader {
 public:
  // The base class is initialised before filePath_, so it receives its copy of the pointer before
  // the move empties path.
  explicit YfsxDiskVolumeReader(YdoStringPtr path) : YfsxVolumeReader(path), filePath_(std::move(path)) {}
  ~YfsxDiskVolumeReader() override;

  void open(YcomHandleCtxPtr& ctx, bool writable) override;
  void read(YcomHandleCtxPtr& ctx, std::shared_ptr<YcomBlockletBuffer> buffer, int64_t offset,
            int64_t length) override;
  void read(YcomHandleCtxPtr& ctx, char* dst, int64_t offset, int64_t length) override;
  void checkThumbnail(YcomHandleCtxPtr& ctx, YdoStringPtr thumbnail, int64_t offset) override;
  void close(YcomHandleCtxPtr& ctx) override;

 private:
  YdoStringPtr filePath_;
  // Changes together with closed_: a valid descriptor goes with false, -1 with true. The read
  // methods test closed_ alone, so the two must not drift apart.
  int fd_ = -1;
  bool closed_ = true;
  bool writable_ = false;
};

// Turns the blocklet writer's return codes into errors in ctx. Apart from open, close and
// getCurrentSize, each operation needs a held writer.
class YfsxDiskVolumeWriter : public YfsxVolumeWriter {
 public:
  explicit YfsxDiskVolumeWriter(YdoStringPtr path) : YfsxVolumeWriter(std::move(path)) {}
  ~YfsxDiskVolumeWriter() override;

  void open(YcomHandleCtxPtr& ctx) override;
  void write(YcomHandleCtxPtr& ctx, const char* data, int64_t offset, int64_t length) override;
  void write(YcomHandleCtxPtr& ctx, const yrpc::IOBuf& data, int64_t offset) override;
  void write(YcomHandleCtxPtr& ctx, const yrpc::IOBuf* data) override;
  int64_t getCurrentSize() override;
  void flush(YcomHandleCtxPtr& ctx) override;
  void close(YcomHandleCtxPtr& ctx) override;
  void closeDelete(YcomHandleCtxPtr& ctx) override;
  void deallocate(YcomHandleCtxPtr& ctx, int64_t offset, int32_t length) override;

 private:
  // False (with 13005 in ctx) when no blocklet writer is held.
  bool hasWriter(YcomHandleCtxPtr& ctx);

  // Null until open and again after close; a new open replaces it.
  std::shared_ptr<YfsxBlockletWriter> writer_;
};
