// Helpers of the filelet tests: a composition root over a real backend, and
// reading the stored column family back with RocksDB's own ldb tool.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"
#include "inode/directory_info.h"
#include "metastore/test_util.h"
#include "namespace/filelet/filelet_service.h"
#include "namespace/filelet/path_lock.h"
#include "namespace/ns_test_util.h"
#include "namespace/offer_service.h"


// The 8 big-endian bytes of an id.
inline std::string be64(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}

// Options of a namespace service whose metadata lives under dir/meta, with
// extra configuration lines.
inline std::shared_ptr<YfsxNsOptions> fileletOptions(const NsTempDir& dir, const std::string& extra = "") {
  return loadNsOptions(dir, "[yelvofsx-namespace]\nnamespace.meta-dir = " + dir.sub("meta") +
                                "\nnamespace.filelet.threads = 2\nnamespace.long-running.threads = 1\n" + extra);
}

// A composition root holding `backend` (not started: only what the filelet
// service reads of it).
inline std::shared_ptr<YfsxNsOfferService> fileletRoot(std::shared_ptr<YfsxNsOptions> options,
                                                        YdoMetaBackendPtr backend) {
  auto root = std::make_shared<YfsxNsOfferService>(std::move(options));
  root->setStoreBackend(std::move(backend));
  return root;
}

// Runs a command and returns its standard output; rc gets its exit status.
inline std::string runCommand(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (rc != nullptr) *rc = status;
  return out;
}

inline std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The ldb --hex spelling of |s|.
inline std::string ldbHex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "0x";
  for (unsigned char c : s) out.append(1, digits[c >> 4]).append(1, digits[c & 15]);
  return out;
}

// Every record of column family |cf| of the closed database at dbPath,
// decoded from ldb's hex dump (independently of the backend's own reader).
inline std::map<std::string, std::string> ldbScanCf(const std::string& dbPath, const std::string& cf) {
  std::map<std::string, std::string> records;
  std::string out = runCommand("ldb --db='" + dbPath + "' --column_family=" + cf + " --hex scan 2>&1");
  size_t pos = 0;
  while (pos < out.size()) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    std::string line = out.substr(pos, eol - pos);
    pos = eol + 1;
    size_t sep = line.find(" : ");
    if (line.rfind("0x", 0) != 0 || sep == std::string::npos) continue;
    std::string value = line.substr(sep + 3);
    if (value.rfind("0x", 0) == 0) value = value.substr(2);
    records[fromHex(line.substr(2, sep - 2))] = fromHex(value);
  }
  return records;
}

// Writes one record into column family |cf| of the closed database with ldb.
inline int ldbPutCf(const std::string& dbPath, const std::string& cf, const std::string& key,
                    const std::string& value) {
  int rc = 0;
  runCommand("ldb --db='" + dbPath + "' --column_family=" + cf + " --hex put " + ldbHex(key) + " " +
                 ldbHex(value) + " >/dev/null 2>&1",
             &rc);
  return rc;
}

// The same on yfsx_namespace.
inline std::map<std::string, std::string> ldbScan(const std::string& dbPath) {
  return ldbScanCf(dbPath, "yfsx_namespace");
}
inline int ldbPut(const std::string& dbPath, const std::string& key, const std::string& value) {
  return ldbPutCf(dbPath, "yfsx_namespace", key, value);
}

// A backend that forwards to another and fails every write while told to.
class FlakyBackend : public YdoMetaBackend {
 public:
  explicit FlakyBackend(YdoMetaBackendPtr inner) : inner_(std::move(inner)) {}
  std::atomic<bool> failWrites{false};
  std::atomic<bool> failLists{false};
  // Lists of prefixes that begin with this text fail (empty: none).
  void failListsOf(std::string prefix) {
    YcomMutexLock l(mu_);
    failListPrefix_ = std::move(prefix);
  }
  // When 0 or more: that many more batch writes succeed, then every batch
  // write fails until it is set back to -1.
  std::atomic<int> batchWritesBeforeFailure{-1};
  // Reads (get, multiGet, listing from a marker) of a key the predicate
  // holds for fail; an empty predicate fails none.
  void failReadsOf(std::function<bool(const std::string&)> keys) {
    YcomMutexLock l(mu_);
    failReadKeys_ = std::move(keys);
  }
  // Runs once, in the thread of the next prefix listing, after the listing
  // has read its records and before it returns them.
  void afterNextList(std::function<void()> hook) {
    YcomMutexLock l(mu_);
    afterNextList_ = std::move(hook);
  }
  // Runs once, in the thread of the next access in table `cf` whose key
  // (or prefix) is `key`, between a read and what that thread writes on
  // it: after a get or a prefix listing has read, before a put or a remove.
  void onNext(std::string cf, std::string key, std::function<void()> hook) {
    YcomMutexLock l(mu_);
    onNext_ = {std::move(cf), std::move(key), std::move(hook)};
  }

