// YlkvOutputStreamInter: what the data-lake output stream front drives; one
// implementation per way of writing a file (sequential blocks, or delta
// blocks for random writes). Operations from open to close report failure
// only in the context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/file_status.h"
#include "common/fs_status.h"
#include "datalake/store_system.h"
#include "fscommon/located_block.h"

class YlkvOutputStreamInter {
 public:
  virtual ~YlkvOutputStreamInter() = default;

  virtual void open(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& fs, const YdoStringPtr& path,
                    const std::shared_ptr<YdoFileStatus>& fileStatus, int32_t flag, int16_t permission,
                    bool createParent, int32_t replication, int64_t blockSize) = 0;
  virtual void initAppend(const YlkvContextPtr& ctx, const YdoStringPtr& path,
                          const std::shared_ptr<YdoFileStatus>& fileStatus, const YfsLocatedBlockPtr& lastBlock) = 0;
  virtual void append(const YlkvContextPtr& ctx, const char* data, int64_t length) = 0;
  virtual void write(const YlkvContextPtr& ctx, int64_t position, const char* data, int64_t length) = 0;
  virtual void flush(const YlkvContextPtr& ctx) = 0;
  virtual void tell(const YlkvContextPtr& ctx, int64_t& position) = 0;
  virtual void sync(const YlkvContextPtr& ctx) = 0;
  virtual void seek(const YlkvContextPtr& ctx, int64_t position) = 0;
  virtual void close(const YlkvContextPtr& ctx) = 0;
  virtual std::string toString() = 0;
  virtual void setError(const YfsStatusPtr& status) = 0;
  virtual YlkvStoreSystemPtr getFs() = 0;
  virtual YdoStringPtr getPath() = 0;
  virtual int16_t getPermission() = 0;
  virtual int32_t getFlag() = 0;
  virtual bool getCreateParent() = 0;
  virtual int32_t getReplication() = 0;
  virtual int64_t getBlockSize() = 0;
};

using YlkvOutputStreamInterPtr = std::shared_ptr<YlkvOutputStreamInter>;
