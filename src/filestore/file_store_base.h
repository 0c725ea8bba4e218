// The failing base of every file store, and the mapping of client-library
// error codes into the service code space.
#pragma once

#include <cstdint>
#include <memory>

#include "common/option_map.h"
#include "filestore/file_store.h"
#include "filestore/file_store_errors.h"

// Every operation from init to setOwner refuses with 14001 "YfsxFileStore
// may not implement <operation>" (a new context; out-parameters and option
// records untouched; nothing logged). A store overrides what its kind of
// storage provides. forceSync does nothing; isIncomplete is true only for an
// absent record. Holds no state.
class YfsxFileStoreBase : public YfsxFileStore {
 public:
  static constexpr int32_t kNotImplemented = YfsxFileStoreErrorCode::kNotImplemented;

  void init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) override;
  void cleanup(YcomHandleCtxPtr& ctx) override;
  void isObject(YcomHandleCtxPtr& ctx, bool& isObject) override;
  void getSpace(YcomHandleCtxPtr& ctx, int32_t selector, int64_t& value) override;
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
  void getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                 std::shared_ptr<GetStatusOptions> options) override;
  void listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                     std::shared_ptr<ListDirOptions> options) override;
  void create(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, YfsxFileStoreOutputStreamPtr& stream,
              std::shared_ptr<CreateFSOptions> options) override;
  void put(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
           std::shared_ptr<PutOptions> options) override;
  void initUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                  std::shared_ptr<InitUploadOptions> options) override;
  void uploadPart(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                  std::shared_ptr<UploadPartOptions> options) override;
  void copyPart(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
                std::shared_ptr<CopyPartOptions> options) override;
  void completeUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                      std::shared_ptr<CompleteUploadOptions> options) override;
  void abortUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                   std::shared_ptr<AbortUploadOptions> options) override;
  void read(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
            std::shared_ptr<ReadOptions> options) override;
  void open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, YfsxFileStoreInputStreamPtr& stream,
            std::shared_ptr<OpenOptions> options) override;
  void truncate(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t newLength,
                bool& truncated) override;
  void getFileBlockLocations(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t start,
                             int64_t length, int64_t blockSize,
                             std::shared_ptr<YfsxBlockletGroupListProto>& blocks) override;
  void getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                         std::shared_ptr<GetContentSummaryOptions> options) override;
  void getFileChecksum(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                       std::shared_ptr<ChecksumOptions> options) override;
  void checkPermission(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int16_t access,
                       bool checkAncestor, int16_t permission, const YdoStringPtr& user) override;
  void setPermission(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int16_t permission) override;
  void setOwner(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, const YdoStringPtr& owner,
                const YdoStringPtr& group) override;
  void forceSync(const YfsxPathPtr& path) override;
  bool isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) override;

  // Client-library options from the store settings: every setting whose key
  // begins with "yelvofsx." + scheme (just "yelvofsx." for an absent scheme;
  // no separator after the scheme) is carried over with "yelvofsx" replaced
  // by "fs" (yelvofsx.nimbo.endpoint -> fs.nimbo.endpoint).
  std::shared_ptr<YdoOptions> getYdoOptionsFromFileStoreConf(
      const std::shared_ptr<YfsxFileStoreConf>& conf, const YdoStringPtr& scheme) const;

 protected:
  // Makes ctx designate a new context with 14001 and the message naming
  // `operation`.
  static void notImplemented(YcomHandleCtxPtr& ctx, const char* operation);
};

class YfsxErrorCodeParser {
 public:
  YfsxErrorCodeParser() = delete;

  static constexpr int32_t kDepsCodeBase = YfsxFileStoreErrorCode::kDepsCodeBase;

  // 0 stays 0; any other client-library code c becomes c + 10000.
  // (Computed with wrap-around, so no code overflows.)
  static int32_t fromDeps(int32_t code) {
    return code == 0 ? 0
                     : static_cast<int32_t>(static_cast<uint32_t>(code) +
                                            static_cast<uint32_t>(kDepsCodeBase));
  }
};
