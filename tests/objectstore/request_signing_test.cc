// Preparation and signing of object-store requests: the published
// Signature Version 4 examples, and generated requests of all three schemes
// compared with botocore's signers (whole Authorization header and the
// canonical request or string to sign).
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <random>
#include <sstream>

#include "common/flag_saving_test.h"
#include "common/log_capture.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_strings.h"
#include "objectstore/object_request.h"
#include "objectstore/s3_utils.h"

namespace {

constexpr int64_t kAwsExampleTime = 1369353600;  // 2013-05-24T00:00:00Z
const char* const kAwsKeyId = "AKIAIOSFODNN7EXAMPLE";
const char* const kAwsSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const char* const kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class PinnedRequest : public YobjAbstractHttpRequest {
 public:
  explicit PinnedRequest(ObjectType type, int64_t now = kAwsExampleTime) : now(now) { setObjectType(type); }
  int64_t now;

 protected:
  int64_t nowSeconds() const override { return now; }
};

// ---- published examples ----

TEST(SigV4Vectors, PublishedCanonicalRequestsGiveTheirSignatures) {
  PinnedRequest r(OBJECT_STORE_S3);
  r.setAuth(S(kAwsKeyId), S(kAwsSecret), S(""), 0);
  r.setRegion(S("us-east-1"));
  r.setService(S("s3"));
  const std::string getObject =
      "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
      "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
      "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ("f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41",
            r.getSignatureV4(r.getSigningKeyV4(kAwsExampleTime), r.getStringToSignV4(kAwsExampleTime, getObject)));
  const std::string lifecycle =
      "GET\n/\nlifecycle=\nhost:examplebucket.s3.amazonaws.com\n"
      "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
      "x-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n"
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ("fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543",
            r.getSignatureV4(r.getSigningKeyV4(kAwsExampleTime), r.getStringToSignV4(kAwsExampleTime, lifecycle)));
  EXPECT_EQ("20130524/us-east-1/s3/aws4_request", r.getScopeV4(kAwsExampleTime));
}

// The same example built and prepared as a request gives that canonical
// request and the published Authorization header.
TEST(SigV4Vectors, PreparedExampleRequestMatchesThePublishedHeader) {
  PinnedRequest r(OBJECT_STORE_S3);
  r.setEndpoint(S("s3.amazonaws.com"));
  r.setBucket(S("examplebucket"));
  r.setObject(S("test.txt"));
  r.setRegion(S("us-east-1"));
  r.setMethod(HTTP_GET);
  r.setHeader("Range", S("bytes=0-9"));
  r.setHeader("x-amz-content-sha256", S(kEmptyHash));
  r.setAuth(S(kAwsKeyId), S(kAwsSecret), S(""), 0);
  r.internalPrepareRequest();
  EXPECT_EQ("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41",
            *r.getHeader("Authorization"));
  EXPECT_EQ("examplebucket.s3.amazonaws.com", *r.getHost());
  EXPECT_EQ("http://examplebucket.s3.amazonaws.com/test.txt", *r.getUrl());
}

// ---- botocore ----

std::string botocorePython() {
  static const std::string found = [] {
    for (const char* p : {"/usr/bin/python3", "python3"}) {
      if (std::system((std::string(p) + " -c 'import botocore' >/dev/null 2>&1").c_str()) == 0) return std::string(p);
    }
    return std::string();
  }();
  return found;
}

struct Reference {
  std::string authorization;
  std::string canonical;
};

// One JSON line describing a prepared request for botocore_sign.py.
std::string describe(PinnedRequest& r, const std::string& scheme, const std::string& body) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  auto kv = [&w](const char* k, const std::string& v) {
    w.Key(k);
    w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
  };
  w.StartObject();
  kv("scheme", scheme);
  kv("method", YobjS3Utils::httpMethodToString(r.getMethod()));
  kv("url", *r.getUrl());
  w.Key("headers");
  w.StartObject();
  for (const auto& [name, value] : r.getHeaders()) kv(name.c_str(), *value);
  kv("Host", *r.getHost());
  w.EndObject();
  kv("body_hex", *YobjS3Utils::toHEX(S(body), false));
  kv("auth_path", YdoStrUtil::toStrAllowingEmtpy(r.getResource()));
  w.Key("time");
  w.Int64(r.now);
  kv("region", *r.getRegion());
  kv("ak", *r.getAccessKeyId());
  kv("sk", *r.getAccessKeySecret());
  kv("token", *r.getSecurityToken());
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

