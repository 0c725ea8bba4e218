// The mount table over the single-node backend: who may change it, which
// paths are accepted, serialised mounts, order and version, and credentials
// sealed at rest (checked with ldb and flatc) while plain records written
// before still read.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/secret_cipher.h"
#include "namespace/lockmount/lockmount_test_util.h"
#include "namespace/mount/details/mount_store.h"
#include "namespace/mount/mount_service.h"
#include "namespace/ns_error_codes.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

// Exercises the mount service and its store over a RocksDB backend in a temporary directory.
// Changes go through mount() and umount(), which check the caller and the paths, while some tests
// write through store() to get round those checks and look at storage alone. A mount secret can be
// seen in three forms, namely left out of listings, sealed for storage services, and opened
// through mountKeys(), and the tests compare these with the bytes on disk. The key setting is read
// at open(), so a change of key, like a restart, takes a close() and an open().
constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class MountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { open(std::string("namespace.mount.secret.key = ") + kKey + "\n"); }
  void TearDown() override { close(); }

  // The result of init() is kept in inited_ and not asserted, because one test opens the service
  // with bad keys on purpose. The two local roots are written once without and once with a
  // trailing slash, and paths below both must be accepted.
  void open(const std::string& extra) {
    backend_ = openRocksBackend(dir_.sub("meta"));
    ASSERT_TRUE(backend_);
    options_ = loadNsOptions(dir_, "[yelvofsx-namespace]\nnamespace.meta-dir = " + dir_.sub("meta") +
                                       "\nnamespace.mount.local.roots = /data, /srv/share/\n" + extra);
    service_ = std::make_unique<YfsxNsMountService>(options_, backend_);
    inited_ = service_->init();
  }
  // The service is dropped before the backend it works on. Tests that close by themselves meet
  // this again in TearDown(), hence the null check.
  void close() {
    service_.reset();
    if (backend_) backend_->stop(std::make_shared<YdoMetaBackendHandleCtx>());
    backend_.reset();
  }
  // Makes a new context for each call, so the error of one call cannot be mistaken for that of
  // another. A null user stands for a caller without a name.
  static YfsxNsHandleCtxPtr as(const char* user) {
    auto ctx = std::make_shared<YfsxNsHandleCtx>();
    if (user) ctx->setUserName(YdoStrUtil::toPtr(user));
    return ctx;
  }
  static YdoStringPtr P(const char* s) { return s ? YdoStrUtil::toPtr(s) : nullptr; }
  // Keeps the order of the listing, so a comparison with the result also checks the order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& r : service_->allMountPoints(YfsxMountCredentials::kKeyOnly))
      out.push_back(*r->getMountPoint());
    return out;
  }

  NsTempDir dir_;
  std::shared_ptr<YdoxRocksBackend> backend_;
  std::shared_ptr<YfsxNsOptions> options_;
  std::unique_ptr<YfsxNsMountService> service_;
  bool inited_ = false;
};

