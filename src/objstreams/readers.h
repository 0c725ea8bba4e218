// The concrete readers: YobjCommonReader for ordinary objects (sequential
// reads with read-ahead, positional reads as single ranged GETs) and
// YobjAppendableReader for appendable objects, which follows an object that
// grows while it is read.
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/request_options.h"
#include "objstreams/abstract_reader.h"

class YobjCommonReader : public YobjAbstractReader {
 public:
  // maxReadAhead: most blocks read ahead; sequenceRange: a jump of more bytes
  // than this ends read-ahead.
  YobjCommonReader(const YobjRequestOptionsPtr& options, int32_t maxReadAhead, int32_t sequenceRange);

  // Sends nothing; always succeeds.
  YcomErrorStatus init(const YdoStringPtr& path, int64_t length, int32_t bufferSize) override;
  // Failures carry 1000.
  YcomErrorStatus read(int64_t offset, int64_t length, char* dst) override;
  // 1001 "Request length exceeds file length" past the length.
  YcomErrorStatus pread(int64_t offset, int64_t length, char* dst) override;
  // Drops read-ahead; the reader stays usable.
  void close() override;
  // The length given to init.
  int64_t updateFileSizeIfNeed(int64_t offset, int64_t length) override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

class YobjAppendableReader : public YobjAbstractReader {
 public:
  explicit YobjAppendableReader(const YobjRequestOptionsPtr& options);

  YcomErrorStatus init(const YdoStringPtr& path, int64_t length, int32_t bufferSize) override;
  // Both are one ranged GET; 1001 "Request length exceeds file length" when
  // the range lies past the length even after asking the store.
  YcomErrorStatus read(int64_t offset, int64_t length, char* dst) override;
  YcomErrorStatus pread(int64_t offset, int64_t length, char* dst) override;
  void close() override {}
  // Past the known length, asks the store for the object's size (one HEAD);
  // a failed probe keeps the length.
  int64_t updateFileSizeIfNeed(int64_t offset, int64_t length) override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