std::vector<Reference> botocore(const std::vector<std::string>& lines) {
  ScopedTempDir dir;
  std::string in;
  for (const std::string& l : lines) in += l + "\n";
  testfiles::writeFile(dir.sub("in"), in);
  int status = 0;
  const std::string out = reftools::runCommand(botocorePython() + " " YELVO_SOURCE_DIR
                                               "/tests/objectstore/botocore_sign.py < " + dir.sub("in"), &status);
  EXPECT_EQ(0, status) << out;
  std::vector<Reference> refs;
  std::istringstream s(out);
  for (std::string line; std::getline(s, line);) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (!d.IsObject()) continue;
    refs.push_back({d["authorization"].GetString(), d["canonical"].GetString()});
  }
  return refs;
}

// Random requests with the features every scheme must sign the same way.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool coin() { return pick(2) == 0; }
  std::string key() {
    static const char* const parts[] = {"dir/", "a b", "\xc3\xa9t\xc3\xa9", "x+y", "~t", "(1)", "sub/dir/", "k=v&w",
                                        "plain.txt", "100%"};
    std::string k;
    const size_t n = 1 + pick(3);
    for (size_t i = 0; i < n; ++i) k += parts[pick(std::size(parts))];
    return k;
  }
  std::string bytes(size_t max) {
    std::string b(pick(max + 1), '\0');
    for (char& c : b) c = static_cast<char>(pick(256));
    return b;
  }
  HTTP_METHOD method() { return static_cast<HTTP_METHOD>(pick(5)); }

 private:
  std::mt19937 rng_;
};

class BotocoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (botocorePython().empty()) GTEST_SKIP() << "botocore missing: run scripts/install-deps.sh --test";
  }

 public:
  // Sets method, key, queries, headers and body; body bytes returned.
  std::string fill(PinnedRequest& r, Generator& g, bool s3, const ScopedTempDir& dir, int i) {
    r.setMethod(g.method());
    r.setBucket(S("bkt" + std::to_string(i)));
    r.setObject(S(g.key()));
    static const char* const subs[] = {"uploadId", "partNumber", "acl", "delete", "versionId"};
    for (int q = 0, n = static_cast<int>(g.pick(3)); q < n; ++q) {
      const std::string name = subs[g.pick(std::size(subs))];
      r.setQueryParas(name, S(name == "acl" || name == "delete" ? "" : "v" + std::to_string(g.pick(100))));
    }
    if (g.coin()) r.setQueryParas("prefix", S("dir/a b+" + std::to_string(i)));
    if (g.coin()) r.setQueryParas("max-keys", S("100"));
    if (g.coin()) r.setHeader("Content-Type", S(g.coin() ? "application/octet-stream" : "text/x-a; charset=x"));
    const std::string prefix = s3 ? "x-amz-meta-" : "x-nimbo-meta-";
    if (g.coin()) r.setHeader(prefix + "color", S("blue  and   green"));
    if (g.coin()) r.setHeader(prefix + "n" + std::to_string(i), S(std::to_string(i)));
    std::string body;
    if (r.getMethod() == HTTP_PUT || r.getMethod() == HTTP_POST) {
      body = g.bytes(300);
      if (g.coin()) {
        const std::string path = dir.sub("body" + std::to_string(i));
        testfiles::writeFile(path, body);
        r.setBodyWithLocalFile(S(path), static_cast<int64_t>(body.size()));
      } else {
        r.setBody(S(body));
      }
      r.setOperation(g.coin() ? PUT_OBJECT : UPLOAD_PART);
      r.setEnableMd5(g.coin());
    }
    r.setAuth(S("AKID" + std::to_string(i)), S("secret/" + std::to_string(i) + "+x"),
              S(g.coin() ? "token-" + std::to_string(i) : ""), 0);
    return body;
  }
};

