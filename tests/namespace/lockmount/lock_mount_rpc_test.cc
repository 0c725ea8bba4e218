// Lock and mount calls through the namespace RPC endpoint with hand-built
// baidu_std requests against a started composition root; the stored records
// are read back with ldb and flatc after a restart.
#include <gtest/gtest.h>

#include <future>

#include "common/held_place.h"
#include "common/test_wait.h"
#include "filestore/file_store_manager.h"
#include "filestore/store_gate.h"
#include "namespace/lock/lock_service.h"
#include "namespace/lockmount/lockmount_test_util.h"
#include "namespace/mount/details/mount_store.h"
#include "namespace/mount/mount_service.h"
#include "namespace/offer_service.h"
#include "namespace/rpc/lock_mount_calls.h"
#include "namespace/rpc/rpc_service.h"
#include "rpc/raw_client.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_lock_mount_proto.h"

namespace {

namespace raw = yrpc::test::raw;

// Starts a namespace server inside the test process, sends it encoded records over a local socket
// and checks the codes, texts and attachments that come back. The typed helpers fill in a record
// and hand it to call(), which adds the method number and a fresh call id and waits for one reply.
// stop() followed by start() gives a new server over the same meta directory, which is how
// persistence and changed settings are tested. The stored bytes are read after stop(). Calls made
// for a proven user skip the socket and run the call object directly, with the reply caught in a
// local exchange.
YdoStringPtr header(const char* user) {
  YfsxRequestHeaderProto h;
  h.setUsername(YdoStrUtil::toPtr(user));
  h.setIp(YdoStrUtil::toPtr("127.0.0.1"));
  return h.encode();
}
// Null stays null, so a setter given the result leaves the field without a value.
YdoStringPtr P(const char* s) { return s ? YdoStrUtil::toPtr(s) : nullptr; }

class LockMountRpcTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  // A fatal assertion here returns from start() alone. Under SetUp() gtest then skips the test
  // body, but a test that calls start() itself carries on with its next line.
  void start() {
    // keyLine_ goes last in the text, so it may close the namespace section and open another one,
    // as the test of the hung place does.
    auto options = loadNsOptions(
        dir_, "[yelvofsx-namespace]\nnamespace.meta-dir = " + dir_.sub("meta") +
                  "\nnamespace.sysmanager.threads = 2\nnamespace.filelet.threads = 2\n"
                  "namespace.long-running.threads = 1\n" +
                  keyLine_);
    ASSERT_TRUE(options->validate());
    root_ = std::make_shared<YfsxNsOfferService>(options);
    ASSERT_TRUE(root_->start());
    ASSERT_TRUE(root_->getLockService());
    // From here on the age of a lock follows clock_ and not real time. A restart builds a new lock
    // service, so the clock has to be set again each time.
    root_->getLockService()->setClock(clock_.fn());
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The port
    // really taken is known once start() has succeeded.
    service_ = std::make_unique<YfsxNsRpcService>(root_, YdoStrUtil::toPtr("127.0.0.1:0"));
    ASSERT_TRUE(service_->start());
    std::string addr = service_->listenAddress();
    socket_ = std::make_unique<raw::Socket>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    ASSERT_TRUE(socket_->connected());
  }
  // Goes from the client inwards: the socket, then the endpoint, then the root the endpoint was
  // built on. The null checks let it run after a start() that failed halfway, and a second time
  // from TearDown() when the test has already stopped the server.
  void stop() {
    socket_.reset();
    if (service_) service_->stop();
    service_.reset();
    if (root_) root_->stop();
    root_.reset();
  }

