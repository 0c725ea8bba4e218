// The block backend: its URL parser, request options, input stream and
// operations, against s3rver (listing, copies, deletes, renames, data) and
// the scripted store (request shapes, store-only calls, refusals that must
// send nothing).
#include "cloudblock/nimbo_backend.h"

#include <gtest/gtest.h>

#include <vector>

#include "cloudblock/cloudblock_peers.h"
#include "common/log_capture.h"

namespace {

// ---- URL parser ----

TEST(NimboUrlParserTest, SplitsPathsAndReportsTheLastProblem) {
  struct Case {
    const char* url;
    const char* bucket;
    const char* endpoint;
    const char* raw;
    const char* key;
    int32_t code;
    const char* message;
  } cases[] = {
      {"nimbo://bkt.ep/a/b/", "bkt", "ep", "/a/b/", "a/b/", 0, ""},
      {"nimbo://bkt/", "bkt", "", "/", "", 0, ""},
      {"nimbo://bkt", "bkt", "", "/", "", 0, ""},
      {"nimbo://bkt/a/*.txt", "bkt", "", "/a/*.txt", "a/*.txt", 0, ""},
      {"nimbo://id:sk@bkt/k", "bkt", "", "/k", "k", 0, ""},
      {"nimbo://id:sk:tok@bkt/k", "bkt", "", "/k", "k", 0, ""},
      {"nimbo://bkt/a*/b.txt", "bkt", "", "/a*/b.txt", "a*/b.txt", 23000, "Invalid url for the path nimbo://bkt/a*/b.txt"},
      {"nimbo://.x/k", "", "x", "/k", "k", 23000, "Empty bucket"},
      {"nimbo://lonely@bkt/k", "bkt", "", "/k", "k", 23000, "Invalid user info "},
      {"nimbo://a:b:c:d@.x/a*/b", "", "x", "/a*/b", "a*/b", 23000, "Invalid url for the path nimbo://.x/a*/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    YfsNimboUrlParser p{std::string(c.url)};
    EXPECT_EQ(c.code, p.getStatus()->getErrCode());
    EXPECT_EQ(c.message, *p.getStatus()->getRawErrMsg());
    EXPECT_EQ(c.bucket, *p.getBucketPtr());
    EXPECT_EQ(c.endpoint, *p.getEndpointPtr());
    EXPECT_EQ(c.raw, *p.getRawPathPtr());
    EXPECT_EQ(c.key, *p.getKey());
  }
  YfsNimboUrlParser bad{std::string("nimbo://bkt:99999999999/k")};
  EXPECT_EQ(23000, bad.getStatus()->getErrCode());
  EXPECT_FALSE(bad.getKey());
}

TEST(NimboUrlParserTest, UserInformationNeverReachesLogsOrMessages) {
  LogCapture log;
  for (const char* url : {"nimbo://id:topsecret:tokentext@.x/a*/b", "nimbo://topsecret@bkt/k",
                          "nimbo://id:topsecret@bkt:99999999999/k"}) {
    YfsNimboUrlParser p{std::string(url)};
    EXPECT_FALSE(p.isOk()) << url;
    EXPECT_EQ(std::string::npos, p.getStatus()->getRawErrMsg()->find("topsecret")) << url;
  }
  EXPECT_TRUE(log.contains("Invalid NIMBO path"));
  EXPECT_EQ(std::string::npos, log.text().find("topsecret"));
  EXPECT_EQ(std::string::npos, log.text().find("tokentext"));
  EXPECT_EQ("nimbo://bkt/a/b@c", YfsNimboUrlParser::withoutUserInfo(std::string("nimbo://k:s@bkt/a/b@c")));
}

// ---- Request options ----

TEST(BlockRequestOptionsTest, DerivedOptionsTakeDefaultsForUnsetNumbers) {
  YfsRequestOptions fresh(S("ep"), std::make_shared<YdoCredentialInfo>(S("ak"), S("sk"), S("")));
  auto o = fresh.getObjectRequestOptions();
  EXPECT_EQ("ep", *o->getEndpoint());
  EXPECT_EQ(100, o->getMaxConnsPerHost());
  EXPECT_EQ(5, o->getRetryCount());
  EXPECT_EQ(500, o->getRetryInterval());
  EXPECT_EQ(30000, o->getTimeout());
  EXPECT_EQ(5000, o->getConnectionTimeout());
  EXPECT_EQ(30000, o->getIdleTimeout());
  EXPECT_FALSE(o->getEnableHttps());
  EXPECT_FALSE(o->getSecondLevelDomain());
  EXPECT_FALSE(o->getEnableMd5());
  EXPECT_FALSE(o->getEnableCrc64());
  EXPECT_TRUE(fresh.getEnableCrc64());
  EXPECT_NE(o, fresh.getObjectRequestOptions());

  for (int32_t v : {0, -3}) {
    fresh.setMaxConnsPerHost(v);
    fresh.setRetryCount(v);
    fresh.setRetryInterval(v);
    fresh.setTimeout(v);
    fresh.setConnectionTimeout(v);
    fresh.setIdleTimeout(v);
    auto d = fresh.getObjectRequestOptions();
    EXPECT_EQ(100, d->getMaxConnsPerHost());
    EXPECT_EQ(5, d->getRetryCount());
    EXPECT_EQ(500, d->getRetryInterval());
    EXPECT_EQ(30000, d->getTimeout());
    EXPECT_EQ(5000, d->getConnectionTimeout());
    EXPECT_EQ(30000, d->getIdleTimeout());
  }
  fresh.setMaxConnsPerHost(7);
  fresh.setRetryCount(8);
  fresh.setRetryInterval(9);
  fresh.setTimeout(10);
  fresh.setConnectionTimeout(11);
  fresh.setIdleTimeout(12);
  fresh.setEnableMd5(true);
  fresh.setEnableCrc64(false);
  auto headers = std::make_shared<YobjHeaderMap>();
  fresh.setRequestHeaders(headers);
  auto p = fresh.getObjectRequestOptions();
  EXPECT_EQ(7, p->getMaxConnsPerHost());
  EXPECT_EQ(8, p->getRetryCount());
  EXPECT_EQ(9, p->getRetryInterval());
  EXPECT_EQ(10, p->getTimeout());
  EXPECT_EQ(11, p->getConnectionTimeout());
  EXPECT_EQ(12, p->getIdleTimeout());
  EXPECT_TRUE(p->getEnableMd5());
  EXPECT_FALSE(p->getEnableCrc64());
  EXPECT_EQ(headers, p->getRequestHeaders());
}

TEST(BlockRequestOptionsTest, SecondaryOptionsAndCopies) {
  auto primary = std::make_shared<YfsRequestOptions>(S("ep"), std::make_shared<YdoCredentialInfo>(S("ak"), S("sk"), S("")));
  auto headers = std::make_shared<YobjHeaderMap>();
  primary->setRequestHeaders(headers);
  primary->setEnableMd5(true);
  primary->setSecondaryEndpoint(S(""));
  EXPECT_FALSE(primary->getSecondaryObjectRequestOptions());
  primary->setSecondaryCredential(std::make_shared<YdoCredentialInfo>(S("ak2"), S("sk2"), S("")));
  primary->setSecondaryRetryCount(-1);
  primary->setSecondaryTimeout(77);
  auto second = primary->getSecondaryObjectRequestOptions();
  ASSERT_TRUE(second);
  EXPECT_EQ("", *second->getEndpoint());
  EXPECT_EQ(headers, second->getRequestHeaders());
  EXPECT_FALSE(second->getEnableMd5());
  EXPECT_EQ(5, second->getRetryCount());
  EXPECT_EQ(77, second->getTimeout());

  auto copy = std::make_shared<YfsRequestOptions>(primary);
  copy->setRetryCount(7);
  EXPECT_EQ(7, primary->getRetryCount());
  auto before = primary->getCredential();
  copy->setCredential(std::make_shared<YdoCredentialInfo>(S("other"), S("x"), S("")));
  EXPECT_EQ(before, primary->getCredential());
  copy->setEnableMd5(false);
  EXPECT_TRUE(primary->getEnableMd5());

  // The HTTP library reaches both derived options; the HTTP settings handed
  // to a client of its own are a copy.
  primary->setHttpLib(HTTP_LIB_CURL);
  EXPECT_EQ(HTTP_LIB_CURL, primary->getObjectRequestOptions()->getHttpLib());
  EXPECT_EQ(HTTP_LIB_CURL, primary->getSecondaryObjectRequestOptions()->getHttpLib());
  auto http = primary->getHttpRequestOptions();
  EXPECT_EQ(HTTP_LIB_CURL, http->getHttpLib());
  EXPECT_EQ(7, http->getRetryCount());
  http->setRetryCount(9);
  EXPECT_EQ(7, primary->getRetryCount());
}

TEST(BlockRequestOptionsTest, CacheKeyHoldsNoSecretAndOnlyUserAgentHeaders) {
  auto keyOf = [](const std::shared_ptr<YdoCredentialInfo>& c, const YobjHeaderMapPtr& h = nullptr) {
    YfsRequestOptions o(S("ep"), c);
    o.setRequestHeaders(h);
    return *o.getCacheKey();
  };
  auto provider = std::make_shared<YdoCredentialInfo>(S("http://provider:1/cred"), S("json"));
  EXPECT_EQ(0u, keyOf(provider).find("http://provider:1/cred"));
  const std::string a = keyOf(std::make_shared<YdoCredentialInfo>(S("AKID"), S("secretA"), S("tokenA")));
  const std::string b = keyOf(std::make_shared<YdoCredentialInfo>(S("AKID"), S("secretB"), S("tokenA")));
  const std::string c = keyOf(std::make_shared<YdoCredentialInfo>(S("AKID"), S("secretA"), S("tokenB")));
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(0u, a.find("AKID"));
  for (const auto& k : {a, b, c}) {
    EXPECT_EQ(std::string::npos, k.find("secret"));
    EXPECT_EQ(std::string::npos, k.find("token"));
  }
  auto headers = std::make_shared<YobjHeaderMap>();
  (*headers)["USER-AGENT-MODULE"] = S("modX");
  (*headers)["x-other"] = S("otherY");
  const std::string h = keyOf(provider, headers);
  EXPECT_NE(std::string::npos, h.find("modX"));
  EXPECT_EQ(std::string::npos, h.find("otherY"));
}

// ---- Input stream (scripted store) ----

using BlockStreamTest = ScriptedBlockStore;

TEST_F(BlockStreamTest, RangesPositionsAndFailures) {
  const std::string body = pattern(1300, 5);
  route("{\"/bkt/a%2Fb\": {\"status\": 200, \"body_hex\": \"" + hexOf(body) +
        "\"}, \"/bkt/denied\": {\"status\": 403}, \"/bkt/short\": {\"status\": 200, \"body\": \"abc\"}}");
  YfsBackendFileInputStreamPtr in;
  ASSERT_TRUE(backend_.open(S("nimbo://bkt.ep/a/b"), fsOptions(), in)->isOk());
  auto* stream = dynamic_cast<YfsNimboFileInputStream*>(in.get());
  ASSERT_NE(nullptr, stream);
  char buf[100];
  ASSERT_TRUE(in->seek(1000)->isOk());
  auto first = in->readFully(buf, 100);
  ASSERT_TRUE(first->isOk()) << first->toString();
  EXPECT_EQ(body.substr(0, 100), std::string(buf, 100));  // the store sent the whole body; 100 bytes kept
  ASSERT_TRUE(in->readFully(int64_t{5}, buf, 10)->isOk());
  EXPECT_EQ(1100, stream->getPosition());
  std::shared_ptr<yrpc::IOBuf> out;
  ASSERT_TRUE(in->readFully(out, 100)->isOk());
  EXPECT_EQ(1200, stream->getPosition());
  ASSERT_TRUE(in->readFully(out)->isOk());
  EXPECT_EQ(body.size(), out->size());
  auto reqs = requests();
  ASSERT_EQ(4u, reqs.size());
  EXPECT_EQ("/bkt/a%2Fb", reqs[0].get<std::string>("path"));
  EXPECT_EQ("bytes=1000-1099", header(reqs[0], "Range"));
  EXPECT_EQ("bytes=5-14", header(reqs[1], "Range"));
  EXPECT_EQ("bytes=1100-1199", header(reqs[2], "Range"));
  EXPECT_EQ("bytes=0-", header(reqs[3], "Range"));

  ASSERT_TRUE(backend_.open(S("nimbo://bkt/denied"), fsOptions(), in)->isOk());
  ASSERT_TRUE(in->seek(7)->isOk());
  auto st = in->readFully(buf, 10);
  EXPECT_EQ(30005, static_cast<int>(st->code()));
  EXPECT_EQ(0u, st->toString().find("IO error: ")) << st->toString();
  EXPECT_EQ(7, dynamic_cast<YfsNimboFileInputStream*>(in.get())->getPosition());

  // A body shorter than asked for is an error, never a full read.
  ASSERT_TRUE(backend_.open(S("nimbo://bkt/short"), fsOptions(), in)->isOk());
  st = in->readFully(buf, 10);
  EXPECT_EQ(30005, static_cast<int>(st->code()));
  EXPECT_NE(std::string::npos, st->message().find("Premature EOF")) << st->message();
  EXPECT_EQ(0, dynamic_cast<YfsNimboFileInputStream*>(in.get())->getPosition());
  EXPECT_EQ(30005, static_cast<int>(in->readFully(int64_t{0}, buf, 10)->code()));
}

// ---- Request shapes and refusals (scripted store) ----

using BackendRequestTest = ScriptedBlockStore;

TEST_F(BackendRequestTest, UnparsablePathsSendNothingAndChangeNothing) {
  route("{}");
  auto put = std::make_shared<YfsBePutRequest>(S("nimbo://.x/k"), "ab", 2);
  put->options = fsOptions();
  auto st = backend_.put(put);
  EXPECT_EQ(23000, st->getErrCode());
  EXPECT_EQ("Empty bucket", *st->getRawErrMsg());
  EXPECT_FALSE(put->crc64);
  auto copy = std::make_shared<YfsBeCopyRequest>(S("nimbo://b/src/"), S("nimbo://c/dst/"));
  copy->options = fsOptions();
  st = backend_.copyDir(copy);
  EXPECT_EQ(23100, st->getErrCode());  // another bucket: refused, not copied into the source bucket
  auto versions = std::make_shared<YfsBeRemoveRequest>(S("nimbo://b/k"), true);
  versions->options = fsOptions();
  versions->deleteWithVersions = true;
  EXPECT_EQ(4001, backend_.remove(versions)->getErrCode());
  EXPECT_EQ(4001, backend_.removeWithPrefix(versions)->getErrCode());
  auto list = std::make_shared<YfsBeListRequest>(S("nimbo:/bad"), false, *std::make_shared<YfsNimboFileStatusList>());
  EXPECT_EQ(23000, backend_.list(list)->getErrCode());
  YfsNimboFileStatus root;
  auto status = std::make_shared<YfsBeGetStatusRequest>(S("nimbo://b/"), root);
  status->options = fsOptions();
  ASSERT_TRUE(backend_.getStatus(status)->isOk());
  EXPECT_EQ(0, root.getType());
  auto head = std::make_shared<YfsBeHeadObjectRequest>();
  head->path = S("nimbo://b/");
  head->options = fsOptions();
  ASSERT_TRUE(backend_.headObject(head)->isOk());
  EXPECT_EQ(0, head->status->getType());
  EXPECT_EQ(0, head->status->getSize());
  EXPECT_TRUE(requests().empty());
}

TEST_F(BackendRequestTest, ReadPutAndCopyHeaders) {
  route(R"({"/b/k": {"status": 200, "body": "0123456789"}, "/b/dst": {"status": 200}})");
  std::shared_ptr<yrpc::IOBuf> data;
  auto read = std::make_shared<YfsBeReadRequest>(YfsBeReadRequest{S("nimbo://b/k"), 100, 50, data, fsOptions()});
  ASSERT_TRUE(backend_.read(read)->isOk());
  EXPECT_EQ("bytes=100-149", header(requests().back(), "Range"));

  for (const char* storageClass : {"", "COLD"}) {
    auto put = std::make_shared<YfsBePutRequest>(S("nimbo://b/k"), "ab", 2, S(storageClass), S(""));
    put->options = fsOptions();
    ASSERT_TRUE(backend_.put(put)->isOk());
    EXPECT_EQ(*storageClass ? storageClass : "<none>", header(requests().back(), "x-nimbo-storage-class"));
  }

  auto options = fsOptions();
  auto headers = std::make_shared<YobjHeaderMap>();
  (*headers)["x-caller"] = S("v");
  options->setRequestHeaders(headers);
  struct Case {
    bool directive;
    const char* callerDirective;
    const char* sent;
  } cases[] = {{false, nullptr, "<none>"}, {true, nullptr, "Replace"}, {true, "X", "X"}};
  for (const auto& c : cases) {
    if (c.callerDirective) (*headers)["x-nimbo-tagging-directive"] = S(c.callerDirective);
    const size_t before = headers->size();
    auto copy = std::make_shared<YfsBeCopyRequest>(S("nimbo://b/src"), S("nimbo://b/dst"));
    copy->options = options;
    copy->setUseDirectiveTags(c.directive);
    ASSERT_TRUE(backend_.copyFile(copy)->isOk());
    EXPECT_EQ(c.sent, header(requests().back(), "x-nimbo-tagging-directive"));
    EXPECT_EQ("v", header(requests().back(), "x-caller"));
    EXPECT_EQ(before, headers->size());
  }
}

TEST_F(BackendRequestTest, UploadPartAndAbortShapes) {
  route(R"({"/b/mp": [{"status": 404}, {"status": 204}]})");
  YdoStringPtr etag;
  auto up = std::make_shared<YfsBeUploadPartRequest>(S("nimbo://b/mp"), S("u1"), "abc", 3, 2, etag);
  up->options = fsOptions();
  EXPECT_FALSE(backend_.uploadPart(up)->isOk());
  EXPECT_FALSE(etag);
  auto r = requests().back();
  EXPECT_EQ("url", header(r, "encoding-type"));
  EXPECT_NE(std::string::npos, r.get<std::string>("query").find("uploadId=u1"));
  auto abort = std::make_shared<YfsBeAbortUploadRequest>(S("nimbo://b/mp"), S("u1"));
  abort->options = fsOptions();
  EXPECT_TRUE(backend_.abortUpload(abort)->isOk());
  EXPECT_EQ("DELETE", requests().back().get<std::string>("method"));
}

class FakeLock : public AtomicRenameGuardLockImpl {
 public:
  explicit FakeLock(YfsStatusPtr answer) : answer_(std::move(answer)) {}
  YfsStatusPtr lock(YdoStringPtr name, YdoStringPtr path) override {
    ++locks;
    lastName = *name;
    lastPath = *path;
    return answer_;
  }
  YfsStatusPtr unlock(YdoStringPtr, YdoStringPtr) override {
    ++unlocks;
    return YfsStatus::OK();
  }
  int locks = 0;
  int unlocks = 0;
  std::string lastName;
  std::string lastPath;

 private:
  YfsStatusPtr answer_;
};

TEST_F(BackendRequestTest, FailedRenameLockSendsNothingAndIsNotReleased) {
  route("{}");
  auto busy = std::make_shared<FakeLock>(YfsStatus::IOError("busy"));
  auto rename = std::make_shared<YfsBeRenameRequest>();
  rename->srcPath = S("nimbo://b/src");
  rename->dstPath = S("nimbo://b/dst");
  rename->options = fsOptions();
  rename->lockService = busy;
  auto st = backend_.rename(rename);
  EXPECT_EQ(30005, st->getErrCode());
  EXPECT_EQ("IO error: busy", *st->getRawErrMsg());
  EXPECT_EQ(1, busy->locks);
  EXPECT_EQ("NIMBO_RENAME", busy->lastName);
  EXPECT_EQ("nimbo://b/dst", busy->lastPath);
  EXPECT_EQ(0, busy->unlocks);  // the lock belongs to whoever holds it
  EXPECT_TRUE(requests().empty());
}

TEST_F(BackendRequestTest, ArchiveRestoreAndTags) {
  route(R"({"/b/k": [{"status": 200}, {"status": 200}, {"status": 202}, {"status": 200},
                     {"status": 200, "body": "<Tagging><TagSet><Tag><Key>t</Key><Value>v</Value></Tag></TagSet></Tagging>"},
                     {"status": 404}],
            "/b/d/": {"status": 200},
            "/b/": {"status": 200, "body": "<ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated><Contents><Key>d/x</Key><Size>3</Size></Contents></ListBucketResult>"},
            "/b/d%2Fx": {"status": 200}})");
  auto options = fsOptions();
  auto archive = std::make_shared<YfsBeArchiveRequest>();
  archive->path = S("nimbo://b/k");
  archive->storageClass = S("ARCHIVE");
  archive->options = options;
  ASSERT_TRUE(backend_.archiveFile(archive)->isOk());
  auto r = requests().back();
  EXPECT_EQ("PUT", r.get<std::string>("method"));
  EXPECT_EQ("ARCHIVE", header(r, "x-nimbo-storage-class"));
  EXPECT_NE(std::string::npos, header(r, "x-nimbo-copy-source").find("k"));

