#include "datalake/ns_messages.h"

#include "common/logging.h"
#include "fscommon/yfs_constant.h"

namespace {

YdoStringPtr S(const char* text) { return YdoStrUtil::toPtr(text); }

}  // namespace

YlkvOperationRequest::YlkvOperationRequest(const char* operation) : operation_(operation) {
  setQueryParas(S("dfs"), YdoStrUtil::toPtr());
}

void YlkvOperationRequest::prepareRequest(const std::shared_ptr<YlkvContext>& ctx, RestServiceType type) {
  // A failure stays in the context; the caller stops on it.
  initRequestWithOptions(ctx, type);
  YfsRequestXml xml;
  xml.initRequest(S(operation_), getRequestUser());
  addParameters(xml);
  setBody(xml.getXmlString());
}

void YlkvOperationRequest::addPath(YfsRequestXml& xml) { xml.addRequestParameter(S("path"), encodePath(getPath())); }

void YlkvOperationRequest::addClientName(YfsRequestXml& xml) {
  xml.addRequestParameter(S("clientName"), getClientName());
}

void YlkvAddBlockRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  addClientName(xml);
  xml.addRequestParameter(S("previous"), previous_);
  xml.addRequestParameter(S("fileId"), fileId_);
  xml.addRequestParameter(S("backendType"), backendType_);
}

void YlkvAppendFileRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  addClientName(xml);
}

void YlkvCompleteFileRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  addClientName(xml);
  xml.addRequestParameter(S("fileId"), fileId_);
  xml.addRequestParameter(S("lastBlock"), block_);
}

void YlkvCreateFileRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  addClientName(xml);
  xml.addRequestParameter(S("blockSize"), blockSize_);
  xml.addRequestParameter(S("replication"), replication_);
  xml.addRequestParameter(S("createParent"), createParent_);
  xml.addRequestParameter(S("flag"), flag_);
  xml.addRequestParameter(S("permission"), permission_);
}

void YlkvDeleteRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  xml.addRequestParameter(S("recursive"), recursive_);
}

void YlkvDeltaBlocksRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  addClientName(xml);
  xml.addRequestParameter(S("deltaGeneration"), deltaGeneration_);
  xml.addRequestParameter(S("fileId"), fileId_);
  xml.addRequestParameter(S("deltaBlocks"), blocks_);
}

void YlkvFsyncFileRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  xml.addRequestParameter(S("fileId"), fileId_);
  addClientName(xml);
  xml.addRequestParameter(S("lastBlockLength"), lastBlockLength_);
}

void YlkvGetBlockLocationsRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  xml.addRequestParameter(S("offset"), offset_);
  xml.addRequestParameter(S("length"), length_);
}

void YlkvGetListingRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  xml.addRequestParameter(S("maxkeys"), maxkeys_);
  xml.addRequestParameter(S("marker"), marker_);
  xml.addRequestParameter(S("needLocation"), needLocation_);
}

void YlkvMkdirsRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  xml.addRequestParameter(S("permission"), permission_);
  xml.addRequestParameter(S("createParent"), createParent_);
}

void YlkvRenameRequest::prepareRequest(const std::shared_ptr<YlkvContext>& ctx, RestServiceType type) {
  const YlkvStoreSystemPtr store = ylkvStoreOf(ctx);
  if (store == nullptr) {
    ctx->setStatus(YfsStatus::Corruption("Not a valid Lkv Store"));
    return;
  }
  YdoStringPtr standard;
  store->getStandardPath(ctx, src_, standard);
  if (!ctx->isOk()) return;
  src_ = standard;
  store->getStandardPath(ctx, dst_, standard);
  if (!ctx->isOk()) return;
  dst_ = standard;
  YlkvOperationRequest::prepareRequest(ctx, type);
}

void YlkvRenameRequest::addParameters(YfsRequestXml& xml) {
  xml.addRequestParameter(S("source"), encodePath(src_));
  xml.addRequestParameter(S("destination"), encodePath(dst_));
}

void YlkvTruncateFileRequest::addParameters(YfsRequestXml& xml) {
  addPath(xml);
  xml.addRequestParameter(S("size"), size_);
  addClientName(xml);
}

// ---- Responses ----

YfsStatusPtr YlkvResultResponse::parseXml() {
  return xml().getNodeBool(xml().getResponseNode(), "result", result_, false, true);
}

