// An S3 bucket as under-storage of both programs: the operation context of
// the S3 store against an endpoint, uploads through the store, and the
// settings that point a program at the endpoint.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/credential_info.h"
#include "common/test_wait.h"
#include "e2e/conf_examples.h"
#include "e2e/e2e_cluster.h"
#include "filestore/file_store_op_context.h"
#include "inode/inode_info.h"
#include "inode/path.h"
#include "objfilestore/s3_file_store.h"

namespace e2e {

// Key id and secret s3rver (and the verifying proxy) accept.
inline constexpr const char* kS3rverKey = "S3RVER";

inline YfsxFileStoreOpContextPtr s3Context(const std::string& endpoint, bool https = false) {
  auto c = std::make_shared<YfsxFileStoreOpContext>(
      std::make_shared<YdoCredentialInfo>(S(kS3rverKey), S(kS3rverKey), S("")));
  c->setEndpoint(S(endpoint));
  c->setRegion(S("us-east-1"));
  c->setUseSLD(true);
  c->setEnableHttps(https);
  return c;
}

// Puts `length` bytes at `data` as the object at `uri` through the S3 store.
inline ::testing::AssertionResult s3Upload(const std::string& endpoint, const std::string& uri,
                                           const char* data, size_t length, bool https = false) {
  auto store = std::make_shared<YfsxS3FileStore>();
  YcomHandleCtxPtr ctx;
  std::shared_ptr<YfsxFileStoreConf> conf;
  store->init(ctx, conf);
  auto o = std::make_shared<PutOptions>();
  o->data = data;
  o->length = length;
  o->opContext = s3Context(endpoint, https);
  const auto path = std::make_shared<YfsxPath>(S(uri));
  store->put(ctx, path, o);
  if (!ctx->isOk()) {
    return ::testing::AssertionFailure() << uri << ": " << YdoStrUtil::toPrint(ctx->getErrMsg());
  }
  // s3rver answers a PUT once it has read the body, while its write of the
  // object file may still be going on: wait until the object has its whole
  // length, so that nobody sees a part of it.
  int64_t seen = -1;
  const bool whole = waitFor([&] {
    YfsxInodeInfo inode;
    auto status = std::make_shared<GetStatusOptions>(inode);
    status->opContext = s3Context(endpoint, https);
    YcomHandleCtxPtr statusCtx = std::make_shared<YcomHandleCtx>();
    store->getStatus(statusCtx, path, status);
    seen = statusCtx->isOk() ? inode.getSize() : -1;
    return seen == static_cast<int64_t>(length);
  });
  if (whole) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << uri << ": " << seen << " of " << length << " bytes stored";
}

// The bucket's settings, the same for both programs: the documented
// example (key and secret kS3rverKey) at this endpoint.
inline void configureS3(ServiceProcess& p, const std::string& endpoint) {
  applyConfExample(p, "s3", {{"yelvofsx.s3.endpoint", endpoint}});
}

}  // namespace e2e
