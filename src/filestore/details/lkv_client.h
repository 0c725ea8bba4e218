// The data-lake client as the remote store and stream templates use it
// (remote_file_store_impl.h, remote_streams_impl.h list what they need).
#pragma once

#include <memory>

#include "datalake/creation_calls.h"
#include "datalake/lkv_context.h"
#include "datalake/ns_calls.h"
#include "datalake/store_calls.h"
#include "datalake/store_system.h"
#include "filestore/file_store_op_context.h"
#include "filestore/lkv_file_store.h"
#include "filestore/lkv_input_stream.h"
#include "filestore/lkv_output_stream.h"
#include "filestore/remote_status.h"

// Adapts the data-lake client to the same templates that YfsxHdfsClient serves, with type aliases,
// constants and stateless static functions. A template gets a context from newContext, passes it
// through a call, reads the result with listOf, statusOf or summaryOf, and reports with outcome.
// Unlike the HDFS adapter, it passes a request's credential on and holds back status and summary
// results after a failure.
struct YfsxLkvClient {
  using Context = YlkvContext;
  using Handle = YlkvHandle;
  using MkdirsCall = YlkvMkdirsCall;
  using ExistCall = YlkvFileExistCall;
  using DeleteCall = YlkvDeleteCall;
  using RenameCall = YlkvRenameCall;
  using GetFileInfoCall = YlkvGetFileInfoCall;
  using ListDirectoryCall = YlkvListDirectoryCall;
  using CreateWriterCall = YlkvCreateWriterCall;
  using CreateReaderCall = YlkvCreateReaderCall;
  using TruncateCall = YlkvTruncateFileCall;
  using SummaryCall = YlkvGetContentSummaryCall;
  using InputStream = YfsxLkvInputStream;
  using OutputStream = YfsxLkvOutputStream;

  static constexpr const char* kWord = "lkv";
  static constexpr const char* kOutputStreamName = "YfsxLkvOutputStream";
  static constexpr const char* kClosedMessage = YfsxLkvInputStream::kClosedMessage;
  // This and the next constant are false for HDFS. Being constexpr, they let a template choose its
  // branch at compile time.
  static constexpr bool kListLogsSize = true;
  static constexpr bool kCloseReportsReader = true;

  // Signed with the credential `opContext` carries, else the store's key.
  static std::shared_ptr<YlkvContext> newContext(
      const std::shared_ptr<YlkvStoreSystem>& system,
      const YfsxFileStoreOpContextPtr& opContext = nullptr,
      const std::shared_ptr<YdoHandle>& handle = nullptr) {
    // Without an operation context, which is the default, a null credential is passed.
    return std::make_shared<YlkvContext>(
        system, handle, nullptr, opContext != nullptr ? opContext->getCredential() : nullptr);
  }

  // The client's code and message as they are.
  static void outcome(YcomHandleCtxPtr& ctx, bool ok, const YlkvContext& client) {
    // The error code goes through without a look at isOk, and the message without the code in
    // front, where the HDFS adapter writes 0 for a client without error and puts the code before
    // the text.
    YfsxRemoteStatus::toHandleCtx(ctx, ok, static_cast<int32_t>(client.errorCode),
                                  client.errorMessage, YfsxLkvFileStore::kFalseMessage);
  }

  // Same order of arguments as the HDFS adapter, over setters with other names.
  static void rename(YlkvRenameCall& call, const YdoStringPtr& src, const YdoStringPtr& dst) {
    call.setSrcPath(src);
    call.setDstPath(dst);
  }
  // Not tied to the client's state, unlike statusOf: the list is whatever the call holds. It is a
  // reference, so keep the call alive while reading it.
  static const YdoFileStatusListPtr& listOf(const YlkvListDirectoryCall& call) {
    return call.getListResult();
  }
  // Read only from a successful call.
  static YdoFileStatusPtr statusOf(YlkvGetFileInfoCall& call, const YlkvContext& client) {
    // Null therefore stands for a failed call as well as for a call that holds no status; the
    // context tells which.
    return client.isOk() ? call.getFileStatus() : nullptr;
  }
  static std::shared_ptr<YdoContentSummary> summaryOf(const YlkvGetContentSummaryCall& call,
                                                      const YlkvContext& client) {
    // Follows the same rule as statusOf, so a summary from a failed call does not reach the
    // template.
    return client.isOk() ? call.getSummary() : nullptr;
  }

  static std::shared_ptr<YlkvStoreSystem> storeOf(const std::shared_ptr<YlkvContext>& client) {
    return ylkvStoreOf(client);
  }
  // No cast, so the reader's type is not checked: a reader of another kind is returned as it is,
  // and a missing one as null.
  static std::shared_ptr<YdoReader> readerOf(const YdoHandle& handle) { return handle.reader; }
};
