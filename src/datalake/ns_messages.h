// One request and one response class per namespace operation of the
// data-lake service: the operation name, its parameters in body order, and
// the elements read from the reply.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/file_status.h"
#include "datalake/request_xml.h"
#include "datalake/rest_request.h"
#include "datalake/rest_response.h"
#include "fscommon/block.h"
#include "fscommon/delta_block.h"
#include "fscommon/located_block.h"

using YdoFileStatusPtr = std::shared_ptr<YdoFileStatus>;
using YdoFileStatusList = std::vector<YdoFileStatusPtr>;
using YdoFileStatusListPtr = std::shared_ptr<YdoFileStatusList>;

// A request that names its operation in the body.
class YlkvOperationRequest : public YlkvAbstractHttpRequest {
 public:
  explicit YlkvOperationRequest(const char* operation);
  const char* getOperation() const { return operation_; }

  // Fills the request from the store system, then the body: request type,
  // user, and what addParameters writes under "parameters".
  virtual void prepareRequest(const std::shared_ptr<YlkvContext>& ctx, RestServiceType type);

 protected:
  // Pure, so a concrete request has to state its own body. Requests that need just the path or the
  // client name forward to addPath or addClientName, and the rest list their fields in their own
  // override.
  virtual void addParameters(YfsRequestXml& xml) = 0;
  // Takes nothing but the XML writer, so the path must already be set on the request when
  // prepareRequest runs. The same holds for the client name in addClientName.
  void addPath(YfsRequestXml& xml);
  void addClientName(YfsRequestXml& xml);

 private:
  // Raw pointer, not a copy of the characters: the name must outlive the request. The classes
  // below pass string literals, which last for the whole program.
  const char* operation_;
};

class YlkvAddBlockRequest : public YlkvOperationRequest {
 public:
  YlkvAddBlockRequest() : YlkvOperationRequest("addBlock") {}
  // The previous block is optional as far as this class is concerned: nothing here checks that it
  // was set before the body is written.
  void setPrevious(const YfsExtendedBlockPtr& v) { previous_ = v; }
  const YfsExtendedBlockPtr& getPrevious() const { return previous_; }
  void setFileId(int64_t v) { fileId_ = v; }
  int64_t getFileId() const { return fileId_; }
  void setBackendType(YfsBackendType v) { backendType_ = v; }
  YfsBackendType getBackendType() const { return backendType_; }
  void setBlock(const YdoStringPtr& v) { block_ = v; }
  const YdoStringPtr& getBlock() const { return block_; }

 protected:
  void addParameters(YfsRequestXml& xml) override;

 private:
  YfsExtendedBlockPtr previous_;
  int64_t fileId_ = 0;
  // A request on which setBackendType was not called therefore carries YfsBackendType_LOCAL.
  YfsBackendType backendType_ = YfsBackendType_LOCAL;
  // A string here, while the field of the same name in YlkvCompleteFileRequest is a
  // YfsExtendedBlockPtr. Do not move values between the two by name.
  YdoStringPtr block_;
};

// Has no fields of its own, so its parameters can come only from what the base classes hold.
class YlkvAppendFileRequest : public YlkvOperationRequest {
 public:
  YlkvAppendFileRequest() : YlkvOperationRequest("appendFile") {}

 protected:
  void addParameters(YfsRequestXml& xml) override;
};

// Names the file by id and carries one extended block. The matching response reduces the answer to
// a single boolean.
class YlkvCompleteFileRequest : public YlkvOperationRequest {
 public:
  YlkvCompleteFileRequest() : YlkvOperationRequest("completeFile") {}
  void setFileId(int64_t v) { fileId_ = v; }
  int64_t getFileId() const { return fileId_; }
  void setBlock(const YfsExtendedBlockPtr& v) { block_ = v; }
  const YfsExtendedBlockPtr& getBlock() const { return block_; }

 protected:
  void addParameters(YfsRequestXml& xml) override;

 private:
  int64_t fileId_ = 0;
  YfsExtendedBlockPtr block_;
};

