/*
 * Checks the status types that carry an error code with an optional message, one test per type or
 * rule. The handle context and plain status tests settle when a message may be null and whether it
 * is shared or copied. The YfsStatus tests cover how each status prints, how codes and Hadoop
 * exception class names map to each other, and how the OK object is reused within a thread. No
 * state passes between the tests, but the steps inside one test often build on the object left by
 * the step before.
 */
#include "common/status.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

TEST(StatusYcomHandleCtx, SettersReplaceAndClear) {
  YcomHandleCtx ctx;
  EXPECT_FALSE(ctx.hasErr());
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ(ctx.getErrCode(), 0);
  EXPECT_EQ(ctx.getErrMsg(), nullptr);

  // Only the code decides whether there is an error: it is still 0 here, so a message alone
  // changes nothing.
  ctx.setErrMsg(YdoStrUtil::toPtr("only text"));
  EXPECT_FALSE(ctx.hasErr());

  // The mirror case: a code without a message is still an error, so callers must check getErrMsg()
  // for null before reading it.
  ctx.setErr(5, YdoStringPtr());
  EXPECT_TRUE(ctx.hasErr());
  EXPECT_EQ(ctx.getErrMsg(), nullptr);

  ctx.setErr(7, YdoStrUtil::toPtr("first"));
  ctx.setErr(9, YdoStrUtil::toPtr("second"));
  EXPECT_EQ(ctx.getErrCode(), 9);
  EXPECT_EQ(*ctx.getErrMsg(), "second");

  // The cast selects the C string overload. A null there must give a null message and must also
  // drop "second", which the call before had set.
  ctx.setErr(3, static_cast<const char*>(nullptr));
  EXPECT_EQ(ctx.getErrMsg(), nullptr);

  ctx.clear();
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ(ctx.getErrMsg(), nullptr);

  YcomHandleCtx made(13001, YdoStrUtil::toPtr("nf"));
  EXPECT_TRUE(made.hasErr());
  EXPECT_EQ(*made.getErrMsg(), "nf");
}

TEST(StatusYdoStatus, CodesMessagesAndToString) {
  auto ok = YdoStatus::OK();
  EXPECT_TRUE(ok->isOk());
  EXPECT_EQ(ok->toString(), "null");
  EXPECT_NE(YdoStatus::OK(), YdoStatus::OK());  // a new object per call

  auto ns = YdoStatus::NOT_SUPPORTED("nope");
  EXPECT_TRUE(ns->isNotSupported());
  EXPECT_EQ(ns->code(), 4001);
  EXPECT_EQ(ns->toString(), "nope");

  auto shared = YdoStrUtil::toPtr("m");
  YdoStatus s(3001, shared);
  EXPECT_EQ(s.getErrMsg(), shared);  // shared, not copied
  EXPECT_TRUE(s.isFileNotFound());
  EXPECT_TRUE(YdoStatus(4111, "x").isFileAlreadyExists());
}

TEST(StatusYdoHandleCtx, StatusReplacementKeepsEarlierObject) {
  YdoHandleCtx ctx;
  EXPECT_TRUE(ctx.isOk());
  // Holding the old status across setError shows that a new object is installed, so whoever kept
  // the earlier pointer sees no change.
  auto before = ctx.getStatus();
  ctx.setError(23004, "bad request");
  EXPECT_FALSE(ctx.isOk());
  EXPECT_EQ(*ctx.getErrMsg(), "bad request");
  EXPECT_TRUE(before->isOk());  // the earlier status is not edited

  // A null status reads as OK, and both accessors must cope with it.
  ctx.setStatus(nullptr);
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ(ctx.getErrMsg(), nullptr);
}

TEST(StatusYcomErrorStatus, MessageNeverNull) {
  YcomErrorStatus def;
  EXPECT_TRUE(def.ok());
  EXPECT_STREQ(def.errMsg(), "");
  YcomErrorStatus from_null(3, YdoStringPtr());
  EXPECT_EQ(from_null.code(), 3);
  // ASSERT stops the test here, because reading the text in the next check makes no sense if the
  // stored message is null. A null passed in becomes an empty string.
  ASSERT_NE(from_null.getErrMsg(), nullptr);
  EXPECT_STREQ(from_null.errMsg(), "");
  auto text = YdoStrUtil::toPtr("t");
  YcomErrorStatus copy(4, text);
  EXPECT_NE(copy.getErrMsg(), text);  // copied
  YcomErrorStatus moved(std::move(copy));
  EXPECT_STREQ(moved.errMsg(), "t");
  EXPECT_STREQ(copy.errMsg(), "");  // NOLINT: moved-from stays usable
}

