/*
 * Carries out file-system operations against an object store, mostly as one request each through
 * runOperation. A typical method turns away a missing operation context, then hands over two
 * lambdas: one fills the request from the path and options, the other copies the reply back into
 * the options if the request succeeded. The outcome is left in ctx. initStoreSystem has to run
 * before any request, as the call contexts share the store system it builds. The content summary
 * differs: it walks directories in parallel tasks and gathers counts and failures until the walk
 * has ended.
 */
#include "objfilestore/object_file_store.h"

#include <tbb/task_group.h>

#include <sstream>
#include <utility>

#include "common/logging.h"
#include "common/progress_count.h"
#include "common/safe_containers.h"
#include "common/timer.h"
#include "filestore/file_store_conf.h"
#include "filestore/file_store_op_context.h"
#include "inode/inode_info.h"
#include "inode/inode_summary.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"
#include "objcalls/copy_calls.h"
#include "objcalls/multipart_calls.h"
#include "objcalls/read_calls.h"
#include "objcalls/write_calls.h"
#include "objectstore/obj_status.h"
#include "objectstore/request_options.h"
#include "objfilestore/details/run_operation.h"
#include "objfilestore/object_input_stream.h"
#include "objfscalls/delete_path_calls.h"
#include "objfscalls/dir_calls.h"
#include "objfscalls/rename_path_call.h"
#include "objfscalls/status_list_calls.h"
#include "objsystem/store_system.h"
#include "wire/yfsx_cache_open_proto.h"
#include "wire/yfsx_common_proto.h"

namespace {

// Page size for a summary listing when the caller's batch size is zero or negative.
constexpr int32_t kDefaultSummaryBatch = 1000;
// Listing failures the content summary leaves out of its answer.
constexpr int32_t kIgnoredSummaryCodes[] = {404, 25002};

YdoStringPtr S(const std::string& s) { return std::make_shared<std::string>(s); }

// The full URI of a listing entry of `path`: the path's text, then the
// entry's key without the path's own key.
std::string entryName(const YfsxPath& path, const std::string& key) {
  const std::string text = path.toString();
  if (path.getRawPath() == "/") return text + key;
  const size_t n = path.getKey().size();
  return text + (key.size() > n ? key.substr(n) : std::string());
}

// listDirectory and listStatus both build their entries here, so the two listings name and type
// objects alike. The name is the full URI, not the bare key, which lets the summary walk turn it
// straight into a path.
void fillEntry(const YfsxPath& path, const YdoObjectSummary& entry, YfsxInodeInfo& info) {
  info.setMtime(entry.getLastModified());
  info.setSize(entry.getSize());
  info.setEtag(entry.getEtag());
  info.setState(YfsxFileState_FINALIZED);
  info.setType(entry.isDir() ? YfsxFileletType_Directory : YfsxFileletType_File);
  info.setName(S(entryName(path, YdoStrUtil::toStrAllowingEmtpy(entry.getKey()))));
}

bool isSelf(const std::string& name, const std::string& dir) {
  return name == dir || name == dir + "/" || name + "/" == dir;
}

using FailureMap = YcomSafeOrderedMap<std::string, int32_t>;

}  // namespace

// Translates the operation context into the settings of a single request. The two enum choices
// have a fallback: an object type other than S3 becomes Nimbo, and an HTTP library other than curl
// becomes brpc. A new kind added to the context therefore needs a case here, or it will silently
// use the fallback.
YobjRequestOptionsPtr yfsxObjectRequestOptions(const YfsxFileStoreOpContext& context) {
  auto options = std::make_shared<YobjRequestOptions>(context.getEndpoint(), context.getCredential());
  options->setSecondLevelDomain(context.getUseSLD());
  options->setEnableHttps(context.getEnableHttps());
  options->setRegion(context.getRegion());
  options->setObjectType(context.getObjectType() == YfsxFileStoreOpContext::kObjectTypeS3 ? OBJECT_STORE_S3
                                                                                          : OBJECT_STORE_NIMBO);
  options->setRetryCount(context.effectiveRetryCount());
  options->setTimeout(context.effectiveTimeout());
  options->setConnectionTimeout(context.effectiveConnectionTimeout());
  options->setIdleTimeout(context.effectiveIdleTimeout());
  options->setRetryInterval(context.effectiveRetryInterval());
  options->setMaxConnsPerHost(context.effectiveMaxConnsPerHost());
  options->setHttpLib(context.getHttpLib() == YfsxFileStoreOpContext::kHttpLibCurl ? HTTP_LIB_CURL
                                                                                   : HTTP_LIB_BRPC);
  options->setEnableMd5(context.getEnableMd5());
  options->setEnableCrc64(context.getEnableCrc64());
  options->setRequestHeaders(context.getUserRequestHeaders());
  return options;
}

YfsxObjectFileStore::YfsxObjectFileStore() = default;

YfsxObjectFileStore::~YfsxObjectFileStore() { storeSystem_.reset(); }

// Each request gets a context of its own, so error codes of parallel requests do not mix; the
// store system behind them is shared.
YobjContextPtr YfsxObjectFileStore::createObjHandleCtx() const {
  return std::make_shared<YobjContext>(storeSystem_, nullptr, nullptr);
}

