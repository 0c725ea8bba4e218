// The paths careless and hostile clients send, through the real RPC
// endpoint: every call that takes a path refuses the bad ones before any
// lookup or write, and works on the one form of the others; a store that
// already holds records no path can name is walked without harm.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "credential/cloud_auth.h"
#include "inode/path_form.h"
#include "namespace/blocklet/blocklet_service.h"
#include "namespace/filelet/filelet_calls.h"
#include "namespace/filelet/filelet_rpc_test_util.h"
#include "namespace/filelet/sync_calls.h"
#include "namespace/ns_constants.h"
#include "namespace/ns_utils.h"
#include "namespace/rpc/auth_calls.h"
#include "namespace/rpc/blocklet_calls.h"
#include "namespace/rpc/cache_job_calls.h"
#include "namespace/table_naming_service.h"
#include "namespace/task/task_service.h"
#include "wire/yfsx_cache_job_proto.h"
#include "wire/yfsx_security_proto.h"

namespace {

using namespace filelet_rpc;  // NOLINT

template <typename Record>
std::string pathRecord(const std::string& path, const std::function<void(Record&)>& fill = nullptr) {
  Record r;
  r.setRequestHeaderData(header());
  r.setPath(S(path));
  if (fill) fill(r);
  return *r.encode();
}

// The whole text of each path (the shared builders take C strings).
std::string rename(const std::string& src, const std::string& dst) {
  YfsxNsRenameFileletCall::Record r;
  r.setRequestHeaderData(header());
  r.setSrcPath(S(src));
  r.setDstPath(S(dst));
  return *r.encode();
}

template <typename Record>
std::function<std::string(const std::string&)> plain() {
  return [](const std::string& path) { return pathRecord<Record>(path); };
}

// Every call that takes a path, as a record builder of that path; a rename's
// other side is `good`.
struct PathCall {
  const char* name;
  int method;
  std::function<std::string(const std::string&)> record;
};

std::vector<PathCall> pathCalls(const std::string& good) {
  return {
      {"create", 3001,
       [](const std::string& p) {
         return pathRecord<YfsxNsCreateFileletCall::Record>(p, [](auto& r) { r.setStatusData(statusOf(false)); });
       }},
      {"finalise", 3017,
       [](const std::string& p) {
         return pathRecord<YfsxNsFinalizeFileletCall::Record>(p, [](auto& r) {
           r.setStatusData(statusOf(false));
           r.setOverWrite(1);
         });
       }},
      {"status", 3009, plain<YfsxNsStatusFileletCall::Record>()},
      {"list", 3010,
       [](const std::string& p) {
         return pathRecord<YfsxNsListFileletCall::Record>(p, [](auto& r) { r.setRecursive(true); });
       }},
      {"delete", 3002,
       [](const std::string& p) {
         return pathRecord<YfsxNsDeleteFileletCall::Record>(p, [](auto& r) { r.setRecursive(true); });
       }},
      {"rename from", 3003, [good](const std::string& p) { return rename(p, good); }},
      {"rename to", 3003, [good](const std::string& p) { return rename(good, p); }},
      {"truncate", 3027, [](const std::string& p) { return truncateRecord(p, 0); }},
      {"open", 3004, plain<YfsxNsOpenFileletCall::Record>()},
      {"summary", 3007, plain<YfsxNsGetContentSummaryCall::Record>()},
      {"init iterate list", 3025, plain<YfsxNsInitIterateListCall::Record>()},
      {"data cache open", 3019,
       [](const std::string& p) {
         return pathRecord<YfsxNsDataCacheOpenFileletCall::Record>(p,
                                                                   [](auto& r) { r.setStatusData(statusOf(false)); });
       }},
      {"block locations", 3011, plain<YfsxNsGetBlockLocationsCall::Record>()},
      {"cache", 3012, plain<YfsxNsCacheFileletCall::Record>()},
      {"uncache", 3013, plain<YfsxNsUncacheFileletCall::Record>()},
      {"progress", 3018, plain<YfsxNsCheckProgressCall::Record>()},
      {"async meta sync", 3023,
       [](const std::string& p) {
         return pathRecord<YfsxNsAsyncMetaSyncCall::Record>(p, [](auto& r) { r.setCmd(S("add")); });
       }},
      {"atomic cache", 3024, plain<YfsxNsAtomicCacheCall::Record>()},
      {"diff", 2018, plain<YfsxNsMetaDiffCall::Record>()},
      {"sync", 2019, plain<YfsxNsMetaSyncCall::Record>()},
      {"invalid sync record", 3036, plain<YfsxNsInvalidSyncRecordCall::Record>()},
      {"check permission", 3008, plain<YfsxNsCheckPermCall::Record>()},
      {"security token", 4200, plain<YfsxNsGetSecurityTokenCall::Record>()},
  };
}

class PathFormTest : public FileletRpcTest {
 protected:
  void SetUp() override {
    FileletRpcTest::SetUp();
    if (HasFatalFailure()) return;
    // The calls of block locations and of jobs reach their executors, where
    // a local path's real path is checked.
    blocklets_ = std::make_shared<YfsxNsBlockletService>(env_.root());
    ASSERT_TRUE(blocklets_->init());
    blocklets_->start();
    env_.root()->setBlockletService(blocklets_);
    tasks_ = std::make_shared<YfsxNsTaskService>(env_.root());
    ASSERT_TRUE(tasks_->init());
    env_.root()->setTaskService(tasks_);
    // restart() serves again through SetUp: the roots are made once.
    if (!under_.empty()) return;
    namespace fs = std::filesystem;
    under_ = env_dir_.sub("ufs");
    outside_ = env_dir_.sub("outside");
    fs::create_directories(under_ + "/d");
    fs::create_directories(outside_);
    fs::create_symlink(outside_, under_ + "/link");
    restart("namespace.mount.local.roots = " + under_ + "\n");
  }