TEST_F(BotocoreTest, SignatureVersion4EqualsBotocore) {
  Generator g(46);
  ScopedTempDir dir;
  std::vector<std::unique_ptr<PinnedRequest>> requests;
  std::vector<std::string> lines;
  static const char* const endpoints[] = {"s3.us-west-2.amazonaws.com", "127.0.0.1:9000", "minio.local:9000"};
  for (int i = 0; i < 20; ++i) {
    auto r = std::make_unique<PinnedRequest>(OBJECT_STORE_S3, kAwsExampleTime + i * 86399);
    const std::string body = fill(*r, g, true, dir, i);
    r->setEndpoint(S(endpoints[g.pick(std::size(endpoints))]));
    r->setSecondLevelDomain(g.coin());
    r->setRegion(S(g.coin() ? "us-west-2" : "eu-central-1"));
    r->internalPrepareRequest();
    if (r->getMethod() == HTTP_PUT || r->getMethod() == HTTP_POST) {
      ASSERT_EQ(body.size(), static_cast<size_t>(std::stoll(*r->getHeader("Content-Length"))));
    }
    EXPECT_EQ(0u, r->getHeaders().count("Content-MD5")) << "no Content-MD5 under Version 4";
    lines.push_back(describe(*r, "v4", body));
    requests.push_back(std::move(r));
  }
  const std::vector<Reference> refs = botocore(lines);
  ASSERT_EQ(requests.size(), refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    PinnedRequest& r = *requests[i];
    EXPECT_EQ(refs[i].authorization, *r.getHeader("Authorization")) << lines[i];
    EXPECT_EQ(refs[i].canonical, r.getCanonicalRequestV4(r.s3_query_paras_to_str_v4())) << lines[i];
  }
}

// 20 generated requests of an HMAC-SHA1 scheme (type 1: S3 version 2,
// otherwise the store's version 1) against botocore's HmacV1Auth.
void compareHmacScheme(BotocoreTest& t, ObjectType type) {
  const bool s3 = type == OBJECT_STORE_S3;
  Generator g(s3 ? 2 : 1);
  ScopedTempDir dir;
  std::vector<std::unique_ptr<PinnedRequest>> requests;
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) {
    auto r = std::make_unique<PinnedRequest>(type, kAwsExampleTime + i * 3600);
    const std::string body = t.fill(*r, g, s3, dir, i);
    if (s3 && g.coin()) r->setQueryParas("tagging", S(""));
    if (!s3 && i % 5 == 0) {
      r->setQueryParas("append", S(""));
      r->setQueryParas("position", S(std::to_string(100 * i)));
    }
    if (s3) {
      r->setEndpoint(S(g.coin() ? "127.0.0.1:9000" : "s3.amazonaws.com"));
      r->setAuth(r->getAccessKeyId(), r->getAccessKeySecret(), r->getSecurityToken(), 1);
    } else {
      r->setEndpoint(S(g.coin() ? "ep.example.com" : "10.0.0.1:80,10.0.0.2:80"));
    }
    r->setSecondLevelDomain(g.coin());
    r->internalPrepareRequest();
    if (r->enableMd5() && !body.empty()) {
      EXPECT_EQ(*YobjS3Utils::contentMd5(S(body)), *r->getHeader("Content-MD5"));
    }
    lines.push_back(describe(*r, s3 ? "v2" : "v1", body));
    requests.push_back(std::move(r));
  }
  const std::vector<Reference> refs = botocore(lines);
  ASSERT_EQ(requests.size(), refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    PinnedRequest& r = *requests[i];
    EXPECT_EQ(refs[i].authorization, *r.getHeader("Authorization")) << lines[i];
    std::string sub;
    if (s3) {
      r.s3_query_paras_to_str(sub, true, '?');
      EXPECT_EQ(refs[i].canonical, r.getStringToSignV2(sub)) << lines[i];
    } else {
      r.nimbo_query_paras_to_str(sub, true, '?');
      EXPECT_EQ(refs[i].canonical, r.getStringToSign(sub)) << lines[i];
    }
  }
}

TEST_F(BotocoreTest, SignatureVersion2EqualsBotocore) { compareHmacScheme(*this, OBJECT_STORE_S3); }

TEST_F(BotocoreTest, NimboVersion1EqualsTheSameLayoutUnderItsPrefix) { compareHmacScheme(*this, OBJECT_STORE_NIMBO); }

// ---- preparation ----