TEST(StatusYfsStatus, EveryCodePrintsItsPrefix) {
  struct Row {
    YfsStatusPtr status;
    const char* text;
  };
  // The detail is joined with a colon only when it is not empty: "m" and "d" give "IO error: m:
  // d", while "m" and "" give "IO error: m". Some codes print no prefix at all, and two of them
  // put a space instead of a colon after theirs.
  const Row rows[] = {
      {YfsStatus::IOError("m", "d"), "IO error: m: d"},
      {YfsStatus::IOError("m", ""), "IO error: m"},
      {YfsStatus::IOError("m"), "IO error: m"},
      {YfsStatus::Failed(), ""},
      {YfsStatus::OK(), "OK"},
      {std::make_shared<YfsStatus>(), "OK"},
      {YfsStatus::FileNotFound("/a"), "/a"},
      {YfsStatus::Corruption("c"), "Corruption: c"},
      {YfsStatus::NotSupported("n"), "Not implemented: n"},
      {YfsStatus::InvalidArgument("a", "b"), "Invalid argument: a: b"},
      {std::make_shared<YfsStatus>(YfsCode::kAlreadyBeingCreated, "f"),
       "Already being created f"},
      {std::make_shared<YfsStatus>(YfsCode::kParentNotDirectory, "p"),
       "Parent not directory p"},
      {YfsStatus::EOFError("eof", ""), "eof"},
      {YfsStatus::EOFError("eof", "at 3"), "eof: at 3"},
      {YfsStatus::ChecksumException("sum"), "sum"},
      {YfsStatus::InvalidTopology("t", "d"), "t: d"},
      {YfsStatus::UnsupportedOperation("u"), "u"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.status->toString(), row.text);

  EXPECT_TRUE(YfsStatus::EOFError("x")->isEOFError());
  EXPECT_TRUE(YfsStatus::ChecksumException("x")->isChecksumException());
  EXPECT_TRUE(YfsStatus::InvalidBlockToken("x")->isInvalidBlockToken());
  EXPECT_TRUE(YfsStatus::FileNotFound("x")->isFileNotFound());
  EXPECT_EQ(YfsStatus::NotLkvBucket("x")->code(), YfsCode::kNotLkvBucket);
  EXPECT_EQ(YfsStatus::IncorrectVersion("x")->code(), YfsCode::kIncorrectVersion);
}

TEST(StatusYfsStatus, HadoopExceptionMapping) {
  EXPECT_EQ(YfsStatus::getCodeByExceptionClass("org.apache.hadoop.fs.ChecksumException"),
            YfsCode::kChecksumException);
  // Fixes the number as well as the name, since getHadoopExceptionClass takes plain integers and
  // renumbering the enum would break that direction.
  EXPECT_EQ(static_cast<int>(YfsStatus::getCodeByExceptionClass(
                "org.apache.hadoop.fs.ChecksumException")),
            30045);
  EXPECT_EQ(YfsStatus::getCodeByExceptionClass("java.io.IOException"), YfsCode::kIOError);
  EXPECT_EQ(YfsStatus::getCodeByExceptionClass("org.apache.hadoop.ipc.RemoteException"),
            YfsCode::kIOError);
  // An unknown class name falls back to the general I/O error instead of failing.
  EXPECT_EQ(YfsStatus::getCodeByExceptionClass("no.such.Exception"), YfsCode::kIOError);
  EXPECT_EQ(YfsStatus::getCodeByExceptionClass("java.io.filenotfoundexception"),
            YfsCode::kIOError);  // case-sensitive
  EXPECT_EQ(YfsStatus::getCodeByExceptionClass("java.io.FileNotFoundException"),
            YfsCode::kFileNotFound);

  // Codes 30009 and 0 both yield RemoteException, which maps back to kIOError, so the original
  // code cannot be recovered from the class name.
  EXPECT_STREQ(YfsStatus::getHadoopExceptionClass(30009),
               "org.apache.hadoop.ipc.RemoteException");
  EXPECT_STREQ(YfsStatus::getHadoopExceptionClass(0), "org.apache.hadoop.ipc.RemoteException");
  EXPECT_STREQ(YfsStatus::getHadoopExceptionClass(30003), "java.io.IOException");
  EXPECT_STREQ(YfsStatus::getHadoopExceptionClass(30056),
               "org.apache.hadoop.security.token.SecretManager$InvalidToken");
  // Only the low 16 bits count.
  EXPECT_STREQ(YfsStatus::getHadoopExceptionClass(30001 + 0x10000),
               "java.io.FileNotFoundException");

  // Every code with a class of its own maps back to itself.
  for (int code = 30001; code <= 30060; ++code) {
    const char* cls = YfsStatus::getHadoopExceptionClass(code);
    // These two names stand for more than one code or serve as a fallback, and both map to
    // kIOError, so they cannot round-trip and are skipped.
    if (std::string(cls) == "org.apache.hadoop.ipc.RemoteException" ||
        std::string(cls) == "java.io.IOException") {
      continue;
    }
    EXPECT_EQ(static_cast<int>(YfsStatus::getCodeByExceptionClass(cls)), code) << cls;
  }
}

TEST(StatusYfsStatus, OkIsSharedPerThread) {
  auto a = YfsStatus::OK();
  EXPECT_EQ(a, YfsStatus::OK());
  YfsStatusPtr other;
  std::thread t([&] { other = YfsStatus::OK(); });
  // The join comes before the reads of other, which the thread writes without a lock. Both
  // pointers stay alive, so the two objects cannot share an address by reuse.
  t.join();
  EXPECT_NE(a, other);
  EXPECT_TRUE(other->isOk());
}

TEST(StatusYfsStatusDeathTest, ConstructingOkWithMessageAborts) {
  // The statement runs in a child process, and its stderr must match the pattern, so an abort for
  // another reason would not pass.
  EXPECT_DEATH(YfsStatus(YfsCode::kOk, "x"), "code != kOk");
}