class YlkvCreateFileRequest : public YlkvOperationRequest {
 public:
  YlkvCreateFileRequest() : YlkvOperationRequest("createFile") {}
  // Stored unchecked. YlkvFileOutputStream::open replaces a caller's 0 with the configured default
  // before it sets up the create call, and does the same for replication, so a 0 here means that
  // nobody supplied a value.
  void setBlockSize(int64_t v) { blockSize_ = v; }
  int64_t getBlockSize() const { return blockSize_; }
  void setReplication(int32_t v) { replication_ = v; }
  int32_t getReplication() const { return replication_; }
  void setCreateParent(bool v) { createParent_ = v; }
  bool getCreateParent() const { return createParent_; }
  // Kept as a string, although the output stream hands the create call an integer flag. The
  // conversion has to happen before this setter, and the same goes for the permission.
  void setFlag(const YdoStringPtr& v) { flag_ = v; }
  const YdoStringPtr& getFlag() const { return flag_; }
  void setPermission(const YdoStringPtr& v) { permission_ = v; }
  const YdoStringPtr& getPermission() const { return permission_; }

 protected:
  void addParameters(YfsRequestXml& xml) override;

 private:
  int64_t blockSize_ = 0;
  int32_t replication_ = 0;
  // Starts as true, whereas the field of the same name in YlkvMkdirsRequest starts as false. Code
  // that switches between the two requests should set it explicitly.
  bool createParent_ = true;
  YdoStringPtr flag_;
  YdoStringPtr permission_;
};

// The operation is sent as "remove", not "delete", so search for that word when matching requests
// to the service.
class YlkvDeleteRequest : public YlkvOperationRequest {
 public:
  YlkvDeleteRequest() : YlkvOperationRequest("remove") {}
  void setRecursive(bool v) { recursive_ = v; }
  bool isRecursive() const { return recursive_; }

 protected:
  void addParameters(YfsRequestXml& xml) override;

 private:
  // Off unless asked for, so a caller that wants a whole tree deleted has to say so.
  bool recursive_ = false;
};

// The delta add-block and delta completion requests.
class YlkvDeltaBlocksRequest : public YlkvOperationRequest {
 public:
  using YlkvOperationRequest::YlkvOperationRequest;
  void setDeltaGeneration(int64_t v) { deltaGeneration_ = v; }
  int64_t getDeltaGeneration() const { return deltaGeneration_; }
  void setFileId(int64_t v) { fileId_ = v; }
  int64_t getFileId() const { return fileId_; }
  // Replaces the whole list; blocks from an earlier call are not kept or merged.
  void setBlocks(const YfsDeltaBlockInfoListPtr& v) { blocks_ = v; }
  YfsDeltaBlockInfoListPtr getBlocks() const { return blocks_; }

 protected:
  // One body serves both delta operations below, so a parameter added, dropped or moved here
  // changes both of them.
  void addParameters(YfsRequestXml& xml) override;

 private:
  // The output stream takes the delta path only for a generation above 0, so a request still
  // holding 0 has not had its generation set from such a file.
  int64_t deltaGeneration_ = 0;
  int64_t fileId_ = 0;
  YfsDeltaBlockInfoListPtr blocks_;
};

// Differs from the completion request in the operation name alone; fields and body come from the
// shared base.
class YlkvDeltaAddBlockRequest : public YlkvDeltaBlocksRequest {
 public:
  YlkvDeltaAddBlockRequest() : YlkvDeltaBlocksRequest("deltaAddBlock") {}
};

// Unlike the add-block operation, this one has an answer to check: its response class carries the
// boolean result.
class YlkvDeltaCompleteFileRequest : public YlkvDeltaBlocksRequest {
 public:
  YlkvDeltaCompleteFileRequest() : YlkvDeltaBlocksRequest("deltaCompleteFile") {}
};

class YlkvFsyncFileRequest : public YlkvOperationRequest {
 public:
  YlkvFsyncFileRequest() : YlkvOperationRequest("fsyncFile") {}
  void setFileId(int64_t v) { fileId_ = v; }
  int64_t getFileId() const { return fileId_; }
  // The reference is read at once and the value copied, so the caller's variable may change
  // afterwards without affecting the request.
  void setLastBlockLength(const int64_t& v) { lastBlockLength_ = v; }
  int64_t getLastBlockLength() const { return lastBlockLength_; }

 protected:
  void addParameters(YfsRequestXml& xml) override;

