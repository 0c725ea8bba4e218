// Whether the cache store takes writes: a guard the writers of the cache
// store that run on threads a pool may have let go of (reads of the
// under-storage that waited in its gate: slicelet, dynamic-cache and batch
// reads) pass before each write. The blocklet service closes it before it
// stops the cache store, and such a thread that returns later writes
// nothing: its writer is dropped unwritten (what it had written and not
// committed is discarded with its temp container where that is still a
// write the guard takes, else left to the next start's cleaning of the temp
// directories).
//
//   if (!writes.run([&] { writer->writeBlocklet(ctx, w); })) return stopped();
//
// Thread-safe; a write may run another one inside it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "common/mutex.h"

class YfsxStsMain;

class YfsxStsCacheWrites {
 public:
  // What a write refused by a closed guard logs and answers.
  static constexpr const char* kClosedMessage =
      "the cache store takes no writes: the storage service stops";

  // Runs `write` while writes are taken: true once it ran; false, nothing
  // run, once closed.
  [[nodiscard]] bool run(const std::function<void()>& write);
  // Nothing runs from now on; returns once the writes running now ended.
  void close();
  // Writes are taken again (a new start).
  void open();

  // run() through the guard of `root` (directly without a root); a refusal
  // logs that `what` is not written.
  [[nodiscard]] static bool run(const std::shared_ptr<YfsxStsMain>& root, const std::string& what,
                                const std::function<void()>& write);

 private:
  YcomMutex mu_;
  std::condition_variable ended_;
  bool open_ ABSL_GUARDED_BY(mu_) = true;
  int32_t running_ ABSL_GUARDED_BY(mu_) = 0;
};
