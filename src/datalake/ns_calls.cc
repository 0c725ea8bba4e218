#include "datalake/ns_calls.h"

#include "common/logging.h"
#include "common/timer.h"

namespace {

std::string p(const YdoStringPtr& s) { return YdoStrUtil::toPrint(s); }

}  // namespace

void YlkvRestBaseCall::initRestCall(const YlkvContextPtr& ctx, RestServiceType type) {
  const YlkvStoreSystemPtr store = ylkvStoreOf(ctx);
  if (store == nullptr) {
    ctx->setStatus(YfsStatus::Corruption("Invalid Lkv Store"));
    return;
  }
  YfsRequestOptionsPtr options = store->getRequestOptions();
  const auto credential = ctx->getCredentialInfo();
  if (credential != nullptr && options != nullptr) {
    options = std::make_shared<YfsRequestOptions>(*options);
    options->setCredential(credential);
  }
  client_ = YlkvClientFactory::getInstance()->getHttpClient(options);
  serviceType_ = type;
}

bool YlkvRestBaseCall::runExchange(const YlkvContextPtr& ctx, const std::shared_ptr<YlkvOperationRequest>& request,
                                   const YlkvAbstractHttpResponsePtr& response, const YlkvCallTexts& texts,
                                   const std::function<std::string()>& subject) {
  if (ctx->isOk()) initRestCall(ctx, kRestServiceDfs);
  // A call bound without a client must not send.
  if (ctx->isOk() && client_ == nullptr) {
    ctx->setStatus(YfsStatus::InvalidArgument("Failed to get NIMBO access key from configuration.."));
  }
  if (!ctx->isOk()) {
    LOG(WARNING) << "Failed to init rest call";
    return false;
  }
  CommonTimer timer;
  request->prepareRequest(ctx, serviceType_);
  if (!ctx->isOk()) {
    LOG(WARNING) << "Failed to prepare request";
    return false;
  }
  const std::string what = VLOG_IS_ON(3) ? subject() + " from bucket " + p(request->getBucket()) : std::string();
  VLOG(3) << texts.request << what;
  client_->sendObjectRequest(request, response);
  const std::string requestId = YdoStrUtil::toStrAllowingEmtpy(response->getRequestId());
  ctx->setStatus(response->getStatus());
  if (!response->isOk()) {
    VLOG(3) << "[ RequestId : " << requestId << " ] " << texts.failure << what
            << ", errorCode: " << static_cast<uint16_t>(response->getStatus()->code())
            << ", errorMessage: " << response->getStatus()->toString();
    return false;
  }
  response->parseResponse();
  ctx->setStatus(response->getStatus());
  if (!ctx->isOk()) {
    if (texts.parseWarningWithStatus) {
      LOG(WARNING) << texts.parseWarning << response->getStatus()->toString();
    } else {
      LOG(WARNING) << texts.parseWarning;
    }
    return false;
  }
  VLOG(3) << "[ RequestId : " << requestId << " ] " << texts.success << what << " dur " << timer.elapsed2()
          << " nimboServerElapsed " << YdoStrUtil::toStrAllowingEmtpy(response->getServerTime());
  return true;
}

void YlkvGetFileInfoCall::setPath(const YdoStringPtr& path) {
  path_ = path;
  request_->setPath(path);
}

void YlkvGetFileInfoCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"getFileInfo path ", "Failed to getFileInfo path ",
                                   "Successfully getFileInfo path ", "execute failed to parse xml", false};
  runExchange(ctx, request_, response_, texts, [this] { return p(request_->getPath()); });
}

YdoFileStatusPtr YlkvGetFileInfoCall::getFileStatus() {
  YdoFileStatusPtr status = response_->getFileStatus();
  if (status != nullptr) status->path = path_;
  return status;
}

void YlkvMkdirsCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"mkdirs ", "Failed to mkdirs ", "Successfully mkdirs "};
  runExchange(ctx, request_, response_, texts, [this] { return p(request_->getPath()); });
}

void YlkvRenameCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"Rename from ", "Failed to NS META Rename from ", "Successfully Rename "};
  runExchange(ctx, request_, response_, texts,
              [this] { return p(request_->getSrcPath()) + " to " + p(request_->getDstPath()); });
}

