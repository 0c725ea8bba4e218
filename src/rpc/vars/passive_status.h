// A variable whose value is computed by a function when read.

#ifndef YELVO_RPC_VARS_PASSIVE_STATUS_H_
#define YELVO_RPC_VARS_PASSIVE_STATUS_H_

#include <functional>
#include <utility>

#include "rpc/vars/status.h"
#include "rpc/vars/variable.h"

namespace yrpc::vars {

// The function runs on the reading thread. Reads through the registry hold its lock meanwhile, so
// the function must not expose, hide or list variables.
template <typename T>
class PassiveStatus : public Variable {
 public:
  explicit PassiveStatus(std::function<T()> fn) : fn_(std::move(fn)) {}
  PassiveStatus(std::string_view name, std::function<T()> fn) : fn_(std::move(fn)) { expose(name); }
  // Hides here, while fn_ and describe still exist, since a dump may be reading on another thread.
  ~PassiveStatus() override { hide(); }

  T get_value() const { return fn_(); }
  void describe(std::ostream& os, bool quote_string) const override {
    detail::WriteValue(os, get_value(), quote_string);
  }

 private:
  std::function<T()> fn_;
};

}  // namespace yrpc::vars

#endif  // YELVO_RPC_VARS_PASSIVE_STATUS_H_