  // The id is raised while the envelope is built and read again for the packet, so both carry the
  // same number; building the packet first would send the previous id. A missing reply fails the
  // test and yields a default Reply, so that callers need no check of their own.
  raw::Reply call(int method, const YdoStringPtr& record) {
    std::string envelope = raw::IntField(1, static_cast<uint64_t>(method)) + raw::IntField(2, ++callId_);
    EXPECT_TRUE(socket_->Send(
        raw::RequestPacket(callId_, "yelvofsxrpc.NamespaceService", "namespaceRpcCall", envelope, *record)));
    auto reply = socket_->ReadReply();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(raw::Reply{});
  }
  // A null topic or key leaves that field out of the record, which is how the parse failure is
  // provoked. The owner falls back to the calling user. The fixed group, data and type are what
  // the flatc check later looks for in the stored record.
  raw::Reply lock(const char* user, const char* topic, const char* key, const char* owner = nullptr) {
    YfsxNssLockRequestProto r;
    r.setRequestHeaderData(header(user));
    if (topic) r.setTopic(P(topic));
    if (key) r.setKey(P(key));
    r.setOwner(P(owner ? owner : user));
    r.setOwnerGroup(P("staff"));
    r.setLockData(P("payload"));
    r.setType(7);
    return call(4100, r.encode());
  }
  raw::Reply unlock(const char* user, const char* topic, const char* key) {
    YfsxNssUnlockRequestProto r;
    r.setRequestHeaderData(header(user));
    r.setTopic(P(topic));
    r.setKey(P(key));
    return call(4101, r.encode());
  }
  // A null path leaves the field out and is answered with 23004, while a path that is present but
  // not acceptable reaches the path check and gives 14112.
  raw::Reply mount(const char* user, const char* path, const char* under, const char* key = nullptr,
                   const char* secret = nullptr) {
    YfsxNssMountRequestProto r;
    r.setRequestHeaderData(header(user));
    if (path) r.setMountPath(P(path));
    r.setUnderPath(P(under));
    if (key) r.setAccessKey(P(key));
    if (secret) r.setAccessSecret(P(secret));
    return call(3033, r.encode());
  }
  raw::Reply umount(const char* user, const char* path) {
    YfsxNssUmountRequestProto r;
    r.setRequestHeaderData(header(user));
    if (path) r.setPath(P(path));
    return call(3034, r.encode());
  }
  // An undecodable reply or one without a table comes back as an empty vector, so callers assert
  // the size before they index into it.
  std::vector<std::shared_ptr<YfsxMountPointletProto>> list(const char* user) {
    YfsxNssListAllMountPointsRequestProto r;
    r.setRequestHeaderData(header(user));
    raw::Reply reply = call(3035, r.encode());
    EXPECT_EQ(reply.error_code, 0) << reply.error_text;
    auto decoded = YfsxNssListAllMountPointsReplyProto::fromData(YdoStrUtil::toPtr(reply.attachment));
    if (!decoded || !decoded->getMountPoints()) return {};
    return *decoded->getMountPoints();
  }

  NsTempDir dir_;
  // fn() hands out a function that keeps the clock's address, so the clock is declared before
  // root_ and is destroyed after it.
  TestClock clock_;
  std::shared_ptr<YfsxNsOfferService> root_;
  std::unique_ptr<YfsxNsRpcService> service_;
  std::unique_ptr<raw::Socket> socket_;
  int64_t callId_ = 0;
  // Extra configuration that start() appends. A change takes effect at the next start(), so tests
  // set it between stop() and start().
  std::string keyLine_;
};