TEST(RequestPreparation, AddressingOfBothStores) {
  PinnedRequest n(OBJECT_STORE_NIMBO);
  n.setEndpoint(S("ep"));
  n.setBucket(S("bkt"));
  n.setObject(S("dir/a b"));
  n.internalPrepareRequest();
  EXPECT_EQ("bkt.ep", *n.getHost());
  EXPECT_EQ("http://bkt.ep", *n.getRootUrl());
  EXPECT_EQ("http://bkt.ep/dir%2Fa%20b", *n.getUrl());
  EXPECT_EQ("text/plain", *n.getHeader("Content-Type"));
  EXPECT_EQ("/bkt/dir/a b", *n.getResource());

  PinnedRequest s(OBJECT_STORE_S3);
  s.setEndpoint(S("ep"));
  s.setBucket(S("bkt"));
  s.setObject(S("dir/a b"));
  s.internalPrepareRequest();
  EXPECT_EQ("dir/a%20b", *s.getObject());
  EXPECT_EQ("http://bkt.ep/dir/a%20b", *s.getUrl());
  EXPECT_EQ(0u, s.getHeaders().count("Content-Type"));

  // Path style: Nimbo sends the placeholder Host, spreads over the list.
  PinnedRequest np(OBJECT_STORE_NIMBO);
  np.setEndpoint(S(" 10.0.0.1:80 , 10.0.0.2:80"));
  np.setSecondLevelDomain(true);
  np.setBucket(S("bkt"));
  np.setObject(S("k"));
  np.internalPrepareRequest();
  EXPECT_EQ("http:// 10.0.0.1:80 , 10.0.0.2:80", *np.getRootUrl());
  EXPECT_EQ(YobjAbstractHttpRequest::kNimboPathStyleHost, *np.getHost());
  EXPECT_EQ("http://10.0.0.1:80/bkt/k", *np.getUrl());

  // S3 path style: Host is the first address as written, port included,
  // also for a host name; the signed host and URI are those sent.
  for (const char* ep : {"127.0.0.1:9000", "minio.local:9000"}) {
    PinnedRequest sp(OBJECT_STORE_S3);
    sp.setEndpoint(S(ep));
    sp.setSecondLevelDomain(true);
    sp.setBucket(S("bkt"));
    sp.setObject(S("a/b"));
    sp.setAuth(S("id"), S("secret"), S(""), 0);
    sp.internalPrepareRequest();
    EXPECT_EQ(ep, *sp.getRootUrl());
    EXPECT_EQ(ep, *sp.getHost());
    EXPECT_EQ("http://" + std::string(ep) + "/bkt/a/b", *sp.getUrl());
    const std::string cr = sp.getCanonicalRequestV4("");
    EXPECT_EQ(0u, cr.find("GET\n/bkt/a/b\n\n")) << cr;
    EXPECT_NE(std::string::npos, cr.find("\nhost:" + std::string(ep) + "\n")) << cr;
  }

  // A bucket name that occurs in the endpoint is still put in front of it.
  PinnedRequest sub(OBJECT_STORE_S3);
  sub.setEndpoint(S("s3.example.com"));
  sub.setBucket(S("s3"));
  sub.setObject(S("k"));
  sub.setAuth(S("id"), S("secret"), S(""), 0);
  sub.internalPrepareRequest();
  EXPECT_EQ("s3.s3.example.com", *sub.getHost());
  EXPECT_NE(std::string::npos, sub.getCanonicalRequestV4("").find("\nhost:s3.s3.example.com\n"));
}

TEST(RequestPreparation, UnknownStoreTypeAndEmptyEndpointListAreLeftUnprepared) {
  PinnedRequest odd(static_cast<ObjectType>(7));
  odd.setObject(S("k"));
  odd.setEndpoint(S("ep"));
  odd.internalPrepareRequest();
  EXPECT_TRUE(odd.getHeaders().empty());
  EXPECT_TRUE(YdoStrUtil::isEmpty(odd.getUrl()));
  EXPECT_TRUE(odd.getObject()->empty());

  for (ObjectType t : {OBJECT_STORE_NIMBO, OBJECT_STORE_S3}) {
    LogCapture log;
    PinnedRequest r(t);
    r.setEndpoint(S(","));
    r.setSecondLevelDomain(true);
    r.internalPrepareRequest();
    EXPECT_TRUE(log.contains("Not invalid endpoint ,")) << log.text();
    EXPECT_TRUE(YdoStrUtil::isEmpty(r.getUrl()));
  }
}

