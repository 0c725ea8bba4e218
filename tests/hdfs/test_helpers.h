// Store systems for the HDFS client tests.

#ifndef YELVO_TESTS_HDFS_TEST_HELPERS_H_
#define YELVO_TESTS_HDFS_TEST_HELPERS_H_

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/option_map.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/store_system.h"
#include "fake_namenode.h"

namespace yfs::test {

inline std::shared_ptr<YdoOptions> Options(const std::map<std::string, std::string>& m) {
  return std::make_shared<YdoOptions>(m);
}

inline YhdfsContextPtr Ctx(const YhdfsStoreSystemPtr& s) { return std::make_shared<YhdfsContext>(s, nullptr, nullptr); }

// A store on uri, init as user; ctx holds the outcome of init.
inline YhdfsStoreSystemPtr Store(const std::string& uri, const std::map<std::string, std::string>& options,
                                 const std::string& user, YhdfsContextPtr* ctx = nullptr) {
  auto s = std::make_shared<YhdfsStoreSystem>(Options(options), std::make_shared<std::string>(uri));
  auto c = Ctx(s);
  s->init(c, std::make_shared<std::string>(user));
  if (ctx != nullptr) *ctx = c;
  return s;
}

inline YdoStringPtr P(const std::string& s) { return std::make_shared<std::string>(s); }

// A fake namenode and a store connected to it as alice.
class FakeNamenodeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    YhdfsContextPtr ctx;
    store_ = Store("hdfs://" + server_.address(), {}, "alice", &ctx);
    ASSERT_TRUE(ctx->isOk()) << ctx->getStatus()->toString();
  }
  FakeNamenode& nn() { return server_.nn(); }
  YhdfsContextPtr ctx() { return Ctx(store_); }

  FakeNamenodeServer server_;
  YhdfsStoreSystemPtr store_;
};

}  // namespace yfs::test

#endif  // YELVO_TESTS_HDFS_TEST_HELPERS_H_
