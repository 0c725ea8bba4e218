// Which mount an under path lies under, and whose keys the path is read
// with: the mount with the longest matching under path, else the settings.
#include "filestore/mount_credentials.h"

#include <gtest/gtest.h>

#include "common/credential_info.h"
#include "filestore/file_store_conf.h"
#include "inode/path.h"

namespace {

// Two table-driven tests, each row run under SCOPED_TRACE so that a failure names its path. The
// first passes a list of mount paths to the prefix match and expects back an index into that list.
// The second passes mounts with keys, plus settings that may lack them, to the credential lookup,
// and checks its return value, where the keys came from and the pair itself. P keeps a null apart
// from an empty string, so that the tables can hold both a missing key and an empty one.
YdoStringPtr P(const char* s) { return s ? YdoStrUtil::toPtr(s) : nullptr; }

TEST(MountPrefixTest, LongestComponentPrefixWins) {
  // A mount's position here is the answer expected below. "/data/a/b/x" on b1 lies under 0, 1, 2
  // and 5; 1 and 5 tie for longest and the earlier wins, so reordering entries changes the wanted
  // numbers. The empty entry 6 must match nothing, not even the empty path.
  const std::vector<std::string> mounts = {
      "s3://b1.host:9000/data",      // 0
      "s3://b1.host:9000/data/a",    // 1
      "s3://b1.host:9000/",          // 2
      "s3://b2.host:9000/data/a/b",  // 3: another bucket
      "local:///srv/in",             // 4
      "s3://b1.host:9000/data/a",    // 5: same as 1, listed later
      "",                            // 6
  };
  // A want of -1 means that no mount holds the path.
  struct Case {
    const char* path;
    int want;
  } cases[] = {
      {"s3://b1.host:9000/data/a/b/x", 1},
      {"s3://b1.host:9000/data/a", 1},
      {"s3://b1.host:9000/data/ab", 0},  // component-wise, not by text
      {"s3://b1.host:9000/data", 0},
      {"s3://b1.host:9000/other/x", 2},
      {"S3://B1.HOST:9000/data/a/x", 1},     // scheme and host ignore case
      {"s3://b1.host:9001/data/a/x", -1},    // another port
      {"s3://b1.host:9000/data/a/../x", 0},  // ".." resolved before matching
      {"s3://b1.host:9000/data/a/./y//z", 1},
      {"s3://b1.host:9000/../data/a", -1},  // climbs above the root
      {"s3://b2.host:9000/data/a", -1},
      {"local:///srv/in/f", 4},
      {"local:///srv/inner", -1},
      {"", -1},
      {"not a url", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(YfsxMountPrefix::longest(c.path, mounts), c.want);
  }
  EXPECT_EQ(YfsxMountPrefix::longest("s3://b1.host:9000/data/a", {}), -1);
}

TEST(MountCredentialTest, MountKeysBeforeTheSettings) {
  auto conf = std::make_shared<YfsxFileStoreConf>();
  conf->setKv(
      {{"yelvofsx.s3.accessKeyId", "CONFKEY"}, {"yelvofsx.s3.accessKeySecret", "CONFSECRET"}});
  // Settings without keys: with these, a path whose mount gives no complete pair has nothing to
  // fall back on, and the lookup must fail.
  auto none = std::make_shared<YfsxFileStoreConf>();
  // The last three lie inside the first mount, so a path under them matches both, and an
  // incomplete inner pair shows whether the outer keys leak in.
  const YfsxMountKeysList mounts = {
      {"s3://b1.host:9000/data", P("OUTERKEY"), P("OUTERSECRET")},
      {"s3://b1.host:9000/data/a", P("INNERKEY"), P("INNERSECRET")},
      {"s3://b1.host:9000/data/nokeys", nullptr, nullptr},
      {"s3://b1.host:9000/data/keyonly", P("ONLYKEY"), nullptr},
      {"s3://b1.host:9000/data/empty", P(""), P("")},
  };
  struct Case {
    const char* path;
    bool withConf;
    bool ok;
    bool fromMount;
    const char* key;
    const char* secret;
  } cases[] = {
      {"s3://b1.host:9000/data/a/x", true, true, true, "INNERKEY", "INNERSECRET"},
      {"s3://b1.host:9000/data/x", true, true, true, "OUTERKEY", "OUTERSECRET"},
      {"s3://b1.host:9000/other", true, true, false, "CONFKEY", "CONFSECRET"},
      // The nearest mount has no complete pair: the settings, not the outer mount.
      {"s3://b1.host:9000/data/nokeys/x", true, true, false, "CONFKEY", "CONFSECRET"},
      {"s3://b1.host:9000/data/keyonly/x", true, true, false, "CONFKEY", "CONFSECRET"},
      {"s3://b1.host:9000/data/empty/x", true, true, false, "CONFKEY", "CONFSECRET"},
      {"s3://b1.host:9000/data/a/x", false, true, true, "INNERKEY", "INNERSECRET"},
      {"s3://b1.host:9000/other", false, false, false, nullptr, nullptr},
      {"s3://b1.host:9000/data/nokeys/x", false, false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.withConf ? " with settings" : " without settings"));
    std::shared_ptr<YdoCredentialInfo> credential;
    // Starts as the opposite of what is expected, so a lookup that never sets the flag fails the
    // check, on refusals too.
    bool fromMount = !c.fromMount;
    const bool ok = yfsx_mount_or_conf_credential(std::make_shared<YfsxPath>(P(c.path)), mounts,
                                                  c.withConf ? conf : none, credential, &fromMount);
    ASSERT_EQ(ok, c.ok);
    EXPECT_EQ(fromMount, c.fromMount);
    if (!c.ok) {
      EXPECT_EQ(credential, nullptr);
      continue;
    }
    // Ends the test before the lines below dereference a null credential or token.
    ASSERT_TRUE(credential && credential->isToken() && credential->getToken());
    EXPECT_EQ(std::string(YdoStrUtil::toPrint(credential->getToken()->getAccessKeyId())), c.key);
    EXPECT_EQ(std::string(YdoStrUtil::toPrint(credential->getToken()->getAccessKeySecret())),
              c.secret);
    // Mounts and settings give only a key and a secret here, so the token's third part must print
    // as empty.
    EXPECT_EQ(std::string(YdoStrUtil::toPrint(credential->getToken()->getAccessKeyToken())), "");
  }
  // The settings hold a full pair, yet a null path and one that is no URL must still fail and
  // leave the credential null. The flag argument is left out, as callers may.
  std::shared_ptr<YdoCredentialInfo> credential;
  EXPECT_FALSE(yfsx_mount_or_conf_credential(nullptr, mounts, conf, credential));
  EXPECT_FALSE(yfsx_mount_or_conf_credential(std::make_shared<YfsxPath>(P("bad")), mounts, conf,
                                             credential));
  EXPECT_EQ(credential, nullptr);
}

}  // namespace
