// YlkvFileWriter: writes one object of the object store from appended bytes
// without holding it in memory. Bytes are staged in local part files of
// about 8 MiB under the configured temporary directories; an object below
// 8 MiB is sent with one put at close, a larger one becomes a multipart
// upload whose parts upload in the background while writing goes on.
//
// Staging files are created exclusively, owner-only (0600), and never
// through a symbolic link. A writer that fails, or is destroyed without a
// successful close, aborts the multipart upload it started and removes its
// staging files. One thread at a time: write any number of times, then
// close once.
#pragma once

#include <cstdint>
#include <memory>

#include "cloudblock/backend_service.h"
#include "cloudblock/request_options.h"
#include "datalake/lkv_context.h"
#include "datalake/store_system.h"
#include "datalake/upload_tasks.h"

class YlkvSessionConfig;

class YlkvFileWriter {
 public:
  // A staging file holds at least this many bytes before it becomes a part.
  static constexpr int64_t kPartSize = 8388608;
  // The start of every staging file name (the cleaner's prefix).
  static const char* tmpFilePrefix() { return LKV_WRITER_TMP_FILE_PREFIX; }

  YlkvFileWriter(const std::shared_ptr<YlkvSessionConfig>& settings,
                 const YfsCloudBackendServicePtr& service, const YdoStringPtr& objectKey,
                 const YfsRequestOptionsPtr& options);
  ~YlkvFileWriter();
  YlkvFileWriter(const YlkvFileWriter&) = delete;
  YlkvFileWriter& operator=(const YlkvFileWriter&) = delete;

  void write(YlkvContext& ctx, const char* data, int64_t length);
  void close(YlkvContext& ctx);

  const YdoStringPtr& getObjectKey() const;
  // The request id of the final put or complete request.
  const YdoStringPtr& getRequestId() const;
  const YlkvBlockUploadTaskGroupPtr& getTaskGroup() const;
  // "yfs-tmp-<key hash>-<creation ms>-": every staging file name starts so.
  const YdoStringPtr& getFilePrefix() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

using YlkvFileWriterPtr = std::shared_ptr<YlkvFileWriter>;