TEST_F(MountServiceTest, OnlyTheSuperUserMountsValidPaths) {
  ASSERT_TRUE(inited_);
  // The cases run in sequence against one table: the last is a duplicate only because the first
  // mounted /m/s3. /database begins with the letters of the root /data but is not below it, so a
  // bare prefix comparison would wrongly let it in. The two dots in /data/../etc are refused even
  // though the path starts at an allowed root.
  struct Case {
    const char* user;
    const char* mountPath;
    const char* underPath;
    int32_t code;
  } cases[] = {
      {"hadoop", "/m/s3", "s3://bucket/dir", 0},
      {"hadoop", "/m/bucket", "oss://bucket",
       YfsxNsErrorCode::kInvalidPath},  // no store keeps the scheme
      {"hadoop", "/m/local", "local:///data/x", 0},
      {"hadoop", "/m/plain", "/srv/share/y", 0},
      {"bob", "/m/bob", "s3://bucket/dir", YfsxNsErrorCode::kNotAuthorized},
      {nullptr, "/m/anon", "s3://bucket/dir", YfsxNsErrorCode::kNotAuthorized},
      {"hadoop", "", "s3://bucket/dir", YfsxNsErrorCode::kInvalidPath},
      {"hadoop", nullptr, "s3://bucket/dir", YfsxNsErrorCode::kInvalidPath},
      {"hadoop", "relative", "s3://bucket/dir", YfsxNsErrorCode::kInvalidPath},
      {"hadoop", "/m/../etc", "s3://bucket/dir", YfsxNsErrorCode::kInvalidPath},
      {"hadoop", "/m/./x", "s3://bucket/dir", YfsxNsErrorCode::kInvalidPath},
      {"hadoop", "/m/u1", nullptr, YfsxNsErrorCode::kInvalidPath},
      {"hadoop", "/m/u2", "s3://bucket/a/../../b", YfsxNsErrorCode::kInvalidPath},
      {"hadoop", "/m/u3", "local:///etc", YfsxNsErrorCode::kInvalidPath},
      {"hadoop", "/m/u4", "/data/../etc", YfsxNsErrorCode::kInvalidPath},
      {"hadoop", "/m/u5", "/database", YfsxNsErrorCode::kInvalidPath},
      {"hadoop", "/m/u6", "data/x", YfsxNsErrorCode::kInvalidPath},
      {"hadoop", "/m/s3", "s3://other", YfsxNsErrorCode::kMountPointExists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mountPath ? c.mountPath : "<null>") + " -> " + (c.underPath ? c.underPath : "<null>"));
    auto ctx = as(c.user);
    // The return value and the code must agree: true goes with 0, and false goes with an error in
    // the context.
    EXPECT_EQ(service_->mount(YfsxMountPoint(P(c.mountPath), P(c.underPath)), ctx), c.code == 0);
    EXPECT_EQ(ctx->getErrCode(), c.code);
  }
  // Exactly the accepted mounts are there, in byte order and not in the order they were made.
  EXPECT_EQ(names(), (std::vector<std::string>{"/m/local", "/m/plain", "/m/s3"}));

  // The mount exists, so this refusal is about the caller and not about the path.
  auto bob = as("bob");
  EXPECT_FALSE(service_->umount(P("/m/s3"), bob));
  EXPECT_EQ(bob->getErrCode(), YfsxNsErrorCode::kNotAuthorized);
  auto empty = as("hadoop");
  EXPECT_FALSE(service_->umount(P(""), empty));
  EXPECT_EQ(empty->getErrCode(), YfsxNsErrorCode::kInvalidPath);
  EXPECT_EQ(*empty->getErrMsg(), "Invalid path");
}

TEST_F(MountServiceTest, VersionOrderAndTrailingSlash) {
  EXPECT_EQ(service_->getVersion(), 0);
  // The version is compared with the clock in microseconds, so after a change it is at least the
  // time read here and not a small counter.
  const int64_t before = currentTimeMicros();
  // Names are compared as written: /a/ and /a are two entries, and taking one away later leaves
  // the other.
  ASSERT_TRUE(service_->mount(YfsxMountPoint(P("/a/"), P("s3://b/1")), as("hadoop")));
  ASSERT_TRUE(service_->mount(YfsxMountPoint(P("/a"), P("s3://b/2")), as("hadoop")));
  ASSERT_TRUE(service_->mount(YfsxMountPoint(P("/B"), P("s3://b/3")), as("hadoop")));
  const int64_t version = service_->getVersion();
  EXPECT_GE(version, before);
  auto again = as("hadoop");
  EXPECT_FALSE(service_->mount(YfsxMountPoint(P("/a"), P("s3://b/9")), again));
  EXPECT_EQ(*again->getErrMsg(), "Mount point already exists.");
  // A refused change must leave the version alone, so that readers who compare versions do not see
  // a change where there was none.
  EXPECT_EQ(service_->getVersion(), version);
  // Byte order puts the capital B (0x42) before a (0x61), and /a before the longer /a/.
  EXPECT_EQ(names(), (std::vector<std::string>{"/B", "/a", "/a/"}));

  auto missing = as("hadoop");
  EXPECT_FALSE(service_->umount(P("/x"), missing));
  EXPECT_EQ(missing->getErrCode(), YfsxNsErrorCode::kNoSuchMountPoint);
  EXPECT_EQ(*missing->getErrMsg(), "No such mount /x");
  EXPECT_EQ(service_->getVersion(), version);
  ASSERT_TRUE(service_->umount(P("/a"), as("hadoop")));
  // Equal is allowed, since two changes may fall within the same microsecond.
  EXPECT_GE(service_->getVersion(), version);
  EXPECT_EQ(names(), (std::vector<std::string>{"/B", "/a/"}));

  auto list = service_->mountPointList(YfsxMountCredentials::kKeyOnly);
  EXPECT_EQ(list->getVersion(), service_->getVersion());
  ASSERT_EQ(list->getMessages()->size(), 2u);
  // Index 1 is /a/, the entry mounted first, which shows that removing /a did not touch it.
  EXPECT_EQ(*list->getMessages()->at(1)->getUnderPath(), "s3://b/1");
  EXPECT_EQ(list->getMessages()->at(1)->getMountType(), 0);
  EXPECT_EQ(list->getMessages()->at(1)->getAccessKey(), nullptr);

  // A restart keeps the table and starts the version at 0.
  close();
  open("");
  EXPECT_EQ(service_->getVersion(), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"/B", "/a/"}));
}

