// The store of "local" paths: a file system the machine sees directly (a
// local disk or a shared mount). One instance serves the whole process; it
// holds no state and takes no locks, so concurrent operations on one path
// are ordered only by the file system and the callers' own locking.
//
// File-system calls use the path's local form (YfsxPath::getPath); entry
// names in results use its full URI (YfsxPath::toString). Codes: 13001 not
// found or a size that cannot be applied, 13005 a file-system step failed,
// 14112 a path holding a "." or ".." component (never passed to the file
// system, so a request cannot leave the directory it names).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filestore/file_store_base.h"

class YfsxLocalFileStore : public YfsxFileStoreBase,
                           public std::enable_shared_from_this<YfsxLocalFileStore> {
 public:
  static constexpr int32_t kNotFound = YfsxFileStoreErrorCode::kNotFound;
  static constexpr int32_t kFailed = YfsxFileStoreErrorCode::kFailed;
  static constexpr int32_t kInvalidPath = YfsxFileStoreErrorCode::kInvalidPath;

  YfsxLocalFileStore() = default;

  void init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) override;
  void cleanup(YcomHandleCtxPtr& ctx) override;
  void isObject(YcomHandleCtxPtr& ctx, bool& isObject) override;
  // Creates missing parents too; succeeds at once when anything exists.
  void mkdirs(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
              std::shared_ptr<MkdirOptions> options) override;
  // Follows links: a dangling link does not exist (13001).
  void exists(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, bool& exist,
              std::shared_ptr<ExistOptions> options) override;
  // A file or a link alone; a directory with everything below it.
  void remove(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
              std::shared_ptr<RemoveFSOptions> options) override;
  void rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
              std::shared_ptr<RenameFSOptions> options) override;
  // With admitsLocal set, the status is read through descriptors whose real
  // paths pass it (13005 when refused), never by the name checked earlier.
  void getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                 std::shared_ptr<GetStatusOptions> options) override;
  // Each record carries its entry's owner, group and permission (a link's
  // own); directory records carry no times (isIncomplete reports them). The
  // directory is opened once and read through that descriptor; with
  // admitsLocal set it must pass it (13005 when refused), and so must a
  // link's target for the entry to carry its size and type.
  void listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                     std::shared_ptr<ListDirOptions> options) override;
  // Create flag exactly 4 appends to an existing regular file; any other
  // flag writes from 0 and cuts the file first, so no old tail survives a
  // shorter rewrite.
  void create(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, YfsxFileStoreOutputStreamPtr& stream,
              std::shared_ptr<CreateFSOptions> options) override;
  // The stream is handed out even when the open failed (its reads fail).
  void open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, YfsxFileStoreInputStreamPtr& stream,
            std::shared_ptr<OpenOptions> options) override;
  // Shortens a regular file; growing it is refused (13001).
  void truncate(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t newLength,
                bool& truncated) override;
  // Counts cover the direct entries; the size covers the whole tree.
  void getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                         std::shared_ptr<GetContentSummaryOptions> options) override;
  void forceSync(const YfsxPathPtr& path) override;
  // True for an absent record or one whose access or modification time is 0.
  bool isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) override;
};