YfsStatusPtr YlkvAddBlockResponse::parseXml() {
  block_ = std::make_shared<YfsExtendedBlock>();
  YfsResponseXml::Node* root = xml().getResponseNode();
  if (root == nullptr) {
    VLOG(99) << "parseXml" << " cannot parse status";
    return YfsStatus::Corruption("cannot parse status for add block");
  }
  YfsResponseXml::Node* eb = root->first_node("extendedBlock", 0, true);
  YdoStringPtr poolId;
  int64_t blockId = 0;
  int64_t stamp = 0;
  int64_t numBytes = 0;
  int32_t backendType = 0;
  YdoStringPtr location;
  YfsStatusPtr s = xml().getNodeString(eb, "poolId", poolId, nullptr, true);
  if (s->isOk()) s = xml().getNodeLong(eb, "blockId", blockId, 0, true);
  if (s->isOk()) s = xml().getNodeLong(eb, "generationStamp", stamp, 0, true);
  if (s->isOk()) s = xml().getNodeLong(eb, "numBytes", numBytes, 0, true);
  if (s->isOk()) s = xml().getNodeInt(eb, "backendType", backendType, 0, true);
  if (s->isOk()) {
    s = xml().getNodeString(eb, "backendLocation", location,
                            YdoStrUtil::toPtr(YfsConstant::NIMBO_DEFAULT_BACKEND_LOCATION), false);
  }
  if (!s->isOk()) return s;
  block_->setPoolId(poolId);
  block_->setBlockId(blockId);
  block_->setGenerationStamp(stamp);
  block_->setNumBytes(numBytes);
  block_->setBackendType(static_cast<YfsBackendType>(backendType));
  block_->setBackendLocation(location);
  return xml().getNodeLong(root, "offset", startOffset_, -1, true);
}

YfsStatusPtr YlkvFileStatusResponse::parseXml() { return xml().getFileStatus(xml().getResponseNode(), status_); }

YfsStatusPtr YlkvAppendFileResponse::parseXml() {
  YfsStatusPtr s = YlkvFileStatusResponse::parseXml();
  if (!s->isOk()) return s;
  YfsResponseXml::Node* root = xml().getResponseNode();
  if (YfsResponseXml::Node* last = root->first_node("lastBlock", 0, true); last != nullptr) {
    return xml().getLocatedBlock(last, lastBlock_);
  }
  return YfsStatus::OK();
}

YfsStatusPtr YlkvGetBlockLocationsResponse::parseXml() {
  return xml().getLocatedBlocks(xml().getResponseNode(), blocks_);
}

YfsStatusPtr YlkvGetContentSummaryResponse::parseXml() {
  YfsResponseXml::Node* root = xml().getResponseNode();
  if (root == nullptr) return YfsStatus::Corruption("Missing reponse");
  YfsResponseXml::Node* summary = root->first_node("summary", 0, true);
  if (summary == nullptr) {
    LOG(INFO) << "parseXml" << " missing summary";
    return YfsStatus::Corruption("Missing summary");
  }
  const std::pair<const char*, int64_t*> fields[] = {
      {"length", &length_},
      {"fileCount", &fileCount_},
      {"directoryCount", &directoryCount_},
      {"quota", &quota_},
      {"spaceConsumed", &spaceConsumed_},
      {"spaceQuota", &spaceQuota_},
      {"snapshotLength", &snapshotLength_},
      {"snapshotFileCount", &snapshotFileCount_},
      {"snapshotDirectoryCount", &snapshotDirectoryCount_},
      {"snapshotSpaceConsumed", &snapshotSpaceConsumed_}};
  for (const auto& [name, field] : fields) {
    YfsStatusPtr s = xml().getNodeLong(summary, name, *field, -1, true);
    if (!s->isOk()) return s;
  }
  return YfsStatus::OK();
}

YfsStatusPtr YlkvGetListingResponse::parseXml() {
  YfsResponseXml::Node* root = xml().getResponseNode();
  YfsStatusPtr s = xml().getNodeString(root, "nextMarker", nextMarker_, nullptr, true);
  if (s->isOk()) s = xml().getNodeBool(root, "isTruncated", truncated_, false, true);
  if (s->isOk()) s = xml().getFileStatuses(root, *listing_);
  return s;
}

YfsStatusPtr YlkvTruncateFileResponse::parseXml() {
  YfsResponseXml::Node* root = xml().getResponseNode();
  YfsStatusPtr s = xml().getNodeBool(root, "result", result_, false, true);
  if (s->isOk()) s = xml().getNodeBool(root, "truncateResult", truncateResult_, false, true);
  return s;
}
