// A volume that keeps no data: it remembers which paths exist and how many
// bytes were written to each, so partition logic runs without blocklet bytes.
#pragma once

#include <memory>
#include <string>

#include "cachestore/storage_volume.h"
#include "common/safe_containers.h"

// Path -> recorded size; directories are -1.
using YfsxSimulatedFileTable = YcomSafeHashMap<std::string, int64_t>;

inline constexpr int64_t SIMULATED_VOLUME_DIRECTORY_SIZE = -1;
inline constexpr int64_t SIMULATED_VOLUME_INVALID_SIZE = -2;

class YfsxSimulatedStorageVolume : public YfsxStorageVolume {
 public:
  explicit YfsxSimulatedStorageVolume(YdoStringPtr dataDir);

  void init(YcomHandleCtxPtr& ctx) override;
  void create(YcomHandleCtxPtr& ctx, YdoStringPtr path, std::shared_ptr<YfsxVolumeWriter>& writer) override;
  void open(YcomHandleCtxPtr& ctx, YdoStringPtr path, std::shared_ptr<YfsxVolumeReader>& reader) override;
  void rename(YcomHandleCtxPtr& ctx, YdoStringPtr from, YdoStringPtr to) override;
  // Recursive: the path and every entry below it ("path/..."), never entries
  // that merely share the path's characters.
  void remove(YcomHandleCtxPtr& ctx, YdoStringPtr path, bool recursive) override;
  void mkdir(YcomHandleCtxPtr& ctx, YdoStringPtr path) override;
  void checkIsDir(YcomHandleCtxPtr& ctx, YdoStringPtr path, bool& isDir) override;
  void directorySize(YcomHandleCtxPtr& ctx, YdoStringPtr path, int64_t& size) override;
  void directoryFileCount(YcomHandleCtxPtr& ctx, YdoStringPtr path, int64_t& count) override;
  YdoStringPtr getType() override;

 private:
  std::shared_ptr<YfsxSimulatedFileTable> files_;
};

class YfsxMockVolumeReader : public YfsxVolumeReader {
 public:
  YfsxMockVolumeReader(YdoStringPtr path, std::shared_ptr<YfsxSimulatedFileTable> files)
      : YfsxVolumeReader(std::move(path)), files_(std::move(files)) {}

  void open(YcomHandleCtxPtr& ctx, bool writable) override;
  void read(YcomHandleCtxPtr& ctx, std::shared_ptr<YcomBlockletBuffer> buffer, int64_t offset,
            int64_t length) override;
  void read(YcomHandleCtxPtr& ctx, char* dst, int64_t offset, int64_t length) override;
  void checkThumbnail(YcomHandleCtxPtr& ctx, YdoStringPtr thumbnail, int64_t offset) override;
  void close(YcomHandleCtxPtr& ctx) override;

 private:
  std::shared_ptr<YfsxSimulatedFileTable> files_;
};

class YfsxMockVolumeWriter : public YfsxVolumeWriter {
 public:
  YfsxMockVolumeWriter(YdoStringPtr path, std::shared_ptr<YfsxSimulatedFileTable> files)
      : YfsxVolumeWriter(std::move(path)), files_(std::move(files)) {}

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
  // 0 when the recorded path may be written, else the error is set.
  bool writable(YcomHandleCtxPtr& ctx);

  std::shared_ptr<YfsxSimulatedFileTable> files_;
};