 private:
  int64_t fileId_ = 0;
  // -1 means that no length was set. A plain 0 could not serve, because it is a possible length
  // for a block that is still empty.
  int64_t lastBlockLength_ = -1;
};

// The range is an offset plus a length, not a start and an end. To cover positions 100 to 149, set
// offset 100 and length 50.
class YlkvGetBlockLocationsRequest : public YlkvOperationRequest {
 public:
  YlkvGetBlockLocationsRequest() : YlkvOperationRequest("getBlockLocations") {}
  void setOffset(int64_t v) { offset_ = v; }
  int64_t getOffset() const { return offset_; }
  void setLength(int64_t v) { length_ = v; }
  int64_t getLength() const { return length_; }

 protected:
  void addParameters(YfsRequestXml& xml) override;

 private:
  // Neither value is range-checked here, so a negative offset or length would be stored as given.
  int64_t offset_ = 0;
  int64_t length_ = 0;
};

class YlkvGetContentSummaryRequest : public YlkvOperationRequest {
 public:
  YlkvGetContentSummaryRequest() : YlkvOperationRequest("getContentSummary") {}

 protected:
  // The path is the entire body, so the operation name is all that separates this request from
  // getFileInfo.
  void addParameters(YfsRequestXml& xml) override { addPath(xml); }
};

class YlkvGetFileInfoRequest : public YlkvOperationRequest {
 public:
  YlkvGetFileInfoRequest() : YlkvOperationRequest("getFileInfo") {}

 protected:
  // The output stream relies on this operation when an append reply brings no file status.
  void addParameters(YfsRequestXml& xml) override { addPath(xml); }
};

class YlkvGetListingRequest : public YlkvOperationRequest {
 public:
  YlkvGetListingRequest() : YlkvOperationRequest("getListing") {}
  // Takes 32 bits but stores 64. Widening keeps the sign, so setting -1 gives back the same value
  // as the unset default.
  void setMaxkeys(int32_t v) { maxkeys_ = v; }
  int64_t getMaxkeys() const { return maxkeys_; }
  // Passes the value through YdoStrUtil::toPtr, as the field's initialiser does, instead of
  // storing the caller's pointer directly. To continue a truncated listing, pass the getNextMarker
  // value of the last reply.
  void setMarker(const YdoStringPtr& v) { marker_ = YdoStrUtil::toPtr(v); }
  const YdoStringPtr& getMarker() const { return marker_; }
  void setNeedLocation(bool v) { needLocation_ = v; }
  bool isNeedLocation() const { return needLocation_; }
  void setIsCmd(bool v) { isCmd_ = v; }
  bool getIsCmd() const { return isCmd_; }

 protected:
  void addParameters(YfsRequestXml& xml) override;

 private:
  // -1 stands for no limit having been set by the caller.
  int64_t maxkeys_ = -1;
  YdoStringPtr marker_ = YdoStrUtil::toPtr();
  bool needLocation_ = false;
  bool isCmd_ = false;
};

class YlkvMkdirsRequest : public YlkvOperationRequest {
 public:
  YlkvMkdirsRequest() : YlkvOperationRequest("mkdirs") {}
  // Goes through YdoStrUtil::toPtr, unlike the setter in YlkvCreateFileRequest, which stores its
  // argument as it is.
  void setPermission(const YdoStringPtr& v) { permission_ = YdoStrUtil::toPtr(v); }
  const YdoStringPtr& getPermission() const { return permission_; }
  void setCreateParent(bool v) { createParent_ = v; }
  bool isCreateParent() const { return createParent_; }

 protected:
  void addParameters(YfsRequestXml& xml) override;

 private:
  YdoStringPtr permission_ = YdoStrUtil::toPtr();
  bool createParent_ = false;
};

class YlkvRenameRequest : public YlkvOperationRequest {
 public:
  YlkvRenameRequest() : YlkvOperationRequest("rename") {}
  // Accepts the path as the caller wrote it; standardising waits until prepareRequest, which has
  // the context needed to report a bad path.
  void setSrcPath(const YdoStringPtr& v) { src_ = v; }
  const YdoStringPtr& getSrcPath() const { return src_; }
  void setDstPath(const YdoStringPtr& v) { dst_ = v; }
  const YdoStringPtr& getDstPath() const { return dst_; }

