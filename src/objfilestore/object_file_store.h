// The common base of the two object-store under-stores (the Nimbo store
// and S3-compatible stores): the object client's store system, a fresh call
// context per remote call, the copy of a call's outcome into the caller's
// handle context, and the operations that need no request (cleanup,
// isObject, block locations, incompleteness).
//
// The namespace and object operations of both stores share one form here:
// each builds one call of the object client from the request's operation
// context, runs it (the derived store decides how: on the caller's thread
// or under a time limit) and copies the reply. A record without its
// operation context is refused with 13000 "Missing operation context"
// before anything is sent.
//
// One store object serves every thread of a process; it keeps no state per
// request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filestore/file_store_base.h"

class YobjStoreSystem;
class YobjContext;
class YobjRequestOptions;
class YobjHeadObjectResponse;
class YfsxFileStoreOpContext;
class YfsxInodeInfo;
class YfsxInodeInfoSummary;

using YobjContextPtr = std::shared_ptr<YobjContext>;
using YobjRequestOptionsPtr = std::shared_ptr<YobjRequestOptions>;

// The object client's request options of one request: endpoint, credential,
// bucket-in-path switch, HTTPS, region, object type, retries (5 when the
// context's count is 0 or below), time-outs (30000, 5000 and 30000 ms when
// unset) and the user's request headers (shared with the context).
YobjRequestOptionsPtr yfsxObjectRequestOptions(const YfsxFileStoreOpContext& context);

