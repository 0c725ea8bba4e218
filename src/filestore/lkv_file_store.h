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

#include "filestore/details/remote_file_store.h"

class YlkvStoreSystem;
struct YfsxLkvClient;

extern template class YfsxRemoteFileStore<YfsxLkvClient, YlkvStoreSystem>;

class YfsxLkvFileStore : public YfsxRemoteFileStore<YfsxLkvClient, YlkvStoreSystem>,
                         public std::enable_shared_from_this<YfsxLkvFileStore> {
 public:
  static constexpr const char* kFalseMessage = "Lkv method return false.";
  // How often a stream reads a block again before its read fails
  // (yelvofsx.nimbo[.<bucket>].input.read.max.retry), one second apart.
  static constexpr const char* kReadRetryKey = "input.read.max.retry";
  static constexpr int32_t kDefaultReadRetries = 5;

  // `uri` the bucket root (YfsxPath::getRoot); `user` the user name.
  YfsxLkvFileStore(const YdoStringPtr& uri, const YdoStringPtr& user);
  ~YfsxLkvFileStore() override;

  void init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) override;
  // checksumKind 1 (composite CRC: checksumBytes the 4 CRC bytes) or 2
  // (MD5-of-MD5-of-CRC32: checksumBytes the digest, crcsPerBlock set);
  // combineMode the CRC type (1 CRC32C); checksum the printed form.
  void getFileChecksum(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                       std::shared_ptr<ChecksumOptions> options) override;

  // The client store system (null until init); its options are the ones
  // init built.
  const std::shared_ptr<YlkvStoreSystem>& getStoreSystem() const { return storeSystem_; }
};
