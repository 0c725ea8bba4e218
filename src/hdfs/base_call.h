// YhdfsBaseCall: the base of every namenode call object. A call is made,
// its inputs set, execute(ctx) run once, and on an OK context its result
// read. Failures are the context's status; no call retries by itself.
#pragma once

#include <memory>
#include <string>

#include "common/str_util.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/namenode_rpc_client.h"
#include "hdfs/store_system.h"

class YhdfsBaseCall {
 public:
  virtual ~YhdfsBaseCall() = default;
  virtual void execute(const YhdfsContextPtr& ctx) = 0;

  // True for transport and framework failures (codes below 30000).
  static bool isRpcError(const YhdfsContextPtr& ctx);

 protected:
  // Takes the store system and its namenode client from ctx (an HDFS store
  // system is a precondition).
  void initCtx(const YhdfsContextPtr& ctx);
  // IO error "HdfsFileSystem: not connected." on an unconnected store.
  void checkConnect(const YhdfsContextPtr& ctx);
  // The standardised path; null with the failure in ctx.
  YdoStringPtr validatePath(const YhdfsContextPtr& ctx, const YdoStringPtr& path);
  // Invokes method through the namenode client.
  void invoke(const YhdfsContextPtr& ctx, const char* method, const google::protobuf::Message& request,
              google::protobuf::Message* response, bool idempotent);
  // initCtx + checkConnect; false when ctx is not OK afterwards.
  bool prepare(const YhdfsContextPtr& ctx);

  YhdfsStoreSystemPtr system_;
  YhdfsNamenodeRpcClientPtr client_;
};

