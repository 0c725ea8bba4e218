// The calls that open a data-lake file for reading or writing and hang the
// reader or writer on the context's handle. The streams themselves come
// from a YlkvStreamOpener, which the stream layer installs.
#pragma once

#include <cstdint>
#include <memory>

#include "common/store_system.h"
#include "datalake/lkv_context.h"
#include "datalake/ns_calls.h"

class YlkvHandle : public YdoHandle {};

// Opens the input and output streams and wraps them as the handle's reader
// and writer. Failures go into the context; null then.
class YlkvStreamOpener {
 public:
  virtual ~YlkvStreamOpener() = default;
  virtual std::shared_ptr<YdoReader> openReader(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& store,
                                                const YdoStringPtr& path, bool verifyChecksum) = 0;
  virtual std::shared_ptr<YdoWriter> openWriter(const YlkvContextPtr& ctx, const YlkvStoreSystemPtr& store,
                                                const YdoStringPtr& path, int32_t flag, int16_t permission,
                                                bool createParent, int32_t replication, int64_t blockSize) = 0;

  // The process-wide opener; null until the stream layer installs one.
  static std::shared_ptr<YlkvStreamOpener> get();
  static void set(const std::shared_ptr<YlkvStreamOpener>& opener);
};

// The flags an output stream accepts: 1, 2, 3, 4, 5, 9, 10, 11, 12, 13,
// 32768, 32769, 32770 and 32771.
bool ylkvIsValidWriteFlag(int32_t flag);

class YlkvCreateReaderCall : public YlkvRestBaseCall {
 public:
  void setPath(const YdoStringPtr& path) { path_ = path; }
  YlkvCreateReaderCall& setVerifyCheckSum(bool v) {
    verifyChecksum_ = v;
    return *this;
  }
  void execute(const YlkvContextPtr& ctx);

 private:
  YdoStringPtr path_;
  bool verifyChecksum_ = false;
};

class YlkvCreateWriterCall : public YlkvRestBaseCall {
 public:
  void setPath(const YdoStringPtr& path) { path_ = path; }
  void setBlockSize(int64_t v) { blockSize_ = v; }
  void setCreateParent(bool v) { createParent_ = v; }
  void setFlag(int32_t v) { flag_ = v; }
  void setReplication(int32_t v) { replication_ = v; }
  void setPermission(int16_t v) { permission_ = v; }
  void execute(const YlkvContextPtr& ctx);

 private:
  YdoStringPtr path_;
  int64_t blockSize_ = 0;
  bool createParent_ = false;
  int32_t flag_ = 0;
  int32_t replication_ = 0;
  int16_t permission_ = 0;
};
