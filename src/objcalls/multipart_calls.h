// The steps of a multipart upload: initiate, upload a part (bytes or a
// range of another object), complete with the part list, abort.
//
// An upload id is required: initiate fails (1001) when the reply names
// none, and the other steps refuse an empty one (-1) before sending, so a
// part is never sent as a plain write of the target.
#pragma once

#include <cstdint>
#include <memory>

#include "objectstore/client_factory.h"
#include "objectstore/generic_requests.h"
#include "objectstore/generic_responses.h"
#include "objectstore/obj_status.h"

class YobjInitiateMultipartUploadCall : public YobjCallBase {
 public:
  explicit YobjInitiateMultipartUploadCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  // Each: absent or empty (null for the metadata) sets nothing.
  void setChecksum(const YdoStringPtr& checksum);
  void setStorageClass(const YdoStringPtr& storageClass);
  void setMetaInfo(const std::shared_ptr<YdoFileMetaInfo>& meta);
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjInitiateMultipartUploadResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjInitiateMultipartUploadRequest> request_;
  std::shared_ptr<YobjInitiateMultipartUploadResponse> response_;
};

class YobjUploadPartCall : public YobjCallBase {
 public:
  explicit YobjUploadPartCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  void setUploadId(const YdoStringPtr& id) { request_->setUploadId(id); }
  void setPartNum(int32_t number) { request_->setPartNum(number); }
  // Shared, not copied.
  void setBody(const YdoStringPtr& body) { request_->setBody(body); }
  // Copied.
  void setBody(const char* data, uint64_t length);
  // Streamed from the file by the HTTP client.
  void setBodyWithLocalFile(const YdoStringPtr& path, int64_t size) { request_->setBodyWithLocalFile(path, size); }
  // The store only; absent or empty sets nothing.
  void setEncodingType(const YdoStringPtr& type);
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjUploadPartResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjUploadPartRequest> request_;
  std::shared_ptr<YobjUploadPartResponse> response_;
};

class YobjUploadPartCopyCall : public YobjCallBase {
 public:
  explicit YobjUploadPartCopyCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  void setSrcBucket(const YdoStringPtr& bucket) { request_->setSrcBucket(bucket); }
  void setSrcObject(const YdoStringPtr& key) { request_->setSrcObject(key); }
  // length bytes of the source from first on, for both vendors. A negative
  // first or a length below 1 is refused by execute (-1). Without a range
  // the whole source is copied.
  void setRange(int64_t first, int64_t length);
  void setPartNum(int32_t number) { request_->setPartNumber(number); }
  void setUploadId(const YdoStringPtr& id) { request_->setUploadId(id); }
  void setVersionId(const YdoStringPtr& id) { request_->setVersionId(id); }
  // The store only, sent as given.
  void setMatch(const YdoStringPtr& v) { request_->setMatch(v); }
  void setNoneMatch(const YdoStringPtr& v) { request_->setNoneMatch(v); }
  void setUnmodifiedSince(const YdoStringPtr& v) { request_->setUnmodifiedSince(v); }
  void setModifiedSince(const YdoStringPtr& v) { request_->setModifiedSince(v); }
  // A 200 reply holding an <Error> document fails.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjUploadPartCopyResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjUploadPartCopyRequest> request_;
  std::shared_ptr<YobjUploadPartCopyResponse> response_;
  bool ranged_ = false;
  int64_t first_ = 0;
  int64_t length_ = 0;
};

class YobjCompleteMultipartUploadCall : public YobjCallBase {
 public:
  explicit YobjCompleteMultipartUploadCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  void setUploadId(const YdoStringPtr& id) { request_->setUploadId(id); }
  // Shared: changes before execute are sent. Sent as given (order, gaps).
  void setParts(const YobjPartListPtr& parts) { request_->setParts(parts); }
  // A 200 reply holding an <Error> document fails.
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjCompleteMultipartUploadResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjCompleteMultipartUploadRequest> request_;
  std::shared_ptr<YobjCompleteMultipartUploadResponse> response_;
};

class YobjAbortMultipartUploadCall : public YobjCallBase {
 public:
  explicit YobjAbortMultipartUploadCall(const YobjRequestOptionsPtr& options);

  void setBucket(const YdoStringPtr& bucket) { request_->setBucket(bucket); }
  void setObject(const YdoStringPtr& key) { request_->setObject(key); }
  void setUploadId(const YdoStringPtr& id) { request_->setUploadId(id); }
  void execute(const YobjContextPtr& ctx);
  const std::shared_ptr<YobjAbortMultipartUploadResponse>& getResponse() const { return response_; }

 private:
  std::shared_ptr<YobjAbortMultipartUploadRequest> request_;
  std::shared_ptr<YobjAbortMultipartUploadResponse> response_;
};
