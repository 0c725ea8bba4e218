// YlkvNormalBlockWriter: a block written start to end in one go and never
// flushed: one data object "<location>/<block id>" and its checksum object,
// both fed the same bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "cloudblock/backend_service.h"
#include "datalake/block_writer.h"
#include "fscommon/located_block.h"

class YlkvSessionConfig;

class YlkvNormalBlockWriter : public YlkvBlockWriter {
 public:
  YlkvNormalBlockWriter(const std::shared_ptr<YlkvSessionConfig>& settings,
                        const YfsCloudBackendServicePtr& service,
                        const std::shared_ptr<YfsLocatedBlock>& block,
                        const YfsRequestOptionsPtr& options);

  ~YlkvNormalBlockWriter() = default;

  int32_t init() override;
  // The block's byte count follows the bytes both writers accepted. Pieces
  // longer than 2^31 - 1 bytes are refused.
  void write(YlkvContext& ctx, const char* data, int64_t length) override;
  // Always refused: a normal block is closed, never flushed.
  void flush(YlkvContext& ctx) override;
  // The checksum object is written only when the data object was.
  bool close(YlkvContext& ctx) override;

  // Set by init.
  const YdoStringPtr& getObjectKey() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