void YlkvRenewLeaseCall::execute(const YlkvContextPtr& ctx) {
  const YlkvStoreSystemPtr store = ylkvStoreOf(ctx);
  if (store == nullptr) {
    ctx->setStatus(YfsStatus::Corruption("Invalid Lkv Store"));
    return;
  }
  if (store->getOpenedOutputStream() == 0) {
    result_ = false;
    return;
  }
  static const YlkvCallTexts texts{"RenewLease clientName ", "Failed to NS META RenewLease clientName ",
                                   "Successfully RenewLease clientName "};
  result_ = runExchange(ctx, request_, response_, texts, [this] { return p(request_->getClientName()); });
}

void YlkvTruncateFileCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"TruncateFile for ", "Failed to NS META TruncateFile for ",
                                   "Successfully TruncateFile "};
  runExchange(ctx, request_, response_, texts, [this] {
    return p(request_->getPath()) + " size " + std::to_string(request_->getSize()) + " clientName " +
           p(request_->getClientName());
  });
}

void YlkvAddBlockCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"AddBlocks path ", "Failed to AddBlocks path ", "Successfully AddBlocks path "};
  runExchange(ctx, request_, response_, texts,
              [this] { return p(request_->getPath()) + " block " + p(request_->getBlock()); });
}

void YlkvAppendFileCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"appendFile path ", "Failed to appendFile path ",
                                   "Successfully appendFile path "};
  runExchange(ctx, request_, response_, texts,
              [this] { return p(request_->getPath()) + " clientName " + p(request_->getClientName()); });
}

void YlkvCompleteFileCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"CompleteFile for ", "Failed to NS META CompleteFile for ",
                                   "Successfully CompleteFile "};
  runExchange(ctx, request_, response_, texts, [this] {
    const auto& block = request_->getBlock();
    return p(request_->getPath()) + " fileId " + std::to_string(request_->getFileId()) + " block " +
           (block != nullptr ? block->toString() : std::string()) + " clientName " + p(request_->getClientName());
  });
}

void YlkvCreateFileCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"createFile path ", "Failed to createFile path ",
                                   "Successfully createFile path "};
  runExchange(ctx, request_, response_, texts, [this] {
    return p(request_->getPath()) + " blockSize " + std::to_string(request_->getBlockSize()) + " createParent " +
           (request_->getCreateParent() ? "1" : "0") + " replication " + std::to_string(request_->getReplication()) +
           " clientName " + p(request_->getClientName()) + " flag " + p(request_->getFlag());
  });
}

namespace {

std::string deltaText(const YfsDeltaBlockInfoListPtr& blocks) {
  std::string out;
  if (blocks == nullptr) return out;
  for (const auto& b : *blocks) {
    if (b != nullptr) out += b->toString();
  }
  return out;
}

}  // namespace

void YlkvDeltaAddBlockCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"deltaAddBlocks path ", "Failed to deltaAddBlocks path ",
                                   "Successfully deltaAddBlocks path "};
  runExchange(ctx, request_, response_, texts,
              [this] { return p(request_->getPath()) + " block " + deltaText(request_->getBlocks()); });
}

void YlkvDeltaCompleteFileCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"deltaCompleteFile path ", "Failed to deltaCompleteFile path ",
                                   "Successfully deltaCompleteFile path "};
  runExchange(ctx, request_, response_, texts,
              [this] { return p(request_->getPath()) + " block " + deltaText(request_->getBlocks()); });
}

void YlkvFsyncFileCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"FlushFile for ", "Failed to NS META FlushFile for ",
                                   "Successfully FlushFile for "};
  runExchange(ctx, request_, response_, texts, [this] {
    return p(request_->getPath()) + " fileId " + std::to_string(request_->getFileId()) + " lastBlockLength " +
           std::to_string(request_->getLastBlockLength()) + " clientName " + p(request_->getClientName());
  });
}

void YlkvGetBlockLocationsCall::execute(const YlkvContextPtr& ctx) {
  static const YlkvCallTexts texts{"GetBlockLocations for ", "Failed to NS META GetBlockLocations for ",
                                   "Successfully GetBlockLocations "};
  runExchange(ctx, request_, response_, texts, [this] {
    return p(request_->getPath()) + " offset " + std::to_string(request_->getOffset()) + " length " +
           std::to_string(request_->getLength());
  });
}