  auto unarchive = std::make_shared<YfsBeUnarchiveRequest>();
  unarchive->path = S("nimbo://b/k");
  unarchive->storageClass = S("STANDARD");
  unarchive->options = options;
  unarchive->setUseDirectiveTags(true);
  ASSERT_TRUE(backend_.unarchiveFile(unarchive)->isOk());
  EXPECT_EQ("Replace", header(requests().back(), "x-nimbo-tagging-directive"));
  unarchive->path = S("nimbo://b/d");
  ASSERT_TRUE(backend_.unarchiveDir(unarchive)->isOk());
  EXPECT_EQ("/b/d%2Fx", requests().back().get<std::string>("path"));
  EXPECT_EQ("<none>", header(requests().back(), "x-nimbo-tagging-directive"));
  ASSERT_TRUE(unarchive->skipResults);
  EXPECT_TRUE(unarchive->skipResults->empty());

  auto restore = std::make_shared<YfsBeRestoreRequest>();
  restore->path = S("nimbo://b/k");
  restore->days = 3;
  restore->options = options;
  ASSERT_TRUE(backend_.restoreObject(restore)->isOk());
  EXPECT_EQ("POST", requests().back().get<std::string>("method"));
  EXPECT_EQ("restore", requests().back().get<std::string>("query"));

