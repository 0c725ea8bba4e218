// The body of YfsxObjectFileStore::runOperation, for the stores' sources.
#pragma once

#include <string>
#include <utility>

#include "common/timer.h"
#include "inode/path.h"
#include "objectstore/obj_status.h"
#include "objfilestore/object_file_store.h"

// The call is a local captured by reference, so runCall must finish with it before returning.
// onSuccess runs while ctx still holds its old value; ctx is then replaced on success and failure
// alike. Callers check opContext beforehand.
template <class Call, class Setup, class OnSuccess>
void YfsxObjectFileStore::runOperation(YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& opContext,
                                       int32_t limitMs, Setup&& setup, OnSuccess&& onSuccess) {
  CommonTimer timer;
  Call call(requestOptions(opContext));
  std::forward<Setup>(setup)(call);
  YobjContextPtr c = createObjHandleCtx();
  runCall(limitMs, c, [&call](const YobjContextPtr& x) { call.execute(x); });
  if (c->isOk()) std::forward<OnSuccess>(onSuccess)(call, timer.elapsed2());
  toHandleCtx(ctx, c);
}

template <class Call>
void YfsxObjectFileStore::setObject(Call& call, const YfsxPath& path) {
  call.setBucket(std::make_shared<std::string>(path.getBucket()));
  call.setObject(std::make_shared<std::string>(path.getKey()));
}
