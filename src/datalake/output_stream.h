// YlkvFileOutputStream: the handle through which one data-lake file is
// written. open creates the file (or reopens it for append) and picks the
// write path by the file's delta generation: the sequential path for 0, the
// random-write path above. Every later call is checked, serialised and
// forwarded; with a flush interval set the stream also flushes by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <absl/base/thread_annotations.h>

#include "common/file_status.h"
#include "common/mutex.h"
#include "datalake/lkv_context.h"
#include "datalake/ns_messages.h"
#include "datalake/output_stream_inter.h"
#include "datalake/reader_writer.h"
#include "datalake/store_system.h"
#include "fscommon/located_block.h"

class YlkvFileOutputStream : public YlkvOutputStreamOps {
 public:
  static constexpr int32_t kCreate = 1;
  static constexpr int32_t kOverwrite = 2;
  static constexpr int32_t kAppend = 4;
  static constexpr int32_t kRandomWrite = 32768;

  YlkvFileOutputStream();

  void open(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& store, const YdoStringPtr& path,
            int32_t flag, int16_t permission, bool createParent, int32_t replication,
            int64_t blockSize);
  void append(const YlkvContextPtr& ctx, const char* data, int64_t length) override;
  void write(const YlkvContextPtr& ctx, int64_t position, const char* data,
             int64_t length) override;
  void seek(const YlkvContextPtr& ctx, int64_t position) override;
  void flush(const YlkvContextPtr& ctx) override;
  void tell(const YlkvContextPtr& ctx, int64_t& position) override;
  void close(const YlkvContextPtr& ctx) override;

  // The chosen write path (null before a successful open).
  YlkvOutputStreamInterPtr getWritePath() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

using YlkvFileOutputStreamPtr = std::shared_ptr<YlkvFileOutputStream>;