  // Standardises source and destination first; no body when either fails.
  void prepareRequest(const std::shared_ptr<YlkvContext>& ctx, RestServiceType type) override;

 protected:
  void addParameters(YfsRequestXml& xml) override;

 private:
  // Both paths must be set before prepareRequest, since there is no default for either.
  YdoStringPtr src_;
  YdoStringPtr dst_;
};

class YlkvRenewLeaseRequest : public YlkvOperationRequest {
 public:
  YlkvRenewLeaseRequest() : YlkvOperationRequest("renewLease") {}

 protected:
  // Sends the client name and no path, so the renewal applies to the client and not to one named
  // file.
  void addParameters(YfsRequestXml& xml) override { addClientName(xml); }
};

class YlkvTruncateFileRequest : public YlkvOperationRequest {
 public:
  YlkvTruncateFileRequest() : YlkvOperationRequest("truncateFile") {}
  void setSize(int64_t v) { size_ = v; }
  int64_t getSize() const { return size_; }

 protected:
  void addParameters(YfsRequestXml& xml) override;

 private:
  // 0 is also a genuine target size, so a forgotten setSize cannot be told from a request to empty
  // the file.
  int64_t size_ = 0;
};

// ---- Responses ----

// Replies whose only result is "result".
class YlkvResultResponse : public YlkvAbstractHttpResponse {
 public:
  // Two outcomes must be checked: the returned status tells whether the reply could be read, and
  // getResult what the service answered. A reply that parses well can still hold false.
  YfsStatusPtr parseXml() override;
  bool getResult() const { return result_; }
  void setResult(bool v) { result_ = v; }

 private:
  // False until a reply has been read, so an unparsed response does not look like success.
  bool result_ = false;
};

// Empty, but a distinct type: the operations share the parsing above without their responses
// becoming interchangeable.
class YlkvCompleteFileResponse : public YlkvResultResponse {};
class YlkvDeleteResponse : public YlkvResultResponse {};
class YlkvDeltaCompleteFileResponse : public YlkvResultResponse {};
class YlkvMkdirsResponse : public YlkvResultResponse {};
class YlkvRenameResponse : public YlkvResultResponse {};

// Replies that are not read.
class YlkvDeltaAddBlockResponse : public YlkvAbstractHttpResponse {};
// Adds no accessors, so whatever a caller learns about the outcome comes from the base response.
class YlkvFsyncFileResponse : public YlkvAbstractHttpResponse {};
class YlkvRenewLeaseResponse : public YlkvAbstractHttpResponse {};

class YlkvAddBlockResponse : public YlkvAbstractHttpResponse {
 public:
  YfsStatusPtr parseXml() override;
  const YfsExtendedBlockPtr& getExtendedBlock() const { return block_; }
  void setExtendedBlock(const YfsExtendedBlockPtr& v) { block_ = v; }
  int64_t getStartOffset() const { return startOffset_; }
  void setStartOffset(int64_t v) { startOffset_ = v; }

 private:
  YfsExtendedBlockPtr block_;
  // -1 marks an offset that was not filled in; 0 would be mistaken for a block at the start of the
  // file.
  int64_t startOffset_ = -1;
};

// Replies holding one "status".
class YlkvFileStatusResponse : public YlkvAbstractHttpResponse {
 public:
  // Shared by the create and file-info responses, so a change in how a status is read reaches
  // both.
  YfsStatusPtr parseXml() override;
  YdoFileStatusPtr getFileStatus() const { return status_; }
  void setFileStatus(const YdoFileStatusPtr& v) { status_ = v; }

 private:
  // Begins as a default-constructed status, so getFileStatus returns null only after a null has
  // been stored. A non-null pointer alone does not prove that a reply was parsed.
  YdoFileStatusPtr status_ = std::make_shared<YdoFileStatus>();
};

class YlkvCreateFileResponse : public YlkvFileStatusResponse {};
class YlkvGetFileInfoResponse : public YlkvFileStatusResponse {};

class YlkvAppendFileResponse : public YlkvFileStatusResponse {
 public:
  // Overrides the inherited parser, so this version is responsible for the file status as well as
  // for the last block.
  YfsStatusPtr parseXml() override;
  const YfsLocatedBlockPtr& getLastBlock() const { return lastBlock_; }
  void setLastBlock(const YfsLocatedBlockPtr& v) { lastBlock_ = v; }

