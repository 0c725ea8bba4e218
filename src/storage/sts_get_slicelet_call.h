// Transfer method 8: a client asks for a byte range of an under-storage
// object, named by its path and ETag. A hit is answered from the slicelet
// store; a miss is read from the under-storage, answered and handed to the
// slicelet store. Paths outside the node's mount points, negative bounds
// and ranges above the slicelet read limit are refused with 13005 before
// anything is looked up or read. While the place of a local path does not
// answer (its check refused with 13018), a path found inside when this
// service last checked it is answered from the slicelet store: a hit is
// served, a miss gets that refusal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/handle_ctx.h"
#include "storage/sts_call_base.h"

namespace yrpc {
class IOBuf;
namespace vars {
class LatencyRecorder;
}
}  // namespace yrpc

// Where a slicelet read answers, exactly once: a failure or the bytes.
class YfsxStsSliceletReplyTarget {
 public:
  virtual ~YfsxStsSliceletReplyTarget() = default;
  virtual void onFailure(int32_t code, const YdoStringPtr& message) = 0;
  virtual void onData(const std::shared_ptr<yrpc::IOBuf>& data) = 0;
};

class YfsxStsGetSliceletCall : public YfsxStsCallBase {
 public:
  static constexpr const char* kLatencyName = "storage_get_slicelet_call";

  explicit YfsxStsGetSliceletCall(std::shared_ptr<YfsxStsCallContext> context);

  void setCallback(std::unique_ptr<YfsxStsSliceletReplyTarget> target) { target_ = std::move(target); }
  void setPath(YdoStringPtr path) { path_ = std::move(path); }
  void setEtag(YdoStringPtr etag) { etag_ = std::move(etag); }
  void setOffset(int64_t offset) { offset_ = offset; }
  void setSize(int64_t size) { size_ = size; }

  // Hands the call to the blocklet service's slicelet pool (answered 13005
  // at once without a blocklet service).
  void execute() override;
  void handle() override;
  // A failure with the call's code, or the data; a success is recorded in
  // the latency recorder.
  void finish() override;
  void readFromStore(YcomHandleCtxPtr& ctx, const YdoStringPtr& path, int64_t offset, int64_t size,
                     std::shared_ptr<yrpc::IOBuf>& data);

  // Successful calls, microseconds from creation to answer.
  static yrpc::vars::LatencyRecorder& latencyRecorder();

 private:
  // The range and the path may be served; else the call's error is set.
  bool admit();

  YdoStringPtr path_;
  YdoStringPtr etag_;
  int64_t offset_ = 0;
  int64_t size_ = 0;
  std::unique_ptr<YfsxStsSliceletReplyTarget> target_;
  std::shared_ptr<yrpc::IOBuf> data_;
  // What an open of the admitted path may reach.
  std::function<bool(const std::string&)> admitsOpened_;
  // Admitted as last checked (its place does not answer): hits only; a
  // miss is answered with the check's refusal.
  bool hitsOnly_ = false;
  int32_t missCode_ = 0;
  std::string missMessage_;
};
