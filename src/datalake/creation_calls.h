// The calls that open a data-lake file for reading or writing and hang the
// reader or writer on the context's handle: a YlkvReader over a new input
// stream, a YlkvWriter over a new output stream.
#pragma once

#include <cstdint>
#include <memory>

#include "common/store_system.h"
#include "datalake/lkv_context.h"
#include "datalake/ns_calls.h"

class YlkvHandle : public YdoHandle {};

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