  void TearDown() override {
    FileletRpcTest::TearDown();
    env_.root()->setTaskService(nullptr);
    env_.root()->setBlockletService(nullptr);
    if (tasks_) tasks_->stop();
    if (blocklets_) blocklets_->stop();
    tasks_.reset();
    blocklets_.reset();
  }

  std::string local(const std::string& rest) const { return "local://" + under_ + rest; }

  // Every entry key of the store with its name part.
  std::vector<std::string> storedNames() {
    YdoStringList keys;
    YdoStringList values;
    auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
    env_.root()->getStoreBackend()->listAll(ctx, YfsxNsTableNamingService::formatMetaTable(), keys, values);
    EXPECT_TRUE(ctx->isOk());
    std::vector<std::string> names;
    for (const auto& key : keys) {
      if (key->size() < 8 || key->rfind(YfsxNsConstants::DELETE_FLAG, 0) == 0 ||
          key->rfind(YfsxNsConstants::ASYNC_TASK_FLAG, 0) == 0 || key->find_first_not_of("0123456789") == std::string::npos) {
        continue;
      }
      uint64_t parent = 0;
      YdoStringPtr name;
      YfsxNsUtils::decodeStoreKey(key, parent, name);
      if (parent == YfsxNsConstants::ROOT_ENTRY_ID && *name == "/") continue;  // the image version
      names.push_back(*name);
    }
    return names;
  }

  NsTempDir env_dir_;
  std::shared_ptr<YfsxNsBlockletService> blocklets_;
  std::shared_ptr<YfsxNsTaskService> tasks_;
  std::string under_;
  std::string outside_;
};

TEST_F(PathFormTest, EveryCallRefusesABadPathBeforeItReadsOrWrites) {
  const std::string nul("/d/f0\0x", 7);
  const std::string nulClimb("/d/f0\0/../../../outside/secret", 31);
  std::string longPath;
  while (longPath.size() <= YfsxPathForm::kMaxPathBytes) longPath += "/abc";
  struct Form {
    const char* what;
    std::string path;
  } forms[] = {
      {"NUL byte", local(nul)},
      {"NUL byte before a climb", local(nulClimb)},
      {"dot-dot", local("/d/../../etc")},
      {"dot", local("/d/./x")},
      {"empty", ""},
      {"not a URL", under_ + "/d"},
      {"scheme the namespace does not keep", "foo://host/a"},
      {"1,000-byte name", local("/" + std::string(1000, 'n') + "/x")},
      {"256-byte local name", local("/d/" + std::string(256, 'n'))},
      {"64 KiB name", local("/" + std::string(65536, 'n'))},
      {"path over 4,096 bytes", local(longPath)},
      {"outside the local roots", "local:///etc/passwd"},
      {"outside the roots by a link", local("/link/secret")},
      {"outside the roots by a double slash",
       "local:///" + under_.substr(0, under_.rfind('/')) + "//outside"},
      {"object store endpoint nobody configured", "s3://bkt.127.0.0.1:9/k"},
      {"data lake endpoint nobody configured", "nimbo://bkt.lkv.127.0.0.1:9/k"},
      {"HDFS authority nobody allowed", "hdfs://nn.example:8020/a"},
      {"space before the scheme", " " + local("/d")},
      {"tab before the scheme", "\t" + local("/d")},
      {"newline before the scheme", "\n" + local("/d")},
      {"control byte before the scheme", "\x01" + local("/d")},
      {"space before a local path with a host", " local://somehost" + under_ + "/d"},
      {"space in an object store's authority", "s3://bkt.e xample/k"},
  };
  // Should a call still reach the default credential chain, it reads a
  // missing local file, never the network.
  auto auth = YcomNuboraCloudAuth::getInstance();
  auth->setDefaultProvider(S("secrets://" + env_dir_.sub("no-secrets")), nullptr, nullptr);
  auth->setAttemptPauseUnitMs(1);
  LogCapture log;
  for (const auto& call : pathCalls(local("/d"))) {
    for (const auto& form : forms) {
      raw::Reply r = this->call(call.method, call.record(form.path));
      // Calls that refuse an empty argument as such keep doing so.
      if (form.path.empty() && r.error_code == Code::kBadClientRequest) continue;
      EXPECT_EQ(r.error_code, Code::kInvalidPath) << call.name << ", " << form.what << ": " << r.error_text;
      if (form.path.empty()) continue;
      EXPECT_EQ(r.error_text.rfind("Not valid ", 0), 0u) << call.name << ", " << form.what << ": " << r.error_text;
    }
  }
  EXPECT_FALSE(log.contains("redential")) << log.text();
  auth->resetForTest();
  // Nothing was written by the refusals, not even a namespace root.
  EXPECT_TRUE(storedNames().empty());
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/secret"));
}

TEST_F(PathFormTest, RepeatedAndTrailingSlashesNameTheOneEntry) {
  ASSERT_TRUE(create(local("/d"), true));
  // The status of d// is d's, named in the one form.
  auto d = status(local("/d//"));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d->getName(), local("/d"));
  EXPECT_TRUE(d->isDir());
  // A create below d// makes d/dd, never an entry without a name.
  auto dd = create(local("//d//dd/"), true);
  ASSERT_TRUE(dd);
  EXPECT_EQ(*dd->getName(), local("/d/dd"));
  const std::string ctrl = "/d/dd/f\x01\x7f";
  ASSERT_TRUE(create(local(ctrl)));
  EXPECT_EQ(list(local("/d//"), false), std::vector<std::string>{local("/d/dd")});
  EXPECT_EQ(list(local("/d"), true), (std::vector<std::string>{local("/d/dd"), local(ctrl)}));
  EXPECT_EQ(list(local("/d///dd//"), false), std::vector<std::string>{local(ctrl)});
  // The same after a restart on the same metadata.
  restart("namespace.mount.local.roots = " + under_ + "\n");
  EXPECT_EQ(list(local("/d"), true), (std::vector<std::string>{local("/d/dd"), local(ctrl)}));
  raw::Reply summary = call(3007, pathRecord<YfsxNsGetContentSummaryCall::Record>(local("/d//")));
  EXPECT_EQ(summary.error_code, 0) << summary.error_text;
  for (const auto& name : storedNames()) EXPECT_TRUE(YfsxPathForm::isEntryName(name)) << "stored name " << name;
  // A 255-byte name is the longest local one.
  EXPECT_TRUE(create(local("/d/" + std::string(YfsxPathForm::kMaxLocalComponentBytes, 'n'))));
}

