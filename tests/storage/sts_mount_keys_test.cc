// Mount points from a namespace reply: sealed secrets open only with the
// same key, and the list the node keeps (and hands to clients) never holds
// a secret in any form.
#include "storage/details/sts_mount_keys.h"

#include <gtest/gtest.h>

#include "common/secret_cipher.h"
#include "wire/yfsx_storage_link_proto.h"

namespace {

constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* kOtherKey =
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

YdoStringPtr P(const std::string& s) { return YdoStrUtil::toPtr(s); }

std::shared_ptr<YfsxMountPointletProto> mount(const std::string& name, const std::string& under,
                                              YdoStringPtr key, YdoStringPtr secret) {
  auto m = std::make_shared<YfsxMountPointletProto>();
  m->setMountPoint(P(name));
  m->setUnderPath(P(under));
  m->setAccessKey(std::move(key));
  m->setAccessSecret(std::move(secret));
  m->setAuthMethod(P("simple"));
  return m;
}

// The list as it arrives: encoded by the namespace, decoded here.
std::shared_ptr<YfsxMountPointletListProto> received(const std::string& sealedSecret) {
  YfsxMountPointletListProto list;
  list.setVersion(42);
  list.addMessage(mount("/sealed", "s3://b1.h:1/data", P("AKID"), P(sealedSecret)));
  list.addMessage(mount("/plain", "s3://b1.h:1/plain", P("PLAINKEY"), P("plain-secret")));
  list.addMessage(mount("/none", "s3://b1.h:1/none", nullptr, nullptr));
  return YfsxMountPointletListProto::fromData(list.encode());
}

TEST(StsMountKeysTest, SealedSecretsOpenOnlyWithTheSameKey) {
  const auto sealer = YcomSecretCipher::fromHexKey(kKey);
  ASSERT_TRUE(sealer);
  const std::string sealed = *sealer->seal("the-secret");
  const auto same = YcomSecretCipher::fromHexKey(kKey);
  const auto other = YcomSecretCipher::fromHexKey(kOtherKey);
  struct Case {
    const char* name;
    const YcomSecretCipher* cipher;
    const char* secret;  // of "/sealed"; null: none
  } cases[] = {{"same key", same.get(), "the-secret"},
               {"other key", other.get(), nullptr},
               {"no key", nullptr, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto taken = yfsx_sts_take_mount_points(received(sealed), c.cipher);
    ASSERT_TRUE(taken.keys);
    ASSERT_EQ(taken.keys->size(), 3u);
    const auto& keys = *taken.keys;
    EXPECT_EQ(keys[0].underPath, "s3://b1.h:1/data");
    EXPECT_EQ(std::string(YdoStrUtil::toPrint(keys[0].accessKey)), "AKID");
    if (c.secret) {
      ASSERT_TRUE(keys[0].accessSecret);
      EXPECT_EQ(*keys[0].accessSecret, c.secret);
    } else {
      EXPECT_EQ(keys[0].accessSecret, nullptr);
    }
    // A secret that crossed the link in the clear is never used.
    EXPECT_EQ(keys[1].accessSecret, nullptr);
    EXPECT_EQ(keys[2].accessKey, nullptr);

    // The kept list: every field but the secret, which is gone in any form.
    ASSERT_TRUE(taken.list);
    EXPECT_EQ(taken.list->getVersion(), 42);
    const std::string bytes = *taken.list->encode();
    EXPECT_EQ(bytes.find("the-secret"), std::string::npos);
    EXPECT_EQ(bytes.find(YcomSecretCipher::kPrefix), std::string::npos);
    EXPECT_EQ(bytes.find("plain-secret"), std::string::npos);
    auto kept = YfsxMountPointletListProto::fromData(P(bytes));
    ASSERT_TRUE(kept);
    auto messages = kept->getMessages();
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ(std::string(YdoStrUtil::toPrint((*messages)[0]->getMountPoint())), "/sealed");
    EXPECT_EQ(std::string(YdoStrUtil::toPrint((*messages)[0]->getUnderPath())), "s3://b1.h:1/data");
    EXPECT_EQ(std::string(YdoStrUtil::toPrint((*messages)[0]->getAccessKey())), "AKID");
    EXPECT_EQ(std::string(YdoStrUtil::toPrint((*messages)[0]->getAuthMethod())), "simple");
    for (const auto& m : *messages) EXPECT_EQ(m->getAccessSecret(), nullptr);
  }
  // A damaged sealed value does not open.
  std::string damaged = sealed;
  damaged.back() = damaged.back() == '0' ? '1' : '0';
  auto taken = yfsx_sts_take_mount_points(received(damaged), same.get());
  EXPECT_EQ((*taken.keys)[0].accessSecret, nullptr);
}

TEST(StsMountKeysTest, NullListGivesNoMounts) {
  auto taken = yfsx_sts_take_mount_points(nullptr, nullptr);
  ASSERT_TRUE(taken.list && taken.keys);
  EXPECT_TRUE(taken.keys->empty());
  auto messages = taken.list->getMessages();
  EXPECT_TRUE(!messages || messages->empty());
}

}  // namespace
