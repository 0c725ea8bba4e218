// Deletes: the single delete's version id and 404, the multi-delete body
// and headers per vendor, the <Error> entries of a quiet reply, and deletes
// on s3rver.
#include <gtest/gtest.h>

#include "objcalls/call_peers.h"
#include "objcalls/delete_calls.h"
#include "objcalls/read_calls.h"

namespace {

// Builds the list a multi-delete takes, in the order given and with nothing but the key set in the
// entries. Called without keys it returns an empty list, not a null one.
YobjSummaryListPtr summaries(std::initializer_list<const char*> keys) {
  auto list = std::make_shared<YobjSummaryList>();
  for (const char* k : keys) {
    list->push_back(std::make_shared<YdoObjectSummary>());
    list->back()->setKey(S(k));
  }
  return list;
}

using DeleteScriptedTest = ScriptedStore;

TEST_F(DeleteScriptedTest, SingleDeleteVersionAndMissing) {
  route(R"({"/b/k": {"status": 204}, "/b/gone": {"status": 404}})");
  struct Case {
    const char* key;
    const char* version;
    const char* query;
    int32_t code;
  };
  // The version travels as a query parameter, so v1 must appear as versionId=v1. Deleting the
  // missing key is reported as 6404 and not passed off as done, so a caller that accepts an absent
  // object has to check for that code.
  for (const Case& c : {Case{"k", "", "", 0}, Case{"k", "v1", "versionId=v1", 0}, Case{"gone", "", "", 6404}}) {
    YobjDeleteObjectCall call(options());
    call.setBucket(S("b"));
    call.setObject(S(c.key));
    call.setVersionId(S(c.version));
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.key << " " << c.version;
    auto r = requests().back();
    EXPECT_EQ("DELETE", r.get<std::string>("method"));
    EXPECT_EQ(c.query, r.get<std::string>("query"));
  }
}

TEST_F(DeleteScriptedTest, MultiDeleteBodyHeadersAndEmptyList) {
  route(R"({"/b/": {"status": 200, "body": "<DeleteResult/>"}})");
  for (ObjectType type : {OBJECT_STORE_NIMBO, OBJECT_STORE_S3}) {
    YobjDeleteMultipleObjectsCall call(options(type));
    call.setBucket(S("b"));
    // The ampersand is a character XML reserves: the body must carry it as a&amp;b, or the store
    // could not parse the request.
    call.setObjects(summaries({"a&b"}));
    auto ctx = newCtx();
    call.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
    auto r = requests().back();
    EXPECT_EQ("POST", r.get<std::string>("method"));
    EXPECT_EQ("delete", r.get<std::string>("query"));
    EXPECT_EQ("<Delete><Quiet>true</Quiet><Object><Key>a&amp;b</Key></Object></Delete>", r.get<std::string>("body"));
    // The value is the base64 form of the MD5 of the exact body above, so a change of one byte in
    // that body, even in the order of its elements, needs a new value here. Both store kinds send
    // the same body and digest.
    EXPECT_EQ("uzU7Jg5216DNh9WrIpzkgA==", header(r, "Content-MD5"));
    EXPECT_EQ(type == OBJECT_STORE_NIMBO ? "application/x-www-form-urlencoded" : "<none>",
              header(r, "Content-Type"));
  }
  // The count is taken before the calls with a null and an empty list, so that the comparison
  // after the loop shows that neither of them sent a request.
  const size_t sent = requests().size();
  for (const YobjSummaryListPtr& list : {YobjSummaryListPtr(), std::make_shared<YobjSummaryList>()}) {
    YobjDeleteMultipleObjectsCall call(options());
    call.setBucket(S("b"));
    call.setObjects(list);
    auto ctx = newCtx();
    // The code set beforehand must still be there afterwards: with nothing to delete, the call
    // returns without touching the context. A caller that reuses a context would therefore still
    // see its old code.
    ctx->setErrCode(77);
    call.execute(ctx);
    EXPECT_EQ(77, ctxCode(ctx));
  }
  EXPECT_EQ(sent, requests().size());
}

// A quiet reply lists only the keys that failed; they must reach the caller.
TEST_F(DeleteScriptedTest, QuietReplyErrorsAreKept) {
  route(R"({"/b/": [{"status": 200, "body": "<DeleteResult><Deleted><Key>a</Key></Deleted><Error><Key>b</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error><Error><Key>c</Key><Code>InternalError</Code><Message>busy</Message></Error></DeleteResult>"},
                    {"status": 200, "body": "garbled"}, {"status": 200, "body": ""}]})");
  YobjDeleteMultipleObjectsCall call(options());
  call.setBucket(S("b"));
  call.setObjects(summaries({"a", "b", "c"}));
  auto ctx = newCtx();
  call.execute(ctx);
  // The context is ok although two of the three keys were refused, so success of the call says
  // nothing about a single key; the caller has to go through the delete errors.
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  ASSERT_EQ(1u, call.getResponse()->getDeleteResults()->size());
  const auto& errors = call.getResponse()->getDeleteErrors();
  ASSERT_EQ(2u, errors.size());
  EXPECT_EQ("b", *errors[0].key);
  EXPECT_EQ("AccessDenied", *errors[0].code);
  EXPECT_EQ("Access Denied", *errors[0].message);
  EXPECT_EQ("c", *errors[1].key);

  YobjDeleteMultipleObjectsCall garbled(options());
  garbled.setBucket(S("b"));
  garbled.setObjects(summaries({"a"}));
  auto garbledCtx = newCtx();
  garbled.execute(garbledCtx);
  // An unreadable reply fails the call, since it could hide keys that were not deleted.
  EXPECT_EQ(4131, ctxCode(garbledCtx));

  YobjDeleteMultipleObjectsCall empty(options());
  empty.setBucket(S("b"));
  empty.setObjects(summaries({"a"}));
  auto emptyCtx = newCtx();
  empty.execute(emptyCtx);
  EXPECT_TRUE(emptyCtx->isOk()) << ctxMsg(emptyCtx);
}

