// Runs a protobuf closure when the scope ends, unless released.

#ifndef YELVO_RPC_CLOSURE_GUARD_H_
#define YELVO_RPC_CLOSURE_GUARD_H_

#include <google/protobuf/stubs/callback.h>

namespace yrpc {

class ClosureGuard {
 public:
  ClosureGuard() = default;
  explicit ClosureGuard(google::protobuf::Closure* done) : done_(done) {}
  ~ClosureGuard() {
    if (done_ != nullptr) done_->Run();
  }
  ClosureGuard(const ClosureGuard&) = delete;
  ClosureGuard& operator=(const ClosureGuard&) = delete;

  // Gives up the closure without running it.
  google::protobuf::Closure* release() {
    google::protobuf::Closure* d = done_;
    done_ = nullptr;
    return d;
  }
  // Runs the held closure (if any) and holds done instead.
  void reset(google::protobuf::Closure* done) {
    if (done_ != nullptr && done_ != done) done_->Run();
    done_ = done;
  }
  bool empty() const { return done_ == nullptr; }

 private:
  google::protobuf::Closure* done_ = nullptr;
};

}  // namespace yrpc

#endif  // YELVO_RPC_CLOSURE_GUARD_H_