TEST_F(LockMountRpcTest, LocksThroughTheEndpoint) {
  EXPECT_EQ(lock("alice", "a_b", "c").error_code, 0);
  // Topic + "_" + key: a_b/c and a/b_c name one lock.
  raw::Reply same = lock("bob", "a", "b_c");
  EXPECT_EQ(same.error_code, 13000);
  EXPECT_EQ(same.error_text, "Lock service cannot acquire lock.");
  // A live lock is not re-entrant: its own holder is refused as well.
  EXPECT_EQ(lock("alice", "a_b", "c").error_code, 13000);
  raw::Reply notOwner = unlock("bob", "a", "b_c");
  EXPECT_EQ(notOwner.error_code, 23006);
  EXPECT_EQ(notOwner.error_text, "Lock is held by another owner.");
  // An unlock without a record shares code 13000 with a refused lock, so the text is what tells
  // the two apart.
  raw::Reply never = unlock("alice", "never", "taken");
  EXPECT_EQ(never.error_code, 13000);
  EXPECT_EQ(never.error_text, "Lock service cannot update backend.");
  raw::Reply noTopic = lock("alice", nullptr, "k");
  EXPECT_EQ(noTopic.error_code, 23004);
  EXPECT_EQ(noTopic.error_text, "Failed to parse argument");

  // Expired: anyone takes it over, and anyone may remove an expired one.
  clock_.nowMs += 600000;
  // The clock has moved by exactly 600000 ms, and at that age the lock alice took has already
  // expired, so bob gets it without an unlock.
  EXPECT_EQ(lock("bob", "a", "b_c").error_code, 0);
  EXPECT_EQ(lock("carol", "t", "k").error_code, 0);
  clock_.nowMs += 600000;
  // Both locks are 600000 ms old again. dave never owned t/k and still removes it; with bob's
  // unlock below, the table is empty before the next lock.
  EXPECT_EQ(unlock("dave", "t", "k").error_code, 0);
  EXPECT_EQ(unlock("bob", "a", "b_c").error_code, 0);

  ASSERT_EQ(lock("erin", "keep", "me").error_code, 0);
  // The test clock moves only when told to, so this is the very time the lock was stamped with:
  // 1700000000000 plus twice 600000, that is 1700001200000.
  const int64_t mtime = clock_.nowMs;
  stop();
  // Read after stop(), when the server no longer has the database open. The record key is the
  // joined name, so keep/me is found as keep_me.
  auto records = ldbScanCf(dir_.sub("meta/local_db"), "yfsx_lock");
  ASSERT_EQ(records.size(), 1u);
  auto stored = YfsxLockProto::fromData(YdoStrUtil::toPtr(records.at("keep_me")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->getMtime(), mtime);
  // The decoding by flatc is an extra check and is left out on machines where the tool is not
  // installed.
  if (haveFlatc()) {
    std::string json = flatcJson(dir_.path(), "YfsxLock", "yfsx_lock_mount.fbs", records.at("keep_me"));
    for (const std::string& want : {"\"mtime\": " + std::to_string(mtime), "\"ctime\": " + std::to_string(mtime),
                                   std::string("\"owner\": \"erin\""), std::string("\"ownerGroup\": \"staff\""),
                                   std::string("\"type\": 7"), std::string("\"lockData\": \"payload\"")}) {
      EXPECT_NE(json.find(want), std::string::npos) << want << " in " << json;
    }
  }
}

// The exchange of a call run as the RPC endpoint runs it for a connection
// that proved |user| (authentication on).
struct ProvenExchange : YfsxNsReplyTarget {
  // done is set last. The waiting thread reads code and text after it has seen done, so setting it
  // earlier could show a half-written outcome.
  void onResult(int32_t c, const YdoStringPtr& message) override {
    code = c;
    text = YdoStrUtil::toStrAllowingEmtpy(message);
    done = true;
  }
  // Stays null here, as runAsProven() gives the call a record that is already decoded.
  const YdoStringPtr& getRequestBytes() const override { return bytes; }
  YdoStringPtr bytes;
  int32_t code = -1;
  std::string text;
  std::atomic<bool> done{false};
};

// Builds the context by hand and runs one call to its reply. The exchange lives on this stack
// frame and the context holds a bare pointer to it, so the function waits for onResult() before it
// reads the outcome, for up to 20 seconds.
template <typename Call, typename Record>
raw::Reply runAsProven(const std::shared_ptr<YfsxNsOfferService>& root, const char* user,
                       const std::shared_ptr<Record>& record) {
  ProvenExchange exchange;
  auto context = std::make_shared<YfsxNsRpcCallContext>();
  context->offerService = root;
  context->options = root->getNsOptions();
  context->lockService = root->getLockService();
  context->serverCall = &exchange;
  // This sets the call apart from those sent through the socket: the name counts as proven and is
  // not merely claimed in the header.
  context->verifiedUser = P(user);
  auto call = std::make_shared<Call>(context);
  call->setRequestRecord(record);
  call->setUserName(P(user));
  call->execute();
  EXPECT_TRUE(waitFor([&] { return exchange.done.load(); }, 20000));
  // Puts the outcome into the shape of a socket reply, so that tests check error_code and
  // error_text the same way for both.
  return raw::Reply{0, exchange.code, exchange.text, "", ""};
}

TEST_F(LockMountRpcTest, ProvenUserOwnsTheLocksItTakes) {
  auto lockAs = [&](const char* user, const char* key, const char* ownerField) {
    auto r = std::make_shared<YfsxNssLockRequestProto>();
    r->setRequestHeaderData(header(user));
    r->setTopic(P("t"));
    r->setKey(P(key));
    if (ownerField) r->setOwner(P(ownerField));
    return runAsProven<YfsxNsLockCall>(root_, user, r);
  };
  auto unlockAs = [&](const char* user, const char* key) {
    auto r = std::make_shared<YfsxNssUnlockRequestProto>();
    r->setRequestHeaderData(header(user));
    r->setTopic(P("t"));
    r->setKey(P(key));
    return runAsProven<YfsxNsUnlockCall>(root_, user, r);
  };
  // The record's owner field names another user, or nobody: the lock is
  // still the proven user's alone.
  for (const char* ownerField : {"alice", static_cast<const char*>(nullptr)}) {
    // Both rounds use the key k, so the second can lock it only because bob's unlock ended the
    // first.
    SCOPED_TRACE(ownerField ? ownerField : "no owner");
    ASSERT_EQ(lockAs("bob", "k", ownerField).error_code, 0);
    // In the first round alice is the very name written in the owner field, and she is refused all
    // the same.
    for (const char* other : {"alice", "carol"}) {
      raw::Reply refused = unlockAs(other, "k");
      EXPECT_EQ(refused.error_code, 23006) << other;
      EXPECT_EQ(refused.error_text, "Lock is held by another owner.") << other;
    }
    raw::Reply released = unlockAs("bob", "k");
    EXPECT_EQ(released.error_code, 0) << released.error_text;
  }
}

TEST_F(LockMountRpcTest, MountListUnmountAndRestart) {
  raw::Reply first = mount("hadoop", "/m/one", "s3://bucket/one");
  ASSERT_EQ(first.error_code, 0) << first.error_text;
  auto reply = YfsxNssMountReplyProto::fromData(YdoStrUtil::toPtr(first.attachment));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->getRetCode(), 1);
  EXPECT_EQ(mount("hadoop", "/m/two", "s3://bucket/two").error_code, 0);
  // The mount path alone decides what counts as a duplicate; a different under path does not help.
  raw::Reply again = mount("hadoop", "/m/one", "s3://bucket/x");
  EXPECT_EQ(again.error_code, 15301);
  EXPECT_EQ(again.error_text, "Mount point already exists.");
  EXPECT_EQ(mount("bob", "/m/bob", "s3://bucket/x").error_code, 23006);
  EXPECT_EQ(mount("hadoop", nullptr, "s3://bucket/x").error_code, 23004);
  raw::Reply empty = mount("hadoop", "", "s3://bucket/x");
  EXPECT_EQ(empty.error_code, 14112);
  EXPECT_EQ(empty.error_text, "Invalid path");
  // The settings given to this server name no local root, so a local under path is refused as
  // invalid.
  EXPECT_EQ(mount("hadoop", "/m/etc", "local:///etc").error_code, 14112);
  raw::Reply missing = umount("hadoop", "/x");
  EXPECT_EQ(missing.error_code, 15302);
  EXPECT_EQ(missing.error_text, "No such mount /x");
  EXPECT_EQ(umount("bob", "/m/one").error_code, 23006);
  EXPECT_EQ(umount("hadoop", "/m/two").error_code, 0);

  // bob may not mount or unmount, yet he may list. /m/two is gone, which leaves one entry.
  auto points = list("bob");
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(*points[0]->getMountPoint(), "/m/one");
  EXPECT_EQ(*points[0]->getUnderPath(), "s3://bucket/one");
  EXPECT_NE(root_->getMountService()->getVersion(), 0);

  stop();
  start();
  // The version lives in memory and starts again at 0, while the table itself comes back from the
  // meta directory.
  EXPECT_EQ(root_->getMountService()->getVersion(), 0);
  points = list("hadoop");
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(*points[0]->getMountPoint(), "/m/one");
}

