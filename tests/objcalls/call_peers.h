// Peers of the call tests. ScriptedStore: the scripted HTTP server answering
// as the object store (it records each request); options of the store kind,
// path-style, two attempts. S3Store: s3rver behind the signature-checking proxy,
// with options of the S3 kind.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/logging.h"
#include "common/test_strings.h"
#include "http/test_http_server.h"
#include "objcalls/write_calls.h"
#include "objectstore/obj_status.h"
#include "objectstore/request_options.h"
#include "objectstore/s3rver_peer.h"
#include "objectstore/sigv4_proxy_peer.h"

inline YobjRequestOptionsPtr callOptions(const std::string& endpoint, ObjectType type, const char* key = "ak",
                                         const char* secret = "sk") {
  // 5 connections, 2 attempts 10 ms apart, 10 s time-out.
  auto o = std::make_shared<YobjRequestOptions>(
      S(endpoint), std::make_shared<YdoCredentialInfo>(S(key), S(secret), S("")), 5, 2, 10, 10000, 3000);
  o->setObjectType(type);
  o->setSecondLevelDomain(true);
  if (type == OBJECT_STORE_S3) o->setRegion(S("us-east-1"));
  return o;
}

inline YobjContextPtr newCtx() { return std::make_shared<YobjContext>(); }
// The context's own message.
inline std::string ctxMsg(const YobjContextPtr& c) { return YdoStrUtil::toStrAllowingEmtpy(c->errorMessage); }
inline int32_t ctxCode(const YobjContextPtr& c) { return static_cast<int32_t>(c->errorCode); }

// Raises the verbose level for the life of the object.
class VerboseLevel {
 public:
  explicit VerboseLevel(int32_t v) : saved_(FLAGS_v.load()) { FLAGS_v = v; }
  ~VerboseLevel() { FLAGS_v = saved_; }
  VerboseLevel(const VerboseLevel&) = delete;
  VerboseLevel& operator=(const VerboseLevel&) = delete;

 private:
  int32_t saved_;
};

class ScriptedStore : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(server_.port(), 0); }
  YobjRequestOptionsPtr options(ObjectType type = OBJECT_STORE_NIMBO) {
    return callOptions("127.0.0.1:" + std::to_string(server_.port()), type);
  }
  // Routes "/<bucket>/<key>" (or "/<bucket>/" for bucket requests).
  void route(const std::string& json) { server_.setRoutes(json); }
  std::vector<boost::property_tree::ptree> requests() const { return server_.requests(); }
  static std::string header(const boost::property_tree::ptree& r, const std::string& name) {
    for (const auto& h : r.get_child("headers")) {
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second.data();
    }
    return "<none>";
  }

  TestHttpServer server_;
};

class S3Store : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(S3rverPeer::script().empty()) << "s3rver missing: run scripts/install-deps.sh --test";
    if (!VerifyingProxy::available()) GTEST_SKIP() << "botocore missing: run scripts/install-deps.sh --test";
    ASSERT_TRUE(peer_.ready());
    ASSERT_TRUE(proxy_.ready());
  }
  YobjRequestOptionsPtr options() { return callOptions(proxy_.endpoint(), OBJECT_STORE_S3, "S3RVER", "S3RVER"); }
  // Writes data to bucket/key; the put's context.
  YobjContextPtr put(const char* bucket, const std::string& key, const char* data) {
    YobjPutObjectCall call(options());
    call.setBucket(S(bucket));
    call.setObject(S(key));
    call.setBody(S(data));
    auto ctx = newCtx();
    call.execute(ctx);
    return ctx;
  }

  S3rverPeer peer_{{"b1", "b2"}};
  VerifyingProxy proxy_{peer_.port(), "S3RVER", "S3RVER"};
};
