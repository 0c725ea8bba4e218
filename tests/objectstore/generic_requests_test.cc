// The generic tier of the object-store requests: methods, query parameters,
// headers and bodies of each operation.
#include <gtest/gtest.h>

#include "common/test_strings.h"
#include "objectstore/generic_requests.h"
#include "objectstore/obj_constants.h"
#include "objectstore/obj_utils.h"

namespace {

// Joins the parameters with "&" in the map's order, values unencoded. A null or empty value prints
// as the bare name, so an expected "uploadId" shows that the parameter is present but not which of
// the two it holds.
std::string query(const YobjAbstractHttpRequest& r) {
  std::string out;
  for (const auto& [name, value] : r.getQueryParas()) {
    out += (out.empty() ? "" : "&") + name + (YdoStrUtil::isEmpty(value) ? "" : "=" + *value);
  }
  return out;
}

// The requests in the table are looked at as their constructors leave them, before a setter or
// prepareRequest runs, so the query column holds just what the constructor adds.
TEST(GenericRequests, MethodsAndConstructorParameters) {
  struct Case {
    std::shared_ptr<YobjAbstractHttpRequest> r;
    HTTP_METHOD method;
    std::string query;
  };
  for (const Case& c : std::vector<Case>{
           {std::make_shared<YobjAbortMultipartUploadRequest>(), HTTP_DELETE, ""},
           {std::make_shared<YobjCompleteMultipartUploadRequest>(), HTTP_POST, ""},
           {std::make_shared<YobjCopyObjectRequest>(), HTTP_PUT, ""},
           {std::make_shared<YobjDeleteMultipleObjectsRequest>(), HTTP_POST, "delete"},
           {std::make_shared<YobjDeleteObjectRequest>(), HTTP_DELETE, ""},
           {std::make_shared<YobjGetObjectRequest>(), HTTP_GET, ""},
           {std::make_shared<YobjHeadObjectRequest>(), HTTP_HEAD, ""},
           {std::make_shared<YobjInitiateMultipartUploadRequest>(), HTTP_POST, "uploads"},
           {std::make_shared<YobjListObjectsRequest>(), HTTP_GET, ""},
           {std::make_shared<YobjListObjectsVersionsRequest>(), HTTP_GET, ""},
           {std::make_shared<YobjNimboAppendObjectRequest>(), HTTP_POST, "append"},
           {std::make_shared<YobjNimboBatchCopyRequest>(), HTTP_POST, "copy"},
           {std::make_shared<YobjNimboGetBucketInfoRequest>(), HTTP_GET, "bucketInfo"},
           {std::make_shared<YobjNimboGetObjectMetaRequest>(), HTTP_HEAD, "objectMeta"},
           {std::make_shared<YobjNimboPrefixLinkRequest>(), HTTP_PUT, "symlink"},
           {std::make_shared<YobjPutObjectRequest>(), HTTP_PUT, ""},
           {std::make_shared<YobjRestoreObjectRequest>(), HTTP_POST, "restore"},
           {std::make_shared<YobjUploadPartCopyRequest>(), HTTP_PUT, ""},
           {std::make_shared<YobjUploadPartRequest>(), HTTP_PUT, ""},
       }) {
    EXPECT_EQ(c.method, c.r->getMethod()) << c.query;
    EXPECT_EQ(c.query, query(*c.r));
    // The generic classes report the same store type as the Nimbo-named ones.
    EXPECT_EQ(OBJECT_STORE_NIMBO, c.r->getObjectType());
  }
  YobjNimboAppendObjectRequest append;
  EXPECT_EQ("text/plain", *append.getHeader("Content-Type"));
  // The constructor supplies the bare "append"; the position joins the query by the time
  // prepareRequest has run, as 0 when none was set.
  append.prepareRequest();
  EXPECT_EQ("append&position=0", query(append));
  YobjDeleteMultipleObjectsRequest del;
  EXPECT_TRUE(del.isQuiet());
  EXPECT_FALSE(del.isDeleteVersions());
}

TEST(GenericRequests, RangesAndListings) {
  YobjGetObjectRequest get;
  EXPECT_FALSE(get.hasRange());
  // getRange answers (0, 0) for a request without a range, so hasRange is the way to tell whether
  // one was set.
  EXPECT_EQ(YobjRange(0, 0), get.getRange());
  EXPECT_EQ(0u, get.getHeaders().count("Range"));
  // An end of -1 leaves the range open: "bytes=0-" asks for everything from the first byte on.
  get.setRange(0, -1);
  EXPECT_EQ("bytes=0-", *get.getHeader("Range"));
  // Both ends are inclusive here, so (5, 5) asks for a single byte. The Nimbo part copy takes an
  // exclusive end instead: (100, 200) becomes 100-199 there.
  get.setRange(5, 5);
  EXPECT_EQ("bytes=5-5", *get.getHeader("Range"));
  // The second setRange replaced the header of the first; it did not add another.
  EXPECT_EQ(1u, get.getHeaders().size());
  EXPECT_TRUE(get.hasRange());

  YobjListObjectsRequest list;
  // The default of 1000 is held in the request but not sent: the query stays empty until
  // setMaxKeys is called.
  EXPECT_EQ(1000, list.getMaxKeys());
  list.setPrefix(S(""));
  EXPECT_EQ("", query(list));
  list.setPrefix(S("a/"));
  // An empty prefix after a real one changes what getPrefix returns, but the query keeps
  // prefix=a/, so the getter does not tell what will be sent.
  list.setPrefix(S(""));
  EXPECT_EQ("prefix=a/", query(list));
  EXPECT_EQ("", *list.getPrefix());
  list.setDelimter(S("/"));
  list.setMarker(S("m"));
  list.setMaxKeys(7);
  list.setVersions();
  EXPECT_EQ("delimiter=/&marker=m&max-keys=7&prefix=a/&versions", query(list));

  // The versions listing follows other rules than the plain one: its default is 100 keys, and an
  // empty prefix does add the bare name, while an empty key marker is left out.
  YobjListObjectsVersionsRequest versions;
  EXPECT_EQ(100, versions.getMaxKeys());
  EXPECT_EQ("", query(versions));
  versions.setPrefix(S(""));
  versions.setKeyMarker(S(""));
  versions.setVersionIdMarker(S("v"));
  EXPECT_EQ("prefix&version-id-marker=v", query(versions));
}

TEST(GenericRequests, MultipartAndVersionParameters) {
  YobjAbortMultipartUploadRequest abort;
  // A null upload id still yields the parameter, without a value. The upload-part request below
  // shows the same straight after its setters.
  abort.setUploadId(nullptr);
  abort.prepareRequest();
  EXPECT_EQ("uploadId", query(abort));
  YobjUploadPartRequest part;
  part.setUploadId(nullptr);
  part.setPartNum(3);
  EXPECT_EQ("partNumber=3&uploadId", query(part));
  YobjUploadPartCopyRequest partCopy;
  partCopy.setUploadId(S(""));
  partCopy.setPartNumber(2);
  // At this point the version id and the ETag condition appear neither in the query nor in the
  // headers. The Nimbo part copy puts both into its copy-source headers when it is prepared.
  partCopy.setVersionId(S("v1"));
  partCopy.setMatch(S("e"));
  EXPECT_EQ("partNumber=2&uploadId", query(partCopy));
  EXPECT_TRUE(partCopy.getHeaders().empty());

  for (const auto& r : std::vector<std::shared_ptr<YobjAbstractHttpRequest>>{
           std::make_shared<YobjDeleteObjectRequest>(), std::make_shared<YobjHeadObjectRequest>(),
           std::make_shared<YobjCopyObjectRequest>()}) {
    // The requests are held by base pointer, so the casts find the concrete type whose
    // setVersionId has to be called.
    auto set = [&r](const YdoStringPtr& v) {
      if (auto* d = dynamic_cast<YobjDeleteObjectRequest*>(r.get())) d->setVersionId(v);
      if (auto* h = dynamic_cast<YobjHeadObjectRequest*>(r.get())) h->setVersionId(v);
      if (auto* c = dynamic_cast<YobjCopyObjectRequest*>(r.get())) c->setVersionId(v);
    };
    set(nullptr);
    set(S(""));
    // Null and empty both leave the parameter out, unlike the upload id above, which stays as a
    // bare name.
    EXPECT_EQ(nullptr, r->getQueryPara("versionId"));
    set(S("v9"));
    EXPECT_EQ("v9", *r->getQueryPara("versionId"));
  }

  YobjCompleteMultipartUploadRequest complete;
  complete.setUploadId(S("u"));
  // The part is built from 1, 5 and "e"; the number and the ETag reach the XML below, the 5 does
  // not.
  complete.setParts(std::make_shared<YobjPartList>(YobjPartList{std::make_shared<YdoObjectPartInfo>(1, 5, S("e"))}));
  complete.prepareRequest();
  EXPECT_EQ("uploadId=u", query(complete));
  EXPECT_EQ("<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>e</ETag></Part></CompleteMultipartUpload>",
            *complete.getBody());
}

TEST(GenericRequests, NimboOnlyBodiesAndHeaders) {
  YobjNimboBatchCopyRequest batch;
  // An empty target leaves the TargetKey element out instead of writing an empty one.
  auto pairs = std::make_shared<YobjCopyMap>();
  (*pairs)[S("a")] = S("");
  batch.setBatchCopyObjects(pairs);
  batch.prepareRequest();
  EXPECT_EQ("<Copy><Object><SourceKey>a</SourceKey></Object></Copy>", *batch.getBody());
  // The digest must match the exact bytes sent, so a change to the body after prepareRequest would
  // make this header wrong.
  EXPECT_EQ(*YobjNimboUtils::contentMd5(batch.getBody()), *batch.getHeader("Content-MD5"));
  EXPECT_EQ("application/x-www-form-urlencoded", *batch.getHeader("Content-Type"));

  YobjNimboPrefixLinkRequest link;
  link.setSrcBucket(S("a"));
  // setDstBucket also changes what getSrcBucket returns, so with these two setters the later call
  // wins.
  link.setDstBucket(S("b"));
  EXPECT_EQ("b", *link.getSrcBucket());
  link.setSrcObject(S("dir/t x"));
  link.prepareRequest();
  // The slash of the target key is encoded along with the space.
  EXPECT_EQ("dir%2Ft%20x", *link.getHeader("x-nimbo-symlink-target"));

  YobjCopyObjectRequest copy;
  copy.setChecksum(S(""));
  copy.setMetaInfo(std::make_shared<YdoFileMetaInfo>());
  EXPECT_EQ(0u, copy.getHeaders().count(*NIMBO_CHECKSUM_CRC32_KEY));
  const YdoStringPtr meta = copy.getHeader(*NIMBO_META_YELVO_KEY);
  // Base64 text decodes to at most three quarters of its length, so the encoded size is room
  // enough. That matters because the last argument of base64Decode, 0, turns its capacity check
  // off.
  std::string json(meta->size() + 1, '\0');
  const int32_t n = YobjNimboUtils::base64Decode(reinterpret_cast<unsigned char*>(json.data()), meta->c_str(),
                                                 static_cast<int32_t>(meta->size()), 0);
  ASSERT_GT(n, 0);
  // Untouched metadata still produces a header: the times are -1 and the two sizes 0, while owner,
  // group and permission are left out.
  EXPECT_EQ("{\"atime\":-1,\"mtime\":-1,\"replication\":0,\"blockSize\":0}", json.substr(0, static_cast<size_t>(n)));
  copy.setChecksum(S("123"));
  EXPECT_EQ("123", *copy.getHeader(*NIMBO_CHECKSUM_CRC32_KEY));

  // The caller's delete list stays whole when the request goes away.
  auto objects = std::make_shared<YobjSummaryList>(YobjSummaryList{std::make_shared<YdoObjectSummary>()});
  {
    YobjDeleteMultipleObjectsRequest del;
    del.setObjects(objects);
    // Compares pointers: the request shares the caller's list and does not copy it, so a change
    // made through one is seen by the other.
    EXPECT_EQ(objects, del.getDeleteObjects());
  }
  EXPECT_EQ(1u, objects->size());
}

}  // namespace
