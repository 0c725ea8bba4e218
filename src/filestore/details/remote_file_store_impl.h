// The members of YfsxRemoteFileStore. Included only by the store .cc files,
// which see their client library and instantiate the template for it.
//
// Client provides:
//   Context, Handle                the library's call context and file handle;
//   MkdirsCall ... SummaryCall     the calls (setPath/execute/getResult shape);
//   InputStream, OutputStream      the streams open and create hand out;
//   kWord                          the store's word in log lines ("hdfs");
//   kListLogsSize                  whether the listing's log line has its size;
//   newContext(system, opContext, handle)  a fresh context for one call;
//   outcome(ctx, ok, client)       ctx cleared, then the library's mapping;
//   rename(call, src, dst), listOf(call), statusOf(call, client),
//   summaryOf(call, client)        where the calls' shapes differ.
#pragma once

#include <string>
#include <utility>

#include "common/logging.h"
#include "common/timer.h"
#include "filestore/details/remote_file_store.h"
#include "filestore/file_store_conf.h"
#include "filestore/remote_status.h"
#include "inode/inode_info.h"
#include "inode/inode_summary.h"
#include "inode/path.h"

namespace yfsx_remote {

// A null path gives an empty string, so the log lines can call this before anything has looked at
// the path. The text is more than log output: getStatus stores it as the inode's path and
// getContentSummary as the summary's path name, so changing its form changes what callers get.
inline std::string uriOf(const YfsxPathPtr& path) {
  return path != nullptr ? path->toString() : std::string();
}

// The path the library is asked about is the raw path, while logs and results use the toString
// text from uriOf. A null path is sent on as an empty string and the call is still made, so the
// answer to it comes from the library.
inline YdoStringPtr rawPathOf(const YfsxPathPtr& path) {
  return YdoStrUtil::toPtr(path != nullptr ? path->getRawPath() : std::string());
}

inline int b(bool v) { return v ? 1 : 0; }

// true with a clean context: success (ctx untouched); otherwise the outcome.
template <typename Client>
bool settle(YcomHandleCtxPtr& ctx, bool result, const typename Client::Context& client) {
  // Both tests are needed because the answer and the client's status are separate: a call can
  // answer false with a clean context, or leave an error beside its answer. On success ctx stays
  // exactly as passed, so a null ctx is still null afterwards.
  if (result && client.isOk()) {
    return true;
  }
  Client::outcome(ctx, result, client);
  return false;
}

// After a create-reader or create-writer call: the stream over the
// client's handle, initialised, when the call succeeded and `opened` (its
// reader or writer is there); else the call's outcome and no stream.
template <typename Client, typename Stream, typename StreamPtr>
void handOut(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
             const std::shared_ptr<typename Client::Context>& client, bool opened,
             StreamPtr& stream) {
  // The caller works out `opened` because create must look for a writer in the handle and open for
  // a reader. Either test failing returns before `stream` is assigned, so the caller's pointer
  // keeps its old value.
  if (!client->isOk() || !opened) {
    Client::outcome(ctx, true, *client);
    return;
  }
  // The stream gets the context of the create call itself, since its store system and the handle
  // with the reader or writer are taken from there.
  auto made = std::make_shared<Stream>(path, client);
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  // The shared streams' init clears ctx, so a successful open or create normally ends with a made
  // and cleared context, unlike the calls that end in settle.
  made->init(ctx);
  // Assigned last, so the caller's pointer never refers to a stream on which init has not run.
  stream = std::move(made);
}

}  // namespace yfsx_remote

// Only the two strings are kept here and storeSystem_ stays null. Each library call below hands
// storeSystem_ to newContext, so the concrete store's init has to set it before any of them is
// used.
template <typename Client, typename StoreSystem>
YfsxRemoteFileStore<Client, StoreSystem>::YfsxRemoteFileStore(const YdoStringPtr& uri,
                                                              const YdoStringPtr& user)
    : uri_(uri), user_(user) {}

template <typename Client, typename StoreSystem>
YfsxRemoteFileStore<Client, StoreSystem>::~YfsxRemoteFileStore() = default;