  void init(const YdoMetaCtx& ctx, const std::shared_ptr<YdoMetaBackendOptions>& o) override { inner_->init(ctx, o); }
  void writeBatch(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& d,
                  const YdoStringMapPtr& p) override {
    if (failWrites || batchFails()) return ctx->setError(-1, "injected write failure");
    inner_->writeBatch(ctx, cf, d, p);
  }
  void multiWriteBatch(const YdoMetaCtx& ctx, const YdoBatchUpdateList& u) override {
    if (failWrites || batchFails()) return ctx->setError(-1, "injected write failure");
    inner_->multiWriteBatch(ctx, u);
  }
  bool exist(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& k) override {
    return inner_->exist(ctx, cf, k);
  }
  void get(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& k, YdoStringPtr& v) override {
    if (readFails(k)) return ctx->setError(-1, "injected read failure");
    inner_->get(ctx, cf, k, v);
    runOnNext(cf, k);
  }
  void put(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& k, const YdoStringPtr& v) override {
    runOnNext(cf, k);
    if (failWrites) return ctx->setError(-1, "injected write failure");
    inner_->put(ctx, cf, k, v);
  }
  void remove(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& k) override {
    runOnNext(cf, k);
    inner_->remove(ctx, cf, k);
  }
  void listAll(const YdoMetaCtx& ctx, const YdoStringPtr& cf, YdoStringList& k, YdoStringList& v) override {
    inner_->listAll(ctx, cf, k, v);
  }
  void multiGet(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringListPtr& k,
                const YdoStringListPtr& v) override {
    for (const auto& key : k ? *k : YdoStringList{}) {
      if (readFails(key)) return ctx->setError(-1, "injected read failure");
    }
    inner_->multiGet(ctx, cf, k, v);
  }
  void list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix, YdoStringList& k,
            YdoStringList& v, uint64_t limit) override {
    if (failLists || listFails(prefix)) return ctx->setError(-1, "injected list failure");
    inner_->list(ctx, cf, prefix, k, v, limit);
    runOnNext(cf, prefix);
    std::function<void()> hook;
    {
      YcomMutexLock l(mu_);
      hook.swap(afterNextList_);
    }
    if (hook) hook();
  }
  void list(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix, YdoStringList& k,
            YdoStringList& v, uint64_t limit, const YdoStringPtr& marker, YdoStringPtr& next) override {
    if (readFails(marker)) return ctx->setError(-1, "injected read failure");
    inner_->list(ctx, cf, prefix, k, v, limit, marker, next);
  }
  int64_t count(const YdoMetaCtx& ctx, const YdoStringPtr& cf) override { return inner_->count(ctx, cf); }
  int64_t count(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix) override {
    return inner_->count(ctx, cf, prefix);
  }
  int64_t countWithLimit(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& prefix,
                         int32_t limit) override {
    return inner_->countWithLimit(ctx, cf, prefix, limit);
  }
  void compact(const YdoMetaCtx& ctx, const YdoStringPtr& cf) override { inner_->compact(ctx, cf); }
  void stop(const YdoMetaCtx& ctx) override { inner_->stop(ctx); }
  void destroy(const YdoMetaCtx& ctx) override { inner_->destroy(ctx); }

 private:
  struct OnNext {
    std::string cf;
    std::string key;
    std::function<void()> hook;
  };
  void runOnNext(const YdoStringPtr& cf, const YdoStringPtr& key) {
    std::function<void()> hook;
    {
      YcomMutexLock l(mu_);
      if (!onNext_.hook || !cf || *cf != onNext_.cf ||
          YdoStrUtil::toCtrAllowingEmpty(key) != onNext_.key)
        return;
      hook.swap(onNext_.hook);
    }
    hook();
  }
  bool listFails(const YdoStringPtr& prefix) {
    YcomMutexLock l(mu_);
    return !failListPrefix_.empty() && prefix && prefix->rfind(failListPrefix_, 0) == 0;
  }
  bool readFails(const YdoStringPtr& key) {
    YcomMutexLock l(mu_);
    return failReadKeys_ && key && failReadKeys_(*key);
  }
  bool batchFails() {
    int left = batchWritesBeforeFailure.load();
    while (left > 0 && !batchWritesBeforeFailure.compare_exchange_weak(left, left - 1)) {
    }
    return left == 0;
  }

  YdoMetaBackendPtr inner_;
  YcomMutex mu_;
  std::string failListPrefix_ ABSL_GUARDED_BY(mu_);
  std::function<bool(const std::string&)> failReadKeys_ ABSL_GUARDED_BY(mu_);
  std::function<void()> afterNextList_ ABSL_GUARDED_BY(mu_);
  OnNext onNext_ ABSL_GUARDED_BY(mu_);
};