// The request's code is translated by fromDeps before callers see it, while the message is passed
// on as it is. ctx is replaced, not updated, so other holders of the old context do not see the
// result.
void YfsxObjectFileStore::toHandleCtx(YcomHandleCtxPtr& ctx, const YobjContextPtr& call) {
  const auto code = static_cast<int32_t>(call->errorCode);
  ctx = std::make_shared<YcomHandleCtx>(YfsxErrorCodeParser::fromDeps(code), call->errorMessage);
}

// Builds the store system that createObjHandleCtx hands to each request, so it belongs before the
// first operation. ctx is set to a fresh context with no error recorded.
void YfsxObjectFileStore::initStoreSystem(YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxFileStoreConf>& conf,
                                          const YdoStringPtr& scheme, const char* placeholderUri) {
  ctx = std::make_shared<YcomHandleCtx>();
  storeSystem_ = std::make_shared<YobjStoreSystem>(getYdoOptionsFromFileStoreConf(conf, scheme), S(placeholderUri));
}

// On false, ctx already holds the invalid-argument error and the caller must return at once. The
// check comes before runOperation because building the request options needs the operation
// context.
bool YfsxObjectFileStore::requireOpContext(YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& opContext,
                                           const char* operation, const YfsxPath& path) {
  if (opContext != nullptr) return true;
  LOG(WARNING) << operation << " of " << path.toString() << " without operation context";
  ctx = std::make_shared<YcomHandleCtx>(kInvalidArgument, S(kMissingOpContext));
  return false;
}

// Fills the inode with fixed values and sends no request: a finalized directory of size 0 and time
// 0. Fields not named here, such as the ETag, keep what the caller's inode held.
void YfsxObjectFileStore::describeRoot(const YfsxPath& path, YfsxInodeInfo& inode) {
  inode.setName(S(path.getKey()));
  inode.setParentId(S("0"));
  inode.setType(YfsxFileletType_Directory);
  inode.setState(YfsxFileState_FINALIZED);
  inode.setMtime(0);
  inode.setSize(0);
}

void YfsxObjectFileStore::cleanup(YcomHandleCtxPtr& ctx) { ctx = std::make_shared<YcomHandleCtx>(); }

void YfsxObjectFileStore::isObject(YcomHandleCtxPtr& ctx, bool& isObject) {
  ctx = std::make_shared<YcomHandleCtx>();
  isObject = true;
}

// A file counts as incomplete while it has no ETag. Directories are complete without one, and a
// missing inode is incomplete.
bool YfsxObjectFileStore::isIncomplete(const std::shared_ptr<YfsxInodeInfo>& inode) {
  if (inode == nullptr) return true;
  return inode->isFile() && YdoStrUtil::isEmpty(inode->getEtag());
}

// Objects have no block placement to report, so the answer is one group whose single host is
// localhost, whatever the path and range. An existing list is extended, not cleared, and ctx is
// not touched.
void YfsxObjectFileStore::getFileBlockLocations(YcomHandleCtxPtr&, const YfsxPathPtr&, int64_t, int64_t, int64_t,
                                                std::shared_ptr<YfsxBlockletGroupListProto>& blocks) {
  YfsxStringListProto hosts;
  hosts.addString(S("localhost"));
  auto group = std::make_shared<YfsxBlockletGroupProto>();
  group->setLocationsData(hosts.encode());
  if (blocks == nullptr) blocks = std::make_shared<YfsxBlockletGroupListProto>();
  blocks->addBlock(group);
}

void YfsxObjectFileStore::logStatusFinish(const YfsxPath& path, bool extended, const YfsxInodeInfo& inode,
                                          const std::string& elapsed) const {
  // VLOG evaluates its operands only when the level is switched on, so the inode is not turned
  // into text in normal running.
  VLOG(99) << "Finish get " << word() << " status, path " << path.toString() << ", extend " << extended
           << ", inode info " << inodeText(inode) << ", time " << elapsed;
}

YdoStringPtr YfsxObjectFileStore::headChecksum(const YobjHeadObjectResponse& reply) const {
  return reply.getChecksumCrc64();
}

// ---- Namespace operations ----

void YfsxObjectFileStore::getStatus(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                    std::shared_ptr<GetStatusOptions> options) {
  // The kind in the options selects the request. Object metadata and object head have methods of
  // their own with their own checks; other kinds continue below with the file-status request,
  // which can also tell a folder from a file.
  if (options->statusKind == GetStatusOptions::kObjectMeta) {
    getMeta(ctx, path, options);
    return;
  }
  if (options->statusKind == GetStatusOptions::kObjectHead) {
    getHeadObject(ctx, path, options);
    return;
  }
  VLOG(99) << "Get " << word() << " status " << path->toString() << ", lsExtended " << options->lsExtended;
  // The root is described locally and ahead of the context check, so asking for its status
  // succeeds even without an operation context.
  if (path->getRawPath() == "/") {
    describeRoot(*path, options->inode);
    ctx = std::make_shared<YcomHandleCtx>();
    return;
  }
  if (!requireOpContext(ctx, options->opContext, "getStatus", *path)) return;
  runOperation<YobjGetFileStatusCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjGetFileStatusCall& call) {
        call.setBucket(S(path->getBucket()));
        call.setPath(S(path->getKey()));
        // The flag is sent just for stores that opt in through passesLsExtended; for the others
        // the call keeps its own default.
        if (passesLsExtended()) call.setLsExtended(options->lsExtended);
      },
      [&](YobjGetFileStatusCall& call, const std::string& elapsed) {
        const auto& r = call.getResponse();
        YfsxInodeInfo& inode = options->inode;
        inode.setEtag(r->getEtag());
        inode.setSize(r->getSize());
        inode.setMtime(r->getModifyTime());
        inode.setState(YfsxFileState_FINALIZED);
        // Set for files and directories alike, before the type is known from the reply.
        inode.setDirectChildrenLoaded(true);
        // An empty version id is skipped so that it does not overwrite one the caller's inode
        // already carries.
        if (!YdoStrUtil::isEmpty(r->getVersionId())) inode.setVersionId(r->getVersionId());
        inode.setType(r->getIsFolder() ? YfsxFileletType_Directory : YfsxFileletType_File);
        logStatusFinish(*path, options->lsExtended, inode, elapsed);
      });
}