// The listing carries the key id and never the secret, whoever asks (the
// super user's name is anyone's to claim while users are not verified).
TEST_F(LockMountRpcTest, ListCarriesTheKeyIdAndNeverTheSecret) {
  // Without a mount key a secret is refused; with one it is kept sealed.
  raw::Reply refused = mount("hadoop", "/cred", "s3://bucket", "AKID", "mount-s3cr3t");
  EXPECT_EQ(refused.error_code, 15303);
  EXPECT_EQ(refused.error_text, YfsxNsMountService::kSecretUnprotected);
  stop();
  keyLine_ =
      "namespace.mount.secret.key = "
      "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";
  start();
  // The same path is free, so the refused attempt above left no entry behind; otherwise this would
  // be 15301.
  raw::Reply made = mount("hadoop", "/cred", "s3://bucket", "AKID", "mount-s3cr3t");
  ASSERT_EQ(made.error_code, 0) << made.error_text;
  for (const char* user : {"bob", "hadoop"}) {
    SCOPED_TRACE(user);
    // Sent by hand because list() returns decoded points, and the search for the secret has to
    // cover the raw bytes of the whole attachment.
    YfsxNssListAllMountPointsRequestProto r;
    r.setRequestHeaderData(header(user));
    raw::Reply reply = call(3035, r.encode());
    ASSERT_EQ(reply.error_code, 0) << reply.error_text;
    EXPECT_EQ(reply.attachment.find("mount-s3cr3t"), std::string::npos);
    auto points = list(user);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(std::string(YdoStrUtil::toPrint(points[0]->getAccessKey())), "AKID");
    EXPECT_EQ(points[0]->getAccessSecret(), nullptr);
  }
}

