// Forgets storage ids that are no longer registered (what the records and
// queues still hold of them) on one named thread, "ns_forget", one run at
// a time in the order asked: a registration that retires an id, or a
// decommission, does not wait on a listing of every blocklet record in the
// thread that answers it.
//
// An id asked for while its run waits joins that run; asked for while it
// runs, it gets one more run after that one (what the running one read may
// be older than the request). Each asker hears the outcome of the runs it
// got.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "common/mutex.h"

class YfsxNsStorageForgetting {
 public:
  // Forgets one storage id; false when something could not be removed.
  using Forget = std::function<bool(const std::string& storageId)>;
  // The ids of one request whose run did not remove everything, in the
  // request's order (empty: every id forgotten).
  using Done = std::function<void(std::vector<std::string> kept)>;

  explicit YfsxNsStorageForgetting(Forget forget);
  // Stops first.
  ~YfsxNsStorageForgetting();
  YfsxNsStorageForgetting(const YfsxNsStorageForgetting&) = delete;
  YfsxNsStorageForgetting& operator=(const YfsxNsStorageForgetting&) = delete;

  // Starts the thread; a second start, or one after stop, does nothing.
  void start();
  // Joins the thread once the run under way ended. The runs still waiting
  // do not happen: their askers hear those ids kept. Safe more than once.
  void stop();

  // Asks for a run of each id (once each), and of each id of `unlessDone`
  // that has no run that ended well, with none waiting or under way (ids
  // forgotten before: one whose removal failed is tried again). `done`
  // runs once: on the forgetting thread when the last of them ended, or at
  // once on this thread when there is nothing to run, or with every id
  // kept when the thread does not run.
  void forget(const std::vector<std::string>& ids, Done done,
              const std::vector<std::string>& unlessDone = {});

 private:
  struct Request {
    std::vector<std::string> ids;
    size_t left = 0;
    std::vector<std::string> kept;
    Done done;
  };
  struct Run {
    std::string id;
    std::vector<std::shared_ptr<Request>> askers;
  };

  void loop();
  // Counts the run's end in each of its askers; the `done` of every
  // request that has no run left goes to `ready`.
  void settle(const Run& run, bool ok, std::vector<std::shared_ptr<Request>>& ready)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  static void answer(const std::shared_ptr<Request>& request);

  const Forget forget_;
  YcomMutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Run>> waiting_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<std::string, std::shared_ptr<Run>> waitingById_ ABSL_GUARDED_BY(mu_);
  // The id of the run under way; empty when none.
  std::string running_ ABSL_GUARDED_BY(mu_);
  // The ids whose last run ended well.
  absl::flat_hash_set<std::string> forgotten_ ABSL_GUARDED_BY(mu_);
  bool started_ ABSL_GUARDED_BY(mu_) = false;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_;
};