// Sends a single list request of up to maxKeys entries, starting from the marker if there is one.
// Results are appended to options->entries, so a caller that pages through a directory can reuse
// the same options. In contrast to listStatus, an entry for the directory itself is not filtered
// out.
void YfsxObjectFileStore::listDirectory(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                        std::shared_ptr<ListDirOptions> options) {
  VLOG(99) << "List " << word() << " path " << path->toString() << " recursive " << options->recursive << " detail "
           << options->detail;
  if (!requireOpContext(ctx, options->opContext, "listDirectory", *path)) return;
  runOperation<YobjListPathCall>(
      ctx, options->opContext, kLongLimitMs,
      [&](YobjListPathCall& call) {
        call.setBucket(S(path->getBucket()));
        call.setPath(S(path->getKey()));
        call.setRecursive(options->recursive);
        call.setDetail(options->detail);
        call.setMaxKeys(static_cast<int32_t>(options->maxKeys));
        if (options->marker != nullptr) call.setMarker(options->marker);
      },
      [&](YobjListPathCall& call, const std::string& elapsed) {
        for (const auto& entry : *call.getResponse()->getObjectList()) {
          YfsxInodeInfo info;
          fillEntry(*path, *entry, info);
          options->entries.push_back(std::move(info));
        }
        VLOG(99) << "Successfully list " << word() << " path " << path->toString() << " recursive "
                 << options->recursive << " detail " << options->detail << " time " << elapsed;
      });
}

void YfsxObjectFileStore::exists(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, bool& exist,
                                 std::shared_ptr<ExistOptions> options) {
  VLOG(99) << "Check object exist " << path->toString();
  if (path->getRawPath() == "/") {
    exist = true;
    ctx = std::make_shared<YcomHandleCtx>();
    return;
  }
  if (!requireOpContext(ctx, options->opContext, "exists", *path)) return;
  // exist becomes true only if the status request succeeds. A missing object and a request that
  // failed for another reason both leave it false, so a caller who must tell them apart has to
  // look at ctx. Without an operation context the method has already returned and exist keeps its
  // old value.
  exist = false;
  // A timer of its own is needed because the closing log line is written on failure too, while the
  // time that runOperation measures reaches only the success lambda.
  CommonTimer timer;
  runOperation<YobjGetFileStatusCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjGetFileStatusCall& call) {
        call.setBucket(S(path->getBucket()));
        call.setPath(S(path->getKey()));
      },
      [&](YobjGetFileStatusCall&, const std::string&) { exist = true; });
  VLOG(99) << "Successfully check object " << path->toString() << " exist " << exist << " time "
           << timer.elapsed2();
}

void YfsxObjectFileStore::mkdirs(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                 std::shared_ptr<MkdirOptions> options) {
  VLOG(99) << "Create " << word() << " directory " << path->toString();
  if (!requireOpContext(ctx, options->opContext, "mkdirs", *path)) return;
  // The reply carries nothing back to the options; success or failure is visible in ctx alone.
  runOperation<YobjCreateDirCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjCreateDirCall& call) {
        call.setBucket(S(path->getBucket()));
        call.setPath(S(path->getKey()));
      },
      [&](YobjCreateDirCall&, const std::string& elapsed) {
        VLOG(99) << "Successfully create " << word() << " directory " << path->toString() << " time " << elapsed;
      });
}

void YfsxObjectFileStore::remove(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                 std::shared_ptr<RemoveFSOptions> options) {
  VLOG(99) << "Remove " << word() << " path " << path->toString() << " recursive " << options->recursive
           << " ignoreHidden " << options->ignoreHidden;
  if (!requireOpContext(ctx, options->opContext, "remove", *path)) return;
  // The recursive, hidden-file and version choices are all sent with the call, so this method does
  // no listing or per-object deletion of its own.
  runOperation<YobjDeletePathCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjDeletePathCall& call) {
        call.setBucket(S(path->getBucket()));
        call.setPath(S(path->getKey()));
        call.setRecursive(options->recursive);
        call.setIgnoreHidden(options->ignoreHidden);
        call.setDeleteWithVersions(options->deleteWithVersions);
      },
      [&](YobjDeletePathCall&, const std::string& elapsed) {
        VLOG(99) << "Successfully remove " << word() << " path " << path->toString() << " recursive "
                 << options->recursive << " ignoreHidden " << options->ignoreHidden << " time " << elapsed;
      });
  // runOperation has replaced ctx by now, so this sees the result of the request just made. The
  // line adds a log entry and leaves the error itself for the caller.
  if (ctx->hasErr()) VLOG(1) << removeFailureText() << path->toString();
}