  auto put = std::make_shared<YfsBePutTaggingRequest>();
  put->path = S("nimbo://b/k");
  put->tags = std::make_shared<YobjCopyMap>();
  (*put->tags)[S("t")] = S("v");
  put->options = options;
  ASSERT_TRUE(backend_.putFileTag(put)->isOk());
  EXPECT_EQ("tagging", requests().back().get<std::string>("query"));
  EXPECT_NE(std::string::npos, requests().back().get<std::string>("body").find("<Key>t</Key><Value>v</Value>"));

  auto get = std::make_shared<YfsBeGetObjectTaggingRequest>();
  get->path = S("nimbo://b/k");
  get->options = options;
  ASSERT_TRUE(backend_.getFileTag(get)->isOk());
  ASSERT_TRUE(get->tags);
  EXPECT_EQ("v", *get->tags->at(S("t")));
  auto kept = get->tags;
  EXPECT_EQ(3001, backend_.getFileTag(get)->getErrCode());
  EXPECT_EQ(kept, get->tags);
}

// ---- Operations against s3rver ----

class BackendS3Test : public BlockStore {
 protected:
  YfsNimboFileStatusList list(const std::string& path, bool recursive, YobjStatusPtr* status = nullptr) {
    YfsNimboFileStatusList entries;
    auto r = std::make_shared<YfsBeListRequest>(S(path), recursive, entries);
    r->options = fsOptions();
    auto st = backend_.list(r);
    if (status) *status = st;
    if (st->isOk()) {
      EXPECT_EQ("", *r->marker);
      EXPECT_FALSE(r->truncated);
    }
    return entries;
  }
  static std::vector<std::string> names(const YfsNimboFileStatusList& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(*e->getName() + (e->isFile() ? "" : " dir"));
    return out;
  }
  YobjStatusPtr remove(const std::string& path, bool recursive) {
    auto r = std::make_shared<YfsBeRemoveRequest>(S(path), recursive);
    r->options = fsOptions();
    return backend_.remove(r);
  }
  YobjStatusPtr rename(const std::string& from, const std::string& to, bool atomic = false,
                       const std::shared_ptr<AtomicRenameGuardLockImpl>& lock = nullptr) {
    auto r = std::make_shared<YfsBeRenameRequest>();
    r->srcPath = S(from);
    r->dstPath = S(to);
    r->options = fsOptions();
    r->atomic = atomic;
    r->lockService = lock;
    return backend_.rename(r);
  }
};

