// XML request bodies, reply readers, listing records and the file-metadata
// header reader.
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include "common/file_permission.h"
#include "common/log_capture.h"
#include "common/reference_tools.h"
#include "common/test_strings.h"
#include "objectstore/obj_status.h"
#include "objectstore/obj_utils.h"
#include "objectstore/s3_utils.h"

namespace {

// A null argument leaves the field unset while "" sets it to an empty string; the tests need both,
// because the writers must omit the element in either case.
std::shared_ptr<YdoObjectSummary> summary(const char* key, const char* version = nullptr) {
  auto s = std::make_shared<YdoObjectSummary>();
  if (key != nullptr) s->setKey(S(key));
  if (version != nullptr) s->setVersionId(S(version));
  return s;
}

TEST(XmlBodies, ShapesAndEscaping) {
  auto none = std::make_shared<YobjSummaryList>();
  EXPECT_EQ("<Delete><Quiet>true</Quiet></Delete>", *YobjUtils::buildDeleteMultipleObjectsXml(none, false, S("true")));
  auto objects = std::make_shared<YobjSummaryList>(
      YobjSummaryList{summary("a&b<c", "v1"), nullptr, summary(""), summary(nullptr, "v2")});
  // Four entries give three Object elements: the null one is skipped, the empty key leaves an
  // empty element, and the last has just a version, which the false flag suppresses.
  EXPECT_EQ("<Delete><Quiet>false</Quiet><Object><Key>a&amp;b&lt;c</Key></Object><Object/><Object/></Delete>",
            *YobjUtils::buildDeleteMultipleObjectsXml(objects, false, S("false")));
  // With versions switched on, the last entry shows that a VersionId is written even where there
  // is no Key to go with it.
  EXPECT_EQ("<Delete><Quiet>true</Quiet><Object><Key>a&amp;b&lt;c</Key><VersionId>v1</VersionId></Object>"
            "<Object/><Object><VersionId>v2</VersionId></Object></Delete>",
            *YobjUtils::buildDeleteMultipleObjectsXml(objects, true, S("true")));
  // The Nimbo twin writes the same bytes.
  EXPECT_EQ(*YobjUtils::buildDeleteMultipleObjectsXml(objects, true, S("true")),
            *YobjNimboUtils::buildDeleteMultipleObjectsXml(objects, true, S("true")));

  EXPECT_EQ("<CompleteMultipartUpload/>", *YobjUtils::buildMultipartsObjectsXml(std::make_shared<YobjPartList>()));
  // The part numbers 3, 1, 2 are out of order on purpose: the writer keeps the list's order and
  // does not sort. The null entry vanishes, quotes in an ETag are escaped, and an empty ETag loses
  // its element.
  auto parts = std::make_shared<YobjPartList>(YobjPartList{std::make_shared<YdoObjectPartInfo>(3, 1, S("\"abc\"")),
                                                           nullptr, std::make_shared<YdoObjectPartInfo>(1, 1, S("")),
                                                           std::make_shared<YdoObjectPartInfo>(2, 1, S("e2"))});
  EXPECT_EQ("<CompleteMultipartUpload><Part><PartNumber>3</PartNumber><ETag>&quot;abc&quot;</ETag></Part>"
            "<Part><PartNumber>1</PartNumber></Part><Part><PartNumber>2</PartNumber><ETag>e2</ETag></Part>"
            "</CompleteMultipartUpload>",
            *YobjUtils::buildMultipartsObjectsXml(parts));

  EXPECT_EQ("<Tagging><TagSet/></Tagging>", *YobjUtils::buildPutObjectTaggingXml(std::make_shared<YobjCopyMap>()));
  auto tags = std::make_shared<YobjCopyMap>();
  (*tags)[S("k")] = S("");
  // An empty tag value drops the whole Value element instead of writing an empty one.
  EXPECT_EQ("<Tagging><TagSet><Tag><Key>k</Key></Tag></TagSet></Tagging>", *YobjUtils::buildPutObjectTaggingXml(tags));

  // Zero days means no Days element, which leaves the root empty.
  EXPECT_EQ("<RestoreRequest/>", *YobjS3Utils::buildRestoreObjectXml(0));
  EXPECT_EQ("<RestoreRequest><Days>7</Days></RestoreRequest>", *YobjS3Utils::buildRestoreObjectXml(7));
  // A null document gives an empty string, not a null pointer, so the result can be dereferenced.
  EXPECT_EQ("", *YobjUtils::newXmlBuff(nullptr));
}

TEST(XmlBodies, IndependentParserReadsTheKeysBack) {
  auto objects = std::make_shared<YobjSummaryList>();
  // The keys cover markup characters, both kinds of quote and multi-byte UTF-8.
  for (const char* k : {"a&b<c", "q\"u'o>te", "\xc3\xa9t\xc3\xa9/x y"}) objects->push_back(summary(k));
  const std::string xml = *YobjUtils::buildDeleteMultipleObjectsXml(objects, false, S("true"));
  EXPECT_EQ(std::string::npos, xml.find('\n'));
  EXPECT_EQ(std::string::npos, xml.find("<?xml"));
  // The document travels inside single quotes on a shell command line, so the apostrophe in the
  // second key has to leave the writer as an entity; a bare one would end the argument early and
  // break the command.
  const std::string out = reftools::runCommand(
      "python3 -c 'import sys,xml.etree.ElementTree as E; "
      "[print(k.text) for k in E.fromstring(sys.argv[1]).iter(\"Key\")]' '" + xml + "'");
  EXPECT_EQ("a&b<c\nq\"u'o>te\n\xc3\xa9t\xc3\xa9/x y\n", out) << xml;

  // A parser reads a bare CR as LF: CR goes out as a character reference.
  auto crs = std::make_shared<YobjSummaryList>(YobjSummaryList{summary("a\rb"), summary("c\r\nd")});
  const std::string withCr = *YobjUtils::buildDeleteMultipleObjectsXml(crs, false, S("true"));
  EXPECT_EQ(std::string::npos, withCr.find('\r')) << withCr;
  // repr() prints control characters as visible escapes; printed raw, the line feed inside the
  // second key could not be told from the one that separates two keys.
  const std::string back = reftools::runCommand(
      "python3 -c 'import sys,xml.etree.ElementTree as E; "
      "[print(repr(k.text)) for k in E.fromstring(sys.argv[1]).iter(\"Key\")]' '" +
      withCr + "'");
  EXPECT_EQ("'a\\rb'\n'c\\r\\nd'\n", back) << withCr;
}

TEST(ReplyReaders, Listing) {
  std::string xml =
      "<ListBucketResult><IsTruncated>true</IsTruncated>"
      "<Contents><Key>a/b/</Key><ETag>\"abc\"</ETag><LastModified>2020-01-01T00:00:00.000Z</LastModified>"
      "<Size>0</Size><StorageClass>STANDARD</StorageClass><Type>Normal</Type>"
      "<Owner><ID>o1</ID><DisplayName>me</DisplayName></Owner><RestoreInfo>ongoing-request=\"true\"</RestoreInfo>"
      "</Contents><Contents><Key>a/c</Key><ETag>\"\"</ETag><Size>12abc</Size>"
      "<RestoreInfo>ongoing-request=\"false\", expiry-date=x</RestoreInfo></Contents>"
      "<CommonPrefixes><Prefix>a/d/</Prefix></CommonPrefixes><CommonPrefixes/></ListBucketResult>";
  rapidxml::xml_document<> doc;
  // rapidxml parses in place: it writes into this buffer and its nodes point into it, so the
  // string must be mutable and must outlive the document and stay unchanged while nodes are read.
  doc.parse<0>(xml.data());
  auto list = std::make_shared<YobjSummaryList>();
  auto prefixes = std::make_shared<YdoStringList>();
  YobjUtils::getObjectList(doc.first_node(), list);
  YobjS3Utils::getCommonPrefix(doc.first_node(), prefixes);
  ASSERT_EQ(2u, list->size());
  const auto& a = *(*list)[0];
  EXPECT_EQ("a/b/", *a.getKey());
  EXPECT_EQ("abc", *a.getEtag());
  // Midnight UTC on 2020-01-01 is 1577836800 seconds after the epoch; the record holds
  // milliseconds.
  EXPECT_EQ(1577836800000, a.getLastModified());
  EXPECT_EQ("STANDARD", *a.getStorageClass());
  EXPECT_EQ("Normal", *a.getType());
  EXPECT_EQ("o1", *a.getOwnerId());
  EXPECT_EQ("me", *a.getOwnerDisplayName());
  EXPECT_TRUE(a.isRestoring());
  // Directory here means a key ending in a slash with size 0; ListingRecords.Defaults shows that a
  // non-zero size turns the same key into a file.
  EXPECT_TRUE(a.isDir());
  const auto& c = *(*list)[1];
  // Surrounding quotes are stripped from "abc" above, but a value that consists of nothing but the
  // two quotes is kept as it stands.
  EXPECT_EQ("\"\"", *c.getEtag());
  // Size parsing takes the leading digits and ignores the rest, so 12abc reads as 12.
  EXPECT_EQ(12, c.getSize());
  EXPECT_TRUE(c.isRestoreCompleted());
  // The empty CommonPrefixes element adds no entry, so callers do not meet a null or blank prefix
  // here.
  ASSERT_EQ(1u, prefixes->size());
  EXPECT_EQ("a/d/", *(*prefixes)[0]);
  EXPECT_TRUE(YobjUtils::getTruncatedFromXml(doc.first_node()));

  // An element that is present counts as truncated unless it reads exactly "false": the empty one
  // and "TRUE" both give true. A missing element gives false.
  for (const auto& [text, truncated] : std::vector<std::pair<std::string, bool>>{
           {"<R><IsTruncated>false</IsTruncated></R>", false}, {"<R><IsTruncated/></R>", true},
           {"<R><IsTruncated>TRUE</IsTruncated></R>", true}, {"<R/>", false}}) {
    rapidxml::xml_document<> d;
    std::string t = text;
    d.parse<0>(t.data());
    EXPECT_EQ(truncated, YobjUtils::getTruncatedFromXml(d.first_node())) << text;
  }
  EXPECT_FALSE(YobjUtils::getTruncatedFromXml(nullptr));

  LogCapture log;
  std::string bad = "<R><Contents><Size>abc</Size></Contents></R>";
  rapidxml::xml_document<> d;
  d.parse<0>(bad.data());
  auto l2 = std::make_shared<YobjSummaryList>();
  YobjUtils::getObjectList(d.first_node(), l2);
  // A size without leading digits does not drop the record: the entry is still listed with size 0,
  // and one log line names the bad text.
  EXPECT_EQ(0, (*l2)[0]->getSize());
  EXPECT_EQ(1u, log.count("parse size failed abc"));
}

TEST(ReplyReaders, VersionsUploadsCopiesAndTags) {
  std::string xml =
      "<R><Version><Key>k</Key><VersionId>v1</VersionId><IsLatest>false</IsLatest><Size>3</Size></Version>"
      "<Version><Key>k2</Key></Version><DeleteMarker><Key>k</Key><VersionId>v2</VersionId></DeleteMarker>"
      "<Upload><Key>u</Key><UploadId>\"id1\"</UploadId><Initiated>2020-01-01T00:00:00Z</Initiated></Upload>"
      "<TagSet><Tag><Key>a+b</Key><Value>1%2F2</Value></Tag><Tag><Key>a b</Key><Value>dup</Value></Tag>"
      "<Tag><Key>%zz</Key><Value>x</Value></Tag><Tag><Key>only</Key></Tag><Tag><Key>c</Key><Value>3</Value></Tag>"
      "</TagSet><Success><Object><SourceKey>s</SourceKey><TargetKey>t</TargetKey><ETag>\"e\"</ETag></Object>"
      "</Success><Failed><Object><SourceKey>s2</SourceKey><ErrorStatus>denied</ErrorStatus></Object></Failed></R>";
  rapidxml::xml_document<> doc;
  doc.parse<0>(xml.data());
  auto* root = doc.first_node();
  auto versions = std::make_shared<YobjSummaryList>();
  YobjUtils::getObjectListWithVersion(root, versions);
  // This call appends to the list the previous one filled, so two versions and one marker give
  // three records, with the marker last.
  YobjUtils::getObjectListWithDeleteMarker(root, versions);
  ASSERT_EQ(3u, versions->size());
  EXPECT_FALSE((*versions)[0]->isLatest());
  EXPECT_EQ(3, (*versions)[0]->getSize());
  EXPECT_TRUE((*versions)[1]->isLatest());  // default kept
  EXPECT_TRUE((*versions)[2]->isDeleteMarker());
  EXPECT_EQ("v2", *(*versions)[2]->getVersionId());

  // The list pointer starts out null and the reader creates the list, unlike the listing calls
  // above, which receive an existing one.
  YobjUploadListPtr uploads;
  YobjUtils::getUploadList(root, uploads);
  ASSERT_EQ(1u, uploads->size());
  EXPECT_EQ("id1", *(*uploads)[0]->getUploadId());
  // The initiation time stays as the text of the reply, whereas a listing's LastModified is
  // converted to a number.
  EXPECT_EQ("2020-01-01T00:00:00Z", *(*uploads)[0]->getInitiated());
  EXPECT_EQ(nullptr, (*uploads)[0]->getStorageClass());

  YobjCopyMapPtr tags;
  YobjUtils::getObjectTaggingList(root, tags);
  // Five tags leave two. "a+b" decodes to "a b" and, coming first, wins over the later literal "a
  // b"; "%zz" is not a valid escape and "only" has no value, so both are dropped.
  ASSERT_EQ(2u, tags->size());
  // The lookup uses a freshly made string pointer, so the map has to compare keys by their text
  // and not by address.
  EXPECT_EQ("1/2", *tags->at(S("a b")));
  EXPECT_EQ("3", *tags->at(S("c")));

  std::vector<YdoObjectBatchCopySummary> ok, failed;
  YobjUtils::getBatchCopySuccessList(root, ok);
  YobjUtils::getBatchCopyFailedList(root, failed);
  ASSERT_EQ(1u, ok.size());
  EXPECT_EQ("e", *ok[0].getETag());
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ("denied", *failed[0].getErrorStatus());
  // A missing element leaves the field null, not empty, so it must be checked before use.
  EXPECT_EQ(nullptr, failed[0].getTargetKey());

  EXPECT_EQ(0, YobjUtils::getStorageClass(S("STANDARD")));
  EXPECT_EQ(3, YobjUtils::getStorageClass(S("ColdArchive")));
  EXPECT_EQ(0, YobjUtils::getStorageClass(nullptr));
  // Values outside the known range, here 3 and -1, fall back to 0, while 2 passes through.
  EXPECT_EQ(0, YobjUtils::nimboConvert2RestoreStatus(3));
  EXPECT_EQ(0, YobjUtils::nimboConvert2RestoreStatus(-1));
  EXPECT_EQ(2, YobjUtils::nimboConvert2RestoreStatus(2));
}

// Keeps the list's order, so comparisons also check ordering. Each entry must be non-null and have
// a key, since both are dereferenced.
std::vector<std::string> keys(const YobjSummaryListPtr& l) {
  std::vector<std::string> out;
  for (const auto& s : *l) out.push_back(*s->getKey());
  return out;
}

TEST(ReplyReaders, FailedDeletesInBothModes) {
  auto requested = [](std::initializer_list<const char*> ks) {
    auto l = std::make_shared<YobjSummaryList>();
    for (const char* k : ks) l->push_back(summary(k));
    return l;
  };
  auto deleted = [](std::initializer_list<const char*> ks) {
    auto l = std::make_shared<YobjDeleteResultList>();
    for (const char* k : ks) {
      l->push_back(std::make_shared<YdoObjectDeleteResult>());
      l->back()->setKey(S(k));
    }
    return l;
  };
  // Without quiet mode the reply names the keys that were deleted, and the failures are the
  // requested keys minus those, whatever order the reply uses.
  EXPECT_EQ(std::vector<std::string>{"b"}, keys(YobjUtils::getFailedDeleteResult(requested({"b", "a", "c"}),
                                                                                 deleted({"c", "a"}), false)));
  // An empty reply means that every key failed. The result comes back sorted by key, not in the
  // requested order b, a, c.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}),
            keys(YobjUtils::getFailedDeleteResult(requested({"b", "a", "c"}), deleted({}), false)));
  // A stray reported key shifts nothing.
  EXPECT_EQ(std::vector<std::string>{"b"},
            keys(YobjUtils::getFailedDeleteResult(requested({"a", "b"}), deleted({"a", "aa"}), false)));
  // Quiet replies report errors only; those keys failed.
  std::string xml =
      "<DeleteResult><Error><Key>b</Key><Code>AccessDenied</Code><Message>no</Message></Error></DeleteResult>";
  rapidxml::xml_document<> doc;
  doc.parse<0>(xml.data());
  std::vector<YobjDeleteError> errors;
  YobjUtils::getDeleteErrors(doc.first_node(), errors);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("AccessDenied", *errors[0].code);
  EXPECT_EQ(std::vector<std::string>{"b"},
            keys(YobjUtils::getFailedDeleteResult(requested({"a", "b", "c"}), deleted({}), true, errors)));
  // The same empty reply that failed all keys above means full success in quiet mode, so the flag
  // must match the mode the request was sent with.
  EXPECT_TRUE(YobjUtils::getFailedDeleteResult(requested({"a", "b"}), deleted({}), true)->empty());

