// The store-level calls of the data-lake client: existence, delete, one
// listing page, whole listings and tree walks, content summary, and the
// file checksum computed from the blocks' CRC objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/content_summary.h"
#include "datalake/ns_calls.h"
#include "fscommon/file_checksum.h"

// The part of a listing marker that is sent back: what follows its last "/"
// unless that "/" ends it.
YdoStringPtr ylkvCutMarker(const YdoStringPtr& marker);

class YlkvFileExistCall {
 public:
  void setPath(const YdoStringPtr& path) { path_ = path; }
  // A missing path gives false and an OK context.
  void execute(const YlkvContextPtr& ctx);
  bool getResult() const { return result_; }

 private:
  YdoStringPtr path_;
  bool result_ = false;
};

class YlkvDeleteCall : public YlkvNsCall<YlkvDeleteRequest, YlkvDeleteResponse> {
 public:
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  void setRecursive(bool v) { request_->setRecursive(v); }
  void execute(const YlkvContextPtr& ctx);
  bool getResult() const { return response_->getResult(); }
};

class YlkvGetListingCall : public YlkvNsCall<YlkvGetListingRequest, YlkvGetListingResponse> {
 public:
  void setPath(const YdoStringPtr& path);
  void setMarker(const YdoStringPtr& marker) { request_->setMarker(marker); }
  void setMaxkeys(int32_t n) { request_->setMaxkeys(n); }
  void setNeedLocation(bool v) { request_->setNeedLocation(v); }
  void setIsCmd(bool v) { request_->setIsCmd(v); }
  void execute(const YlkvContextPtr& ctx);
  // The entries with absolute paths (rewritten in place).
  YdoFileStatusListPtr getDirectoryListing();
  const YdoFileStatusListPtr& getRawDirectoryListing() const { return response_->getDirectoryListing(); }
  const YdoStringPtr& getNextMarker() const { return response_->getNextMarker(); }
  bool isIsTruncated() const { return response_->isIsTruncated(); }

 private:
  YdoStringPtr path_;
};

class YlkvListDirectoryCall {
 public:
  void setPath(const YdoStringPtr& path) { path_ = path; }
  void setRecursive(bool v) { recursive_ = v; }
  void setIterative(bool v) { iterative_ = v; }
  void setMaxKeys(int32_t n) { maxKeys_ = n; }
  void setMarker(const YdoStringPtr& marker) { marker_ = marker; }
  void execute(const YlkvContextPtr& ctx);
  const YdoFileStatusListPtr& getListResult() const { return listResult_; }
  const YdoStringPtr& getNextMarker() const { return nextMarker_; }
  bool isTruncated() const { return truncated_; }

 private:
  void listAll(const YlkvContextPtr& ctx, const YdoStringPtr& path, YdoFileStatusList& target, bool iterative);
  void walk(const YlkvContextPtr& ctx, const YdoStringPtr& path);

  YdoStringPtr path_;
  bool recursive_ = false;
  bool iterative_ = false;
  bool isCmd_ = false;
  YdoFileStatusListPtr listResult_ = std::make_shared<YdoFileStatusList>();
  int32_t maxKeys_ = 100;
  YdoStringPtr marker_;
  YdoStringPtr nextMarker_ = YdoStrUtil::toPtr();
  bool truncated_ = false;
};

class YlkvGetContentSummaryCall : public YlkvNsCall<YlkvGetContentSummaryRequest, YlkvGetContentSummaryResponse> {
 public:
  void setPath(const YdoStringPtr& path) { request_->setPath(path); }
  // Walks the tree with one task per directory.
  void execute(const YlkvContextPtr& ctx);
  std::shared_ptr<YdoContentSummary> getSummary() const;

 private:
  void walk(const YlkvContextPtr& ctx);
  void serviceSummary(const YlkvContextPtr& ctx);

  // Either one asks the service instead of walking; nothing sets them.
  bool useServiceSummary_ = false;
  bool useServiceSummaryForCmd_ = false;
};

class YlkvGetFileChecksumCall {
 public:
  static constexpr int64_t kDefaultBlockSize = 134217728;

  void setPath(const YdoStringPtr& path) { path_ = path; }
  void setBlockSize(int64_t size) { blockSize_ = size; }
  void execute(const YlkvContextPtr& ctx);
  // Null unless execute succeeded.
  const std::shared_ptr<YdoFileChecksum>& getFileChecksum() const { return result_; }

 private:
  YfsStatusPtr compositeCrc();
  YfsStatusPtr md5Crc();
  YfsStatusPtr readCrc(const YlkvBlockStore::Object& object, std::string& out);

  YdoFileStatusPtr fileStatus_;
  std::shared_ptr<YfsLocatedBlockList> blocks_;
  std::shared_ptr<YlkvBlockStore> store_;
  YfsRequestOptionsPtr options_;
  YdoStringPtr path_;
  int64_t blockSize_ = kDefaultBlockSize;
  std::shared_ptr<YdoFileChecksum> result_;
};
