// The HDFS client as the remote store and stream templates use it
// (remote_file_store_impl.h, remote_streams_impl.h list what they need).
#pragma once

#include <memory>
#include <string>

#include "filestore/file_store_op_context.h"
#include "filestore/hdfs_file_store.h"
#include "filestore/hdfs_input_stream.h"
#include "filestore/hdfs_output_stream.h"
#include "filestore/remote_status.h"
#include "hdfs/hdfs_context.h"
#include "hdfs/reader.h"
#include "hdfs/store_calls.h"
#include "hdfs/store_system.h"

// Adapts the HDFS client to the templates shared with other remote stores, through type aliases,
// constants and static functions, with no state of its own. A template makes a context with
// newContext, runs one of the call types with it, reads the result through listOf, statusOf or
// summaryOf, and turns the context's error into a handle status with outcome. YfsxLkvClient offers
// the same names, so a member changed here has to keep fitting both.
struct YfsxHdfsClient {
  using Context = YhdfsContext;
  using Handle = YhdfsHandle;
  using MkdirsCall = YhdfsMkdirsCall;
  using ExistCall = YhdfsFileExistCall;
  using DeleteCall = YhdfsDeleteFileCall;
  using RenameCall = YhdfsRenameCall;
  using GetFileInfoCall = YhdfsGetFileInfoCall;
  using ListDirectoryCall = YhdfsListDirectoryCall;
  using CreateWriterCall = YhdfsCreateWriterCall;
  using CreateReaderCall = YhdfsCreateReaderCall;
  using TruncateCall = YhdfsTruncateFileCall;
  using SummaryCall = YhdfsGetContentSummaryCall;
  using InputStream = YfsxHdfsInputStream;
  using OutputStream = YfsxHdfsOutputStream;

  static constexpr const char* kWord = "hdfs";
  static constexpr const char* kOutputStreamName = "YfsxHdfsOutputStream";
  // Taken from the stream class so that both report the same text.
  static constexpr const char* kClosedMessage = YfsxHdfsInputStream::kClosedMessage;
  static constexpr bool kListLogsSize = false;
  static constexpr bool kCloseReportsReader = false;

  // The namenode trusts the store's user: request credentials are not read.
  static std::shared_ptr<YhdfsContext> newContext(
      const std::shared_ptr<YhdfsStoreSystem>& system, const YfsxFileStoreOpContextPtr& = nullptr,
      const std::shared_ptr<YdoHandle>& handle = nullptr) {
    // The operation context is accepted and dropped, so that the argument list matches the one of
    // YfsxLkvClient.
    return std::make_shared<YhdfsContext>(system, handle, nullptr);
  }

  // A failure's code is the public one of a failed status; its message the
  // client's code in decimal, then the client's message.
  static void outcome(YcomHandleCtxPtr& ctx, bool ok, const YhdfsContext& client) {
    // ok and the client's state are separate: a call that answers false without a client error
    // passes code 0 and no message, along with kFalseMessage. For an error code 2 the message is
    // "2" followed directly by the client's text, with no separator.
    const int32_t code = client.isOk() ? 0 : static_cast<int32_t>(client.errorCode);
    YfsxRemoteStatus::toHandleCtx(ctx, ok, code,
                                  code != 0
                                      ? YdoStrUtil::toPtr(std::to_string(client.errorCode) +
                                                          YdoStrUtil::toPrint(client.errorMessage))
                                      : nullptr,
                                  YfsxHdfsFileStore::kFalseMessage);
  }

  // Hides the setter names, which differ between the clients; source and destination keep their
  // order.
  static void rename(YhdfsRenameCall& call, const YdoStringPtr& src, const YdoStringPtr& dst) {
    call.setSrc(src);
    call.setDst(dst);
  }
  // Returns a reference, so the call must outlive its use.
  static const YdoFileStatusListPtr& listOf(const YhdfsListDirectoryCall& call) {
    return call.getFileStatuss();
  }
  static std::shared_ptr<YdoFileStatus> statusOf(const YhdfsGetFileInfoCall& call,
                                                 const YhdfsContext&) {
    // The context is not consulted: whatever the call holds is returned, even after a failure, so
    // success has to be judged by the context.
    return call.getFileStatus();
  }
  static std::shared_ptr<YdoContentSummary> summaryOf(const YhdfsGetContentSummaryCall& call,
                                                      const YhdfsContext&) {
    // As with statusOf, a failed call is not filtered out here.
    return call.getContentSummary();
  }

  static std::shared_ptr<YhdfsStoreSystem> storeOf(const std::shared_ptr<YhdfsContext>& client) {
    // The client must not be null, as it is dereferenced unchecked.
    return client->getStoreSystem();
  }
  // Null unless the handle's reader is an HDFS one.
  static std::shared_ptr<YdoReader> readerOf(const YdoHandle& handle) {
    // A handle without a reader gives null as well. The result shares ownership with the handle,
    // so it stays valid if the handle lets go of its reader.
    return std::dynamic_pointer_cast<YhdfsReader>(handle.reader);
  }
};
