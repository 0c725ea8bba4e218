// The under-storage interface: one set of operations for every kind of
// store (local directories, HDFS, the data-lake service, object stores).
//
// Context convention. Every operation except forceSync and isIncomplete
// takes a reference to the caller's shared context pointer and reports its
// outcome through it, usually by making the pointer designate a new context
// (code 0 on success; a code and a message on failure). Callers hand each
// call a fresh clear context of their own and read the pointer afterwards;
// no one may rely on another holder of the old context object seeing the
// outcome. Results travel in out-parameters and in the option records.
//
// Stores are shared between threads (one local, Nimbo and S3 store serves
// the whole process), so implementations must be thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "common/status.h"
#include "filestore/file_store_options.h"
#include "filestore/file_store_stream.h"

class YfsxPath;
class YfsxFileStoreConf;
class YfsxBlockletGroupListProto;

using YfsxPathPtr = std::shared_ptr<YfsxPath>;

class YfsxFileStore {
 public:
  virtual ~YfsxFileStore() = default;

  virtual void init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) = 0;
  virtual void cleanup(YcomHandleCtxPtr& ctx) = 0;
  // True for object stores.
  virtual void isObject(YcomHandleCtxPtr& ctx, bool& isObject) = 0;
  virtual void getSpace(YcomHandleCtxPtr& ctx, int32_t selector, int64_t& value) = 0;
  virtual void mkdirs(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                      std::shared_ptr<MkdirOptions> options) = 0;
  virtual void exists(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, bool& exist,
                      std::shared_ptr<ExistOptions> options) = 0;
  virtual void remove(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                      std::shared_ptr<RemoveFSOptions> options) = 0;
  virtual void rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
                      std::shared_ptr<RenameFSOptions> options) = 0;
  virtual void copy(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
                    std::shared_ptr<CopyObjectOptions> options) = 0;
  virtual void getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                         std::shared_ptr<GetStatusOptions> options) = 0;
  virtual void listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                             std::shared_ptr<ListDirOptions> options) = 0;
  virtual void create(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                      YfsxFileStoreOutputStreamPtr& stream,
                      std::shared_ptr<CreateFSOptions> options) = 0;
  virtual void put(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                   std::shared_ptr<PutOptions> options) = 0;
  virtual void initUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                          std::shared_ptr<InitUploadOptions> options) = 0;
  virtual void uploadPart(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                          std::shared_ptr<UploadPartOptions> options) = 0;
  virtual void copyPart(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
                        std::shared_ptr<CopyPartOptions> options) = 0;
  virtual void completeUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                              std::shared_ptr<CompleteUploadOptions> options) = 0;
  virtual void abortUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                           std::shared_ptr<AbortUploadOptions> options) = 0;
  virtual void read(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                    std::shared_ptr<ReadOptions> options) = 0;
  virtual void open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                    YfsxFileStoreInputStreamPtr& stream, std::shared_ptr<OpenOptions> options) = 0;
  // `truncated` tells whether the file was cut.
  virtual void truncate(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t newLength,
                        bool& truncated) = 0;
  virtual void getFileBlockLocations(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t start,
                                     int64_t length, int64_t blockSize,
                                     std::shared_ptr<YfsxBlockletGroupListProto>& blocks) = 0;
  virtual void getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                 std::shared_ptr<GetContentSummaryOptions> options) = 0;
  virtual void getFileChecksum(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                               std::shared_ptr<ChecksumOptions> options) = 0;
  virtual void checkPermission(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int16_t access,
                               bool checkAncestor, int16_t permission,
                               const YdoStringPtr& user) = 0;
  virtual void setPermission(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                             int16_t permission) = 0;
  virtual void setOwner(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, const YdoStringPtr& owner,
                        const YdoStringPtr& group) = 0;
  // Brings the store's view of `path` up to date before it is used.
  virtual void forceSync(const YfsxPathPtr& path) = 0;
  // Whether a record read from the under-storage lacks information, so that
  // the caller reads it again. An absent record is incomplete.
  virtual bool isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) = 0;
};

using YfsxFileStorePtr = std::shared_ptr<YfsxFileStore>;