 private:
  // Null until set. The output stream passes it to initAppend, which prepares the chosen write
  // path to continue the existing file.
  YfsLocatedBlockPtr lastBlock_;
};

class YlkvGetBlockLocationsResponse : public YlkvAbstractHttpResponse {
 public:
  YfsStatusPtr parseXml() override;
  const YfsLocatedBlocksInfoPtr& getBlocks() const { return blocks_; }
  void setBlocks(const YfsLocatedBlocksInfoPtr& v) { blocks_ = v; }

 private:
  // Null before parsing, unlike the listing response, which starts with an empty list; check it
  // before use.
  YfsLocatedBlocksInfoPtr blocks_;
};

class YlkvGetContentSummaryResponse : public YlkvAbstractHttpResponse {
 public:
  YfsStatusPtr parseXml() override;
// Generates a getter and setter pair: (Length, length_) yields getLength() and setLength(int64_t).
// A new field needs a line below and a member with an initialiser, and the #undef keeps the macro
// out of files that include this header.
#define YLKV_SUMMARY_FIELD(Name, member) \
  int64_t get##Name() const { return member; } \
  void set##Name(int64_t v) { member = v; }
  YLKV_SUMMARY_FIELD(Length, length_)
  YLKV_SUMMARY_FIELD(FileCount, fileCount_)
  YLKV_SUMMARY_FIELD(DirectoryCount, directoryCount_)
  YLKV_SUMMARY_FIELD(Quota, quota_)
  YLKV_SUMMARY_FIELD(SpaceConsumed, spaceConsumed_)
  YLKV_SUMMARY_FIELD(SpaceQuota, spaceQuota_)
  YLKV_SUMMARY_FIELD(SnapshotLength, snapshotLength_)
  YLKV_SUMMARY_FIELD(SnapshotFileCount, snapshotFileCount_)
  YLKV_SUMMARY_FIELD(SnapshotDirectoryCount, snapshotDirectoryCount_)
  YLKV_SUMMARY_FIELD(SnapshotSpaceConsumed, snapshotSpaceConsumed_)
#undef YLKV_SUMMARY_FIELD

 private:
  // All the summary fields start at -1, so a value missing from the reply stays distinct from a
  // true 0, such as the file count of an empty directory.
  int64_t length_ = -1;
  int64_t fileCount_ = -1;
  int64_t directoryCount_ = -1;
  int64_t quota_ = -1;
  int64_t spaceConsumed_ = -1;
  int64_t spaceQuota_ = -1;
  int64_t snapshotLength_ = -1;
  int64_t snapshotFileCount_ = -1;
  int64_t snapshotDirectoryCount_ = -1;
  int64_t snapshotSpaceConsumed_ = -1;
};

class YlkvGetListingResponse : public YlkvAbstractHttpResponse {
 public:
  // The class has no setters, so this is the one way its marker, truncation flag and list get
  // filled.
  YfsStatusPtr parseXml() override;
  const YdoStringPtr& getNextMarker() const { return nextMarker_; }
  // When true, the listing is incomplete and another request is needed, starting from
  // getNextMarker.
  bool isIsTruncated() const { return truncated_; }
  const YdoFileStatusListPtr& getDirectoryListing() const { return listing_; }

 private:
  YdoStringPtr nextMarker_ = YdoStrUtil::toPtr();
  bool truncated_ = false;
  // Allocated up front so that callers can loop over the listing without a null check, even when
  // it holds no entries.
  YdoFileStatusListPtr listing_ = std::make_shared<YdoFileStatusList>();
};

// Declares its own result_ instead of deriving from YlkvResultResponse, so code written for that
// base does not accept this type. The two booleans are stored separately, and setting one leaves
// the other alone.
class YlkvTruncateFileResponse : public YlkvAbstractHttpResponse {
 public:
  YfsStatusPtr parseXml() override;
  bool getResult() const { return result_; }
  void setResult(bool v) { result_ = v; }
  bool getTruncateResult() const { return truncateResult_; }
  void setTruncateResult(bool v) { truncateResult_ = v; }

 private:
  bool result_ = false;
  bool truncateResult_ = false;
};