TEST_F(MountServiceTest, ConcurrentMountsOfOneNameSucceedOnce) {
  std::atomic<int> successes{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value, because the loop goes on changing it while the threads run. Each
    // thread offers a different under path for the same name.
    threads.emplace_back([&, i] {
      YfsxMountPoint point(P("/same"), YdoStrUtil::toPtr("s3://b/" + std::to_string(i)));
      if (service_->mount(point, as("hadoop"))) ++successes;
    });
  }
  for (auto& t : threads) t.join();
  // Looking for the name and writing it have to be one step. If two threads could both look first,
  // both would report success and the later write would win.
  EXPECT_EQ(successes.load(), 1);
  EXPECT_EQ(names(), std::vector<std::string>{"/same"});
}

TEST_F(MountServiceTest, CredentialsAreSealedAtRestAndMaskedWhenPrinted) {
  YfsxMountPoint point(P("/cred"), P("s3://bucket"));
  point.setAccessKey(P("AKID-123"));
  point.setAccessSecret(P("s3cr3t-value"));
  point.setAuthMethod(P("simple"));
  // The printed form may end up in logs, so it must hide the key id as well as the secret.
  const std::string printed = point.toString();
  EXPECT_EQ(printed.find("AKID-123"), std::string::npos);
  EXPECT_EQ(printed.find("s3cr3t-value"), std::string::npos);
  // Written through the store, so the sealing seen below is done there and does not depend on the
  // checks in mount().
  ASSERT_TRUE(service_->store()->addMountPoint(point));

  // A listing carries the key id and never the secret.
  auto listed = service_->allMountPoints(YfsxMountCredentials::kKeyOnly);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(*listed[0]->getAccessKey(), "AKID-123");
  EXPECT_EQ(listed[0]->getAccessSecret(), nullptr);
  EXPECT_EQ(*listed[0]->getAuthMethod(), "simple");
  ASSERT_EQ(service_->mountKeys()->size(), 1u);
  // mountKeys() gives the secret opened again, unlike the listing above.
  EXPECT_EQ(*service_->mountKeys()->at(0).accessSecret, "s3cr3t-value");

  // A record stored before sealing existed, with plain credentials.
  YfsxMountPoint old(P("/old"), P("s3://legacy"));
  old.setAccessKey(P("OLDKEY"));
  old.setAccessSecret(P("old-secret"));
  // The inner encode() makes the record and the outer one its bytes. The store is not involved, so
  // nothing gets sealed.
  const std::string oldBytes = *old.encode()->encode();
  // The database is closed before ldb writes to it, because RocksDB lets one process at a time
  // have it open for writing.
  close();
  const std::string db = dir_.sub("meta/local_db");
  ASSERT_EQ(ldbPutCf(db, "yfsx_mount", "/old", oldBytes), 0);
  auto records = ldbScanCf(db, "yfsx_mount");
  ASSERT_EQ(records.size(), 2u);
  const std::string& sealed = records.at("/cred");
  // At rest the key id is sealed too, although listings hand it out in the clear.
  EXPECT_EQ(sealed.find("s3cr3t-value"), std::string::npos);
  EXPECT_EQ(sealed.find("AKID-123"), std::string::npos);
  if (haveFlatc()) {
    std::string json = flatcJson(dir_.path(), "YfsxMountPointlet", "yfsx_storage_link.fbs", sealed);
    EXPECT_NE(json.find("\"mountPoint\": \"/cred\""), std::string::npos) << json;
    // The marker in front of the value is what distinguishes a sealed secret from an old plain
    // one, so both kinds can share the table.
    EXPECT_NE(json.find("\"accessSecret\": \"enc:v1:"), std::string::npos) << json;
  }

  open(std::string("namespace.mount.secret.key = ") + kKey + "\n");
  auto all = service_->mountKeys();
  ASSERT_EQ(all->size(), 2u);
  // The entries follow the mount paths: /cred is at 0 and /old at 1. The sealed secret is opened
  // with the same key, and the plain one is passed on as it is.
  EXPECT_EQ(*all->at(0).accessSecret, "s3cr3t-value");
  EXPECT_EQ(*all->at(1).accessSecret, "old-secret");

  // Another key (or none) cannot open the sealed values; the plain record
  // still reads.
  close();
  open("namespace.mount.secret.key = ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100\n");
  all = service_->mountKeys();
  // The entry that cannot be opened keeps its place with a null secret, so callers have to expect
  // null. It must not hide the other mounts.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at(0).accessSecret, nullptr);
  EXPECT_EQ(*all->at(1).accessKey, "OLDKEY");
}

