// Bucket information, tag reads and object restores against the scripted
// store.
#include <gtest/gtest.h>

#include "objcalls/bucket_tag_restore_calls.h"
#include "objcalls/call_peers.h"

namespace {

using BucketTagRestoreTest = ScriptedStore;

TEST_F(BucketTagRestoreTest, BucketInfoFieldsOtherRootAndGarbage) {
  // The replies listed under one path are taken in order by the info() calls below, so list and
  // calls must change together: a full document, another root, an unreadable body, then a 403.
  route(R"({"/b/": [{"status": 200, "body": "<BucketInfo><Bucket><CreationDate>2023-01-02T03:04:05.000Z</CreationDate><LkvService>Enabled</LkvService></Bucket></BucketInfo>"},
                    {"status": 200, "body": "<Other/>"}, {"status": 200, "body": "garbage"}, {"status": 403}]})");
  auto info = [&] {
    auto call = std::make_shared<YobjNimboGetBucketInfoCall>(options(OBJECT_STORE_S3));
    call->setBucket(S("b"));
    auto ctx = newCtx();
    call->execute(ctx);
    return std::make_pair(call->getResponse(), ctx);
  };
  auto [ok, okCtx] = info();
  ASSERT_TRUE(okCtx->isOk()) << ctxMsg(okCtx);
  // The date is read as UTC and kept in milliseconds: 2023-01-02T03:04:05Z is 1672628645 seconds
  // after the epoch, times 1000.
  EXPECT_EQ(1672628645000, ok->getCreateTime());
  EXPECT_EQ("Enabled", *ok->getLkvService());
  auto r = requests().back();
  EXPECT_EQ("GET", r.get<std::string>("method"));
  EXPECT_EQ("bucketInfo", r.get<std::string>("query"));
  auto [other, otherCtx] = info();
  EXPECT_TRUE(otherCtx->isOk());
  // XML under another root still leaves the context ok; the create time of -1 is what tells a
  // caller that no date was read.
  EXPECT_EQ(-1, other->getCreateTime());
  auto [garbage, garbageCtx] = info();
  EXPECT_EQ(4131, ctxCode(garbageCtx));
  auto [denied, deniedCtx] = info();
  EXPECT_EQ(6403, ctxCode(deniedCtx));
}

TEST_F(BucketTagRestoreTest, TagReadDecodesAndSkipsBadTags) {
  // Keys and values are URL-decoded: a+b becomes "a b", and k%32 becomes k2 since 0x32 is the
  // digit 2. The lone % in bad% begins no valid escape, so that tag is dropped and the other two
  // are kept without failing the read.
  route(R"({"/b/k": {"status": 200, "body": "<Tagging><TagSet><Tag><Key>k1</Key><Value>a+b</Value></Tag><Tag><Key>bad%</Key><Value>x</Value></Tag><Tag><Key>k%32</Key><Value>v</Value></Tag></TagSet></Tagging>"},
            "/b/gone": {"status": 404}})");
  YobjNimboGetObjectTaggingCall call(options());
  call.setBucket(S("b"));
  call.setObject(S("k"));
  auto ctx = newCtx();
  call.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  const auto& tags = *call.getResponse()->getTagPair();
  ASSERT_EQ(2u, tags.size());
  EXPECT_EQ("a b", *tags.at(S("k1")));
  EXPECT_EQ("v", *tags.at(S("k2")));
  EXPECT_EQ("tagging", requests().back().get<std::string>("query"));

  YobjNimboGetObjectTaggingCall gone(options());
  gone.setBucket(S("b"));
  gone.setObject(S("gone"));
  auto goneCtx = newCtx();
  gone.execute(goneCtx);
  // A 404 gives 3001 from the tag read but 6404 from the restore in the next test, so one code
  // does not cover both calls.
  EXPECT_EQ(3001, ctxCode(goneCtx));
}

TEST_F(BucketTagRestoreTest, RestoreBodyPerDays) {
  route(R"({"/b/k": {"status": 202}, "/b/gone": {"status": 404}})");
  struct Case {
    ObjectType type;
    int32_t days;
    const char* body;
  };
  // Zero days leaves out the Days element and sends a bare RestoreRequest, while 7 is written the
  // same way for both store kinds.
  for (const Case& c : {Case{OBJECT_STORE_NIMBO, 7, "<RestoreRequest><Days>7</Days></RestoreRequest>"},
                        Case{OBJECT_STORE_S3, 7, "<RestoreRequest><Days>7</Days></RestoreRequest>"},
                        Case{OBJECT_STORE_NIMBO, 0, "<RestoreRequest/>"}}) {
    YobjRestoreObjectCall call(options(c.type));
    call.setBucket(S("b"));
    call.setObject(S("k"));
    call.setDays(c.days);
    auto ctx = newCtx();
    call.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
    auto r = requests().back();
    EXPECT_EQ("POST", r.get<std::string>("method"));
    EXPECT_EQ("restore", r.get<std::string>("query"));
    EXPECT_EQ(c.body, r.get<std::string>("body")) << c.type << " " << c.days;
  }
  YobjRestoreObjectCall gone(options());
  gone.setBucket(S("b"));
  gone.setObject(S("gone"));
  auto goneCtx = newCtx();
  gone.execute(goneCtx);
  EXPECT_EQ(6404, ctxCode(goneCtx));
}

}  // namespace
