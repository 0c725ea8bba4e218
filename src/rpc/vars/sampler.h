// A once-a-second tick shared by windowed variables.

#ifndef YELVO_RPC_VARS_SAMPLER_H_
#define YELVO_RPC_VARS_SAMPLER_H_

namespace yrpc::vars {

class Sampled {
 public:
  virtual ~Sampled() = default;
  // Called about once a second on the sampler thread.
  virtual void take_sample() = 0;
};

// Registration is safe against a concurrent tick: after unregister_sampled
// returns, take_sample is not running and will not run for s.
void register_sampled(Sampled* s);
void unregister_sampled(Sampled* s);

}  // namespace yrpc::vars

#endif  // YELVO_RPC_VARS_SAMPLER_H_