class YfsxObjectFileStore : public YfsxFileStoreBase,
                            public std::enable_shared_from_this<YfsxObjectFileStore> {
 public:
  static constexpr int32_t kInvalidArgument = YfsxFileStoreErrorCode::kInvalidArgument;
  static constexpr const char* kMissingOpContext = "Missing operation context";

  YfsxObjectFileStore();
  ~YfsxObjectFileStore() override;

  // A new call context bound to the store system (no handle, no options,
  // no credential). Every remote call runs with its own.
  YobjContextPtr createObjHandleCtx() const;
  // ctx := a new context holding the call's code mapped by
  // YfsxErrorCodeParser::fromDeps and the call's message (copied on
  // success too).
  static void toHandleCtx(YcomHandleCtxPtr& ctx, const YobjContextPtr& call);

  void cleanup(YcomHandleCtxPtr& ctx) override;
  void isObject(YcomHandleCtxPtr& ctx, bool& isObject) override;

  void mkdirs(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
              std::shared_ptr<MkdirOptions> options) override;
  void exists(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, bool& exist,
              std::shared_ptr<ExistOptions> options) override;
  void remove(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
              std::shared_ptr<RemoveFSOptions> options) override;
  void rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
              std::shared_ptr<RenameFSOptions> options) override;
  void copy(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
            std::shared_ptr<CopyObjectOptions> options) override;
  // statusKind 1 runs getMeta, 2 getHeadObject. The bucket root is a
  // directory without a request.
  void getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                 std::shared_ptr<GetStatusOptions> options) override;
  // Appends one record per entry, named by the full URI of the entry (the
  // entry's key is kept as the store gave it).
  void listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                     std::shared_ptr<ListDirOptions> options) override;
  void put(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
           std::shared_ptr<PutOptions> options) override;
  void initUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                  std::shared_ptr<InitUploadOptions> options) override;
  void uploadPart(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                  std::shared_ptr<UploadPartOptions> options) override;
  // Copies the source bytes [rangeStart, rangeEnd) into the part: rangeEnd
  // is exclusive for both stores. An empty range or one starting below 0
  // is refused with 13000 before any request.
  void copyPart(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
                std::shared_ptr<CopyPartOptions> options) override;
  void completeUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                      std::shared_ptr<CompleteUploadOptions> options) override;
  void abortUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                   std::shared_ptr<AbortUploadOptions> options) override;
  // One ranged GET; bytesRead := the reply's byte count. An empty or absent
  // caller buffer is replaced by the reply's buffer, a non-empty one gets
  // the bytes appended (no copy either way).
  void read(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
            std::shared_ptr<ReadOptions> options) override;
  // Puts a new YfsxObjectInputStream into the slot and reports its init.
  void open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, YfsxFileStoreInputStreamPtr& stream,
            std::shared_ptr<OpenOptions> options) override;
  // One group whose locations are ["localhost"]; ctx is not touched.
  void getFileBlockLocations(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t start,
                             int64_t length, int64_t blockSize,
                             std::shared_ptr<YfsxBlockletGroupListProto>& blocks) override;
  // Lists every directory of the tree once, sub-directories in parallel.
  void getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                         std::shared_ptr<GetContentSummaryOptions> options) override;
  // checksumKind 1 runs getFileChecksum2.
  void getFileChecksum(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                       std::shared_ptr<ChecksumOptions> options) override;
  // Absent: true; a file without ETag: true; anything else false.
  bool isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) override;

  // The operations both object stores add.
  virtual void getMeta(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                       std::shared_ptr<GetStatusOptions> options) = 0;
  virtual void getHeadObject(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                             std::shared_ptr<GetStatusOptions> options);
  virtual void getFileChecksum2(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                std::shared_ptr<ChecksumOptions> options);
  virtual void append(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                      std::shared_ptr<AppendOptions> options) = 0;

  // One directory's direct entries as records (the directory itself left
  // out); the content summary's listing. The call's outcome is in `call`.
  void listStatus(const YobjContextPtr& call, const YfsxPathPtr& dir, int32_t batchSize,
                  const YfsxFileStoreOpContextPtr& opContext, std::vector<YfsxInodeInfo>& out);

 protected:
  // How long a call may be quiet (no answer, no progress) before it is
  // over its limit (used by the S3 store).
  static constexpr int32_t kShortLimitMs = 10000;
  static constexpr int32_t kLongLimitMs = 30000;

  // "nimbo" or "s3": the store's word in log lines.
  virtual const char* word() const = 0;
  // The request options of one operation (the S3 store first marks the
  // context S3-style).
  virtual YobjRequestOptionsPtr requestOptions(const YfsxFileStoreOpContextPtr& opContext) = 0;
  // Runs one call with its context: on the caller's thread, or (S3) on a
  // thread of its own under `limitMs` of quiet time; either way its
  // progress reaches the caller's watcher (common/progress_note.h).
  virtual void runCall(int32_t limitMs, const YobjContextPtr& call,
                       const std::function<void(const YobjContextPtr&)>& execute) = 0;
  // One remote operation: the call built from the record's context and
  // configured by `setup`, run with a fresh call context under `limitMs`,
  // `onSuccess(call, elapsed)` when it succeeded, and the outcome into ctx.
  // Defined in objfilestore/details/run_operation.h.
  template <class Call, class Setup, class OnSuccess>
  void runOperation(YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& opContext, int32_t limitMs,
                    Setup&& setup, OnSuccess&& onSuccess);
  // Bucket and object key of the path on a call.
  template <class Call>
  static void setObject(Call& call, const YfsxPath& path);
  static void fillMeta(const YfsxPath& path, const YdoStringPtr& etag, int64_t size, int64_t mtime,
                       YfsxInodeInfo& inode);
  static std::string inodeText(const YfsxInodeInfo& inode);
  // The bucket root as a record: a directory named "" with parent "0".
  static void describeRoot(const YfsxPath& path, YfsxInodeInfo& inode);
  // False, with ctx holding 13000, when `opContext` is absent.
  static bool requireOpContext(YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& opContext,
                               const char* operation, const YfsxPath& path);
  // Builds the client options from the settings under "yelvofsx." + scheme
  // (every "yelvofsx." key for an absent scheme) and the store system for
  // the placeholder URI.
  void initStoreSystem(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxFileStoreConf>& conf,
                       const YdoStringPtr& scheme, const char* placeholderUri);

  // Store differences.
  virtual bool passesLsExtended() const { return true; }
  virtual bool passesRenameOptions() const { return true; }
  virtual const char* removeFailureText() const { return "Failed to remove path "; }
  // put and completeUpload leave the record's versionId as it was.
  virtual bool leavesVersionId() const { return false; }
  virtual bool copiesPartList() const { return false; }
  virtual const char* partEncodingType() const { return nullptr; }
  virtual int32_t copyPartSuccessLevel() const { return 11; }
  // getFileChecksum's value of a HEAD reply (the Nimbo store's CRC-64).
  virtual YdoStringPtr headChecksum(const YobjHeadObjectResponse& reply) const;
  virtual void logStatusFinish(const YfsxPath& path, bool extended, const YfsxInodeInfo& inode,
                               const std::string& elapsed) const;

 private:
  std::shared_ptr<YobjStoreSystem> storeSystem_;
};