using DeleteS3Test = S3Store;

TEST_F(DeleteS3Test, DeleteOneAndMany) {
  for (const char* key : {"d/1", "d/2", "d/3"}) ASSERT_TRUE(put("b1", key, "x")->isOk()) << key;
  YobjDeleteObjectCall one(options());
  one.setBucket(S("b1"));
  one.setObject(S("d/1"));
  auto ctx = newCtx();
  one.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx) << proxy_.log();

  YobjDeleteMultipleObjectsCall many(options());
  many.setBucket(S("b1"));
  many.setObjects(summaries({"d/2", "d/3"}));
  // With quiet off the store names the keys it deleted, which is what lets the two results be
  // counted below; a quiet reply would list just the failures.
  many.setQuiet(false);
  auto manyCtx = newCtx();
  many.execute(manyCtx);
  ASSERT_TRUE(manyCtx->isOk()) << ctxMsg(manyCtx) << proxy_.log();
  EXPECT_EQ(2u, many.getResponse()->getDeleteResults()->size());
  EXPECT_TRUE(many.getResponse()->getDeleteErrors().empty());

  // Looking up the three names afterwards checks the store itself and not the replies. A missing
  // object gives 3001 from the head call, where a delete gives 6404.
  for (const char* key : {"d/1", "d/2", "d/3"}) {
    YobjHeadObjectCall head(options());
    head.setBucket(S("b1"));
    head.setObject(S(key));
    auto headCtx = newCtx();
    head.execute(headCtx);
    EXPECT_EQ(3001, ctxCode(headCtx)) << key;
  }
  // A missing bucket is the store's 404, unchanged.
  YobjDeleteObjectCall missing(options());
  missing.setBucket(S("nobucket"));
  missing.setObject(S("k"));
  auto missingCtx = newCtx();
  missing.execute(missingCtx);
  EXPECT_EQ(6404, ctxCode(missingCtx)) << ctxMsg(missingCtx);
}

}  // namespace
