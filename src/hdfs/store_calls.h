// The store-level calls the HDFS file store issues: one call object per
// file-system operation, each run once with a fresh YhdfsContext.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/content_summary.h"
#include "common/file_status.h"
#include "hdfs/base_call.h"

using YdoFileStatusList = std::vector<std::shared_ptr<YdoFileStatus>>;
using YdoFileStatusListPtr = std::shared_ptr<YdoFileStatusList>;

class YhdfsDeleteFileCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setRecursive(bool v) { recursive_ = v; }
  bool getResult() const { return result_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool recursive_ = false;
  bool result_ = false;
};

// A missing path is result false with an OK context.
class YhdfsFileExistCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  bool getResult() const { return result_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool result_ = false;
};

class YhdfsGetContentSummaryCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  const std::shared_ptr<YdoContentSummary>& getContentSummary() const { return summary_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  std::shared_ptr<YdoContentSummary> summary_;
};

// Sends the path unchanged and checks no connection: callers pass absolute
// paths on a connected store. A missing path is file-not-found.
class YhdfsGetFileInfoCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  const std::shared_ptr<YdoFileStatus>& getFileStatus() const { return status_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  std::shared_ptr<YdoFileStatus> status_;
};

// One page; entries appended to the given list.
class YhdfsGetListingCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setStart(const YdoStringPtr& v) { start_ = v; }
  void setNeedLocation(bool v) { needLocation_ = v; }
  void setFileListing(const YdoFileStatusListPtr& v) { list_ = v; }
  void setAppendParent(bool v) { appendParent_ = v; }
  bool hasMore() const { return hasMore_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  YdoStringPtr start_;
  bool needLocation_ = false;
  YdoFileStatusListPtr list_;
  bool appendParent_ = true;
  bool hasMore_ = false;
};

// All pages; recursive: depth-first, each directory followed by its
// subtree. A page that reports more entries but adds none ends the listing
// with IO error "Listing made no progress".
class YhdfsListDirectoryCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setRecursive(bool v) { recursive_ = v; }
  const YdoFileStatusListPtr& getFileStatuss() const { return result_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  void listAll(const YhdfsContextPtr& ctx, const YdoStringPtr& path, const YdoFileStatusListPtr& out);
  void listRecursive(const YhdfsContextPtr& ctx, const YdoStringPtr& path, const YdoFileStatusListPtr& out);

  YdoStringPtr path_;
  bool recursive_ = false;
  YdoFileStatusListPtr result_;
};

class YhdfsMkdirsCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setPermission(int16_t v) { permission_ = v; }
  void setCreateParent(bool v) { createParent_ = v; }
  bool getResult() const { return result_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  int16_t permission_ = 0;
  bool createParent_ = false;
  bool result_ = false;
};

class YhdfsRenameCall : public YhdfsBaseCall {
 public:
  void setSrc(const YdoStringPtr& v) { src_ = v; }
  void setDst(const YdoStringPtr& v) { dst_ = v; }
  bool getResult() const { return result_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr src_, dst_;
  bool result_ = false;
};

class YhdfsTruncateFileCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setSize(int64_t v) { size_ = v; }
  bool getResult() const { return result_; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  int64_t size_ = 0;
  bool result_ = false;
};

// Opens an input stream on the path and puts a YhdfsReader over it into the
// context's handle.
class YhdfsCreateReaderCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
};

// Opens an output stream on the path with the call's flag word (bits of
// YfsCreateFlagEnum), permission, create-parent flag, replication and block
// size, and puts a YhdfsWriter over it into the context's handle.
class YhdfsCreateWriterCall : public YhdfsBaseCall {
 public:
  void setPath(const YdoStringPtr& v) { path_ = v; }
  void setCreateParent(bool v) { createParent_ = v; }
  void setReplication(int32_t v) { replication_ = v; }
  void setBlockSize(int64_t v) { blockSize_ = v; }
  void setPermission(int16_t v) { permission_ = v; }
  void setFlag(int32_t v) { flag_ = v; }
  void execute(const YhdfsContextPtr& ctx) override;

 private:
  YdoStringPtr path_;
  bool createParent_ = false;
  int32_t replication_ = 0;
  int64_t blockSize_ = 0;
  int16_t permission_ = 0;
  int32_t flag_ = 0;
};