void YfsxObjectFileStore::rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
                                 std::shared_ptr<RenameFSOptions> options) {
  // Without a rename context the rename is not atomic; the null test must come first because the
  // context is optional.
  const bool atomic = options->renameContext != nullptr && options->renameContext->isAtomicRename();
  if (passesRenameOptions()) {
    VLOG(99) << "Rename " << word() << " path " << src->toString() << " to " << dst->toString()
             << " atomic rename " << atomic;
  } else {
    VLOG(99) << "Rename " << word() << " path " << src->toString() << " to " << dst->toString();
  }
  if (!requireOpContext(ctx, options->opContext, "rename", *src)) return;
  // The long limit is used here, as for listings and data transfer, while the single-object copy
  // below runs under the short one. The operation context comes from the options and serves source
  // and destination alike.
  runOperation<YobjRenamePathCall>(
      ctx, options->opContext, kLongLimitMs,
      [&](YobjRenamePathCall& call) {
        call.setSrcBucket(S(src->getBucket()));
        call.setSrcPath(S(src->getKey()));
        call.setDstBucket(S(dst->getBucket()));
        call.setDstPath(S(dst->getKey()));
        call.setAppendName(options->appendName);
        call.setIgnoreHidden(options->ignoreHidden);
        // Atomicity, batch size and prefix move are sent only for stores that opt in. For the
        // others the request goes out with the call's defaults and the caller's wishes for these
        // three have no effect.
        if (passesRenameOptions()) {
          call.setAtomic(atomic);
          call.setBatchSize(options->batchSize);
          call.setPrefixMove(options->prefixMove);
        }
      },
      [&](YobjRenamePathCall&, const std::string& elapsed) {
        VLOG(99) << "Successfully rename " << word() << " path " << src->toString() << " to " << dst->toString()
                 << " time " << elapsed << ", code 0, err msg ";
      });
}

// Copies one object in a single request, addressed by bucket and key on both sides. Nothing from
// the reply is handed back; the log line marks success and ctx carries the outcome.
void YfsxObjectFileStore::copy(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
                               std::shared_ptr<CopyObjectOptions> options) {
  VLOG(99) << "Copy " << word() << " from " << src->toString() << " to " << dst->toString();
  if (!requireOpContext(ctx, options->opContext, "copy", *src)) return;
  runOperation<YobjCopyObjectCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjCopyObjectCall& call) {
        call.setSrcBucket(S(src->getBucket()));
        call.setSrcObject(S(src->getKey()));
        call.setDstBucket(S(dst->getBucket()));
        call.setDstObject(S(dst->getKey()));
      },
      [&](YobjCopyObjectCall&, const std::string& elapsed) {
        VLOG(99) << "Success copy " << word() << " from " << src->toString() << " to " << dst->toString()
                 << ", time " << elapsed;
      });
}

// ---- Content summary ----

void YfsxObjectFileStore::listStatus(const YobjContextPtr& c, const YfsxPathPtr& dir, int32_t batchSize,
                                     const YfsxFileStoreOpContextPtr& opContext, std::vector<YfsxInodeInfo>& out) {
  // Lists the direct children of a directory for the summary walk. It takes the call context from
  // its caller, instead of going through runOperation, so that the walk can read the raw error
  // code and message. On failure out is left as it was.
  YobjListPathCall call(requestOptions(opContext));
  call.setBucket(S(dir->getBucket()));
  call.setPath(S(dir->getKey()));
  call.setRecursive(false);
  call.setDetail(false);
  // A batch size of 0 or less falls back to 1000, so the request asks for a positive number of
  // keys.
  call.setMaxKeys(batchSize > 0 ? batchSize : kDefaultSummaryBatch);
  call.setMarker(S(""));
  runCall(kLongLimitMs, c, [&call](const YobjContextPtr& x) { call.execute(x); });
  if (!c->isOk()) return;
  const std::string text = dir->toString();
  for (const auto& entry : *call.getResponse()->getObjectList()) {
    YfsxInodeInfo info;
    fillEntry(*dir, *entry, info);
    const std::string name = YdoStrUtil::toStrAllowingEmtpy(info.getName());
    // The listing may name the directory itself. Passing that entry on would make the walk count
    // the directory again and list it without end.
    if (isSelf(name, text)) {
      VLOG(99) << "Skip self " << name << " listed path " << text;
      continue;
    }
    out.push_back(std::move(info));
  }
}

namespace {

// State of one content-summary run, shared by reference among its parallel tasks. Tasks add to the
// same summary and insert into the same failure map, so both must accept concurrent calls. The
// object lives on the stack of getContentSummary, which is possible because run does not return
// before its tasks have ended.
struct SummaryWalk {
  YfsxObjectFileStore* store;
  std::string taskName;
  std::shared_ptr<YfsxInodeInfoSummary> summary;
  int32_t batchSize;
  YfsxFileStoreOpContextPtr opContext;
  // Maps a message that includes the directory's text to the raw error code, so the same error on
  // two directories is kept as two entries. It is read after the walk, once no task is writing.
  FailureMap failures;
  // The listings' progress, passed on to the caller's watcher (the walk
  // ends before the caller returns).
  YcomProgressCount* progress;

