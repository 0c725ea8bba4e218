// The only way a cache partition touches the file system of its data
// directory: a volume with readers and writers of single files, and the rule
// that places container files in the container tree.
//
// Every fallible operation reports into the caller's handle context (code and
// message) and returns nothing. Paths are complete; a volume never prefixes
// its data directory. An absent and an empty path are treated alike.
#pragma once

#include <cstdint>
#include <memory>

#include "common/buffer_manager.h"
#include "common/handle_ctx.h"
#include "common/str_util.h"

namespace yrpc {
class IOBuf;
}

class YfsxVolumeReader;
class YfsxVolumeWriter;

class YfsxStorageVolume {
 public:
  explicit YfsxStorageVolume(YdoStringPtr dataDir) : dataDir_(std::move(dataDir)) {}
  YfsxStorageVolume(const YfsxStorageVolume&) = delete;
  YfsxStorageVolume& operator=(const YfsxStorageVolume&) = delete;
  virtual ~YfsxStorageVolume() = default;

  virtual void init(YcomHandleCtxPtr& ctx) = 0;
  // A writer for path, not yet opened; `writer` untouched on failure.
  virtual void create(YcomHandleCtxPtr& ctx, YdoStringPtr path,
                      std::shared_ptr<YfsxVolumeWriter>& writer) = 0;
  // A reader for path, not yet opened; `reader` untouched on failure.
  virtual void open(YcomHandleCtxPtr& ctx, YdoStringPtr path,
                    std::shared_ptr<YfsxVolumeReader>& reader) = 0;
  virtual void rename(YcomHandleCtxPtr& ctx, YdoStringPtr from, YdoStringPtr to) = 0;
  virtual void remove(YcomHandleCtxPtr& ctx, YdoStringPtr path, bool recursive) = 0;
  virtual void mkdir(YcomHandleCtxPtr& ctx, YdoStringPtr path) = 0;
  virtual void checkIsDir(YcomHandleCtxPtr& ctx, YdoStringPtr path, bool& isDir) = 0;
  virtual void directorySize(YcomHandleCtxPtr& ctx, YdoStringPtr path, int64_t& size) = 0;
  virtual void directoryFileCount(YcomHandleCtxPtr& ctx, YdoStringPtr path, int64_t& count) = 0;
  // When the file was last written, ms since the epoch; -1 when the volume
  // keeps no such time or the file is not there.
  virtual int64_t modifiedMillis(const YdoStringPtr& /*path*/) { return -1; }
  // "disk" or "simulated".
  virtual YdoStringPtr getType() = 0;

  const YdoStringPtr& getDataDir() const { return dataDir_; }

 private:
  YdoStringPtr dataDir_;
};

class YfsxVolumeReader {
 public:
  explicit YfsxVolumeReader(YdoStringPtr path) : path_(std::move(path)) {}
  YfsxVolumeReader(const YfsxVolumeReader&) = delete;
  YfsxVolumeReader& operator=(const YfsxVolumeReader&) = delete;
  virtual ~YfsxVolumeReader() = default;

  virtual void open(YcomHandleCtxPtr& ctx, bool writable) = 0;
  // Exactly `length` bytes at offset into the buffer's memory; on success the
  // buffer's valid length becomes `length`.
  virtual void read(YcomHandleCtxPtr& ctx, std::shared_ptr<YcomBlockletBuffer> buffer, int64_t offset,
                    int64_t length) = 0;
  // Exactly `length` bytes at offset into dst.
  virtual void read(YcomHandleCtxPtr& ctx, char* dst, int64_t offset, int64_t length) = 0;
  // Success when the file holds the thumbnail's bytes at offset.
  virtual void checkThumbnail(YcomHandleCtxPtr& ctx, YdoStringPtr thumbnail, int64_t offset) = 0;
  virtual void close(YcomHandleCtxPtr& ctx) = 0;

  const YdoStringPtr& getPath() const { return path_; }

 private:
  YdoStringPtr path_;
};

class YfsxVolumeWriter {
 public:
  explicit YfsxVolumeWriter(YdoStringPtr path) : path_(std::move(path)) {}
  YfsxVolumeWriter(const YfsxVolumeWriter&) = delete;
  YfsxVolumeWriter& operator=(const YfsxVolumeWriter&) = delete;
  virtual ~YfsxVolumeWriter() = default;

  virtual void open(YcomHandleCtxPtr& ctx) = 0;
  virtual void write(YcomHandleCtxPtr& ctx, const char* data, int64_t offset, int64_t length) = 0;
  // Writes the buffer's bytes at offset from the blocks they sit in,
  // without gathering them first.
  virtual void write(YcomHandleCtxPtr& ctx, const yrpc::IOBuf& data, int64_t offset) = 0;
  // Appends the buffer's bytes at the current position.
  virtual void write(YcomHandleCtxPtr& ctx, const yrpc::IOBuf* data) = 0;
  // The position reached, -1 when there is none.
  virtual int64_t getCurrentSize() = 0;
  virtual void flush(YcomHandleCtxPtr& ctx) = 0;
  virtual void close(YcomHandleCtxPtr& ctx) = 0;
  virtual void closeDelete(YcomHandleCtxPtr& ctx) = 0;
  // Gives a byte range of the file back (a freed container slot).
  virtual void deallocate(YcomHandleCtxPtr& ctx, int64_t offset, int32_t length) = 0;

  const YdoStringPtr& getPath() const { return path_; }

 private:
  YdoStringPtr path_;
};

class YfsxPathRule {
 public:
  static constexpr const char* CONTAINER_FILE_PREFIX = "cntr_";
  // dataDir + "/subdir" + (id % 32) + "/subdir" + ((id / 32) % 32) + "/cntr_" + id;
  // null for a null data directory.
  static YdoStringPtr getContainerPath(const YdoStringPtr& dataDir, int64_t containerId);
};

// Builds and initialises the volume of a data directory: "simulated"
// (ignoring case) gives the simulated volume, anything else a disk volume.
// Null with the error in ctx on failure (14112 for an empty directory).
std::shared_ptr<YfsxStorageVolume> createStorageVolume(YcomHandleCtxPtr& ctx, const YdoStringPtr& dataDir,
                                                       const YdoStringPtr& volumeType);
