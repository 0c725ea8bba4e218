// The S3 variants of the object requests.
#include <gtest/gtest.h>

#include "common/test_strings.h"
#include "objectstore/obj_constants.h"
#include "objectstore/s3_requests.h"
#include "objectstore/s3_utils.h"

namespace {

// Builds S3 requests in memory and checks the headers, query parameters and XML bodies they
// produce, without sending any. Some setters write their header at once, while copy sources and
// bodies are read after prepareRequest(), which follows the setters and runs again after a later
// change.
TEST(S3Requests, PutAndMultipartHeaders) {
  YobjS3PutObjectRequest put;
  EXPECT_EQ(OBJECT_STORE_S3, put.getObjectType());
  EXPECT_TRUE(put.getHeaders().empty());
  // Empty or null settings must leave a put without headers, though the empty checksum can still
  // be read back.
  put.setChecksum(S(""));
  put.setStorageClass(nullptr);
  put.setMetaInfo(std::make_shared<YdoFileMetaInfo>());
  EXPECT_TRUE(put.getHeaders().empty());
  EXPECT_EQ("", *put.getChecksum());
  put.setChecksum(S("42"));
  put.setStorageClass(S("GLACIER"));
  EXPECT_EQ("42", *put.getHeader("x-amz-meta-hash-crc32ecma"));
  EXPECT_EQ("GLACIER", *put.getHeader("x-amz-storage-class"));
  put.setObject(S("dir/a b"));
  EXPECT_EQ("dir/a%20b", *put.getObject());

  YobjS3CreateMultipartUploadRequest create;
  EXPECT_EQ("uploads", create.getQueryParas().begin()->first);
  create.setStorageClass(S(""));
  EXPECT_EQ(0u, create.getHeaders().count("x-amz-storage-class"));
  // Unlike the put above, this request sends an empty checksum as an empty header.
  create.setChecksum(S(""));
  ASSERT_EQ(1u, create.getHeaders().count("x-amz-meta-hash-crc32ecma"));
  EXPECT_EQ("", *create.getHeader("x-amz-meta-hash-crc32ecma"));
  // The encoding type adds no header: the one counted is still the checksum.
  create.setEncodingType(S("url"));
  EXPECT_EQ(1u, create.getHeaders().size());
}

TEST(S3Requests, CopySources) {
  YobjS3CopyObjectRequest copy;
  copy.setSrcBucket(S("src"));
  copy.setSrcObject(S("dir/a b.txt"));
  // Forbidding overwrite adds no header here; the two counted below are the copy source and the
  // storage class.
  copy.setForbidOverwrite(true);
  copy.setStorageClass(S("STANDARD_IA"));
  copy.prepareRequest();
  EXPECT_EQ("/src/dir/a%20b.txt", *copy.getHeader("x-amz-copy-source"));
  EXPECT_EQ("STANDARD_IA", *copy.getHeader("x-amz-storage-class"));
  EXPECT_EQ("", *copy.getStorageClass());
  EXPECT_EQ(2u, copy.getHeaders().size());
  // A source version travels in the copy source, where S3 reads it.
  copy.setVersionId(S("v1"));
  // Preparing again rebuilds the header from the fields, so the version is added to the old
  // value's place and not to a second header.
  copy.prepareRequest();
  EXPECT_EQ("/src/dir/a%20b.txt?versionId=v1", *copy.getHeader("x-amz-copy-source"));

  YobjS3UploadPartCopyRequest part;
  part.setSrcBucket(S("src"));
  part.setSrcObject(S("k"));
  // The header names the last byte inclusively, so 0 and 100 become "0-99", a hundred bytes.
  part.setRange(0, 100);
  // The match condition yields no header: only the range and the source are counted.
  part.setMatch(S("etag"));
  part.setVersionId(S("v2"));
  part.prepareRequest();
  EXPECT_EQ("bytes=0-99", *part.getHeader("x-amz-copy-source-range"));
  EXPECT_EQ("/src/k?versionId=v2", *part.getHeader("x-amz-copy-source"));
  EXPECT_EQ(2u, part.getHeaders().size());
}

TEST(S3Requests, Bodies) {
  auto objects = std::make_shared<YobjSummaryList>();
  objects->push_back(std::make_shared<YdoObjectSummary>());
  objects->back()->setKey(S("a"));
  YobjS3DeleteObjectsRequest del;
  del.setObjects(objects);
  // No quiet flag was set, so the body shows the default, which is true.
  del.prepareRequest();
  EXPECT_EQ("<Delete><Quiet>true</Quiet><Object><Key>a</Key></Object></Delete>", *del.getBody());
  EXPECT_EQ(*YobjS3Utils::contentMd5(del.getBody()), *del.getHeader("Content-MD5"));
  // An MD5 digest of 16 bytes takes 24 characters in base64, padding included.
  EXPECT_EQ(24u, del.getHeader("Content-MD5")->size());
  EXPECT_EQ(0u, del.getHeaders().count("Content-Type"));

  YobjS3RestoreObjectRequest restore;
  restore.prepareRequest();
  EXPECT_EQ("<RestoreRequest/>", *restore.getBody());
  // Without days the element is empty; the second preparation replaces that body instead of adding
  // to it.
  restore.setDays(7);
  restore.prepareRequest();
  EXPECT_EQ("<RestoreRequest><Days>7</Days></RestoreRequest>", *restore.getBody());
}

}  // namespace