  // One directory: listed once, its files counted, its sub-directories
  // walked in parallel; returns when the whole subtree has ended.
  void run(const YfsxPathPtr& dir) {
    const std::string text = dir->toString();
    VLOG(99) << "ClientCacheGetContentSummaryCall->" << taskName << " execute on path : [" << text
             << "], marker : [], ";
    auto c = store->createObjHandleCtx();
    std::vector<YfsxInodeInfo> entries;
    store->listStatus(c, dir, batchSize, opContext, entries);
    VLOG(11) << "ClientCacheGetContentSummaryCall->" << taskName << " execute on path : [" << text
             << "], hasNext: [false], batch/resultCount : [" << batchSize << "/" << entries.size()
             << "], marker : []";
    // A failed directory is recorded and its subtree skipped, but its siblings carry on. The
    // failure does not stop the walk; getContentSummary decides afterwards whether it matters.
    if (!c->isOk()) {
      failures.insert(YdoStrUtil::toStrAllowingEmtpy(c->errorMessage) + " on " + text,
                      static_cast<int32_t>(c->errorCode));
      return;
    }
    tbb::task_group children;
    for (const auto& entry : entries) {
      // Files are added up on the spot. Directories are the entries that become tasks, so a flat
      // directory starts no parallel work.
      if (entry.isFile()) {
        summary->addFileCount(1);
        summary->addFileSize(entry.getSize());
        continue;
      }
      const std::string name = YdoStrUtil::toStrAllowingEmtpy(entry.getName());
      // This test has to come before the count below, or the directory would be added to its own
      // number of sub-directories.
      if (isSelf(name, text)) {
        VLOG(11) << "ClientCacheGetContentSummaryCall parent " << text << " is same with child " << name;
        continue;
      }
      summary->addDirectoryCount(1);
      auto child = std::make_shared<YfsxPath>(S(name));
      if (!child->isValid()) LOG(WARNING) << "Failed to parse filename " << name << " to internal path.";
      // child is captured by value so that its path outlives this loop pass. Capturing this is
      // sound because the wait below keeps the walk alive until the task has ended.
      children.run([this, child] {
        YcomProgressCount::Scope noted(*progress);
        run(child);
      });
    }
    // A tbb task group must be waited for before it is destroyed. The wait also gives run its
    // promise that the whole subtree is finished, which getContentSummary relies on when it reads
    // the totals. Nested calls wait for their own groups in the same way.
    children.wait();
  }
};

}  // namespace

void YfsxObjectFileStore::getContentSummary(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                            std::shared_ptr<GetContentSummaryOptions> options) {
  if (!requireOpContext(ctx, options->opContext, "getContentSummary", *path)) return;
  // The caller owns the record and the totals are added to it without a reset, so a record that
  // already holds numbers keeps them in the sum.
  if (options->summary == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>(kInvalidArgument, S("Missing content summary record"));
    return;
  }
  // The status options write through to this local inode, which is read further down to choose
  // between a walk and a single file. It must therefore outlive the status request.
  YfsxInodeInfo inode;
  auto status = std::make_shared<GetStatusOptions>(inode);
  status->opContext = options->opContext;
  getStatus(ctx, path, status);
  // Without a status there is no telling whether the path is a file or a directory, so the error
  // goes straight back and the record stays unchanged.
  if (ctx->hasErr()) return;
  YcomProgressCount progress(YcomProgress::noter());
  // The fields are filled by position and must follow the order of the struct's declaration; the
  // empty braces are the failure map, which starts with no entries.
  SummaryWalk walk{this,
                   std::string(word()) == "s3" ? "YfsxS3ContentSummaryTask"
                                               : "YfsxNimboFileStoreContentSummaryTask",
                   options->summary,
                   options->batchSize,
                   options->opContext,
                   {},
                   &progress};
  auto& summary = *options->summary;
  // The starting directory counts as one itself. With a directory that holds two files of 10 and
  // 20 bytes and one empty sub-directory, the record gains 2 directories, 2 files and 30 bytes.
  if (inode.isDir()) {
    summary.addDirectoryCount(1);
    walk.run(path);
  } else if (inode.isFile()) {
    summary.addFileCount(1);
    summary.addFileSize(inode.getSize());
  }
  VLOG(99) << "ClientCacheGetContentSummaryCall finish file size " << summary.getFileSize() << " file count "
           << summary.getFileCount() << " dir count " << summary.getDirectoryCount();
  std::string message;
  int32_t code = 0;
  // Failures are popped until one is found that is not on the ignore list; that one sets ctx and
  // ends the loop. If the walk recorded 404 and 500, the 404 is logged and skipped and the 500 is
  // reported. The totals gathered so far stay in the record in either case, so on an error they
  // may be partial.
  while (walk.failures.popFirst(message, code)) {
    bool ignored = false;
    // The comparison uses the raw code of the request. fromDeps translates it afterwards, so the
    // ignore list must hold untranslated codes.
    for (int32_t skip : kIgnoredSummaryCodes) ignored = ignored || code == skip;
    if (ignored) {
      VLOG(1) << "Ignore content summary failure " << code << " " << message;
      continue;
    }
    ctx = std::make_shared<YcomHandleCtx>(YfsxErrorCodeParser::fromDeps(code), S(message));
    break;
  }
}