  std::string dxml =
      "<DeleteResult><Deleted><Key>a</Key><DeleteMarker>true</DeleteMarker>"
      "<DeleteMarkerVersionId>m</DeleteMarkerVersionId></Deleted><Deleted><Key>b</Key>"
      "<DeleteMarker>false</DeleteMarker></Deleted></DeleteResult>";
  rapidxml::xml_document<> ddoc;
  ddoc.parse<0>(dxml.data());
  auto results = std::make_shared<YobjDeleteResultList>();
  YobjUtils::getDeleteResult(ddoc.first_node(), results);
  ASSERT_EQ(2u, results->size());
  EXPECT_TRUE((*results)[0]->isDeleteMarker());
  EXPECT_EQ("m", *(*results)[0]->getDeleteMarkerVersionId());
  EXPECT_FALSE((*results)[1]->isDeleteMarker());
}

TEST(ListingRecords, Defaults) {
  YdoObjectSummary s;
  EXPECT_TRUE(s.isLatest());
  EXPECT_FALSE(s.isDeleteMarker());
  EXPECT_FALSE(s.isRestoreStarted());
  EXPECT_FALSE(s.isDir());
  s.setKey(S("a/b/"));
  EXPECT_TRUE(s.isDir());
  s.setSize(5);
  EXPECT_FALSE(s.isDir());
  // A status value that is neither "restoring" nor "completed" still counts as started.
  s.setRestoreStatus(7);
  EXPECT_TRUE(s.isRestoreStarted());
  EXPECT_FALSE(s.isRestoring() || s.isRestoreCompleted());
  YdoObjectListUploadInfo u;
  EXPECT_EQ(nullptr, u.getUploadId());
  EXPECT_EQ(nullptr, u.getInitiated());
}