TEST_F(BackendS3Test, ListingNamesEntriesByTheRequestPath) {
  for (const char* k : {"dir/a", "dir/b", "dir/sub/c", "p/1", "p/2", "p/3", "p/4", "p/5", "p/deep/x"}) {
    putObject(std::string("nimbo://b1/") + k, k);
  }
  const std::vector<std::string> flat = {"nimbo://b1/dir/a", "nimbo://b1/dir/b", "nimbo://b1/dir/sub/ dir"};
  EXPECT_EQ(flat, names(list("nimbo://b1/dir", false)));
  EXPECT_EQ(flat, names(list("nimbo://b1/dir/", false)));
  EXPECT_EQ((std::vector<std::string>{"nimbo://b1/dir/a", "nimbo://b1/dir/b", "nimbo://b1/dir/sub/c"}),
            names(list("nimbo://b1/dir", true)));
  auto one = list("nimbo://b1/dir/a", false);
  ASSERT_EQ(1u, one.size());
  EXPECT_EQ("nimbo://b1/dir/a", *one[0]->getName());
  EXPECT_EQ(5, one[0]->getSize());
  EXPECT_EQ(2u, list("nimbo://b1/", false).size());  // dir/ and p/
  YobjStatusPtr st;
  list("nimbo://b1/nothing", false, &st);
  EXPECT_EQ(3001, st->getErrCode());

  // Entries follow what the caller's list held.
  YfsNimboFileStatusList entries = {std::make_shared<YfsNimboFileStatus>()};
  auto r = std::make_shared<YfsBeListRequest>(S("nimbo://b1/dir"), false, entries);
  r->options = fsOptions();
  r->marker = S("");
  ASSERT_TRUE(backend_.list(r)->isOk());
  EXPECT_EQ(4u, entries.size());
  EXPECT_FALSE(entries[0]->getName());

  // listPrefix pages by the marker; deeper keys never appear.
  YfsNimboFileStatusList page;
  auto pr = std::make_shared<YfsBeListPrefixRequest>(page);
  pr->path = S("nimbo://b1/p/");
  pr->maxKeys = 2;
  pr->options = fsOptions();
  std::vector<size_t> sizes;
  std::vector<bool> truncated;
  do {
    const size_t before = page.size();
    ASSERT_TRUE(backend_.listPrefix(pr)->isOk());
    sizes.push_back(page.size() - before);
    truncated.push_back(pr->truncated);
  } while (pr->truncated && sizes.size() < 10);
  EXPECT_EQ((std::vector<size_t>{2, 2, 1}), sizes);
  EXPECT_EQ((std::vector<bool>{true, true, false}), truncated);
  for (const auto& e : page) EXPECT_EQ(std::string::npos, e->getName()->find("deep"));

  for (const char* p : {"nimbo://b1/dir", "nimbo://b1/dir/"}) {
    auto lp = std::make_shared<YfsBeListPathRequest>();
    lp->path = S(p);
    lp->options = fsOptions();
    ASSERT_TRUE(backend_.listPath(lp)->isOk());
    ASSERT_FALSE(lp->paths->empty());
    EXPECT_EQ("nimbo://b1/dir/a", *lp->paths->front());
  }

  YfsNimboFileStatus status;
  auto gs = std::make_shared<YfsBeGetStatusRequest>(S("nimbo://b1/dir"), status);
  gs->options = fsOptions();
  ASSERT_TRUE(backend_.getStatus(gs)->isOk());
  EXPECT_EQ(0, status.getType());
  gs->path = S("nimbo://b1/dir/b");
  ASSERT_TRUE(backend_.getStatus(gs)->isOk());
  EXPECT_TRUE(status.isFile());
  EXPECT_EQ(5, status.getSize());
  gs->path = S("nimbo://b1/missing");
  auto missing = backend_.getStatus(gs);
  EXPECT_NE(std::string::npos, missing->getErrMsg()->find("File not found"));
  EXPECT_EQ("nimbo://b1/dir/b", *status.getName());  // untouched
  auto head = std::make_shared<YfsBeHeadObjectRequest>();
  head->path = S("nimbo://b1/missing");
  head->options = fsOptions();
  EXPECT_EQ(3001, backend_.headObject(head)->getErrCode());
  ASSERT_TRUE(head->status);
  EXPECT_FALSE(head->status->getName());
}