// A mount reads the real path of a local under path: through the store
// gate, off the RPC thread, so that a place that does not answer fails the
// mount with 13018 naming the place while other mounts and locks go on.
TEST_F(LockMountRpcTest, AMountOverAPlaceThatDoesNotAnswerIs13018) {
  NsTempDir under;
  stop();
  // The added text makes the temporary directory an allowed root, then opens the common section to
  // cut the time after which a place counts as hung to one second.
  keyLine_ = "namespace.mount.local.roots = " + under.path() +
             "\n[yelvofsx-common]\nyelvofsx.ufs.hung.seconds = 1\n";
  start();
  const std::string path = "local://" + under.path() + "/x";
  auto manager = root_->getFileStoreManager();
  ASSERT_TRUE(manager);
  // Asks the manager for the place of the same path the mount will use, so that the place held
  // below is the one the mount runs into.
  const YfsxStorePlace place = manager->placeOf(path);
  // Calls of the place that do not return: the place hangs.
  YfsxHeldPlace held(manager->gate(), place);
  ASSERT_TRUE(held.hold());

  raw::Reply hung = mount("hadoop", "/m/h", path.c_str());
  EXPECT_EQ(hung.error_code, 13018) << hung.error_text;
  EXPECT_NE(hung.error_text.find(place.name), std::string::npos) << hung.error_text;
  // An s3 under path does not go through the held place, and neither does a lock, so both must
  // succeed while it still hangs.
  EXPECT_EQ(mount("hadoop", "/m/s3", "s3://bucket/one").error_code, 0);
  EXPECT_EQ(lock("bob", "t", "k").error_code, 0);

  held.release();
  // Release does not clear the hung state at once. Without this wait the retry could still be
  // answered with 13018.
  ASSERT_TRUE(waitFor([&] { return !manager->gate()->isHung(place.key); }));
  // Uses the same mount path as the failed attempt, which therefore must not have left an entry in
  // the table.
  raw::Reply back = mount("hadoop", "/m/h", path.c_str());
  EXPECT_EQ(back.error_code, 0) << back.error_text;
}

}  // namespace
