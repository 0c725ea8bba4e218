// The members of YfsxRemoteInputStream and YfsxRemoteOutputStream. Included
// only by the stream .cc files, which instantiate them for their library.
//
// Client provides, besides what remote_file_store_impl.h lists:
//   kClosedMessage                 an input stream's reply once closed;
//   kCloseReportsReader            whether an input stream's close reports
//                                  the reader's outcome (else it clears ctx);
//   kOutputStreamName              the output stream's name in log lines;
//   storeOf(client)                the context's store system of the library;
//   readerOf(handle)               the handle's reader as the library keeps it.
#pragma once

#include <string>

#include "common/logging.h"
#include "filestore/details/iobuf_read.h"
#include "filestore/details/remote_streams.h"
#include "filestore/file_store_base.h"
#include "inode/path.h"

namespace yfsx_remote {

// ctx (made when empty) cleared, then a client failure as its code + 10000
// with a copy of its message.
template <typename Context>
void streamOutcome(YcomHandleCtxPtr& ctx, const Context& client) {
  // The caller may hand in an empty pointer, and both clear and setErr below need an object.
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  // Cleared before the status is tested, so an error left by an earlier call cannot survive a
  // successful one.
  ctx->clear();
  if (!client.isOk()) {
    // The offset keeps library codes apart from the store's own: a client code of 5 is reported as
    // 10005. The message is rebuilt as a new string because the client context belongs to a single
    // call and is dropped when the stream method returns.
    ctx->setErr(YfsxErrorCodeParser::fromDeps(static_cast<int32_t>(client.errorCode)),
                YdoStrUtil::toPtr(YdoStrUtil::toPrint(client.errorMessage)));
  }
}

inline std::string pathTextOf(const std::shared_ptr<YfsxPath>& path) {
  return path != nullptr ? path->toString() : std::string();
}

}  // namespace yfsx_remote

// ---- Input stream ----

template <typename Client, typename Context>
YfsxRemoteInputStream<Client, Context>::YfsxRemoteInputStream(
    const std::shared_ptr<YfsxPath>& path, const std::shared_ptr<Context>& client)
    : path_(path),
      fs_(Client::storeOf(client)),
      reader_(client->handle != nullptr ? Client::readerOf(*client->handle) : nullptr) {}

// Each call gets its own context, so an error from one read cannot make the next one look failed.
// The reader is held in reader_, so the new context needs only the store system.
template <typename Client, typename Context>
std::shared_ptr<Context> YfsxRemoteInputStream<Client, Context>::newContext() const {
  return std::make_shared<Context>(fs_, nullptr, nullptr);
}

template <typename Client, typename Context>
std::string YfsxRemoteInputStream<Client, Context>::pathText() const {
  return yfsx_remote::pathTextOf(path_);
}

// This only makes a missing context and does not clear an existing one. Callers that need a clean
// context must clear it themselves, as init does.
template <typename Client, typename Context>
void YfsxRemoteInputStream<Client, Context>::ensure(YcomHandleCtxPtr& ctx) {
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
}

// Gives the concrete streams the same error mapping for the reads they implement themselves.
template <typename Client, typename Context>
void YfsxRemoteInputStream<Client, Context>::toHandleCtx(YcomHandleCtxPtr& ctx,
                                                         const Context& client) {
  yfsx_remote::streamOutcome(ctx, client);
}

// Note the direction: true means closed and that ctx already has the error, so callers just
// return. While the stream is open ctx is not touched and may still be null.
template <typename Client, typename Context>
bool YfsxRemoteInputStream<Client, Context>::checkClosed(YcomHandleCtxPtr& ctx) const {
  if (!closed_.load()) {
    return false;
  }
  LOG(ERROR) << Client::kClosedMessage;
  ensure(ctx);
  ctx->setErr(YfsxFileStoreErrorCode::kFailed, Client::kClosedMessage);
  return true;
}

template <typename Client, typename Context>
void YfsxRemoteInputStream<Client, Context>::init(YcomHandleCtxPtr& ctx) {
  // Tested before the clear below, so calling init on a closed stream keeps the error instead of
  // wiping it. Nothing is opened here, as the reader was taken from the create-reader context in
  // the constructor.
  if (checkClosed(ctx)) {
    return;
  }
  ensure(ctx);
  ctx->clear();
  LOG(INFO) << "Success init " << Client::kWord << " input stream for " << pathText();
}

template <typename Client, typename Context>
void YfsxRemoteInputStream<Client, Context>::readFully(YcomHandleCtxPtr& ctx, char* buffer,
                                                       int64_t length) {
  if (checkClosed(ctx)) {
    return;
  }
  auto client = newContext();
  // The library takes the length before the buffer, the reverse of this method. The buffer must
  // have room for `length` bytes.
  reader_->readFully(client, length, buffer);
  // Only a failure is written to ctx. After a good read it keeps what it held, and a null ctx
  // stays null, whereas seek writes the outcome either way.
  if (!client->isOk()) {
    toHandleCtx(ctx, *client);
    return;
  }
  LOG(INFO) << "read from " << Client::kWord << " " << pathText() << " size " << length;
}

template <typename Client, typename Context>
void YfsxRemoteInputStream<Client, Context>::readFully(YcomHandleCtxPtr& ctx,
                                                       std::shared_ptr<yrpc::IOBuf>& buffer,
                                                       int64_t length) {
  // The helper supplies the memory and the callback fills it. The char pointer argument selects
  // the overload above, not this one again, so the closed check and the error mapping happen
  // there.
  yfsxReadIntoIOBuf(ctx, buffer, length, [&](char* data, int64_t n) { readFully(ctx, data, n); });
}

