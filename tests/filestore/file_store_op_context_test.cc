/*
 * Covers the per-operation context passed to a store: credential, endpoint, time-outs and extra
 * request headers. Values are kept as given, and separate "effective" getters replace unusable
 * numbers with defaults. The credential comes either as a ready object or from a request record
 * that the constructor decodes, and the context key is derived from it. Headers arrive as a list
 * and are merged into a shared map, with secret values masked in the log but kept in the map.
 */
#include "filestore/file_store_op_context.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

#include "common/credential_info.h"
#include "common/flag_saving_test.h"
#include "common/log_capture.h"
#include "common/logging.h"
#include "common/test_strings.h"
#include "wire/yfsx_common_proto.h"
#include "wire/yfsx_security_proto.h"

namespace {

std::shared_ptr<YfsxUserRequestHeaderProto> header(const std::string& key,
                                                   const std::string& value) {
  auto h = std::make_shared<YfsxUserRequestHeaderProto>();
  h->setKey(S(key));
  h->setValue(S(value));
  return h;
}

class FileStoreOpContextTest : public FlagSavingTest {};

TEST_F(FileStoreOpContextTest, DefaultsAndSettersAnswerWhatWasSet) {
  // The typed null picks the constructor that takes a credential object; there is another one for
  // the request record.
  YfsxFileStoreOpContext ctx(std::shared_ptr<YdoCredentialInfo>{});
  EXPECT_EQ(ctx.getCredential(), nullptr);
  EXPECT_EQ(ctx.getEndpoint(), nullptr);
  EXPECT_EQ(ctx.getRegion(), nullptr);
  EXPECT_FALSE(ctx.getUseSLD());
  EXPECT_FALSE(ctx.getEnableHttps());
  EXPECT_EQ(ctx.getObjectType(), 0);
  EXPECT_EQ(ctx.getRetryCount(), 5);
  EXPECT_EQ(ctx.getTimeout(), 30000);
  EXPECT_EQ(ctx.getConnectionTimeout(), 5000);
  EXPECT_EQ(ctx.getIdleTimeout(), 30000);
  EXPECT_EQ(ctx.getUserRequestHeaders(), nullptr);
  EXPECT_FALSE(ctx.isReuseClient());
  EXPECT_FALSE(ctx.hasEmbedClient());

  ctx.setRetryCount(0);
  ctx.setTimeout(-1);
  ctx.setConnectionTimeout(0);
  ctx.setIdleTimeout(7);
  // The plain getters return 0 and -1 just as they were set. The effective ones treat such values
  // as unset: 0 retries become 5, a time-out of -1 becomes 30000, while the positive 7 is kept.
  EXPECT_EQ(ctx.getRetryCount(), 0);
  EXPECT_EQ(ctx.getTimeout(), -1);
  EXPECT_EQ(ctx.effectiveRetryCount(), 5);
  EXPECT_EQ(ctx.effectiveTimeout(), 30000);
  EXPECT_EQ(ctx.effectiveConnectionTimeout(), 5000);
  EXPECT_EQ(ctx.effectiveIdleTimeout(), 7);

  auto region = S("r1");
  ctx.setRegion(region);
  EXPECT_EQ(ctx.getRegion(), region);  // the stored text itself
  ctx.setObjectType(YfsxFileStoreOpContext::kObjectTypeS3);
  EXPECT_EQ(ctx.getObjectType(), 1);
}

TEST_F(FileStoreOpContextTest, CredentialFromTheRequestRecord) {
  std::shared_ptr<YfsxCloudCredentialProto> none;
  YfsxFileStoreOpContext absent(none);
  EXPECT_EQ(absent.getCredential(), nullptr);
  // Without a credential the key is an empty text, not null, so it can be dereferenced.
  EXPECT_EQ(*absent.getContextKey(), "");

  auto token = std::make_shared<YfsxCloudCredentialTokenProto>();
  token->setAccessKeyId(S("id"));
  token->setAccessKeySecret(S("secret"));
  token->setAccessKeyToken(S("tok"));
  auto record = std::make_shared<YfsxCloudCredentialProto>();
  // Marks the data as an encoded token record, so the constructor has to decode it to get at the
  // three parts.
  record->setIsToken(true);
  record->setTokenData(token->encode());
  YfsxFileStoreOpContext reuse(record, true);
  ASSERT_NE(reuse.getCredential(), nullptr);
  EXPECT_TRUE(reuse.getCredential()->isToken());
  EXPECT_TRUE(reuse.isReuseClient());
  // Id, secret and token joined in that order with no separator: "id", "secret", "tok".
  EXPECT_EQ(*reuse.getContextKey(), "idsecrettok");
  EXPECT_FALSE(YfsxFileStoreOpContext(record, false).isReuseClient());

  auto provider = std::make_shared<YdoCredentialInfo>(S("provider://meta"), S("JSON"));
  // For a provider credential the address alone is the key; the second argument, "JSON", does not
  // enter it.
  EXPECT_EQ(*YfsxFileStoreOpContext(provider).getContextKey(), "provider://meta");
}

TEST_F(FileStoreOpContextTest, FirstValueOfAHeaderWins) {
  YfsxFileStoreOpContext ctx(std::shared_ptr<YdoCredentialInfo>{});
  // A null list makes no map at all, so the getter still answers null and not an empty map.
  ctx.setUserRequestHeaders(nullptr);
  EXPECT_EQ(ctx.getUserRequestHeaders(), nullptr);

  auto list = std::make_shared<YfsxFileStoreOpContext::HeaderList>();
  // Three headers go in and two come out: the second h1 is dropped and "a" stays.
  list->push_back(header("h1", "a"));
  list->push_back(header("h1", "b"));
  list->push_back(header("h2", "c"));
  ctx.setUserRequestHeaders(list);
  auto map = ctx.getUserRequestHeaders();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(*map->at("h1"), "a");
  EXPECT_EQ(*map->at("h2"), "c");

  // The map is shared, not copied.
  auto mine = std::make_shared<YfsxFileStoreOpContext::HeaderMap>();
  // The context works on the caller's own map, so headers set afterwards show up in it.
  ctx.setRequestHeaders(mine);
  ctx.setUserRequestHeaders(list);
  EXPECT_EQ(mine->size(), 2u);
}

TEST_F(FileStoreOpContextTest, SecretHeaderValuesAreNeverLogged) {
  // The header lines are verbose output; without them the checks for absent secrets would pass on
  // an empty log.
  FLAGS_v = 99;
  LogCapture log;
  YfsxFileStoreOpContext ctx(std::shared_ptr<YdoCredentialInfo>{});
  auto list = std::make_shared<YfsxFileStoreOpContext::HeaderList>();
  // The names differ in case and in the word that gives them away, so masking has to go by part of
  // the name and ignore case.
  list->push_back(header("Authorization", "Bearer abc.def"));
  list->push_back(header("x-security-token", "TOKEN-1"));
  list->push_back(header("X-Client-Secret", "SECRET-2"));
  list->push_back(header("x-amz-signature", "SIG-3"));
  list->push_back(header("X-Credential", "CRED-4"));
  // The counterexample: an ordinary header is logged with its value, which shows that the others
  // are missing because they were masked.
  list->push_back(header("x-trace-id", "visible-5"));
  ctx.setUserRequestHeaders(list);

  for (const char* secret : {"abc.def", "TOKEN-1", "SECRET-2", "SIG-3", "CRED-4"}) {
    EXPECT_FALSE(log.contains(secret)) << secret;
  }
  EXPECT_TRUE(log.contains(" setUserRequestHeaders Authorization#******"));
  EXPECT_TRUE(log.contains(" setUserRequestHeaders x-trace-id#visible-5"));
  EXPECT_EQ(*ctx.getUserRequestHeaders()->at("Authorization"), "Bearer abc.def");  // kept
}

}  // namespace