// ---- file metadata ----

std::string decodeJson(const YdoStringPtr& value) {
  // Base64 text is longer than what it decodes to, so a buffer sized from the encoded value is
  // large enough; the real length is the returned count, and a negative count means failure.
  std::string out(value->size() + 1, '\0');
  const int32_t n = YobjNimboUtils::base64Decode(reinterpret_cast<unsigned char*>(out.data()), value->c_str(),
                                                 static_cast<int32_t>(value->size()), 0);
  return n < 0 ? "" : out.substr(0, static_cast<size_t>(n));
}

TEST(FileMetaHeader, WritesAndReadsBack) {
  auto ctx = std::make_shared<YobjContext>();
  auto empty = std::make_shared<YdoFileMetaInfo>();
  // Unset strings, permission and lists are left out, but the four numbers are written even at
  // their defaults, with -1 standing for an unset time.
  EXPECT_EQ("{\"atime\":-1,\"mtime\":-1,\"replication\":0,\"blockSize\":0}",
            decodeJson(YobjNimboUtils::fileMetaInfoToJsonString(ctx, empty)));

  auto full = std::make_shared<YdoFileMetaInfo>();
  full->setOwner(S("alice"));
  full->setGroup(S(""));
  // 493 is octal 0755.
  full->setPermission(std::make_shared<YdoFilePermission>(static_cast<int16_t>(493)));
  full->setAtime(11);
  full->setMtime(12);
  full->setReplication(3);
  full->setBlockSize(1 << 20);
  full->setAclSpec(S("user::rwx"));
  auto xattrs = std::make_shared<YdoXAttrList>();
  // The attribute with the empty name is dropped on the round trip, so one of the two comes back,
  // and its unset value is read as an empty string.
  for (const char* n : {"user.a", ""}) {
    xattrs->push_back(std::make_shared<YdoXAttr>());
    xattrs->back()->setName(S(n));
    xattrs->back()->setNameSpace(1);
  }
  full->setXAttrs(xattrs);
  const YdoStringPtr value = YobjNimboUtils::fileMetaInfoToJsonString(ctx, full);
  // Python's json keeps the order of the document, so this checks the field order as well as the
  // names. "group" is absent because an empty group is not written, which is why it reads back as
  // null.
  const std::string order = reftools::runCommand(
      "python3 -c 'import sys,json,base64; print(list(json.loads(base64.b64decode(sys.argv[1]))))' " + *value);
  EXPECT_EQ("['owner', 'permission', 'atime', 'mtime', 'replication', 'blockSize', 'acls', 'xattrs']\n", order);
  auto back = YobjNimboUtils::fileMetaInfoFromJsonString(ctx, value);
  ASSERT_TRUE(ctx->isOk());
  EXPECT_EQ("alice", *back->getOwner());
  EXPECT_EQ(nullptr, back->getGroup());
  EXPECT_EQ(493, back->getPermission()->toShort());
  EXPECT_EQ(11, back->getAtime());
  EXPECT_EQ(12, back->getMtime());
  EXPECT_EQ(3, back->getReplication());
  EXPECT_EQ(1 << 20, back->getBlockSize());
  EXPECT_EQ("user::rwx", *back->getAclSpec());
  ASSERT_EQ(1u, back->getXAttrs()->size());
  EXPECT_EQ("user.a", *(*back->getXAttrs())[0]->getName());
  EXPECT_EQ("", *(*back->getXAttrs())[0]->getValue());

  auto sticky = std::make_shared<YdoFileMetaInfo>();
  // 1023 is octal 01777: the sticky bit lies above the nine permission bits and must survive the
  // writer.
  sticky->setPermission(std::make_shared<YdoFilePermission>(static_cast<int16_t>(1023)));
  EXPECT_NE(std::string::npos, decodeJson(YobjNimboUtils::fileMetaInfoToJsonString(ctx, sticky)).find(":1023,"));

  // Two owners: the last wins; unknown names are ignored.
  auto twice = YobjNimboUtils::fileMetaInfoFromJsonString(
      ctx, S(YobjNimboUtils::base64Encode(std::string("{\"owner\":\"a\",\"Owner\":\"x\",\"owner\":\"b\"}"))));
  EXPECT_EQ("b", *twice->getOwner());
}

TEST(FileMetaHeader, BadValuesGiveDefaultsAndACode) {
  // The first value is not valid Base64 and fails in decoding; the others get past that step and
  // fail as JSON, including the empty value and a number field that holds a string.
  for (const auto& [value, code, message] : std::vector<std::tuple<std::string, uint32_t, std::string>>{
           {"e30 =", 4120, "Failed to decode meta info."},
           {YobjNimboUtils::base64Encode("not json"), 4001, "failed to parse the json std::string"},
           {YobjNimboUtils::base64Encode("{\"atime\":\"x\"}"), 4001, "failed to parse the json std::string"},
           {"", 4001, "failed to parse the json std::string"}}) {
    auto ctx = std::make_shared<YobjContext>();
    auto meta = YobjNimboUtils::fileMetaInfoFromJsonString(ctx, S(value));
    EXPECT_EQ(code, ctx->errorCode) << value;
    EXPECT_EQ(message, *ctx->errorMessage);
    // A failed read still returns an object, filled with defaults, so the context's code is what
    // tells a caller that something went wrong.
    EXPECT_EQ(-1, meta->getAtime());
    EXPECT_EQ(-1, meta->getMtime());
    EXPECT_EQ(nullptr, meta->getOwner());
  }
}

}  // namespace