template <typename Client, typename Context>
void YfsxRemoteInputStream<Client, Context>::seek(YcomHandleCtxPtr& ctx, int64_t position) {
  if (checkClosed(ctx)) {
    return;
  }
  auto client = newContext();
  // The position is kept by the reader and not in this class, so there is no second copy to hold
  // in step.
  reader_->seek(client, position);
  toHandleCtx(ctx, *client);
}

template <typename Client, typename Context>
void YfsxRemoteInputStream<Client, Context>::readFully(YcomHandleCtxPtr& ctx, int64_t position,
                                                       std::shared_ptr<yrpc::IOBuf>& buffer,
                                                       int64_t length) {
  // With a position and a char pointer this resolves to the positioned read that the concrete
  // stream provides. Nothing is checked here, so a closed stream is noticed only if that read or
  // the helper looks for it.
  yfsxReadIntoIOBuf(ctx, buffer, length,
                    [&](char* data, int64_t n) { readFully(ctx, position, data, n); });
}

template <typename Client, typename Context>
void YfsxRemoteInputStream<Client, Context>::close(YcomHandleCtxPtr& ctx) {
  auto client = newContext();
  reader_->close(client);
  // Settled at compile time for each library. When the constant is false, ctx is cleared whatever
  // the reader said, so the caller is not told of a failed close.
  if constexpr (Client::kCloseReportsReader) {
    toHandleCtx(ctx, *client);
  } else {
    ensure(ctx);
    ctx->clear();
  }
  // Set after the reader's close and regardless of its outcome, so a stream whose close failed
  // also counts as closed. From then on init, seek and the sequential reads answer with the closed
  // error.
  closed_.store(true);
  LOG(INFO) << "close " << Client::kWord << " input stream.";
}

// ---- Output stream ----

template <typename Client, typename Context>
YfsxRemoteOutputStream<Client, Context>::YfsxRemoteOutputStream(
    const std::shared_ptr<YfsxPath>& path, const std::shared_ptr<Context>& client)
    : path_(path),
      fs_(Client::storeOf(client)),
      writer_(client->handle != nullptr ? client->handle->writer : nullptr) {}

// As for the input stream, each call has a context of its own; the writer is held in writer_.
template <typename Client, typename Context>
std::shared_ptr<Context> YfsxRemoteOutputStream<Client, Context>::newContext() const {
  return std::make_shared<Context>(fs_, nullptr, nullptr);
}

// The output stream keeps no closed flag, so unlike the input stream's init this one clears ctx
// unconditionally.
template <typename Client, typename Context>
void YfsxRemoteOutputStream<Client, Context>::init(YcomHandleCtxPtr& ctx) {
  if (ctx == nullptr) {
    ctx = std::make_shared<YcomHandleCtx>();
  }
  ctx->clear();
  LOG(INFO) << "Success init " << Client::kWord << " output stream for "
            << yfsx_remote::pathTextOf(path_);
}

template <typename Client, typename Context>
void YfsxRemoteOutputStream<Client, Context>::flush(YcomHandleCtxPtr& ctx) {
  VLOG(99) << Client::kOutputStreamName << " flush";
  auto client = newContext();
  writer_->flush(client);
  // Written on success too, so the caller can read the result of this flush from ctx without
  // clearing it first.
  yfsx_remote::streamOutcome(ctx, *client);
}

template <typename Client, typename Context>
void YfsxRemoteOutputStream<Client, Context>::write(YcomHandleCtxPtr& ctx, const char* data,
                                                    int64_t length) {
  VLOG(99) << Client::kOutputStreamName << " sequential write size " << length;
  auto client = newContext();
  // No position is passed, so the data goes where the writer stands. The result is read from the
  // client context alone, and `data` must hold `length` bytes.
  writer_->write(client, data, length);
  yfsx_remote::streamOutcome(ctx, *client);
}

template <typename Client, typename Context>
void YfsxRemoteOutputStream<Client, Context>::seek(YcomHandleCtxPtr& ctx, int64_t position) {
  VLOG(99) << Client::kOutputStreamName << " seek " << position;
  auto client = newContext();
  // As with the reader, the position belongs to the writer and nothing is remembered here.
  writer_->seek(client, position);
  yfsx_remote::streamOutcome(ctx, *client);
}

template <typename Client, typename Context>
void YfsxRemoteOutputStream<Client, Context>::write(YcomHandleCtxPtr& ctx, int64_t position,
                                                    const char* data, int64_t length) {
  VLOG(99) << Client::kOutputStreamName << " random write pos " << position << " size " << length;
  auto client = newContext();
  // The position in front of the data selects the library's positioned write; leaving it out would
  // still compile and write sequentially.
  writer_->write(client, position, data, length);
  yfsx_remote::streamOutcome(ctx, *client);
}

template <typename Client, typename Context>
void YfsxRemoteOutputStream<Client, Context>::close(YcomHandleCtxPtr& ctx) {
  auto client = newContext();
  writer_->close(client, false);
  // A file can fail to complete after every write has succeeded, so the outcome of the close is
  // reported for both libraries, with no switch like the input stream's. Callers should look at
  // ctx before they count the file as written.
  yfsx_remote::streamOutcome(ctx, *client);
  LOG(INFO) << "close " << Client::kWord << " output stream.";
}