TEST_F(BackendS3Test, CopiesDeletesAndRenames) {
  for (const char* k : {"src/a", "src/b", "src/sub/c"}) putObject(std::string("nimbo://b1/") + k, k);
  auto copy = std::make_shared<YfsBeCopyRequest>(S("nimbo://b1/src/a"), S("nimbo://b2/x"));
  copy->options = fsOptions();
  ASSERT_TRUE(backend_.copyFile(copy)->isOk());
  EXPECT_EQ("src/a", getObject("nimbo://b2/x"));
  auto dir = std::make_shared<YfsBeCopyRequest>(S("nimbo://b1/src"), S("nimbo://b1/dst"));
  dir->options = fsOptions();
  ASSERT_TRUE(backend_.copyDir(dir)->isOk());
  EXPECT_EQ("src/sub/c", getObject("nimbo://b1/dst/sub/c"));
  EXPECT_EQ("src/a", getObject("nimbo://b1/src/a"));

  EXPECT_EQ(23101, remove("nimbo://b1/dst", false)->getErrCode());
  EXPECT_TRUE(exists("nimbo://b1/dst/a"));
  ASSERT_TRUE(remove("nimbo://b1/dst/a", false)->isOk());
  EXPECT_FALSE(exists("nimbo://b1/dst/a"));
  ASSERT_TRUE(remove("nimbo://b1/dst", true)->isOk());
  EXPECT_FALSE(exists("nimbo://b1/dst"));
  EXPECT_EQ(3001, remove("nimbo://b1/dst", true)->getErrCode());

  ASSERT_TRUE(rename("nimbo://b1/src/a", "nimbo://b1/moved/a2")->isOk());
  EXPECT_EQ("src/a", getObject("nimbo://b1/moved/a2"));
  EXPECT_FALSE(exists("nimbo://b1/src/a"));
  EXPECT_EQ(23102, rename("nimbo://b1/src", "nimbo://b1/dir2", true)->getErrCode());
  EXPECT_TRUE(exists("nimbo://b1/src/b"));
  // Under a working lock the store's atomic mode is off: a directory moves.
  auto lock = std::make_shared<FakeLock>(YfsStatus::OK());
  ASSERT_TRUE(rename("nimbo://b1/src", "nimbo://b1/dir2", true, lock)->isOk());
  EXPECT_EQ(1, lock->unlocks);
  EXPECT_EQ("src/sub/c", getObject("nimbo://b1/dir2/sub/c"));
  EXPECT_EQ("src/b", getObject("nimbo://b1/dir2/b"));
  EXPECT_FALSE(exists("nimbo://b1/src"));
}