// A request given an absent bucket or object is signed over empty names; it
// never dereferences the absent ones.
TEST(RequestPreparation, AbsentBucketAndObjectAreSignedAsEmpty) {
  for (ObjectType t : {OBJECT_STORE_NIMBO, OBJECT_STORE_S3}) {
    for (bool pathStyle : {false, true}) {
      PinnedRequest r(t);
      r.setEndpoint(S("ep.example.com"));
      r.setSecondLevelDomain(pathStyle);
      r.setBucket(nullptr);
      r.setObject(nullptr);
      r.setAuth(S("id"), S("secret"), S(""), 0);
      r.internalPrepareRequest();
      EXPECT_FALSE(YdoStrUtil::isEmpty(r.getUrl())) << t << pathStyle;
      EXPECT_EQ(std::string::npos, r.getCanonicalRequestV4("").find("<null>"));
    }
  }
}

TEST(RequestPreparation, QueryStringsOfTheSignatureAndTheUrl) {
  PinnedRequest r(OBJECT_STORE_NIMBO);
  r.setEndpoint(S("ep"));
  r.setBucket(S("bkt"));
  r.setObject(S("key"));
  r.setQueryParas("uploadId", S("u"));
  r.setQueryParas("partNumber", S("3"));
  r.setQueryParas("foo", S("1"));
  EXPECT_EQ(nullptr, r.getQueryPara("none"));
  r.internalPrepareRequest();
  std::string sub;
  r.nimbo_query_paras_to_str(sub, true, '?');
  EXPECT_EQ("?partNumber=3&uploadId=u", sub);
  const std::string sts = r.getStringToSign(sub);
  EXPECT_EQ(sts.size() - std::string("/bkt/key?partNumber=3&uploadId=u").size(),
            sts.rfind("/bkt/key?partNumber=3&uploadId=u"));
  EXPECT_EQ("http://bkt.ep/key?partNumber=3&uploadId=u&foo=1", *r.getUrl());

  PinnedRequest a(OBJECT_STORE_NIMBO);
  a.setQueryParas("append", S(""));
  a.setQueryParas("position", S("100"));
  std::string as;
  a.nimbo_query_paras_to_str(as, true, '?');
  EXPECT_EQ("?append&position=100", as);

  // Empty values: bare names in version 1 and 2, "name=" under Version 4;
  // long names and values are never cut.
  PinnedRequest e(OBJECT_STORE_S3);
  e.setQueryParas("acl", S(""));
  const std::string longValue(5000, 'v');
  e.setQueryParas("prefix", S(longValue));
  std::string es, eo;
  e.s3_query_paras_to_str(es, true, '?');
  e.s3_query_paras_to_str(eo, false, '&');
  EXPECT_EQ("?acl", es);
  EXPECT_EQ("&prefix=" + longValue, eo);
  EXPECT_EQ("acl=&prefix=" + longValue, e.s3_query_paras_to_str_v4());

  // Version 4 sorts by encoded names ("%2F" before ".").
  PinnedRequest o(OBJECT_STORE_S3);
  o.setQueryParas("a.b", S("1"));
  o.setQueryParas("a/b", S("2"));
  EXPECT_EQ("a%2Fb=2&a.b=1", o.s3_query_paras_to_str_v4());
}

