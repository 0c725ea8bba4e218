/*
 * Runs metadata and append requests against a Nimbo object store on top of the shared object-store
 * base. init builds the store system and must come before any request; after that runOperation
 * asks requestOptions for the settings and runCall to execute the call. Both operations check the
 * operation context before sending, because requestOptions dereferences it, and report their
 * outcome through ctx.
 */
#include "objfilestore/nimbo_file_store.h"

#include "common/logging.h"
#include "filestore/file_store_op_context.h"
#include "inode/inode_info.h"
#include "inode/path.h"
#include "objcalls/read_calls.h"
#include "objcalls/write_calls.h"
#include "objfilestore/details/run_operation.h"

namespace {

constexpr const char* kPlaceholderUri = "nimbo://sample-bucket.nimbo-endpoint/";

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

}  // namespace

YfsxNimboFileStore::YfsxNimboFileStore() = default;
YfsxNimboFileStore::~YfsxNimboFileStore() = default;

void YfsxNimboFileStore::init(YcomHandleCtxPtr& ctx, std::shared_ptr<YfsxFileStoreConf>& conf) {
  initStoreSystem(ctx, conf, S("nimbo"), kPlaceholderUri);
}

YobjRequestOptionsPtr YfsxNimboFileStore::requestOptions(const YfsxFileStoreOpContextPtr& opContext) {
  return yfsxObjectRequestOptions(*opContext);
}

// Executes directly, so the request has ended when this returns, as runOperation needs. The time
// limit is not applied here; the request's own timeouts come from requestOptions.
void YfsxNimboFileStore::runCall(int32_t, const YobjContextPtr& call,
                                 const std::function<void(const YobjContextPtr&)>& execute) {
  execute(call);
}

void YfsxNimboFileStore::getMeta(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                 std::shared_ptr<GetStatusOptions> options) {
  VLOG(99) << "Get nimbo metadata " << path->toString();
  // The root is answered before the context check, so it works without an operation context.
  if (path->getRawPath() == "/") {
    describeRoot(*path, options->inode);
    ctx = std::make_shared<YcomHandleCtx>();
    return;
  }
  if (!requireOpContext(ctx, options->opContext, "getMeta", *path)) return;
  runOperation<YobjNimboGetObjectMetaCall>(
      ctx, options->opContext, kShortLimitMs, [&](YobjNimboGetObjectMetaCall& call) { setObject(call, *path); },
      [&](YobjNimboGetObjectMetaCall& call, const std::string& elapsed) {
        VLOG(99) << "Find path " << path->toString() << " in bucket " << path->getBucket();
        const auto& r = call.getResponse();
        fillMeta(*path, r->getEtag(), r->getSize(), r->getModifyTime(), options->inode);
        // An empty version id is not stored, so whatever the caller's inode already held stays in
        // place.
        if (!YdoStrUtil::isEmpty(r->getVersionId())) options->inode.setVersionId(r->getVersionId());
        VLOG(99) << "Successfully get nimbo metadata, path " << path->toString() << ", inode info "
                 << inodeText(options->inode) << ", time " << elapsed;
      });
}

void YfsxNimboFileStore::append(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                std::shared_ptr<AppendOptions> options) {
  VLOG(99) << "Nimbo append file " << path->toString();
  if (!requireOpContext(ctx, options->opContext, "append", *path)) return;
  // Null data is accepted for an append of 0 bytes. A negative size must be refused here, since
  // the cast to uint64_t below would turn -1 into 18446744073709551615.
  if ((options->data == nullptr && options->size > 0) || options->size < 0) {
    ctx = std::make_shared<YcomHandleCtx>(kInvalidArgument, S("Missing append data"));
    return;
  }
  runOperation<YobjNimboAppendObjectCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjNimboAppendObjectCall& call) {
        setObject(call, *path);
        call.setPosition(S(std::to_string(options->position)));
        call.setBody(options->data != nullptr ? options->data : "", static_cast<uint64_t>(options->size));
        if (!YdoStrUtil::isEmpty(options->checksum)) call.setChecksum(options->checksum);
      },
      [&](YobjNimboAppendObjectCall&, const std::string& elapsed) {
        VLOG(99) << "Successfully append file " << path->toString() << " position " << options->position
                 << " size " << options->size << " time " << elapsed;
      });
}