// Records no path can name, as an older build could write them: an entry
// without a name below d and a directory below d that is d itself.
TEST_F(PathFormTest, StoredRecordsNoPathNamesAreSkippedNotWalked) {
  ASSERT_TRUE(create(local("/d"), true));
  ASSERT_TRUE(create(local("/d/f")));
  auto d = status(local("/d"));
  ASSERT_TRUE(d);
  const uint64_t dId = std::stoull(*d->getId());
  auto record = [&](const std::string& name, const std::string& id) {
    YfsxInodeDirectoryInfo dir;
    dir.setId(S(id));
    dir.setParentId(d->getId());
    dir.setName(S(name));
    dir.setType(YfsxFileletType_Directory);
    dir.setState(YfsxFileState_FINALIZED);
    dir.setDirectChildrenLoaded(true);
    return dir.encodeForBackend();
  };
  auto writes = std::make_shared<YdoStringMap>();
  YdoStringPtr emptyKey;
  YfsxNsUtils::encodeStoreKey(dId, S(""), true, emptyKey);
  writes->emplace(emptyKey, record("", std::to_string(dId + 1000)));
  YdoStringPtr selfKey;
  YfsxNsUtils::encodeStoreKey(dId, S("self"), true, selfKey);
  writes->emplace(selfKey, record("self", *d->getId()));
  auto ctx = std::make_shared<YdoMetaBackendHandleCtx>();
  env_.root()->getStoreBackend()->writeBatch(ctx, YfsxNsTableNamingService::formatMetaTable(),
                                             std::make_shared<YdoStringList>(), writes);
  ASSERT_TRUE(ctx->isOk());
  restart("namespace.mount.local.roots = " + under_ + "\n");

  EXPECT_EQ(list(local("/d"), false), std::vector<std::string>{local("/d/f")});
  EXPECT_EQ(list(local("/d"), true), std::vector<std::string>{local("/d/f")});
  raw::Reply summary = call(3007, pathRecord<YfsxNsGetContentSummaryCall::Record>(local("/d"), [](auto& r) {
                              r.setRecursive(true);
                            }));
  EXPECT_EQ(summary.error_code, 0) << summary.error_text;
  raw::Reply iterate = call(3025, pathRecord<YfsxNsInitIterateListCall::Record>(local("/d")));
  EXPECT_EQ(iterate.error_code, 0) << iterate.error_text;
  // The recursive delete takes what a path names, and ends.
  raw::Reply removed = call(3002, pathRecord<YfsxNsDeleteFileletCall::Record>(local("/d"), [](auto& r) {
                              r.setRecursive(true);
                            }));
  EXPECT_EQ(removed.error_code, 0) << removed.error_text;
  int code = 0;
  EXPECT_FALSE(status(local("/d"), &code));
  EXPECT_EQ(code, Code::kNotFound);
}

}  // namespace