TEST(RequestPreparation, RepeatedPreparationRenewsTheDates) {
  PinnedRequest n(OBJECT_STORE_NIMBO, 1000);
  n.setEndpoint(S("ep"));
  n.setBucket(S("bkt"));
  n.setObject(S("k"));
  n.setAuth(S("id"), S("s1"), S("tok"), 0);
  n.internalPrepareRequest();
  const std::string date = *n.getHeader("Date"), auth = *n.getHeader("Authorization"), url = *n.getUrl();
  EXPECT_EQ("tok", *n.getHeader("x-nimbo-security-token"));
  n.now = 2000;
  n.setAuth(S("id"), S("s2"), S("tok2"), 0);
  n.internalPrepareRequest();
  EXPECT_NE(date, *n.getHeader("Date"));
  EXPECT_NE(auth, *n.getHeader("Authorization"));
  EXPECT_EQ(url, *n.getUrl());

  // S3 version 2: a Date set by preparation is renewed, a caller's stays.
  PinnedRequest v2(OBJECT_STORE_S3, 1000);
  v2.setEndpoint(S("ep"));
  v2.setBucket(S("bkt"));
  v2.setAuth(S("id"), S("s"), S(""), 1);
  v2.internalPrepareRequest();
  EXPECT_EQ(*YobjS3Utils::getGmtStrTime(1000), *v2.getHeader("Date"));
  v2.now = 1000 + 1800;
  v2.internalPrepareRequest();
  EXPECT_EQ(*YobjS3Utils::getGmtStrTime(2800), *v2.getHeader("Date"));
  PinnedRequest own(OBJECT_STORE_S3, 1000);
  own.setHeader("Date", S("Tue, 27 Mar 2007 19:36:42 +0000"));
  own.setAuth(S("id"), S("s"), S(""), 1);
  own.internalPrepareRequest();
  own.internalPrepareRequest();
  EXPECT_EQ("Tue, 27 Mar 2007 19:36:42 +0000", *own.getHeader("Date"));

  // Version 4 keeps the payload headers of the first preparation.
  PinnedRequest v4(OBJECT_STORE_S3, 1000);
  v4.setEndpoint(S("ep"));
  v4.setBucket(S("bkt"));
  v4.setMethod(HTTP_PUT);
  v4.setBody(S("abc"));
  v4.setAuth(S("id"), S("s"), S(""), 0);
  v4.internalPrepareRequest();
  EXPECT_EQ("3", *v4.getHeader("Content-Length"));
  EXPECT_EQ(*YobjS3Utils::SHA256_HEX(S("abc"), false), *v4.getHeader("X-Amz-Content-Sha256"));
  v4.now = 5000;
  v4.internalPrepareRequest();
  EXPECT_EQ(*YobjS3Utils::getISO8601Time(5000, false), *v4.getHeader("X-Amz-Date"));
  EXPECT_EQ(*YobjS3Utils::SHA256_HEX(S("abc"), false), *v4.getPayloadHash());
  EXPECT_NE(std::string::npos, v4.getHeader("Authorization")->find("/19700101/"));
}

TEST(RequestPreparation, BodyDigestsCoverTheRealBody) {
  ScopedTempDir dir;
  const std::string body(3 << 20, 'x');
  testfiles::writeFile(dir.sub("f"), body);
  yrpc::IOBuf portal;
  portal.append(body);
  for (int kind = 0; kind < 3; ++kind) {
    PinnedRequest r(OBJECT_STORE_S3);
    r.setEndpoint(S("ep"));
    r.setBucket(S("bkt"));
    r.setMethod(HTTP_PUT);
    if (kind == 0) r.setBody(S(body));
    if (kind == 1) r.setBodyWithLocalFile(S(dir.sub("f")), static_cast<int64_t>(body.size()));
    if (kind == 2) r.setPortal(&portal);
    r.setAuth(S("id"), S("s"), S(""), 0);
    r.internalPrepareRequest();
    EXPECT_EQ(std::to_string(body.size()), *r.getHeader("Content-Length")) << kind;
    EXPECT_EQ(*YobjS3Utils::SHA256_HEX(S(body), false), *r.getHeader("X-Amz-Content-Sha256")) << kind;

    PinnedRequest m(OBJECT_STORE_NIMBO);
    m.setOperation(APPEND_OBJECT);
    m.setEnableMd5(true);
    if (kind == 0) m.setBody(S(body));
    if (kind == 1) m.setBodyWithLocalFile(S(dir.sub("f")), static_cast<int64_t>(body.size()));
    if (kind == 2) m.setPortal(&portal);
    m.internalPrepareRequest();
    EXPECT_EQ(*YobjNimboUtils::contentMd5(S(body)), *m.getHeader("Content-MD5")) << kind;
  }
  // Unsigned payloads and empty bodies.
  PinnedRequest u(OBJECT_STORE_S3);
  u.setBody(S("abc"));
  u.setUnsignedPayload(true);
  u.internalPrepareRequest();
  EXPECT_EQ("UNSIGNED-PAYLOAD", *u.getHeader("X-Amz-Content-Sha256"));
  EXPECT_EQ("3", *u.getHeader("Content-Length"));
  PinnedRequest e(OBJECT_STORE_S3);
  e.setMethod(HTTP_PUT);
  e.internalPrepareRequest();
  EXPECT_EQ(kEmptyHash, *e.getHeader("X-Amz-Content-Sha256"));
  EXPECT_EQ("0", *e.getHeader("Content-Length"));
  PinnedRequest g(OBJECT_STORE_S3);
  g.internalPrepareRequest();
  EXPECT_EQ(kEmptyHash, *g.getHeader("X-Amz-Content-Sha256"));
  EXPECT_EQ(0u, g.getHeaders().count("Content-Length"));
  // MD5 only for the writing operations, and on S3 only under version 2.
  PinnedRequest get(OBJECT_STORE_NIMBO);
  get.setEnableMd5(true);
  get.setBody(S("abc"));
  get.internalPrepareRequest();
  EXPECT_EQ(0u, get.getHeaders().count("Content-MD5"));
  PinnedRequest s3put(OBJECT_STORE_S3);
  s3put.setEnableMd5(true);
  s3put.setOperation(PUT_OBJECT);
  s3put.setBody(S("abc"));
  s3put.internalPrepareRequest();
  EXPECT_EQ(0u, s3put.getHeaders().count("Content-MD5"));
  s3put.setAuth(S("id"), S("s"), S(""), 1);
  s3put.internalPrepareRequest();
  EXPECT_EQ("kAFQmDzST7DWlj99KOF/cg==", *s3put.getHeader("Content-MD5"));
}

