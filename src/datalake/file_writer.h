// YlkvFileWriter: writes one object of the block backend from appended
// bytes. The bytes are staged in local part files of about 8 MiB under the
// configured temporary directories; an object below 8 MiB is stored with
// one put at close, a larger one becomes a multipart upload whose parts the
// writer's upload task group sends in the background. Used by one thread at
// a time: write any number of times, then close once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloudblock/backend_service.h"
#include "datalake/lkv_context.h"
#include "datalake/upload_tasks.h"

class YlkvSessionConfig;
class YfsFileOutputStream;

class YlkvFileWriter {
 public:
  static constexpr int64_t kPartSize = 8388608;
  // The start of every local part file name.
  static const char* tmpFilePrefix() { return "yfs-tmp-"; }

  YlkvFileWriter(const std::shared_ptr<YlkvSessionConfig>& conf, const YfsCloudBackendServicePtr& backend,
                 const YdoStringPtr& objectKey, const YfsRequestOptionsPtr& options);
  // Removes the local files of the parts handed to the task group.
  ~YlkvFileWriter();
  YlkvFileWriter(const YlkvFileWriter&) = delete;
  YlkvFileWriter& operator=(const YlkvFileWriter&) = delete;

  void write(YlkvContext& ctx, const char* data, int64_t length);
  void close(YlkvContext& ctx);

  const YdoStringPtr& getObjectKey() const { return objectKey_; }
  const YdoStringPtr& getRequestId() const { return requestId_; }
  const YlkvBlockUploadTaskGroupPtr& getTaskGroup() const { return group_; }
  const YdoStringPtr& getFilePrefix() const { return filePrefix_; }

 private:
  bool openNextLocalFile();
  bool closeLocalFile(YlkvContext& ctx, const char* extra);
  bool startUpload(YlkvContext& ctx);
  void singleUpload(YlkvContext& ctx);
  void completeUpload(YlkvContext& ctx);
  void abortUpload();
  bool checkCrc(YlkvContext& ctx, const char* request, const YdoStringPtr& server);
  void failWith(YlkvContext& ctx, const std::string& msg);

  std::shared_ptr<YlkvSessionConfig> conf_;
  std::shared_ptr<std::vector<YdoStringPtr>> localDirs_;
  YdoStringPtr filePrefix_;
  YdoStringPtr objectKey_;
  YdoStringPtr uploadId_;
  YdoStringPtr localPath_;
  std::shared_ptr<YfsFileOutputStream> localFile_;
  int64_t partCounter_ = 0;
  int64_t bytesInPart_ = 0;
  YfsNimboBackendPtr nimbo_;
  YfsRequestOptionsPtr options_;
  bool crcApplies_ = false;
  uint64_t crc64_ = 0;
  int32_t maxPending_ = 10;
  YlkvBlockUploadTaskGroupPtr group_;
  bool failed_ = false;
  YdoStringPtr requestId_;
  YfsCloudBackendServicePtr backend_;
};

using YlkvFileWriterPtr = std::shared_ptr<YlkvFileWriter>;
