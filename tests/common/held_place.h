// Holds a place of an under-storage gate hung, as a mount that hangs whole
// holds it: a call there that does not return until release(), which its
// caller gives up after the bound; then the call the hung place runs to see
// whether it answers again, held the same way. From then on every call
// there is refused at once with 13018, until release().
#pragma once

#include <future>
#include <memory>
#include <utility>

#include "common/test_wait.h"
#include "filestore/store_gate.h"

class YfsxHeldPlace {
 public:
  YfsxHeldPlace(std::shared_ptr<YfsxStoreGate> gate, YfsxStorePlace place)
      : gate_(std::move(gate)),
        place_(std::move(place)),
        released_(release_.get_future().share()) {}
  ~YfsxHeldPlace() { release(); }
  YfsxHeldPlace(const YfsxHeldPlace&) = delete;
  YfsxHeldPlace& operator=(const YfsxHeldPlace&) = delete;

  // True once the place reads hung with its probe held; each held call
  // costs the bound.
  [[nodiscard]] bool hold() {
    if (!heldCall() || !waitFor([&] { return gate_->isHung(place_.key); })) return false;
    return heldCall() && gate_->isHung(place_.key);
  }
  void release() {
    if (!released_once_) {
      released_once_ = true;
      release_.set_value();
    }
  }
  const YfsxStorePlace& place() const { return place_; }

 private:
  // Whether the held call was given up, as a hung one is.
  bool heldCall() {
    YfsxStoreGate::Call call;
    call.place = place_;
    call.what = "A held call";
    call.work = [released = released_] { released.wait(); };
    YcomHandleCtx ctx;
    return !gate_->run(ctx, std::move(call)) && ctx.getErrCode() == 13018;
  }

  const std::shared_ptr<YfsxStoreGate> gate_;
  const YfsxStorePlace place_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  bool released_once_ = false;
};
