/*
 * Checks the static helpers for percent coding, digests, HMACs, hex text, space folding and time
 * formats. Fixed strings serve as expected values, except that digests of generated messages are
 * compared with the output of the openssl and sha256sum commands, which must therefore be
 * installed. S() wraps a text in the string pointer the helpers take, and results are dereferenced
 * to compare their contents.
 */
#include "objectstore/s3_utils.h"

#include <gtest/gtest.h>

#include <random>

#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_strings.h"
#include "objectstore/obj_utils.h"

namespace {

// Command output ends in a newline that would break an exact comparison. The empty check comes
// first because back() on an empty string is undefined.
std::string chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(S3UtilsTest, EncodingKeepsOrEncodesTheSlash) {
  EXPECT_EQ("a%20b/c~", *YobjS3Utils::urlEncode(S("a b/c~"), false));
  EXPECT_EQ("a%20b%2Fc~", *YobjS3Utils::urlEncode(S("a b/c~"), true));
  // The percent sign is itself encoded, so text that already looks encoded is encoded again: %2F
  // becomes %252F.
  EXPECT_EQ("%252F/", *YobjS3Utils::urlEncode(S("%2F/"), false));
  EXPECT_EQ("a%2Fb%E9", *YobjUtils::urlEncode(S("a/b\xe9")));
  // The shared members come with the class.
  EXPECT_EQ("kAFQmDzST7DWlj99KOF/cg==", *YobjS3Utils::contentMd5(S("abc")));
  EXPECT_EQ("kAFQmDzST7DWlj99KOF/cg==", *YobjUtils::contentMd5(S("abc")));
  EXPECT_EQ("dir%2Ffile.txt", *YobjS3Utils::encodeCopySource(S("dir/file.txt")));
}

TEST(S3UtilsTest, PercentDecoding) {
  char out[32];
  EXPECT_EQ(0, YobjS3Utils::urlDecode("a%2fb+c", out));
  EXPECT_STREQ("a/b c", out);
  // A cut-off escape fails with -1, yet the buffer still holds the terminated text decoded before
  // it.
  EXPECT_EQ(-1, YobjNimboUtils::urlDecode("abc%4", out));
  EXPECT_STREQ("abc", out);
  EXPECT_EQ(-1, YobjS3Utils::urlDecode("%G1", out));
  EXPECT_STREQ("", out);
  EXPECT_EQ(0, YobjS3Utils::urlDecode(nullptr, out));
  EXPECT_STREQ("", out);
  // This overload returns the decoded length instead of 0: the 7 characters shrink to 5 because
  // %2f becomes one.
  EXPECT_EQ(5, YobjUtils::urlDecode("a%2fb+c", out));

  YdoStringPtr decoded = S("untouched");
  EXPECT_EQ(0, YobjUtils::urlDecode(S("x%00y"), decoded));
  EXPECT_EQ(std::string("x\0y", 3), *decoded);
  // On failure the output pointer keeps its old string, unlike the buffer form above, which is
  // overwritten.
  YdoStringPtr kept = S("kept");
  EXPECT_EQ(-1, YobjUtils::urlDecode(S("%zz"), kept));
  EXPECT_EQ("kept", *kept);
}

TEST(S3UtilsTest, Sha256AndHmacAgainstOpenssl) {
  std::mt19937 rng(3);
  ScopedTempDir dir;
  // The explicit length 4 keeps the bytes after the embedded NUL; without it the key would end at
  // "k".
  for (const std::string& key : {std::string(""), std::string("key"), std::string("k\0ey", 4)}) {
    std::string msg(64, '\0');
    for (char& c : msg) c = static_cast<char>('a' + rng() % 26);
    testfiles::writeFile(dir.sub("msg"), msg);
    testfiles::writeFile(dir.sub("key"), key);
    // Hex carries a key with a NUL byte through the shell command line.
    const std::string keyHex = *YobjS3Utils::toHEX(S(key), false);
    const std::string ref = chomp(reftools::runCommand("openssl dgst -sha256 -mac HMAC -macopt hexkey:" +
                                                       (keyHex.empty() ? std::string("00") : keyHex) + " " +
                                                       dir.sub("msg") + " | sed 's/.*= //'"));
    if (!key.empty()) {
      EXPECT_EQ(ref, *YobjS3Utils::HMAC_SHA256_HEX(S(msg), S(key), false)) << keyHex;
    }
    EXPECT_EQ(32u, YobjS3Utils::HMAC_SHA256(S(msg), S(key))->size());
    const std::string sha = chomp(reftools::runCommand("sha256sum " + dir.sub("msg") + " | cut -d' ' -f1"));
    EXPECT_EQ(sha, *YobjS3Utils::SHA256_HEX(S(msg), false));
  }
  // The published SHA-256 of the empty text, in both cases.
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", *YobjS3Utils::SHA256_HEX(S(""), false));
  EXPECT_EQ("E3B0C442", YobjS3Utils::SHA256_HEX(S(""), true)->substr(0, 8));
  // RFC 4231 test case 2.
  EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
            *YobjS3Utils::HMAC_SHA256_HEX(S("what do ya want for nothing?"), S("Jefe"), false));
  // The zero byte must keep both digits, and 0xff must give just "ff" although char may be signed.
  EXPECT_EQ("00ff7f", *YobjS3Utils::toHEX(S(std::string("\x00\xff\x7f", 3)), false));
}

TEST(S3UtilsTest, SpacesAndTimes) {
  EXPECT_EQ("a b\t\tc", *YobjS3Utils::stripExcessSpaces(S("  a   b\t\tc  ")));
  auto empty = S("");
  // The pointers are compared here, not the texts: an empty input comes back as the same object.
  EXPECT_EQ(empty, YobjS3Utils::stripExcessSpaces(empty));
  EXPECT_EQ(nullptr, YobjS3Utils::stripExcessSpaces(nullptr));
  EXPECT_EQ("19700101T000000Z", *YobjS3Utils::getISO8601Time(0, false));
  // 1614834367 is 18690 days of 86400 seconds plus 18367 seconds, which is 05:06:07 on 4 March
  // 2021.
  EXPECT_EQ("20210304T050607Z", *YobjS3Utils::getISO8601Time(1614834367, false));
  EXPECT_EQ("19700101", *YobjS3Utils::getyyyymmddTime(86399, false));
  EXPECT_EQ(10, YobjS3Utils::convertGMTtoTimeStamp("Mon, 01 Jan 1970 00:00:10 GMT", "%a, %d %h %Y %H:%M:%S GMT"));
}

}  // namespace
