/*
 * Checks the Nimbo helper functions against fixed expectations and, for standard algorithms,
 * against outside programs: python3 for URL quoting, base64 and openssl for encodings and digests,
 * date for the clock. Those tools must be installed for the tests to pass. Random inputs come from
 * generators with fixed seeds, so a failure repeats with the same bytes, and files in a temporary
 * directory carry such bytes to python3 and base64 unharmed by the shell. The metadata tests at
 * the end read headers back with base64Decode, so a fault in that decoder would show up there as
 * well.
 */
#include "objectstore/nimbo_utils.h"

#include <gtest/gtest.h>

#include <random>
#include <boost/regex.hpp>

#include <rapidxml/rapidxml.hpp>

#include "common/log_capture.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_strings.h"
#include "objectstore/meta_json_keys.h"
#include "objectstore/obj_constants.h"
#include "objectstore/tmp_file_prefix.h"

namespace {

using reftools::runCommand;

// max counts input bytes, not output: one byte can grow to three characters such as %2F, and the
// terminator needs one more, hence max * 3 + 1. The X filling makes a missing terminator visible
// as trailing X characters.
std::string encode(const std::string& in, int32_t max, int32_t* rc = nullptr) {
  std::string out(static_cast<size_t>(max) * 3 + 1, 'X');
  const int32_t r = YobjNimboUtils::urlEncode(out.data(), in.c_str(), max);
  if (rc != nullptr) *rc = r;
  return std::string(out.c_str());
}

// With noNul a zero byte becomes 'z'. encode needs that, because it hands its input over as a C
// string that would end at the first zero.
std::string randomBytes(std::mt19937& rng, size_t n, bool noNul) {
  std::string s(n, '\0');
  for (char& c : s) {
    c = static_cast<char>(rng() & 0xff);
    if (noNul && c == '\0') c = 'z';
  }
  return s;
}

// Commands usually end their output with a newline that the helpers do not produce; the whole run
// of trailing line ends is removed, not just one.
std::string chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(NimboConstantsTest, ValuesAndDerivedMetaKey) {
  EXPECT_EQ("x-nimbo-meta-yelvo", *NIMBO_META_YELVO_KEY);
  // rfind with position 0 tests the start alone, so the result 0 means that the key begins with
  // the prefix.
  EXPECT_EQ(0u, NIMBO_META_YELVO_KEY->rfind(*NIMBO_META_PREFIX, 0));
  EXPECT_EQ("x-nimbo-storage-class", *NIMBO_STORAGE_CLASS_KEY);
  EXPECT_EQ("x-amz-storage-class", *S3_STORAGE_CLASS_KEY);
  EXPECT_EQ("ColdArchive", *STORAGE_CLASS_COLD_ARCHIVE);
  EXPECT_EQ("Archive", *STORAGE_CLASS_ARCHIVE);
  EXPECT_EQ("IA", *STORAGE_CLASS_IA);
  EXPECT_EQ("Standard", *STORAGE_CLASS_STANDARD);
  EXPECT_EQ("DEEP_ARCHIVE", *S3_STORAGE_CLASS_COLD_ARCHIVE);
  EXPECT_EQ("GLACIER", *S3_STORAGE_CLASS_ARCHIVE);
  EXPECT_EQ("ARCHIVE", *S3_STORAGE_CLASS_ARCHIVE_COS);
  EXPECT_EQ("STANDARD_IA", *S3_STORAGE_CLASS_IA);
  EXPECT_EQ("STANDARD", *S3_STORAGE_CLASS_STANDARD);
  EXPECT_EQ("Normal", *OBJECT_TYPE_NORMAL);
  EXPECT_EQ("Appendable", *OBJECT_TYPE_APPENDABLE);
  EXPECT_EQ("Multipart", *OBJECT_TYPE_MULTIPART);
  EXPECT_EQ("%a, %d %h %Y %H:%M:%S GMT", *NIMBO_HEAD_MTIME_FORMAT);
  // The same pattern as the one above without the weekday at its front.
  EXPECT_EQ("%d %h %Y %H:%M:%S GMT", *NIMBO_CCTZ_HEAD_MTIME_FORMAT);
  EXPECT_EQ(*NIMBO_HEAD_MTIME_FORMAT, *S3_HEAD_MTIME_FORMAT);
  EXPECT_EQ("user-agent-module", *NIMBO_USER_AGENT_MODULE_KEY);
  EXPECT_EQ("blockSize", *META_BLOCKSIZE_KEY);
  EXPECT_EQ("acls", *META_ACL_ENTRIES_KEY);
  EXPECT_EQ("object-tmp-", *OBJECT_WRITER_TMP_FILE_PREFIX);
}

TEST(NimboUtilsTest, UrlEncodeCasesAndLimit) {
  int32_t rc = 7;
  // A space becomes %20 and not "+", the slash is encoded too, and "~", "_", "." and "-" stay as
  // they are.
  EXPECT_EQ("a%20b%2Fc~d_e.f-g", encode("a b/c~d_e.f-g", 100, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ("ab%2B%25", encode("ab+%", 100));
  // Bytes above 0x7f have to be handled as unsigned: held in a signed char, 0xff would be -1 and
  // index or print wrongly.
  EXPECT_EQ("%FF%E9", encode("\xff\xe9", 10));
  // With four characters and a limit of 3, the first three are still written and terminated, and
  // -1 reports the cut. A limit equal to the length is no cut, as the next call shows.
  EXPECT_EQ("abc", encode("abcd", 3, &rc));
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("abcd", encode("abcd", 4, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ("", encode("", 0, &rc));
  EXPECT_EQ(0, rc);
}

TEST(NimboUtilsTest, UrlEncodeAgreesWithPython) {
  std::mt19937 rng(7);
  ScopedTempDir dir;
  std::vector<std::string> inputs = {"a b/c", "\x80\x81\xfe\xff", "~-_.!*'()"};
  std::string all;
  // Starts at 1 because encode passes a C string, in which a zero byte would end the input.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  inputs.push_back(all);
  for (int i = 0; i < 50; ++i) inputs.push_back(randomBytes(rng, 1 + rng() % 40, true));
  // One python run quotes every input, one line each.
  for (size_t i = 0; i < inputs.size(); ++i) testfiles::writeFile(dir.sub("in" + std::to_string(i)), inputs[i]);
  int status = 0;
  // safe lists what quote leaves alone besides letters and digits. Naming it replaces Python's
  // default, which would keep the slash.
  const std::string ref = runCommand(
      "python3 -c 'import sys,urllib.parse\nfor i in range(int(sys.argv[2])): "
      "print(urllib.parse.quote(open(sys.argv[1]+str(i),\"rb\").read(), safe=\"-_.~\"))' " +
          dir.sub("in") + " " + std::to_string(inputs.size()),
      &status);
  ASSERT_EQ(0, status);
  std::vector<std::string> lines;
  size_t start = 0;
  // Splitting at newlines is sound because quote writes a newline inside an input as %0A, so an
  // output line belongs to exactly one input.
  for (size_t nl = ref.find('\n'); nl != std::string::npos; start = nl + 1, nl = ref.find('\n', start)) {
    lines.push_back(ref.substr(start, nl - start));
  }
  // Guards the indexing below: with fewer lines than inputs, lines[i] would read past the end.
  ASSERT_EQ(inputs.size(), lines.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    // The limit is the exact input length, so a limit check that is off by one would lose the last
    // byte.
    EXPECT_EQ(lines[i], encode(inputs[i], static_cast<int32_t>(inputs[i].size()))) << i;
  }
}

TEST(NimboUtilsTest, CopySourceEncodesTheWholeKey) {
  // A long key shows that the output grows with the input: had it been cut to a smaller fixed
  // size, the encoded tail would be gone.
  const std::string key = std::string(1500, 'k') + "/tail";
  const YdoStringPtr out = YobjNimboUtils::encodeCopySource(S(key));
  EXPECT_EQ(std::string(1500, 'k') + "%2Ftail", *out);
  EXPECT_EQ("a%2Fb%20c", *YobjNimboUtils::encodeCopySource(S("a/b c")));
  EXPECT_EQ("GET", std::string(YobjNimboUtils::httpMethodToString(HTTP_GET)));
  // A method value without a name of its own still gives a printable string.
  EXPECT_EQ("UNKNOWN", std::string(YobjNimboUtils::httpMethodToString(static_cast<HTTP_METHOD>(7))));
}

TEST(NimboUtilsTest, Base64AgainstCoreutilsAndDecodeEdges) {
  // The length is four characters per started group of three bytes: 20 bytes make 7 groups, so 28.
  // A terminator is not counted.
  const int32_t lens[][2] = {{0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {20, 28}};
  for (const auto& l : lens) EXPECT_EQ(l[1], YobjNimboUtils::base64EncodeMaxLength(l[0]));

  std::mt19937 rng(11);
  ScopedTempDir dir;
  // Sizes 0 to 3 cover no data and the three padding forms; 17 leaves two bytes over after full
  // groups and 256 leaves one.
  for (size_t n : {0u, 1u, 2u, 3u, 17u, 256u}) {
    const std::string bytes = randomBytes(rng, n, false);
    testfiles::writeFile(dir.sub("b"), bytes);
    // -w0 turns off line wrapping; 256 bytes encode to 344 characters, which base64 would
    // otherwise break into lines.
    const std::string ref = chomp(runCommand("base64 -w0 " + dir.sub("b")));
    const std::string mine = YobjNimboUtils::base64Encode(bytes);
    EXPECT_EQ(ref, mine) << n;
    std::string back(n + 1, '\0');
    EXPECT_EQ(static_cast<int32_t>(n),
              YobjNimboUtils::base64Decode(reinterpret_cast<unsigned char*>(back.data()), mine.data(),
                                           static_cast<int32_t>(mine.size()), 0));
    EXPECT_EQ(bytes, back.substr(0, n));
  }

  // Four characters without padding decode to three bytes, yet capacity 3 is refused with -3 and 4
  // is accepted, so the capacity must be at least one more than the data. Capacity 0 skips that
  // check. A length that is no multiple of 4, or a character outside the alphabet, gives -2.
  struct Case {
    const char* in;
    int32_t capacity;
    int32_t result;
  } cases[] = {{"QUJD", 4, 3}, {"QUJD", 3, -3}, {"QUJD", 0, 3}, {"QUJDRA", 0, -2},
               {"QU*D", 0, -2}, {"QQ==", 0, 1},  {"", 0, 0}};
  for (const Case& c : cases) {
    // The first byte starts as 1, so the check after the call can tell that a failed decode reset
    // it to 0.
    unsigned char out[16] = {1};
    EXPECT_EQ(c.result, YobjNimboUtils::base64Decode(out, c.in, static_cast<int32_t>(strlen(c.in)), c.capacity))
        << c.in << " " << c.capacity;
    if (c.result < -1) {
      EXPECT_EQ(0, out[0]);
    }
  }
  // A null output buffer has a result of its own, -1, apart from the codes for bad input and for
  // lack of room.
  EXPECT_EQ(-1, YobjNimboUtils::base64Decode(nullptr, "QQ==", 4, 0));
}

TEST(NimboUtilsTest, HmacAndMd5AgainstOpenssl) {
  std::mt19937 rng(5);
  ScopedTempDir dir;
  // The 70-character key is longer than SHA-1's 64-byte block, so HMAC hashes it first, a path
  // that the shorter keys do not take.
  for (const std::string& key : {std::string(""), std::string("secret"), std::string(70, 'k')}) {
    const std::string data = randomBytes(rng, 100, true);
    const YdoStringPtr sig = YobjNimboUtils::HMAC_SHA1(S(data), S(key));
    // SHA-1 gives 20 bytes, which base64 turns into 28 characters; the 16 bytes of MD5 below
    // become 24.
    EXPECT_EQ(28u, sig->size());
    EXPECT_EQ(reftools::opensslHmacSha1Base64(key, data), *sig) << key;
  }
  for (size_t n : {0u, 1u, 1000u}) {
    // Zero bytes are allowed here, so the digest has to go by the length of the string and not
    // stop at a terminator.
    const std::string body = randomBytes(rng, n, false);
    testfiles::writeFile(dir.sub("body"), body);
    const std::string ref = chomp(runCommand("openssl dgst -md5 -binary " + dir.sub("body") + " | base64"));
    const YdoStringPtr md5 = YobjNimboUtils::contentMd5(S(body));
    EXPECT_EQ(ref, *md5);
    EXPECT_EQ(24u, md5->size());
    EXPECT_EQ(16u, YobjNimboUtils::md5(body.data(), body.size())->size());
  }
  // A literal result that holds without the openssl program.
  EXPECT_EQ("kAFQmDzST7DWlj99KOF/cg==", *YobjNimboUtils::contentMd5(S("abc")));
}

TEST(NimboUtilsTest, DatesParseAndFormat) {
  const std::string fmt = *NIMBO_HEAD_MTIME_FORMAT;
  EXPECT_EQ(100, YobjNimboUtils::convertGMTtoTimeStamp("Thu, 01 Jan 1970 00:01:40 GMT", fmt));
  // The format begins with a weekday, but a date without one is read as well. The result is in
  // seconds: 1 minute 40 is 100.
  EXPECT_EQ(100, YobjNimboUtils::convertGMTtoTimeStamp("01 Jan 1970 00:01:40 GMT", fmt));
  // %E*S reads seconds with a fraction; the .890 is cut off, as rounding would give 1614834368.
  EXPECT_EQ(1614834367,
            YobjNimboUtils::convertGMTtoTimeStamp("2021-03-04T05:06:07.890Z", "%Y-%m-%dT%H:%M:%E*SZ"));
  {
    LogCapture capture;
    // 0 is also the valid time of the start of 1970, so the log line is what tells a failure from
    // that date.
    EXPECT_EQ(0, YobjNimboUtils::convertGMTtoTimeStamp("garbage", fmt));
    EXPECT_EQ(1u, capture.count("Failed to parse time garbage format " + fmt));
  }
  // The current date, in the English form whatever the locale, equals date(1).
  const std::string before = chomp(runCommand("LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S GMT'"));
  // Taken between two runs of date, because the second may change from one call to the next and a
  // test for equality would then fail now and then.
  const std::string mine = *YobjNimboUtils::getGmtStrTime();
  const std::string after = chomp(runCommand("LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S GMT'"));
  EXPECT_TRUE(boost::regex_match(mine, boost::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d\\d "
                                                "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                                "\\d\\d:\\d\\d:\\d\\d GMT")))
      << mine;
  // Compared as numbers, since the weekday and month names do not sort in order of time.
  const int64_t t = YobjNimboUtils::convertGMTtoTimeStamp(mine, fmt);
  EXPECT_LE(YobjNimboUtils::convertGMTtoTimeStamp(before, fmt), t);
  EXPECT_GE(YobjNimboUtils::convertGMTtoTimeStamp(after, fmt), t);
}

TEST(NimboUtilsTest, HeaderReads) {
  YcomHttpHeaderMap h = {{"q3", S("\"x\"")}, {"q2", S("\"\"")}, {"q1", S("\"ab")},
                         {"ETag", S("\"abc\"")}, {"n", S("-5")},  {"n2", S("12abc")},
                         {"e", S("")},           {"b1", S("false")}, {"b2", S("untrue")},
                         {"b3", S("True")},      {"d", S("Thu, 01 Jan 1970 00:01:40 GMT")}};
  EXPECT_EQ("x", *YobjNimboUtils::getHeaderStr(h, "q3", nullptr));
  // getHeaderStr strips the quotes in the map's own string, so reading a header this way changes
  // what later readers of the map see.
  EXPECT_EQ("x", *h["q3"]);
  // A value of just two quotes is left as it is and does not become empty.
  EXPECT_EQ("\"\"", *YobjNimboUtils::getHeaderStr(h, "q2", nullptr));
  EXPECT_EQ("a", *YobjNimboUtils::getHeaderStr(h, "q1", nullptr));
  EXPECT_EQ("abc", *YobjNimboUtils::getHeaderStr(h, "etag", nullptr));  // any letter case
  auto def = S("def");
  // Compares pointers: for an absent header the caller gets its own default object back.
  EXPECT_EQ(def, YobjNimboUtils::getHeaderStr(h, "absent", def));
  EXPECT_EQ(-5, YobjNimboUtils::getHeaderInt64(h, "n"));
  // Reading stops at the first character that is not a digit, so "12abc" counts as 12 and not as
  // an error.
  EXPECT_EQ(12, YobjNimboUtils::getHeaderInt64(h, "n2"));
  EXPECT_EQ(0, YobjNimboUtils::getHeaderInt64(h, "absent"));
  {
    LogCapture capture;
    // An empty value gives 0 like an absent header, but it also leaves a log line.
    EXPECT_EQ(0, YobjNimboUtils::getHeaderInt64(h, "e"));
    EXPECT_TRUE(capture.contains("parse header value failed "));
  }
  EXPECT_FALSE(YobjNimboUtils::getHeaderBool(h, "b1"));
  // "untrue" counts as true and "True" does not: the lower-case word is looked for inside the
  // value, with letter case respected.
  EXPECT_TRUE(YobjNimboUtils::getHeaderBool(h, "b2"));
  EXPECT_FALSE(YobjNimboUtils::getHeaderBool(h, "b3"));
  EXPECT_FALSE(YobjNimboUtils::getHeaderBool(h, "absent"));
  // Milliseconds here, while convertGMTtoTimeStamp returns seconds: 100 s becomes 100000.
  EXPECT_EQ(100000, YobjNimboUtils::getHeaderTimeStamp(h, "d"));
  EXPECT_EQ(0, YobjNimboUtils::getHeaderTimeStamp(h, "absent"));
}

TEST(NimboUtilsTest, XmlNodeValue) {
  // rapidxml parses in place and its nodes point into this string, so it has to be modifiable and
  // must outlive doc.
  std::string text = "<R><Key>k1</Key><Size>5</Size><Key>k2</Key></R>";
  rapidxml::xml_document<> doc;
  doc.parse<0>(text.data());
  auto* root = doc.first_node("R");
  // With two Key elements the first one wins. Names are matched by letter case, and a missing
  // element or a null node gives an empty string, so the result can be dereferenced in these
  // cases.
  EXPECT_EQ("k1", *YobjNimboUtils::getXmlNodeValue(root, "Key"));
  EXPECT_EQ("", *YobjNimboUtils::getXmlNodeValue(root, "key"));
  EXPECT_EQ("", *YobjNimboUtils::getXmlNodeValue(nullptr, "Key"));
}

TEST(NimboUtilsTest, XmlBodies) {
  auto one = std::make_shared<YobjCopyMap>();
  (*one)[S("a&b<c")] = S("x/y z");
  // XML escaping touches "&" and "<" here, while the slash and the space stay plain, unlike in URL
  // encoding.
  EXPECT_EQ("<Copy><Object><SourceKey>a&amp;b&lt;c</SourceKey><TargetKey>x/y z</TargetKey></Object></Copy>",
            *YobjNimboUtils::buildBatchCopyObjectsXml(one));
  EXPECT_EQ("<Copy/>", *YobjNimboUtils::buildBatchCopyObjectsXml(std::make_shared<YobjCopyMap>()));
  auto partial = std::make_shared<YobjCopyMap>();
  (*partial)[S("")] = S("t'\"");
  // An empty source key leaves its element out but keeps the object with its target.
  EXPECT_EQ("<Copy><Object><TargetKey>t&apos;&quot;</TargetKey></Object></Copy>",
            *YobjNimboUtils::buildBatchCopyObjectsXml(partial));
  // Zero days drops the Days element; -1 is written out like any other number.
  EXPECT_EQ("<RestoreRequest/>", *YobjNimboUtils::buildRestoreObjectXml(0));
  EXPECT_EQ("<RestoreRequest><Days>1</Days></RestoreRequest>", *YobjNimboUtils::buildRestoreObjectXml(1));
  EXPECT_EQ("<RestoreRequest><Days>-1</Days></RestoreRequest>", *YobjNimboUtils::buildRestoreObjectXml(-1));
  EXPECT_EQ("", *YobjNimboUtils::newXmlBuff(nullptr));

  // A parsed document prints back in the same compact form.
  std::string text = "<a x=\"1\"><b>t&amp;</b><c/></a>";
  rapidxml::xml_document<> doc;
  doc.parse<0>(text.data());
  // The entity is escaped again on output and the empty element keeps its short form, so the text
  // returns unchanged.
  EXPECT_EQ("<a x=\"1\"><b>t&amp;</b><c/></a>", *YobjNimboUtils::newXmlBuff(&doc));

  EXPECT_EQ("YDO_RESTORE_STATUS_RESTORING", *YobjNimboUtils::getRestoreStatusString(1));
  EXPECT_EQ("YDO_RESTORE_STATUS_COMPLETED", *YobjNimboUtils::getRestoreStatusString(2));
  // Statuses other than 1 and 2 share one name, negative ones included.
  for (int s : {0, 3, -1}) EXPECT_EQ("YDO_RESTORE_STATUS_UNKNOWN", *YobjNimboUtils::getRestoreStatusString(s));
}

// The encoded size leaves room to spare, as decoding shrinks the text and capacity 0 skips the
// check. A failed decode returns "<bad>", which equals none of the expected JSON texts, so it
// shows up in the comparison.
std::string decodeHeader(const YdoStringPtr& value) {
  std::string out(value->size() + 1, '\0');
  const int32_t n = YobjNimboUtils::base64Decode(reinterpret_cast<unsigned char*>(out.data()), value->data(),
                                                 static_cast<int32_t>(value->size()), 0);
  return n < 0 ? "<bad>" : out.substr(0, static_cast<size_t>(n));
}

// The value is passed on as a pointer, not wrapped like the name, so that a test can give an
// attribute a null value.
std::shared_ptr<YdoXAttr> xattr(const std::string& name, int ns, const YdoStringPtr& value) {
  auto x = std::make_shared<YdoXAttr>();
  x->setName(S(name));
  x->setNameSpace(ns);
  x->setValue(value);
  return x;
}

TEST(NimboUtilsTest, FileMetaHeaderJson) {
  auto meta = std::make_shared<YdoFileMetaInfo>();
  meta->setOwner(S("alice"));
  meta->setGroup(S("staff"));
  // The permission is written as a decimal number: octal 0644 is 6 * 64 + 4 * 8 + 4 = 420 in the
  // JSON below.
  meta->setPermission(std::make_shared<YdoFilePermission>(0644));
  meta->setAtime(1);
  meta->setMtime(2);
  meta->setReplication(3);
  meta->setBlockSize(134217728);
  const YdoStringPtr value = YobjNimboUtils::fileMetaInfoToJsonString(nullptr, meta);
  EXPECT_EQ(0u, value->size() % 4);
  // The pattern leaves no place for line breaks, which would split the header the value is sent
  // in.
  EXPECT_TRUE(boost::regex_match(*value, boost::regex("[A-Za-z0-9+/]*=*")));
  EXPECT_EQ(
      "{\"owner\":\"alice\",\"group\":\"staff\",\"permission\":420,\"atime\":1,\"mtime\":2,\"replication\":3,"
      "\"blockSize\":134217728}",
      decodeHeader(value));

  auto empty = std::make_shared<YdoFileMetaInfo>();
  // An empty owner is left out just like one that was not set.
  empty->setOwner(S(""));
  EXPECT_EQ("{\"atime\":-1,\"mtime\":-1,\"replication\":0,\"blockSize\":0}",
            decodeHeader(YobjNimboUtils::fileMetaInfoToJsonString(nullptr, empty)));

  auto rich = std::make_shared<YdoFileMetaInfo>();
  rich->setPermission(std::make_shared<YdoFilePermission>(01777));
  rich->setAclSpec(S("user::rwx"));
  auto list = std::make_shared<YdoXAttrList>();
  // The attribute with the empty name is dropped, while the next one, with a null value, stays and
  // is written with an empty value.
  list->push_back(xattr("", 1, S("dropped")));
  list->push_back(xattr("user.a", 1, nullptr));
  list->push_back(xattr(std::string("n\0ul", 4), 2, S(std::string("v\"\\\x01/\xc3\xa9", 7))));
  rich->setXAttrs(list);
  EXPECT_EQ(std::string("{\"permission\":1023,\"atime\":-1,\"mtime\":-1,\"replication\":0,\"blockSize\":0,"
                        "\"acls\":\"user::rwx\",\"xattrs\":[{\"xattrname\":\"user.a\",\"xattrns\":1,"
                        "\"xattrvalue\":\"\"},{\"xattrname\":\"n\\u0000ul\",\"xattrns\":2,"
                        "\"xattrvalue\":\"v\\\"\\\\\\u0001/\xc3\xa9\"}]}"),
            decodeHeader(YobjNimboUtils::fileMetaInfoToJsonString(nullptr, rich)));

  auto onlyEmptyName = std::make_shared<YdoFileMetaInfo>();
  auto l2 = std::make_shared<YdoXAttrList>();
  l2->push_back(xattr("", 1, S("v")));
  onlyEmptyName->setXAttrs(l2);
  // Once a list is set the array is written, even when its sole entry was dropped; without a list
  // the field is missing, as in the JSON for the empty metadata above.
  EXPECT_EQ("{\"atime\":-1,\"mtime\":-1,\"replication\":0,\"blockSize\":0,\"xattrs\":[]}",
            decodeHeader(YobjNimboUtils::fileMetaInfoToJsonString(nullptr, onlyEmptyName)));
}

}  // namespace
