// The cloud backend service: location parsing, full paths, relative keys
// and the clean-up of the data directory.
#include "cloudblock/backend_service.h"

#include <gtest/gtest.h>

#include "cloudblock/cloudblock_peers.h"

namespace {

YfsCloudBackendServicePtr serviceFor(const char* uri, const YfsRequestOptionsPtr& options = nullptr) {
  return std::make_shared<YfsCloudBackendService>(
      YfsBackendConf{uri ? S(uri) : nullptr, options ? options : std::make_shared<YfsRequestOptions>()});
}

TEST(CloudBackendServiceTest, LocationAndFullPaths) {
  struct Case {
    const char* uri;
    const char* optionEndpoint;
    const char* bucket;
    const char* endpoint;
    const char* dataDir;
    const char* keyPath;      // getNimboFullPath(".lkvdata/17", false)
    const char* withEndpoint;  // the same with the endpoint
  } cases[] = {
      {"nimbo://bkt/", nullptr, "bkt", "", "", "nimbo://bkt/.lkvdata/17", "nimbo://bkt/.lkvdata/17"},
      {"nimbo://bkt.ep/dir/sub/", nullptr, "bkt", "ep", "dir/sub", "nimbo://bkt/dir/sub/.lkvdata/17",
       "nimbo://bkt.ep/dir/sub/.lkvdata/17"},
      {"nimbo://bkt.ep/data", "opt-ep", "bkt", "opt-ep", "data", "nimbo://bkt/data/.lkvdata/17",
       "nimbo://bkt.opt-ep/data/.lkvdata/17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto options = std::make_shared<YfsRequestOptions>();
    if (c.optionEndpoint) options->setEndpoint(S(c.optionEndpoint));
    auto s = serviceFor(c.uri, options);
    ASSERT_TRUE(s->init()->isOk());
    EXPECT_EQ(c.bucket, *s->getBucket());
    EXPECT_EQ(c.endpoint, *s->getEndpoint());
    EXPECT_EQ(c.dataDir, *s->getDataDir());
    EXPECT_EQ(c.keyPath, *s->getNimboFullPath(".lkvdata/17", false));
    EXPECT_EQ(c.withEndpoint, *s->getNimboFullPath(".lkvdata/17", true));
    EXPECT_EQ(std::string("nimbo://") + c.bucket + "/k", *s->getNimboFullPathWithFullKey("k"));
    EXPECT_TRUE(s->getNimboBackend());
    EXPECT_EQ(s->getNimboBackend(), s->getBlockBackend());
    EXPECT_EQ(options, s->getRequestOptions());
  }
  auto root = serviceFor("nimbo://bkt/");
  ASSERT_TRUE(root->init()->isOk());
  EXPECT_EQ("nimbo://bkt/a", *root->getNimboFullPath("/a", false));

  auto bad = serviceFor(nullptr);
  EXPECT_EQ("Namespace is invalid: backend uri = <null>", bad->init()->message());
  EXPECT_EQ(30002, static_cast<int>(bad->init()->code()));
  auto noBucket = serviceFor("nimbo://.ep/x");
  EXPECT_EQ("Invalid read path found being not able to parse ", noBucket->init()->message());
  auto secretUri = serviceFor("nimbo://id:topsecret@bkt:99999999999/x");
  EXPECT_EQ(std::string::npos, secretUri->init()->message().find("topsecret"));
}

TEST(CloudBackendServiceTest, RelativeKeysStopAtADirectoryBoundary) {
  auto s = serviceFor("nimbo://bkt/data/");
  ASSERT_TRUE(s->init()->isOk());
  struct Case {
    const char* path;
    const char* relative;  // nullptr: not under the data directory
  } cases[] = {{"data/x/y", "x/y"}, {"data", ""}, {"data/", ""}, {"data2/x", nullptr}, {"dat", nullptr},
               {"other/data/x", nullptr}};
  for (const auto& c : cases) {
    auto got = s->convert2RelativeKey(c.path);
    EXPECT_EQ(c.relative != nullptr, s->isUnderDataDir(c.path)) << c.path;
    if (c.relative) {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(c.relative, *got);
    } else {
      EXPECT_FALSE(got) << c.path;
    }
  }
  auto root = serviceFor("nimbo://bkt/");
  ASSERT_TRUE(root->init()->isOk());
  EXPECT_EQ("a/b", *root->convert2RelativeKey("/a/b"));
}

class CleanUpTest : public ScriptedBlockStore {};

TEST_F(CleanUpTest, BucketRootIsNeverCleanedUp) {
  route("{}");
  auto root = serviceFor("nimbo://b/", fsOptions());
  ASSERT_TRUE(root->init()->isOk());
  root->cleanUp();
  EXPECT_TRUE(requests().empty());

  route(R"({"/b/": {"status": 200, "body": "<ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated><Contents><Key>data/x</Key><Size>1</Size></Contents></ListBucketResult>"}})");
  auto data = serviceFor("nimbo://b/data/", fsOptions());
  ASSERT_TRUE(data->init()->isOk());
  data->cleanUp();
  auto reqs = requests();
  ASSERT_FALSE(reqs.empty());
  bool deleted = false;
  for (const auto& r : reqs) {
    if (r.get<std::string>("method") == "POST" && r.get<std::string>("query") == "delete") {
      deleted = true;
      EXPECT_NE(std::string::npos, r.get<std::string>("body").find("<Key>data/x</Key>"));
    }
  }
  EXPECT_TRUE(deleted);
}

}  // namespace
