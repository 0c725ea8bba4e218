// Block writers of the data-lake output streams and the block checksum
// object. YlkvComposedBlockWriter writes a block as numbered slices
// "<block id>/<n>", each with a checksum object "<n>_<stamp>.meta";
// YlkvDeltaBlockWriter writes one delta object
// "<file id>.delta/<generation>/<index>" under the file's backend location;
// YlkvDataChecksumWriter writes the checksum object of one data object:
// the 7-byte header 00 01 02 00 00 02 00, then the big-endian CRC-32C of
// each 512-byte chunk (the last one may be shorter). Every object is
// written through a YlkvFileWriter and exists only once that is closed.
// Writers are used by their stream only, one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cloudblock/backend_service.h"
#include "common/checksum.h"
#include "common/file_status.h"
#include "datalake/file_writer.h"
#include "datalake/lkv_context.h"
#include "fscommon/delta_block.h"
#include "fscommon/located_block.h"

class YlkvSessionConfig;

// Failures are reported only in the context.
class YlkvBlockWriter {
 public:
  virtual int32_t init() = 0;
  virtual void write(YlkvContext& ctx, const char* data, int64_t length) = 0;
  virtual void flush(YlkvContext& ctx) = 0;
  // True when nothing needed closing or the context is OK afterwards.
  virtual bool close(YlkvContext& ctx) = 0;

 protected:
  // Destroyed through the shared owner of the concrete class.
  ~YlkvBlockWriter() = default;
};

class YlkvDataChecksumWriter {
 public:
  static constexpr int32_t kBufferCapacity = 16384;

  YlkvDataChecksumWriter(const std::shared_ptr<YlkvSessionConfig>& conf, const YfsCloudBackendServicePtr& backend,
                         int64_t generationStamp, const YdoStringPtr& dataPath, const YfsRequestOptionsPtr& options);

  void write(YlkvContext& ctx, const char* data, int32_t length);
  // Emits the pending chunk and buffered checksums and stores the object.
  // A writer that never received a write stores the header-only object
  // (the checksum object of an empty data object).
  void close(YlkvContext& ctx);

  const YdoStringPtr& getName() const { return name_; }
  // Encoded checksums not yet handed to the object writer, and how many
  // times a full buffer was handed over.
  int32_t getBufferFill() const { return bufferFill_; }
  int32_t getBufferHandOffs() const { return handOffs_; }
  int32_t getPartialFill() const { return partialFill_; }

 private:
  bool openObject(YlkvContext& ctx);
  void writeCrcBuf(YlkvContext& ctx, const char* chunk, int32_t length);

  std::shared_ptr<YlkvSessionConfig> conf_;
  YfsCloudBackendServicePtr backend_;
  int64_t generationStamp_;
  YdoStringPtr name_;
  std::shared_ptr<YcomChecksum> checksum_;
  YlkvFileWriterPtr writer_;
  std::vector<char> partial_;
  int32_t partialFill_ = 0;
  YfsRequestOptionsPtr options_;
  std::vector<char> buffer_;
  int32_t bufferCapacity_ = kBufferCapacity;
  int32_t bufferFill_ = 0;
  int32_t handOffs_ = 0;
};

using YlkvDataChecksumWriterPtr = std::shared_ptr<YlkvDataChecksumWriter>;

class YlkvComposedBlockWriter : public YlkvBlockWriter {
 public:
  YlkvComposedBlockWriter(const std::shared_ptr<YlkvSessionConfig>& conf, const YfsCloudBackendServicePtr& backend,
                          const YfsLocatedBlockPtr& block, const YfsRequestOptionsPtr& options);

  int32_t init() override;
  void write(YlkvContext& ctx, const char* data, int64_t length) override;
  // Ends the current slice; the next write opens the next one.
  void flush(YlkvContext& ctx) override;
  bool close(YlkvContext& ctx) override;

  // Full object path of the block's slice directory, ending in "/".
  const YdoStringPtr& getBasePath() const;
  int32_t getSliceCount() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

class YlkvDeltaBlockWriter : public YlkvBlockWriter {
 public:
  YlkvDeltaBlockWriter(const std::shared_ptr<YlkvSessionConfig>& conf, const YfsCloudBackendServicePtr& backend,
                       const std::shared_ptr<YdoFileStatus>& fileStatus, int32_t blockIndex,
                       const YfsDeltaBlockInfoPtr& deltaBlock, const YfsRequestOptionsPtr& options);

  // file id + ".delta" + "/" + generation + "/".
  static YdoStringPtr makeDeltaNimboKey(const YdoStringPtr& fileId, int64_t deltaGeneration);

  int32_t init() override;
  void write(YlkvContext& ctx, const char* data, int64_t length) override;
  // Closes the delta object; the writer takes no more writes.
  void flush(YlkvContext& ctx) override;
  bool close(YlkvContext& ctx) override;

  // The delta object's full path; null before the first write.
  YdoStringPtr getObjectPath() const;
  int64_t getTotal() const { return total_; }

 private:
  std::shared_ptr<YdoFileStatus> fileStatus_;
  YfsDeltaBlockInfoPtr deltaBlock_;
  YdoStringPtr path_;
  YdoStringPtr deltaKey_;
  int64_t total_ = 0;
  std::shared_ptr<YlkvSessionConfig> conf_;
  YfsCloudBackendServicePtr backend_;
  YlkvFileWriterPtr writer_;
  YdoStringPtr objectPath_;
  bool closed_ = false;
  int32_t blockIndex_;
  YfsRequestOptionsPtr options_;
};