// A filelet service over the single-node backend in a temp dir.
class FileletServiceEnv {
 public:
  // `base` configuration lines hold for every open; `open` adds its own.
  explicit FileletServiceEnv(YfsxNsFileletServiceSettings settings = {}, std::string base = "")
      : settings_(std::move(settings)), base_(std::move(base)) {
    open();
  }
  ~FileletServiceEnv() { close(); }

  void open(const std::string& extra = "") {
    backend_ = std::make_shared<FlakyBackend>(openRocksBackend(dir_.sub("meta")));
    root_ = fileletRoot(fileletOptions(dir_, base_ + extra), backend_);
    service_ = std::make_shared<YfsxNsFileletService>(root_, settings_);
    inited_ = service_->init();
  }
  void close() {
    if (service_) service_->stop();
    service_.reset();
    root_.reset();
    if (backend_) backend_->stop(std::make_shared<YdoMetaBackendHandleCtx>());
    backend_.reset();
  }
  std::string dbPath() const { return dir_.sub("meta/local_db"); }

  YfsxNsFileletService& svc() { return *service_; }
  const std::shared_ptr<YfsxNsFileletService>& service() const { return service_; }
  const std::shared_ptr<YfsxNsOfferService>& root() const { return root_; }
  FlakyBackend& backend() { return *backend_; }
  bool inited() const { return inited_; }

  // Creates the directory (and its missing parents) under its guard.
  void mkdirs(const std::string& uri) {
    YfsxResolvedPathInfo path(uri);
    NsYcomGuardLock guard(service_.get(), path);
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoPtr inode = std::make_shared<YfsxInodeDirectoryInfo>();
    inode->setType(YfsxFileletType_Directory);
    inode->setOwner(S("alice"));
    inode->setOwnerGroup(S("staff"));
    service_->protectedCreate(ctx, path, inode, false, false);
    EXPECT_TRUE(ctx.isOk()) << YdoStrUtil::toPrint(ctx.getErrMsg());
  }
  // Creates a file (and its missing parents) under its guard.
  YfsxInodeInfoPtr createFile(const std::string& uri, bool overwrite = false, int32_t* code = nullptr) {
    YfsxResolvedPathInfo path(uri);
    NsYcomGuardLock guard(service_.get(), path);
    YfsxNsHandleCtx ctx;
    YfsxInodeInfoPtr inode = std::make_shared<YfsxInodeInfo>();
    inode->setOwner(S("bob"));
    inode->setOwnerGroup(S("users"));
    inode->setPermission(0644);
    service_->protectedCreate(ctx, path, inode, overwrite, false);
    if (code != nullptr) *code = ctx.getErrCode();
    return inode;
  }

 private:
  NsTempDir dir_;
  YfsxNsFileletServiceSettings settings_;
  const std::string base_;
  std::shared_ptr<FlakyBackend> backend_;
  std::shared_ptr<YfsxNsOfferService> root_;
  std::shared_ptr<YfsxNsFileletService> service_;
  bool inited_ = false;
};