TEST(RequestPreparation, CanonicalHeadersOfVersion4) {
  PinnedRequest r(OBJECT_STORE_S3);
  r.setEndpoint(S("ep"));
  r.setBucket(S("bkt"));
  r.setHeader("User-Agent", S("not signed"));
  r.setHeader("user-agent", S("signed"));
  r.setHeader("X-Amz-Meta-A", S("  two  "));
  r.setHeader("x-amz-meta-a", S(" one"));
  r.setAuth(S("id"), S("s"), S(""), 0);
  r.internalPrepareRequest();
  std::string signedHeaders;
  r.getSignedHeaderV4(signedHeaders);
  EXPECT_EQ("host;user-agent;x-amz-content-sha256;x-amz-date;x-amz-meta-a", signedHeaders);
  std::string canonical;
  r.getCanonicalHeaderV4(canonical);
  EXPECT_NE(std::string::npos, canonical.find("\nuser-agent:signed\n")) << canonical;
  EXPECT_NE(std::string::npos, canonical.find("\nx-amz-meta-a:one,two")) << canonical;
  EXPECT_EQ("two", *r.getHeader("X-Amz-Meta-A"));  // sent trimmed too
  // Anonymous and streaming requests carry no signature and no date.
  for (int type : {3, 4, 9}) {
    PinnedRequest a(OBJECT_STORE_S3);
    a.setEndpoint(S("ep"));
    a.setAuth(S("id"), S("s"), S("tok"), type);
    a.internalPrepareRequest();
    EXPECT_EQ(0u, a.getHeaders().count("Authorization"));
    EXPECT_EQ(0u, a.getHeaders().count("X-Amz-Date"));
    EXPECT_EQ("tok", *a.getHeader("X-Amz-Security-Token"));
  }
}

class SigningLogTest : public FlagSavingTest {};

TEST_F(SigningLogTest, SigningLogsLeaveTheTokenOut) {
  FLAGS_v = 99;
  LogCapture log;
  for (int type : {0, 1}) {
    PinnedRequest r(OBJECT_STORE_S3);
    r.setEndpoint(S("ep"));
    r.setAuth(S("id"), S("s"), S("very-secret-token"), type);
    r.internalPrepareRequest();
  }
  PinnedRequest n(OBJECT_STORE_NIMBO);
  n.setEndpoint(S("ep"));
  n.setAuth(S("id"), S("s"), S("very-secret-token"), 0);
  n.internalPrepareRequest();
  FLAGS_v = 0;
  EXPECT_TRUE(log.contains("Signed Str ")) << log.text();
  EXPECT_FALSE(log.contains("very-secret-token")) << log.text();
}

}  // namespace