TEST_F(BackendS3Test, MultipartUploadAssemblesParts) {
  const std::string p1 = pattern(5 * 1024 * 1024, 1);
  const std::string p2 = pattern(1000, 2);
  YdoStringPtr uploadId;
  auto init = std::make_shared<YfsBeInitUploadRequest>(S("nimbo://b1/mp"), uploadId, nullptr, nullptr);
  init->options = fsOptions();
  ASSERT_TRUE(backend_.initUpload(init)->isOk());
  ASSERT_TRUE(uploadId);
  auto parts = std::make_shared<YobjPartList>();
  int32_t n = 0;
  for (const auto* part : {&p1, &p2}) {
    YdoStringPtr etag;
    auto up = std::make_shared<YfsBeUploadPartRequest>(S("nimbo://b1/mp"), uploadId, part->data(),
                                                       static_cast<int64_t>(part->size()), ++n, etag);
    up->options = fsOptions();
    ASSERT_TRUE(backend_.uploadPart(up)->isOk());
    ASSERT_TRUE(etag);
    parts->push_back(std::make_shared<YdoObjectPartInfo>(n, static_cast<int64_t>(part->size()), etag));
  }
  auto done = std::make_shared<YfsBeCompleteUploadRequest>(S("nimbo://b1/mp"), uploadId, parts);
  done->options = fsOptions();
  ASSERT_TRUE(backend_.completeUpload(done)->isOk()) << *backend_.completeUpload(done)->getErrMsg();
  EXPECT_EQ(p1 + p2, getObject("nimbo://b1/mp"));
}

}  // namespace
