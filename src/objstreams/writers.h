// The inner writers of the object writer: YobjCommonWriter stages the bytes
// in local files, one per blocklet, and sends them as one put or as a
// multipart upload; YobjAppendableWriter appends each chunk to an appendable
// object at once.
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/request_options.h"
#include "objstreams/abstract_writer.h"

class YobjUploadTaskGroup;

class YobjCommonWriter : public YobjAbstractWriter {
 public:
  // stagingDirs: local directories for the staging files ("/tmp/" when
  // empty).
  YobjCommonWriter(const YobjRequestOptionsPtr& options, int64_t blockletSize, int32_t maxPendingTasks,
                   const YdoStringListPtr& stagingDirs);

  YcomErrorStatus init(const YdoStringPtr& path, const YdoStringPtr& storageClass, const YdoStringPtr& checksum,
                       bool createParent) override;
  // Chunks are cut at blocklet boundaries here; each full blocklet becomes
  // a part uploaded in the background.
  YcomErrorStatus write(const char* data, int64_t length) override;
  // Always 4001 "Flush not supported".
  YcomErrorStatus flush() override;
  // The bytes as the whole object, at once.
  YcomErrorStatus directUpload(const char* data, int64_t length) override;
  // true: one put, or completes the multipart upload. false: uploads every
  // part and leaves the upload open (see getFinalizeReply). A second close
  // succeeds and sends nothing.
  YcomErrorStatus close(bool flag) override;
  // Removes every local file of the writer that is still on disk.
  YcomErrorStatus cleanUp() override;
  std::shared_ptr<YdoObjectWriterFinalizeResult> getFinalizeReply() override;

  // The group of this writer's part uploads.
  std::shared_ptr<YobjUploadTaskGroup> getUploadGroup() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

class YobjAppendableWriter : public YobjAbstractWriter {
 public:
  // startPosition > 0 continues an object of that length whose CRC-64 is
  // startCrc64; otherwise a new object is made at init.
  YobjAppendableWriter(const YobjRequestOptionsPtr& options, int64_t startPosition, uint64_t startCrc64);

  YcomErrorStatus init(const YdoStringPtr& path, const YdoStringPtr& storageClass, const YdoStringPtr& checksum,
                       bool createParent) override;
  // One append at the object's end. After a CRC-64 mismatch the store's
  // state is unknown: every later write fails.
  YcomErrorStatus write(const char* data, int64_t length) override;
  // 4001: the bytes would be silently dropped otherwise.
  YcomErrorStatus directUpload(const char* data, int64_t length) override;
  YcomErrorStatus close(bool) override { return YcomErrorStatus(); }
  YcomErrorStatus cleanUp() override { return YcomErrorStatus(); }
  std::shared_ptr<YdoObjectWriterFinalizeResult> getFinalizeReply() override { return nullptr; }

  int64_t getPosition() const;
  uint64_t getCrc64() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};