// ---- Object metadata and checksums ----

void YfsxObjectFileStore::getHeadObject(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                        std::shared_ptr<GetStatusOptions> options) {
  VLOG(99) << "Get " << word() << " headObject " << path->toString();
  if (path->getRawPath() == "/") {
    describeRoot(*path, options->inode);
    ctx = std::make_shared<YcomHandleCtx>();
  }
  if (!requireOpContext(ctx, options->opContext, "getHeadObject", *path)) return;
  runOperation<YobjHeadObjectCall>(
      ctx, options->opContext, kShortLimitMs, [&](YobjHeadObjectCall& call) { setObject(call, *path); },
      [&](YobjHeadObjectCall& call, const std::string& elapsed) {
        const auto& r = call.getResponse();
        // The reply goes into the head fields of the options, not into options->inode: two
        // checksums and the position at which the next append would continue.
        options->headCrc32 = r->getChecksumCrc32();
        options->headCrc64 = r->getChecksumCrc64();
        options->headNextAppendPosition = r->getNextPosition();
        VLOG(99) << "Successfully get " << word() << " headObject, path " << path->toString() << ", time "
                 << elapsed;
      });
}

void YfsxObjectFileStore::getFileChecksum(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                          std::shared_ptr<ChecksumOptions> options) {
  // Kind 1 asks for the CRC32 and is answered by getFileChecksum2. Any other kind continues here
  // and reports what headChecksum picks, which is the CRC64 in this class. Both use the same head
  // request and write to the same options field.
  if (options->checksumKind == 1) {
    getFileChecksum2(ctx, path, options);
    return;
  }
  VLOG(99) << "GetFileChecksum " << path->toString();
  if (!requireOpContext(ctx, options->opContext, "getFileChecksum", *path)) return;
  runOperation<YobjHeadObjectCall>(
      ctx, options->opContext, kShortLimitMs, [&](YobjHeadObjectCall& call) { setObject(call, *path); },
      [&](YobjHeadObjectCall& call, const std::string& elapsed) {
        options->checksum = headChecksum(*call.getResponse());
        VLOG(99) << "Successfully get file " << path->toString() << " checksum "
                 << YdoStrUtil::toPrint(options->checksum) << " time " << elapsed;
      });
}

void YfsxObjectFileStore::getFileChecksum2(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                           std::shared_ptr<ChecksumOptions> options) {
  VLOG(99) << "GetFileChecksum2 " << path->toString();
  if (!requireOpContext(ctx, options->opContext, "getFileChecksum2", *path)) return;
  runOperation<YobjHeadObjectCall>(
      ctx, options->opContext, kShortLimitMs, [&](YobjHeadObjectCall& call) { setObject(call, *path); },
      [&](YobjHeadObjectCall& call, const std::string& elapsed) {
        // Writes to the same field as the CRC64 variant, so the caller must remember which kind
        // was asked for to interpret the text.
        options->checksum = call.getResponse()->getChecksumCrc32();
        VLOG(99) << "Successfully get file " << path->toString() << " checksum2 "
                 << YdoStrUtil::toPrint(options->checksum) << " time " << elapsed;
      });
}

// The object's metadata as a file record named by the path's text.
void YfsxObjectFileStore::fillMeta(const YfsxPath& path, const YdoStringPtr& etag, int64_t size, int64_t mtime,
                                   YfsxInodeInfo& inode) {
  // The ETag is copied into a string of its own, so the inode does not share it with the reply.
  inode.setEtag(S(YdoStrUtil::toStrAllowingEmtpy(etag)));
  inode.setSize(size);
  inode.setMtime(mtime);
  // The parameters carry no folder flag, so the record is a file whatever the path names. Callers
  // who need the distinction use the file-status request.
  inode.setType(YfsxFileletType_File);
  inode.setState(YfsxFileState_FINALIZED);
  inode.setName(S(path.toString()));
}

std::string YfsxObjectFileStore::inodeText(const YfsxInodeInfo& inode) {
  std::ostringstream os;
  inode.print(os);
  return os.str();
}

// ---- Reads and single-request writes ----

void YfsxObjectFileStore::open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, YfsxFileStoreInputStreamPtr& stream,
                               std::shared_ptr<OpenOptions> options) {
  VLOG(99) << "Open " << word() << " path " << path->toString();
  if (!requireOpContext(ctx, options->opContext, "open", *path)) return;
  // The stream keeps a shared pointer to the store, so the store cannot be destroyed while a
  // stream is open. weak_from_this gives null when no shared pointer owns the store, where
  // shared_from_this would throw, and that case becomes an ordinary error in ctx.
  auto self = weak_from_this().lock();
  if (self == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>(kInvalidArgument, S("Store not held by a shared pointer"));
    return;
  }
  // stream is assigned before it is initialised, so a non-null stream does not prove that opening
  // worked; the caller has to check ctx after init.
  stream = std::make_shared<YfsxObjectInputStream>(path, options->opContext, std::move(self));
  stream->init(ctx);
}

