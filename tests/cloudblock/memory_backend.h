// An in-memory block backend: objects in a map, listings served one page
// of maxKeys entries at a time (marker and truncated set as a paging store
// would), reads through a stream over the stored bytes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cloudblock/block_backend.h"
#include "cloudblock/cloudblock_error_codes.h"
#include "http/http_error_codes.h"
#include "objectstore/objectstore_error_codes.h"

class MemoryBlockBackend : public YfsCloudBlockBackend {
 public:
  std::map<std::string, std::string> objects;  // full path -> bytes
  std::map<std::string, int> statusFailures;   // full path -> HTTP status its status lookup fails with
  int lists = 0;

  YobjStatusPtr getStatus(const std::shared_ptr<YfsBeGetStatusRequest>& r) override {
    if (auto f = statusFailures.find(*r->path); f != statusFailures.end()) {
      return failure(YcomHttpErrorCode::kKnownHttpStatusBase + f->second,
                     "HTTP/1.1 " + std::to_string(f->second) + ": " + *r->path);
    }
    auto it = objects.find(*r->path);
    if (it != objects.end()) {
      r->status.setType(1);
      r->status.setSize(static_cast<int64_t>(it->second.size()));
      r->status.setName(r->path);
      return YobjStatus::newDefaultStatus();
    }
    auto below = objects.lower_bound(*r->path + "/");
    if (below != objects.end() && below->first.compare(0, r->path->size() + 1, *r->path + "/") == 0) {
      r->status.setType(0);
      r->status.setName(r->path);
      return YobjStatus::newDefaultStatus();
    }
    return failure(YobjErrorCode::kFileNotFound, "File not found: " + *r->path);
  }

  YobjStatusPtr list(const std::shared_ptr<YfsBeListRequest>& r) override {
    ++lists;
    const std::string prefix = *r->path + "/";
    auto it = r->marker && !r->marker->empty() ? objects.upper_bound(*r->marker) : objects.lower_bound(prefix);
    int32_t n = 0;
    r->truncated = false;
    for (; it != objects.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      if (n == r->maxKeys) {
        r->truncated = true;
        break;
      }
      auto e = std::make_shared<YfsNimboFileStatus>();
      e->setType(1);
      e->setSize(static_cast<int64_t>(it->second.size()));
      e->setName(std::make_shared<std::string>(it->first));
      r->entries.push_back(e);
      r->marker = std::make_shared<std::string>(it->first);
      ++n;
    }
    if (!r->truncated) r->marker = std::make_shared<std::string>();
    return YobjStatus::newDefaultStatus();
  }

  YfsStatusPtr open(const YdoStringPtr& path, const YfsRequestOptionsPtr&, YfsBackendFileInputStreamPtr& s) override {
    s = std::make_shared<Stream>(this, *path);
    return YfsStatus::OK();
  }

  YobjStatusPtr put(const std::shared_ptr<YfsBePutRequest>& r) override {
    objects[*r->path] = std::string(r->buffer, r->length);
    return YobjStatus::newDefaultStatus();
  }
  YobjStatusPtr copyFile(const std::shared_ptr<YfsBeCopyRequest>& r) override {
    auto it = objects.find(*r->srcPath);
    if (it == objects.end()) return failure(YobjErrorCode::kFileNotFound, "File not found");
    objects[*r->dstPath] = it->second;
    return YobjStatus::newDefaultStatus();
  }
  YobjStatusPtr copyDir(const std::shared_ptr<YfsBeCopyRequest>& r) override {
    const std::string from = *r->srcPath + "/";
    std::map<std::string, std::string> copies;
    for (const auto& [k, v] : objects) {
      if (k.compare(0, from.size(), from) == 0) copies[*r->dstPath + "/" + k.substr(from.size())] = v;
    }
    objects.insert(copies.begin(), copies.end());
    return YobjStatus::newDefaultStatus();
  }
  YobjStatusPtr remove(const std::shared_ptr<YfsBeRemoveRequest>& r) override {
    objects.erase(*r->path);
    return YobjStatus::newDefaultStatus();
  }

 private:
  static YobjStatusPtr failure(int32_t code, const std::string& message) {
    auto st = YobjStatus::newDefaultStatus();
    st->setErrCode(code);
    st->setErrMsg(std::make_shared<std::string>(message));
    return st;
  }

  class Stream : public YfsBackendFileInputStream {
   public:
    Stream(MemoryBlockBackend* owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    YfsStatusPtr init() override { return YfsStatus::OK(); }
    YfsStatusPtr readFully(char*, int32_t) override { return YfsStatus::NotSupported("sequential"); }
    YfsStatusPtr readFully(std::shared_ptr<yrpc::IOBuf>&, int32_t) override {
      return YfsStatus::NotSupported("sequential");
    }
    YfsStatusPtr seek(int64_t) override { return YfsStatus::OK(); }
    YfsStatusPtr readFully(int64_t position, char* buffer, int32_t length) override {
      auto it = owner_->objects.find(path_);
      if (it == owner_->objects.end()) return YfsStatus::IOError("missing " + path_);
      if (position < 0 || static_cast<size_t>(position) + static_cast<size_t>(length) > it->second.size()) {
        return YfsStatus::IOError("Premature EOF");
      }
      it->second.copy(buffer, static_cast<size_t>(length), static_cast<size_t>(position));
      return YfsStatus::OK();
    }
    YfsStatusPtr readFully(int64_t, std::shared_ptr<yrpc::IOBuf>&, int32_t) override {
      return YfsStatus::NotSupported("buffers");
    }
    YfsStatusPtr readFully(std::shared_ptr<yrpc::IOBuf>&) override { return YfsStatus::NotSupported("buffers"); }
    void close() override {}

   private:
    MemoryBlockBackend* owner_;
    std::string path_;
  };
};
