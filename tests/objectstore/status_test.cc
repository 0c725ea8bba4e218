/*
 * Checks how a status object assembles its error text from separately stored sections and how a
 * context shares that status instead of copying it. The first tests drive a status directly and
 * read its paging fields through a context; the last attaches one to a context and changes either
 * side to see what the other reports. The context also carries its own errorMessage field, so that
 * field and getErrMsg() can disagree.
 */
#include "objectstore/obj_status.h"

#include <gtest/gtest.h>

#include "common/test_strings.h"

namespace {

TEST(ObjStatusTest, ComposesSectionsInOrderWithoutLineFeeds) {
  auto s = YobjStatus::newDefaultStatus();
  EXPECT_EQ("", *s->getErrMsg());
  EXPECT_TRUE(s->isOk());
  EXPECT_FALSE(s->isFileNotFound());
  ASSERT_NE(nullptr, s->getMarker());
  EXPECT_EQ("", *s->getMarker());

  s->setRequestId(S("r1"));
  EXPECT_EQ(" [RequestId]: r1", *s->getErrMsg());
  s->setEndPoint(S("e1"));
  s->setErrMsg(S("a\nb\r\n"));
  // Line feeds are dropped from the composed text but carriage returns stay: "a\nb\r\n" turns into
  // "ab\r", while the raw message is untouched.
  EXPECT_EQ(" [RequestId]: r1 [HostId]: e1 [ErrorMessage]: ab\r", *s->getErrMsg());
  EXPECT_EQ("a\nb\r\n", *s->getRawErrMsg());

  s->setErrCode(6404);
  EXPECT_FALSE(s->isFileNotFound());
  s->setErrCode(3001);
  EXPECT_TRUE(s->isFileNotFound());
}

TEST(ObjStatusTest, ListingPagingStateIsWritable) {
  auto s = YobjStatus::newDefaultStatus();
  s->setMarker(S("k/500"));
  s->setIsTruncated(true);
  YobjContext ctx;
  ctx.setStatus(s);
  EXPECT_EQ("k/500", *ctx.getMarker());
  EXPECT_TRUE(ctx.getIsTruncated());
}

TEST(ObjContextTest, StatusMirrorsIntoContextAndResetKeepsIt) {
  auto cred = std::make_shared<YdoCredentialInfo>(S("ak"), S("sk"), S(""));
  YobjContext ctx(nullptr, nullptr, nullptr, cred);
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ(cred, ctx.getCredentialInfo());
  EXPECT_EQ(nullptr, YobjContext().getCredentialInfo());

  auto s = YobjStatus::newDefaultStatus();
  s->setErrCode(6403);
  s->setErrMsg(S("m"));
  ctx.setStatus(s);
  EXPECT_FALSE(ctx.isOk());
  EXPECT_EQ(6403, ctx.getErrCode());
  EXPECT_EQ(" [ErrorMessage]: m", *ctx.errorMessage);
  EXPECT_EQ(s, ctx.getStatus());  // shared, not copied
  s->setLength(7);
  EXPECT_EQ(7, ctx.getLength());

  ctx.reset();
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ("", *ctx.errorMessage);
  // reset() clears the context's own state but leaves the status attached, and the getters read
  // through to it, hence 6403 although isOk() is true.
  EXPECT_EQ(6403, ctx.getErrCode());
  EXPECT_EQ(" [ErrorMessage]: m", *ctx.getErrMsg());

  ctx.setStatus(s);
  ctx.setErrCode(0);
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ(0, s->getErrCode());
  EXPECT_EQ("m", *s->getRawErrMsg());

  auto msg = S("x");
  ctx.setErrMsg(msg);
  EXPECT_EQ(msg, ctx.errorMessage);
  EXPECT_EQ(msg, s->getRawErrMsg());
}

}  // namespace
