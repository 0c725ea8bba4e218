// YfsBackendFileInputStream: the reader of one block object that a backend
// open hands out. YfsNimboFileInputStream: one ranged object GET per read,
// no buffer, no read-ahead.
#pragma once

#include <cstdint>
#include <memory>

#include "cloudblock/request_options.h"
#include "common/fs_status.h"
#include "common/str_util.h"

namespace yrpc {
class IOBuf;
}

class YfsBackendFileInputStream {
 public:
  virtual ~YfsBackendFileInputStream() = default;
  virtual YfsStatusPtr init() = 0;
  virtual YfsStatusPtr readFully(char* buffer, int32_t length) = 0;
  virtual YfsStatusPtr readFully(std::shared_ptr<yrpc::IOBuf>& out, int32_t length) = 0;
  virtual YfsStatusPtr seek(int64_t position) = 0;
  virtual YfsStatusPtr readFully(int64_t position, char* buffer, int32_t length) = 0;
  virtual YfsStatusPtr readFully(int64_t position, std::shared_ptr<yrpc::IOBuf>& out, int32_t length) = 0;
  virtual YfsStatusPtr readFully(std::shared_ptr<yrpc::IOBuf>& out) = 0;
  virtual void close() = 0;
};

using YfsBackendFileInputStreamPtr = std::shared_ptr<YfsBackendFileInputStream>;

// Sequential reads and seek are serialised; positional and whole-object
// reads take no lock. A read of length n > 0 whose body is shorter than n
// fails ("Premature EOF ...") and moves nothing: a range past the end of
// the object is never reported as a full read.
class YfsNimboFileInputStream : public YfsBackendFileInputStream {
 public:
  class Impl;

  YfsNimboFileInputStream(const YdoStringPtr& url, const YfsRequestOptionsPtr& options);
  ~YfsNimboFileInputStream() override;

  YfsStatusPtr init() override;
  YfsStatusPtr readFully(char* buffer, int32_t length) override;
  YfsStatusPtr readFully(std::shared_ptr<yrpc::IOBuf>& out, int32_t length) override;
  YfsStatusPtr seek(int64_t position) override;
  YfsStatusPtr readFully(int64_t position, char* buffer, int32_t length) override;
  YfsStatusPtr readFully(int64_t position, std::shared_ptr<yrpc::IOBuf>& out, int32_t length) override;
  YfsStatusPtr readFully(std::shared_ptr<yrpc::IOBuf>& out) override;
  void close() override {}

  int64_t getPosition() const;

 private:
  std::shared_ptr<Impl> impl_;
};