// Storage services get the key id and the secret sealed afresh with the
// mount key; the credential choice gets the plain pair. Without a key no
// secret is accepted, so none is ever stored or sent in the clear.
TEST_F(MountServiceTest, StorageListingSealsTheSecret) {
  YfsxMountPoint point(P("/cred"), P("s3://bucket/data"));
  point.setAccessKey(P("AKID-123"));
  point.setAccessSecret(P("s3cr3t-value"));
  ASSERT_TRUE(service_->mount(point, as("hadoop")));

  auto sealed = service_->allMountPoints(YfsxMountCredentials::kSealed);
  ASSERT_EQ(sealed.size(), 1u);
  EXPECT_EQ(*sealed[0]->getAccessKey(), "AKID-123");
  const std::string onLink = YdoStrUtil::toPrint(sealed[0]->getAccessSecret());
  // The secret is sealed but the key id is not, so a receiver can tell which key is meant before
  // it opens anything.
  EXPECT_TRUE(YcomSecretCipher::isSealed(onLink)) << onLink;
  EXPECT_EQ(onLink.find("s3cr3t-value"), std::string::npos);
  // A cipher made separately from the same hex key opens the value, so a service needs just the
  // shared key and nothing from this process.
  EXPECT_EQ(*YcomSecretCipher::fromHexKey(kKey)->open(onLink), "s3cr3t-value");
  // A second listing gives different text for the same secret, which shows that each listing seals
  // anew and does not repeat earlier text.
  EXPECT_NE(YdoStrUtil::toPrint(
                service_->allMountPoints(YfsxMountCredentials::kSealed)[0]->getAccessSecret()),
            onLink);
  EXPECT_EQ(service_->allMountPoints(YfsxMountCredentials::kKeyOnly)[0]->getAccessSecret(),
            nullptr);

  auto keys = service_->mountKeys();
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].underPath, "s3://bucket/data");
  EXPECT_EQ(std::string(YdoStrUtil::toPrint((*keys)[0].accessKey)), "AKID-123");
  EXPECT_EQ(std::string(YdoStrUtil::toPrint((*keys)[0].accessSecret)), "s3cr3t-value");
  // A change through the service is seen at once.
  ASSERT_TRUE(service_->umount(P("/cred"), as("hadoop")));
  // mountKeys() must not go on serving an earlier result once a mount has been removed.
  EXPECT_TRUE(service_->mountKeys()->empty());

  close();
  open("");
  // A service without a mount key still starts; the lack of one matters first when a secret is
  // offered.
  ASSERT_TRUE(inited_);
  YfsxMountPoint other(P("/other"), P("s3://bucket/other"));
  other.setAccessKey(P("AKID-9"));
  other.setAccessSecret(P("never-plain"));
  auto ctx = as("hadoop");
  EXPECT_FALSE(service_->mount(other, ctx));
  EXPECT_EQ(ctx->getErrCode(), YfsxNsErrorCode::kMountSecretUnprotected);
  // A key id alone needs no protection; the storage listing carries no secret.
  other.setAccessSecret(nullptr);
  // The same path and key id now pass, so the secret was the reason for the refusal, and the
  // refused mount left nothing in the table.
  ASSERT_TRUE(service_->mount(other, as("hadoop")));
  for (const auto& r : service_->allMountPoints(YfsxMountCredentials::kSealed)) {
    EXPECT_EQ(r->getAccessSecret(), nullptr) << *r->getMountPoint();
  }
}

TEST_F(MountServiceTest, KeySettingMustBeWellFormed) {
  // The two bad keys fail for different reasons: 0011 has 4 hex digits where kKey has 64, and the
  // other has the right length but starts with letters that are not hex digits.
  struct Case {
    const char* key;
    bool ok;
  } cases[] = {{kKey, true},
               {"0011", false},
               {"zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", false},
               {"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Closes the service of SetUp() in the first round and that of the previous case later on. The
    // one left open by the last case is used after the loop, so the order of the cases matters.
    close();
    open(std::string("namespace.mount.secret.key = ") + c.key + "\n");
    EXPECT_EQ(inited_, c.ok);
  }
  // Without a key the credentials are stored as given.
  YfsxMountPoint point(P("/plain"), P("s3://bucket"));
  point.setAccessSecret(P("visible"));
  // Goes to the store directly, since mount() would refuse a secret here with
  // kMountSecretUnprotected.
  ASSERT_TRUE(service_->store()->addMountPoint(point));
  close();
  // Read after close(), when the database is free for ldb. The secret is found as plain text in
  // the stored bytes, the opposite of the sealed record in the credentials test.
  EXPECT_NE(ldbScanCf(dir_.sub("meta/local_db"), "yfsx_mount").at("/plain").find("visible"), std::string::npos);
}

}  // namespace