// The configuration is checked before the path, so when both are bad the caller sees the missing
// configuration. On success ctx is not touched, and a null return is what tells init to stop.
template <typename Client, typename StoreSystem>
std::shared_ptr<YfsxPath> YfsxRemoteFileStore<Client, StoreSystem>::initRoot(
    YcomHandleCtxPtr& ctx, const std::shared_ptr<YfsxFileStoreConf>& conf,
    const char* invalidPathMessage) const {
  if (conf == nullptr) {
    failInit(ctx, YfsxFileStoreErrorCode::kNoConf, "YfsxFileStoreConf can not be nullptr");
    return nullptr;
  }
  auto root = std::make_shared<YfsxPath>(uri_);
  if (!root->isValid()) {
    failInit(ctx, YfsxFileStoreErrorCode::kInvalidPath, invalidPathMessage);
    return nullptr;
  }
  return root;
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::failInit(YcomHandleCtxPtr& ctx, int32_t code,
                                                        const char* msg) {
  // init may be called with an empty context; without this the setErr below would go through a
  // null pointer.
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  LOG(ERROR) << msg;
  ctx->setErr(code, msg);
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::cleanup(YcomHandleCtxPtr& ctx) {
  // The pointer is replaced rather than the context cleared, so anyone else sharing the old
  // context still sees what it held.
  ctx = std::make_shared<YcomHandleCtx>();
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::isObject(YcomHandleCtxPtr&, bool& isObject) {
  // The answer is fixed for both libraries and needs no remote call, so it can be asked before
  // init, and ctx is left alone.
  isObject = false;
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::mkdirs(YcomHandleCtxPtr& ctx,
                                                      const YfsxPathPtr& path,
                                                      std::shared_ptr<MkdirOptions> options) {
  using namespace yfsx_remote;
  VLOG(99) << "Create " << Client::kWord << " directory " << uriOf(path);
  const CommonTimer timer;
  // Options serve only to carry the operation context here, so null options are accepted. The
  // methods that read further settings from their options do not have this guard.
  auto client = Client::newContext(storeSystem_, options != nullptr ? options->opContext : nullptr);
  typename Client::MkdirsCall call;
  call.setPath(rawPathOf(path));
  // The leading zero makes this octal: 7 is 4+2+1 (read, write, search) for the owner, 5 is 4+1
  // (read, search) for group and others. Written as decimal 755 it would be octal 1363, a quite
  // different mode.
  call.setPermission(0755);
  call.setCreateParent(true);
  call.execute(client);
  // getResult has meaning only after execute. A false answer is treated as a failure even when the
  // client reports no error.
  if (settle<Client>(ctx, call.getResult(), *client)) {
    VLOG(99) << "Successfully create " << Client::kWord << " directory " << uriOf(path) << " time "
             << timer.elapsed2();
  }
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::exists(YcomHandleCtxPtr& ctx,
                                                      const YfsxPathPtr& path, bool& exist,
                                                      std::shared_ptr<ExistOptions> options) {
  using namespace yfsx_remote;
  VLOG(99) << "Check " << Client::kWord << " path exist " << uriOf(path);
  const CommonTimer timer;
  auto client = Client::newContext(storeSystem_, options != nullptr ? options->opContext : nullptr);
  typename Client::ExistCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  // The client's status is tested first, so after an error the answer is false and getResult is
  // not consulted. False alone therefore does not prove that the path is absent; the caller has to
  // look at ctx as well.
  exist = client->isOk() && call.getResult();
  // This runs for a yes as well as a no, so ctx is refreshed each time instead of being left as
  // settle would leave it. Passing `exist` lets the library's rule decide what a plain no turns
  // into: a found path arrives as true with a clean client, a missing one as false.
  Client::outcome(ctx, exist, *client);
  VLOG(99) << "Successfully check " << Client::kWord << " path " << uriOf(path) << " exist "
           << b(exist) << " time " << timer.elapsed2();
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::remove(YcomHandleCtxPtr& ctx,
                                                      const YfsxPathPtr& path,
                                                      std::shared_ptr<RemoveFSOptions> options) {
  using namespace yfsx_remote;
  // The options are read from the first line on, even for the log text, so remove needs them
  // non-null.
  VLOG(99) << "Remove " << Client::kWord << " path " << uriOf(path) << " recursive "
           << b(options->recursive) << " ignoreHidden " << b(options->ignoreHidden);
  const CommonTimer timer;
  auto client = Client::newContext(storeSystem_, options->opContext);
  typename Client::DeleteCall call;
  call.setPath(rawPathOf(path));
  call.setRecursive(options->recursive);
  call.execute(client);
  if (settle<Client>(ctx, call.getResult(), *client)) {
    VLOG(99) << "Successfully remove " << Client::kWord << " path " << uriOf(path) << " time "
             << timer.elapsed2();
  }
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::rename(YcomHandleCtxPtr& ctx, const YfsxPathPtr& src,
                                                      const YfsxPathPtr& dst,
                                                      std::shared_ptr<RenameFSOptions> options) {
  using namespace yfsx_remote;
  VLOG(99) << "Rename " << Client::kWord << " path " << uriOf(src) << " to " << uriOf(dst);
  const CommonTimer timer;
  auto client = Client::newContext(storeSystem_, options != nullptr ? options->opContext : nullptr);
  typename Client::RenameCall call;
  // Source first, destination second. Both have the same pointer type, so the compiler would not
  // notice a swap that renames the wrong way round.
  Client::rename(call, rawPathOf(src), rawPathOf(dst));
  call.execute(client);
  if (settle<Client>(ctx, call.getResult(), *client)) {
    VLOG(99) << "Successfully rename " << Client::kWord << " path " << uriOf(src) << " to "
             << uriOf(dst) << " time " << timer.elapsed2();
  }
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::getStatus(
    YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, std::shared_ptr<GetStatusOptions> options) {
  using namespace yfsx_remote;
  // The options must be non-null: they supply the operation context and also hold the inode record
  // that receives the result.
  VLOG(99) << "Get " << Client::kWord << " status " << uriOf(path) << ", lsExtended "
           << b(options->lsExtended);
  const CommonTimer timer;
  auto client = Client::newContext(storeSystem_, options->opContext);
  typename Client::GetFileInfoCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  // Fetched before the status check because settle needs to know whether there is a record at all.
  // It may be null, so it must not be dereferenced until settle has returned true.
  const auto status = Client::statusOf(call, *client);
  // An absent status is a failure too: an untouched record must not pass
  // for a loaded one.
  if (!settle<Client>(ctx, status != nullptr, *client)) {
    return;
  }
  // The inode is given the path the caller asked for, not one taken from the returned status. As
  // this comes after settle, a failed call leaves options->inode as it was.
  YfsxRemoteStatus::fillInode(*status, YdoStrUtil::toPtr(uriOf(path)), options->inode);
  VLOG(99) << "Successfully get " << Client::kWord << " status, path " << uriOf(path) << ", extend "
           << b(options->lsExtended) << ", inode info " << options->inode << ", time "
           << timer.elapsed2();
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::listDirectory(
    YcomHandleCtxPtr& ctx, const YfsxPathPtr& path, std::shared_ptr<ListDirOptions> options) {
  using namespace yfsx_remote;
  // The options must be non-null, since the flags come from them and the entries go into them.
  VLOG(99) << "List " << Client::kWord << " path " << uriOf(path) << " recursive "
           << b(options->recursive) << " detail " << b(options->detail);
  const CommonTimer timer;
  auto client = Client::newContext(storeSystem_, options->opContext);
  typename Client::ListDirectoryCall call;
  call.setPath(rawPathOf(path));
  call.setRecursive(options->recursive);
  call.execute(client);
  // The reference avoids copying the list pointer. `call` lives until the method ends, so this
  // holds whether listOf returns a reference into it or a temporary.
  const auto& list = Client::listOf(call);
  // A null list differs from an empty one. The loop below would dereference a null list, so it
  // leaves here, while an empty list simply passes through the loop.
  if (list == nullptr || !client->isOk()) {
    Client::outcome(ctx, true, *client);
    return;
  }
  // Worked out once for the whole listing. The entry's own path is appended directly, so any
  // separator has to be in the prefix already: "/d/" and "f" give "/d/f", but "/d" and "f" would
  // give "/df".
  const std::string prefix =
      path != nullptr ? YfsxRemoteStatus::listingPrefix(*path) : std::string();
  for (const auto& status : *list) {
    // Null entries are passed over, so fewer records can be added than the list has elements.
    if (status == nullptr) {
      continue;
    }
    // A new record for each entry keeps fields set for one entry from showing up in the next.
    YfsxInodeInfo info;
    YfsxRemoteStatus::fillInode(
        *status, YdoStrUtil::toPtr(prefix + YdoStrUtil::toPrint(status->path)), info);
    // Entries are added behind those already present, so a caller that reuses its options for a
    // second listing gets both results together.
    options->entries.push_back(info);
  }
  // Chosen at compile time for each library. The size logged is that of the whole vector: with 3
  // entries there before and 2 added now it says 5.
  if constexpr (Client::kListLogsSize) {
    VLOG(99) << "Successfully list " << Client::kWord << " path " << uriOf(path) << " size "
             << options->entries.size() << " time " << timer.elapsed2();
  } else {
    VLOG(99) << "Successfully list " << Client::kWord << " path " << uriOf(path) << " time "
             << timer.elapsed2();
  }
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::create(YcomHandleCtxPtr& ctx,
                                                      const YfsxPathPtr& path,
                                                      YfsxFileStoreOutputStreamPtr& stream,
                                                      std::shared_ptr<CreateFSOptions> options) {
  using namespace yfsx_remote;
  VLOG(99) << "Create output stream for " << Client::kWord << " file path " << uriOf(path);
  // The handle starts out empty and is passed in so that the create call has somewhere to leave
  // its writer.
  auto client =
      Client::newContext(storeSystem_, nullptr, std::make_shared<typename Client::Handle>());
  typename Client::CreateWriterCall call;
  call.setPath(rawPathOf(path));
  // The settings go to the library as given, with no range check here, and the options must be
  // non-null.
  call.setBlockSize(options->blockSize);
  call.setCreateParent(options->createParent);
  call.setPermission(options->permission);
  call.setFlag(options->createFlag);
  call.setReplication(options->replication);
  call.execute(client);
  // The handle is tested before its writer, and only after execute, since the writer does not
  // exist earlier.
  handOut<Client, typename Client::OutputStream>(
      ctx, path, client, client->handle != nullptr && client->handle->writer != nullptr, stream);
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::open(YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
                                                    YfsxFileStoreInputStreamPtr& stream,
                                                    std::shared_ptr<OpenOptions> options) {
  using namespace yfsx_remote;
  VLOG(99) << "Open input stream " << Client::kWord << " file path " << uriOf(path);
  // As in create, an empty handle goes in, this time to come back with a reader. Null options are
  // accepted.
  auto client = Client::newContext(storeSystem_, options != nullptr ? options->opContext : nullptr,
                                   std::make_shared<typename Client::Handle>());
  typename Client::CreateReaderCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  handOut<Client, typename Client::InputStream>(
      ctx, path, client, client->handle != nullptr && client->handle->reader != nullptr, stream);
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::truncate(YcomHandleCtxPtr& ctx,
                                                        const YfsxPathPtr& path, int64_t newLength,
                                                        bool& truncated) {
  using namespace yfsx_remote;
  VLOG(99) << "Truncate for " << Client::kWord << " path " << uriOf(path);
  const CommonTimer timer;
  // truncate takes no options, so there is no operation context to pass on.
  auto client = Client::newContext(storeSystem_);
  typename Client::TruncateCall call;
  call.setPath(rawPathOf(path));
  call.setSize(newLength);
  call.execute(client);
  // Set before the status is looked at, so the caller receives the library's raw answer even when
  // the client failed; ctx tells the two apart.
  truncated = call.getResult();
  if (truncated && client->isOk()) {
    VLOG(99) << "Successfully truncate for " << Client::kWord << " path " << uriOf(path) << " time "
             << timer.elapsed2();
    return;
  }
  // True is passed instead of `truncated`, so that a plain false is not mapped as a failed call.
  // True with a clean client has already returned with ctx untouched; false with a clean client
  // ends with ctx clear and `truncated` false; a client error is mapped into ctx.
  Client::outcome(ctx, true, *client);
}

template <typename Client, typename StoreSystem>
void YfsxRemoteFileStore<Client, StoreSystem>::getContentSummary(
    YcomHandleCtxPtr& ctx, const YfsxPathPtr& path,
    std::shared_ptr<GetContentSummaryOptions> options) {
  using namespace yfsx_remote;
  VLOG(99) << "Get content summary for " << Client::kWord << " path " << uriOf(path);
  const CommonTimer timer;
  auto client = Client::newContext(storeSystem_, options != nullptr ? options->opContext : nullptr);
  typename Client::SummaryCall call;
  call.setPath(rawPathOf(path));
  call.execute(client);
  const auto summary = Client::summaryOf(call, *client);
  // All tests come before the first write, so a failed call leaves the caller's summary unchanged,
  // its path name included.
  if (summary == nullptr || !client->isOk() || options->summary == nullptr) {
    Client::outcome(ctx, true, *client);
    return;
  }
  // The name is set while the counts are added. A summary holding 2 directories and 10 files that
  // receives 1 and 5 ends with 3 and 15, under the name of the path asked for last.
  options->summary->setPathName(uriOf(path));
  options->summary->addDirectoryCount(summary->getDirectoryCount());
  options->summary->addFileCount(summary->getFileCount());
  options->summary->addFileSize(summary->getLength());
  VLOG(99) << "Successfully get content summary for " << Client::kWord << " path " << uriOf(path)
           << " time " << timer.elapsed2();
}

template <typename Client, typename StoreSystem>
bool YfsxRemoteFileStore<Client, StoreSystem>::isIncomplete(
    const std::shared_ptr<YfsxInodeInfo>& inode) {
  // Decided from the inode record alone, with no call to the store; a null inode is passed on as
  // it is.
  return YfsxRemoteStatus::isIncomplete(inode);
}
