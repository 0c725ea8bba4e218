// The store of buckets served by the data-lake service: one per bucket root
// and user, each operation one call of the data-lake client with a fresh
// client context.
//
// open and getStatus sign with the request's credential when its op context
// carries one; every other operation signs with the store's configured key,
// so callers authorise a request before it reaches a mutating operation.
// Listed entry names are the service's paths behind the bucket root,
// verbatim. Codes: a client failure c arrives as c + 10000 with the
// client's message; a false answer, and an absent status or checksum, as
// 13001 "Lkv method return false.".
#pragma once

#include <cstdint>
#include <memory>

#include "filestore/file_store_base.h"

class YlkvStoreSystem;

class YfsxLkvFileStore : public YfsxFileStoreBase,
                         public std::enable_shared_from_this<YfsxLkvFileStore> {
 public:
  static constexpr const char* kFalseMessage = "Lkv method return false.";

  // `uri` the bucket root (YfsxPath::getRoot); `user` the user name.
  YfsxLkvFileStore(const YdoStringPtr& uri, const YdoStringPtr& user);
  ~YfsxLkvFileStore() override;

  void init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) override;
  void cleanup(YcomHandleCtxPtr& ctx) override;
  void isObject(YcomHandleCtxPtr& ctx, bool& isObject) override;
  // Always with parents and permission 0755.
  void mkdirs(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
              std::shared_ptr<MkdirOptions> options) override;
  void exists(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, bool& exist,
              std::shared_ptr<ExistOptions> options) override;
  void remove(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
              std::shared_ptr<RemoveFSOptions> options) override;
  void rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
              std::shared_ptr<RenameFSOptions> options) override;
  void getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                 std::shared_ptr<GetStatusOptions> options) override;
  // An empty directory appends nothing and succeeds.
  void listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                     std::shared_ptr<ListDirOptions> options) override;
  void create(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, YfsxFileStoreOutputStreamPtr& stream,
              std::shared_ptr<CreateFSOptions> options) override;
  void open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, YfsxFileStoreInputStreamPtr& stream,
            std::shared_ptr<OpenOptions> options) override;
  // A false answer with a clean context leaves ctx clear.
  void truncate(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, int64_t newLength,
                bool& truncated) override;
  // Adds the counts to what the summary holds.
  void getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                         std::shared_ptr<GetContentSummaryOptions> options) override;
  // checksumKind 1 (composite CRC: checksumBytes the 4 CRC bytes) or 2
  // (MD5-of-MD5-of-CRC32: checksumBytes the digest, crcsPerBlock set);
  // combineMode the CRC type (1 CRC32C); checksum the printed form.
  void getFileChecksum(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                       std::shared_ptr<ChecksumOptions> options) override;
  bool isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) override;

  // The client store system (null until init); its options are the ones
  // init built.
  const std::shared_ptr<YlkvStoreSystem>& getStoreSystem() const { return storeSystem_; }

 private:
  YdoStringPtr uri_;
  YdoStringPtr user_;
  std::shared_ptr<YlkvStoreSystem> storeSystem_;
};