void YfsxObjectFileStore::read(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, std::shared_ptr<ReadOptions> options) {
  VLOG(99) << "Read " << word() << " path " << path->toString() << " range " << options->offset << "~"
           << options->length;
  if (!requireOpContext(ctx, options->opContext, "read", *path)) return;
  if (options->length == 0) {
    // A ranged GET cannot ask for nothing (0~0 would be the whole object).
    options->bytesRead = 0;
    ctx = std::make_shared<YcomHandleCtx>();
    return;
  }
  runOperation<YobjGetObjectCall>(
      ctx, options->opContext, kLongLimitMs,
      [&](YobjGetObjectCall& call) {
        setObject(call, *path);
        // The second argument is a byte count, not an end position: offset 100 with length 50 asks
        // for bytes 100 to 149.
        call.setOffset(static_cast<int64_t>(options->offset), static_cast<int64_t>(options->length));
      },
      [&](YobjGetObjectCall& call, const std::string& elapsed) {
        const auto& r = call.getResponse();
        const auto& data = r->getObjectData();
        // An absent or empty buffer is replaced by the reply's own, which saves an append but
        // changes which buffer the options point to. A buffer with content is extended instead, so
        // consecutive reads can collect in one place. A caller must therefore take the result from
        // options->buffer and not from a pointer saved earlier.
        if (options->buffer == nullptr || options->buffer->empty()) {
          options->buffer = data != nullptr ? data : std::make_shared<yrpc::IOBuf>();
        } else if (data != nullptr) {
          options->buffer->append(*data);
        }
        // This is the size of this reply alone. If the buffer held 10 bytes and 5 arrive, it ends
        // with 15 while bytesRead is 5. It may be less than the requested length.
        options->bytesRead = r->getSize();
        VLOG(99) << "Successfully read " << word() << " path " << path->toString() << " range "
                 << options->offset << "~" << options->length << " actualSize " << options->bytesRead << " time "
                 << elapsed;
      });
}

void YfsxObjectFileStore::put(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, std::shared_ptr<PutOptions> options) {
  VLOG(99) << "Write " << word() << " path " << path->toString() << " len " << options->length;
  if (!requireOpContext(ctx, options->opContext, "put", *path)) return;
  // Null data is accepted for a length of 0, which writes an empty object; any other length
  // without data is refused before a request is made.
  if (options->data == nullptr && options->length > 0) {
    ctx = std::make_shared<YcomHandleCtx>(kInvalidArgument, S("Missing put data"));
    return;
  }
  runOperation<YobjPutObjectCall>(
      ctx, options->opContext, kLongLimitMs,
      [&](YobjPutObjectCall& call) {
        setObject(call, *path);
        // The empty literal gives the call a valid pointer when there is no data. The caller's
        // bytes must stay in place until the request has ended, which it has when runOperation
        // returns.
        call.setBody(options->data != nullptr ? options->data : "", options->length);
        if (!YdoStrUtil::isEmpty(options->checksum)) call.setChecksum(options->checksum);
      },
      [&](YobjPutObjectCall& call, const std::string& elapsed) {
        const auto& r = call.getResponse();
        // Stores that answer true to leavesVersionId keep the caller's version id as it was, even
        // though the reply may carry one.
        if (!leavesVersionId()) options->versionId = r->getVersionId();
        options->etag = r->getEtag();
        VLOG(99) << "Successfully write " << word() << " path " << path->toString() << " len " << options->length
                 << " time " << elapsed;
      });
}

// ---- Multipart upload ----

void YfsxObjectFileStore::initUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                     std::shared_ptr<InitUploadOptions> options) {
  VLOG(99) << "Init upload " << word() << " path " << path->toString();
  if (!requireOpContext(ctx, options->opContext, "initUpload", *path)) return;
  runOperation<YobjInitiateMultipartUploadCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjInitiateMultipartUploadCall& call) {
        setObject(call, *path);
        if (!YdoStrUtil::isEmpty(options->checksum)) call.setChecksum(options->checksum);
      },
      [&](YobjInitiateMultipartUploadCall& call, const std::string& elapsed) {
        // This id ties the later steps together: uploadPart and copyPart add parts under it, and
        // completeUpload or abortUpload ends it. The store object does not remember it, so the
        // caller must keep it and pass it in each time.
        options->uploadId = call.getResponse()->getUploadId();
        VLOG(99) << "Successfully init upload " << word() << " path " << path->toString() << " upload id "
                 << YdoStrUtil::toPrint(options->uploadId) << " time " << elapsed;
      });
}

void YfsxObjectFileStore::uploadPart(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                     std::shared_ptr<UploadPartOptions> options) {
  VLOG(99) << "Upload part  " << options->partNumber << " of " << path->toString() << ", upload id "
           << YdoStrUtil::toPrint(options->uploadId);
  if (!requireOpContext(ctx, options->opContext, "uploadPart", *path)) return;
  // A negative length has to be stopped here, because the cast to uint64_t below would make it
  // enormous. Null data passes with a length of 0.
  if ((options->data == nullptr && options->length > 0) || options->length < 0) {
    ctx = std::make_shared<YcomHandleCtx>(kInvalidArgument, S("Missing part data"));
    return;
  }
  runOperation<YobjUploadPartCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjUploadPartCall& call) {
        setObject(call, *path);
        call.setUploadId(options->uploadId);
        call.setPartNum(options->partNumber);
        call.setBody(options->data != nullptr ? options->data : "", static_cast<uint64_t>(options->length));
        // A null encoding type means that the store does not use one, and the call is then left
        // without it.
        if (const char* encoding = partEncodingType(); encoding != nullptr) call.setEncodingType(S(encoding));
      },
      [&](YobjUploadPartCall& call, const std::string& elapsed) {
        // The caller needs this ETag again: together with the part number it makes up the part's
        // entry in the list given to completeUpload.
        options->partEtag = call.getResponse()->getEtag();
        VLOG(99) << "Successfully upload part  " << options->partNumber << " of " << path->toString()
                 << ", upload id " << YdoStrUtil::toPrint(options->uploadId) << " time " << elapsed;
      });
}

