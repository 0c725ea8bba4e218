// The store's own variants of the object requests.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "common/test_strings.h"
#include "objectstore/nimbo_requests.h"
#include "objectstore/obj_constants.h"

namespace {

TEST(NimboRequests, PutAndMultipartHeaders) {
  YobjNimboPutObjectRequest put;
  EXPECT_EQ(OBJECT_STORE_NIMBO, put.getObjectType());
  ASSERT_EQ(2u, put.getHeaders().size());
  EXPECT_EQ("text/plain", *put.getHeader("Content-Type"));
  // The empty Expect is a real entry and counts toward the two headers above.
  EXPECT_EQ("", *put.getHeader("Expect"));
  // The put request ignores an empty checksum and a null storage class, so the count stays at 2.
  put.setChecksum(S(""));
  put.setStorageClass(nullptr);
  EXPECT_EQ(2u, put.getHeaders().size());
  put.setStorageClass(S("Archive"));
  EXPECT_EQ("Archive", *put.getHeader("x-nimbo-storage-class"));
  put.setMetaInfo(std::make_shared<YdoFileMetaInfo>());
  EXPECT_FALSE(put.getHeader(*NIMBO_META_YELVO_KEY)->empty());
  put.setObject(S("dir/a b"));
  // The getter returns the key as given, not in its URL-encoded form.
  EXPECT_EQ("dir/a b", *put.getObject());

  YobjNimboInitiateMultipartUploadRequest init;
  init.setChecksum(S(""));
  init.setStorageClass(S(""));
  init.setEncodingType(S(""));
  // Unlike the put request, this one keeps empty values as headers. The count proves that the
  // header exists, which an empty value alone would not show.
  for (const char* h : {"x-nimbo-meta-hash-crc32ecma", "x-nimbo-storage-class", "encoding-type"}) {
    ASSERT_EQ(1u, init.getHeaders().count(h)) << h;
    EXPECT_EQ("", *init.getHeader(h));
  }
  YobjNimboUploadPartRequest part;
  part.setEncodingType(S("url"));
  EXPECT_EQ("url", *part.getHeader("encoding-type"));
}

TEST(NimboRequests, CopiesAndDeletes) {
  YobjNimboCopyObjectRequest copy;
  copy.setSrcBucket(S("src"));
  copy.setSrcObject(S("dir/a b.txt"));
  copy.setStorageClass(S("IA"));
  copy.prepareRequest();
  // The key is encoded, its own slash included, while the slashes that set off the bucket stay
  // plain.
  EXPECT_EQ("/src/dir%2Fa%20b.txt", *copy.getHeader("x-nimbo-copy-source"));
  EXPECT_EQ(0u, copy.getHeaders().count("x-nimbo-forbid-overwrite"));
  EXPECT_EQ("IA", *copy.getHeader("x-nimbo-storage-class"));
  // The getter does not follow the header: it is still empty after setStorageClass wrote "IA".
  EXPECT_EQ("", *copy.getStorageClass());
  copy.setForbidOverwrite(true);
  // Preparing the same request again picks up the flag set since the first time.
  copy.prepareRequest();
  EXPECT_EQ("true", *copy.getHeader("x-nimbo-forbid-overwrite"));

  YobjNimboUploadPartCopyRequest partCopy;
  partCopy.setSrcBucket(S("src"));
  partCopy.setSrcObject(S("k"));
  // The end is exclusive: (100, 200) covers 100 bytes and becomes the inclusive "bytes=100-199"
  // that HTTP uses.
  partCopy.setRange(100, 200);
  partCopy.setMatch(S("e"));
  partCopy.prepareRequest();
  EXPECT_EQ("bytes=100-199", *partCopy.getHeader("x-nimbo-copy-source-range"));
  EXPECT_EQ("e", *partCopy.getHeader("x-nimbo-copy-source-if-match"));
  EXPECT_EQ("/src/k", *partCopy.getHeader("x-nimbo-copy-source"));
  partCopy.setVersionId(S("abc"));
  partCopy.prepareRequest();
  EXPECT_EQ("/src/k?versionId=abc", *partCopy.getHeader("x-nimbo-copy-source"));

  YobjNimboDeleteMultipleObjectsRequest del;
  del.setObjects(std::make_shared<YobjSummaryList>());
  del.prepareRequest();
  // An empty list still makes a complete document, and quiet mode is on by default.
  EXPECT_EQ("<Delete><Quiet>true</Quiet></Delete>", *del.getBody());
  EXPECT_EQ("application/x-www-form-urlencoded", *del.getHeader("Content-Type"));
  EXPECT_EQ(*YobjNimboUtils::contentMd5(del.getBody()), *del.getHeader("Content-MD5"));

  YobjNimboRestoreObjectRequest restore;
  restore.setDays(7);
  restore.prepareRequest();
  EXPECT_EQ("<RestoreRequest><Days>7</Days></RestoreRequest>", *restore.getBody());
  // The restore body goes out without the Content-MD5 that the delete request carries.
  EXPECT_EQ(0u, restore.getHeaders().count("Content-MD5"));
}

TEST(NimboRequests, Tagging) {
  YobjNimboGetObjectTaggingRequest get;
  EXPECT_EQ(HTTP_GET, get.getMethod());
  EXPECT_NE(nullptr, get.getQueryPara("tagging"));

  YobjNimboPutObjectTaggingRequest put;
  EXPECT_EQ(HTTP_PUT, put.getMethod());
  // Taken before a tag is set, yet it shows the tags later: getTagPair hands out the request's
  // live map, and setTagPair adds to that map without replacing it.
  const YobjCopyMapPtr seen = put.getTagPair();
  auto tags = std::make_shared<YobjCopyMap>();
  (*tags)[S("k1")] = S("v 1");
  (*tags)[S("")] = S("x");
  (*tags)[S("k2")] = S("");
  // Pairs with an empty key or value are skipped and the result is still 0, so one of the three
  // remains. Its value is encoded on entry.
  EXPECT_EQ(0, put.setTagPair(tags));
  ASSERT_EQ(1u, seen->size());
  EXPECT_EQ("v%201", *seen->at(S("k1")));
  auto again = std::make_shared<YobjCopyMap>();
  (*again)[S("k1")] = S("other");
  (*again)[S(std::string(256, 'a'))] = S("ok");
  (*again)[S(std::string(257, 'b'))] = S("dropped");
  LogCapture log;
  // "k1" is already there and keeps its first value, the 256-character key fits, and the
  // 257-character one is dropped with a log line and a result of 1. That leaves 1 + 1 = 2 tags.
  EXPECT_EQ(1, put.setTagPair(again));
  EXPECT_EQ(1u, log.count("query params args too big, value: "));
  EXPECT_EQ(2u, seen->size());
  EXPECT_EQ("v%201", *seen->at(S("k1")));
  put.prepareRequest();
  // The stored value goes into the XML as it is; a second encoding would turn it into v%25201.
  EXPECT_NE(std::string::npos, put.getBody()->find("<Tag><Key>k1</Key><Value>v%201</Value></Tag>"));

  YobjNimboPutDirTaggingRequest dir;
  EXPECT_EQ(HTTP_PUT, dir.getMethod());
}

}  // namespace
