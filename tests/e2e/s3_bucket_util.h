// An S3 bucket as under-storage of both programs: the operation context of
// the S3 store against an endpoint, uploads through the store, and the
// settings that point a program at the endpoint.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/credential_info.h"
#include "e2e/e2e_cluster.h"
#include "filestore/file_store_op_context.h"
#include "inode/path.h"
#include "objfilestore/s3_file_store.h"

namespace e2e {

// Key id and secret s3rver (and the verifying proxy) accept.
inline constexpr const char* kS3rverKey = "S3RVER";

inline YfsxFileStoreOpContextPtr s3Context(const std::string& endpoint) {
  auto c = std::make_shared<YfsxFileStoreOpContext>(
      std::make_shared<YdoCredentialInfo>(S(kS3rverKey), S(kS3rverKey), S("")));
  c->setEndpoint(S(endpoint));
  c->setRegion(S("us-east-1"));
  c->setUseSLD(true);
  return c;
}

// Puts `length` bytes at `data` as the object at `uri` through the S3 store.
inline ::testing::AssertionResult s3Upload(const std::string& endpoint, const std::string& uri, const char* data,
                                           size_t length) {
  auto store = std::make_shared<YfsxS3FileStore>();
  YcomHandleCtxPtr ctx;
  std::shared_ptr<YfsxFileStoreConf> conf;
  store->init(ctx, conf);
  auto o = std::make_shared<PutOptions>();
  o->data = data;
  o->length = length;
  o->opContext = s3Context(endpoint);
  store->put(ctx, std::make_shared<YfsxPath>(S(uri)), o);
  if (ctx->isOk()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << uri << ": " << YdoStrUtil::toPrint(ctx->getErrMsg());
}

// The bucket's settings, the same for both programs.
inline void configureS3(ServiceProcess& p, const std::string& endpoint) {
  p.setCommonKey("yelvofsx.s3.endpoint", endpoint);
  p.setCommonKey("yelvofsx.s3.accessKeyId", kS3rverKey);
  p.setCommonKey("yelvofsx.s3.accessKeySecret", kS3rverKey);
  p.setCommonKey("yelvofsx.s3.region", "us-east-1");
  p.setCommonKey("yelvofsx.s3.second.level.domain.enable", "true");
}

}  // namespace e2e
