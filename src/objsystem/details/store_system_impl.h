// The implementation object of YobjStoreSystem: its settings, credential and
// capability sets (written by init only), the set-up steps and the
// operations the store system forwards to it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "objectstore/obj_status.h"
#include "objectstore/object_url.h"
#include "objsystem/store_system.h"

class YobjStoreSystem::YobjStoreSystemImpl {
 public:
  enum Cap : int32_t {
    kFlush = 3,
    kMpu = 50,
    kArchive = 51,
    kObjectEtag = 52,
    kPrefixLinkRename = 70,
    kBatchCopy = 71,
    kShallowCopy = 72,
    kAtomicRenameObject = 73,
    kAppendObject = 74,
    kStagingFlush = 75,
    kObjectChecksum = 76,
    kObjectChecksum2 = 77,
    kMultiVersion = 78,
    kRenameGlob = 79,
    kSetMeta = 80,
    kTagging = 81,
  };

  YobjStoreSystemImpl(const std::shared_ptr<YdoOptions>& options, const YdoStringPtr& uri)
      : uri_(uri),
        scheme_(YdoStrUtil::toPtr("nimbo")),
        bucket_(YdoStrUtil::toPtr()),
        config_(std::make_shared<YobjSessionConfig>(options)),
        objectCaps_(std::make_shared<YdoCapSet>()),
        genericCaps_(std::make_shared<YdoCapSet>()) {}

  void init(const YobjContextPtr& ctx);
  void initYdoCredentialInfo(const YobjContextPtr& ctx);
  void initSdkService();
  void startCleanerService();
  void initCapSet();
  YobjRequestOptionsPtr getObjectRequestOptions(const std::shared_ptr<YdoCredentialInfo>& credential);
  YobjHeaderMapPtr getRequestHeadersFromOptions(const std::shared_ptr<YdoOptions>& options);
  std::shared_ptr<YobjAtomicRenameInfo> getAtomicRenameInfoFromOptions(const YobjContextPtr& ctx);
  bool isNimbo() const { return *scheme_ == "nimbo"; }

  std::shared_ptr<YobjWriter> create(const YobjContextPtr& ctx, const YdoStringPtr& path);
  std::shared_ptr<YobjReader> open(const YobjContextPtr& ctx, const YdoStringPtr& path);
  std::shared_ptr<YdoFileStatus> getFileStatus(const YobjContextPtr& ctx, const YdoStringPtr& path, bool extended);
  bool hasCapOf(const YobjContextPtr& ctx, int32_t cap, const YdoStringPtr& path);
  std::shared_ptr<YdoContentSummary> getContentSummary(const YobjContextPtr& ctx, const YdoStringPtr& path);

  YdoStringPtr uri_;
  YdoStringPtr scheme_;
  YdoStringPtr bucket_;
  YobjSessionConfigPtr config_;
  std::shared_ptr<YdoCredentialInfo> credential_;
  YdoStringPtr endpoint_;
  std::shared_ptr<YdoCapSet> objectCaps_;
  std::shared_ptr<YdoCapSet> genericCaps_;

  static std::shared_ptr<YcomTmpfileCleaner> _tmpCleaner;
  static std::mutex _tmpCleanerMtx;

 private:
  // The start every operation shares: null with 1001 emptyMessage for an
  // absent or empty path, or with the parser's code and composed message.
  static std::unique_ptr<YobjUrlParser> parsePath(const YobjContextPtr& ctx, const YdoStringPtr& path,
                                                  const char* emptyMessage);
  // Options for the context's credential (else the store's) with the
  // headers of the context's call options.
  YobjRequestOptionsPtr optionsWithHeaders(const YobjContextPtr& ctx);
  // The writer create hands out, before its init; null with ctx set.
  std::shared_ptr<YobjWriter> newWriter(const YobjContextPtr& ctx, const YdoStringPtr& path);
  std::shared_ptr<YobjWriter> newAppendableWriter(const YobjContextPtr& ctx, const YdoStringPtr& path);
};