void YfsxObjectFileStore::copyPart(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src, const YfsxPathPtr& dst,
                                   std::shared_ptr<CopyPartOptions> options) {
  const int64_t start = options->rangeStart;
  const int64_t end = options->rangeEnd;
  VLOG(99) << "Copy part " << options->partNumber << " range [" << start << "~" << end << ") from "
           << src->toString() << " to " << dst->toString();
  // The destination is named in the error, unlike in copy and rename, which name the source; the
  // part belongs to an upload of the destination object.
  if (!requireOpContext(ctx, options->opContext, "copyPart", *dst)) return;
  // The range is half open: 0~100 copies bytes 0 to 99, which is 100 bytes, and 100~200 continues
  // without overlap. Equal ends such as 100~100 would copy nothing and are refused, as are
  // reversed ends and a negative start. This also keeps the count passed on below above zero.
  if (start < 0 || end <= start) {
    const std::string text = "Invalid part copy range [" + std::to_string(start) + "~" + std::to_string(end) + ")";
    LOG(WARNING) << text << " from " << src->toString() << " to " << dst->toString();
    ctx = std::make_shared<YcomHandleCtx>(kInvalidArgument, S(text));
    return;
  }
  runOperation<YobjUploadPartCopyCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjUploadPartCopyCall& call) {
        setObject(call, *dst);
        call.setSrcBucket(S(src->getBucket()));
        call.setSrcObject(S(src->getKey()));
        call.setUploadId(options->uploadId);
        call.setPartNum(options->partNumber);
        // The call takes the first byte and the byte count for both kinds.
        call.setRange(start, end - start);
      },
      [&](YobjUploadPartCopyCall& call, const std::string& elapsed) {
        options->partEtag = call.getResponse()->getEtag();
        VLOG(copyPartSuccessLevel()) << "Successfully copy part " << options->partNumber << " range [ " << start
                                     << "~" << end << " ) from " << src->toString() << " to " << dst->toString()
                                     << " time " << elapsed;
      });
}

void YfsxObjectFileStore::completeUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                         std::shared_ptr<CompleteUploadOptions> options) {
  VLOG(99) << "Complete upload " << path->toString() << " upload id " << YdoStrUtil::toPrint(options->uploadId);
  if (!requireOpContext(ctx, options->opContext, "completeUpload", *path)) return;
  // The list for the request is built before the call, so the caller's list is not modified. If
  // the caller gave none, an empty list is sent and the store decides on the answer.
  auto parts = std::make_shared<YobjPartList>();
  if (options->parts != nullptr) {
    for (const auto& part : *options->parts) {
      // Stores that do not ask for copies share the caller's part records. Null entries are kept
      // at this point, and buildMultipartsObjectsXml passes over such entries when it writes a
      // body.
      if (!copiesPartList() || part == nullptr) {
        parts->push_back(part);
        continue;
      }
      // The copy takes number, ETag and size alone, so later changes to the caller's record do not
      // reach the request. A field added to the part record has to be added here as well to be
      // sent.
      auto own = std::make_shared<YdoObjectPartInfo>();
      own->setPartNum(part->getPartNum());
      own->setPartEtag(part->getPartEtag());
      own->setPartSize(part->getPartSize());
      parts->push_back(std::move(own));
    }
  }
  runOperation<YobjCompleteMultipartUploadCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjCompleteMultipartUploadCall& call) {
        setObject(call, *path);
        call.setUploadId(options->uploadId);
        call.setParts(parts);
      },
      [&](YobjCompleteMultipartUploadCall& call, const std::string& elapsed) {
        const auto& r = call.getResponse();
        if (!leavesVersionId()) options->versionId = r->getVersionId();
        options->etag = r->getEtag();
        VLOG(99) << "Successfully complete upload " << path->toString() << " upload id "
                 << YdoStrUtil::toPrint(options->uploadId) << " time " << elapsed;
      });
}

void YfsxObjectFileStore::abortUpload(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                      std::shared_ptr<AbortUploadOptions> options) {
  VLOG(99) << "Abort upload " << path->toString() << " upload id " << YdoStrUtil::toPrint(options->uploadId);
  if (!requireOpContext(ctx, options->opContext, "abortUpload", *path)) return;
  // Nothing is copied back into the options, and the upload id there is left as it was, so the
  // caller must drop it after a successful abort.
  runOperation<YobjAbortMultipartUploadCall>(
      ctx, options->opContext, kShortLimitMs,
      [&](YobjAbortMultipartUploadCall& call) {
        setObject(call, *path);
        call.setUploadId(options->uploadId);
      },
      [&](YobjAbortMultipartUploadCall&, const std::string& elapsed) {
        VLOG(99) << "Successfully abort upload " << path->toString() << " upload id "
                 << YdoStrUtil::toPrint(options->uploadId) << " time " << elapsed;
      });
}
