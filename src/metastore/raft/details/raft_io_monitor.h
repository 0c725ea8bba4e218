// A raft_io that forwards every call to another one and watches the traffic:
// when each server was last heard from and how many sends to it failed in a
// row. The leader uses it to find followers that may be down. It also keeps
// failed writes of a leader's log from corrupting libraft 0.15's log, and
// makes that leader step down. All calls come from the thread that drives
// the wrapped io (libraft's loop thread).
#pragma once

// libraft's headers carry no C++ linkage guards.
extern "C" {
#include <raft.h>
}

#include <cstdint>
#include <unordered_map>
#include <vector>

class YdoxRaftIoMonitor {
 public:
  YdoxRaftIoMonitor();
  ~YdoxRaftIoMonitor();

  YdoxRaftIoMonitor(const YdoxRaftIoMonitor&) = delete;
  YdoxRaftIoMonitor& operator=(const YdoxRaftIoMonitor&) = delete;

  // Wraps `inner`; give the result to raft_init. `inner` must outlive this.
  raft_io* wrap(raft_io* inner);
  // Puts the monitor between an initialised, not yet started raft instance
  // and its io (for instances whose io the caller does not create).
  void interpose(struct raft* r);

  // Starts every server's count afresh at `now` (a new leader term).
  void reset(raft_time now);
  // Of `servers`, those that failed `maxErrors` sends in a row or were not
  // heard from for `maxSilentMs` since `now`. Their counts start again, so
  // a server stays quiet for another full period before it is named again.
  std::vector<raft_id> takeDown(const std::vector<raft_id>& servers, raft_time now, int64_t maxErrors,
                                int64_t maxSilentMs);

  // Whether `id` was heard from within `window` ms before `now` (a server
  // not heard from since the last reset counts from the reset).
  bool heardWithin(raft_id id, raft_time now, raft_time window) const;

  // Counters of one server (tests and status).
  struct Server {
    raft_time lastHeard = 0;
    int64_t failedInARow = 0;
  };
  Server server(raft_id id) const;

 private:
  static YdoxRaftIoMonitor* of(raft_io* io);
  static YdoxRaftIoMonitor* ofInner(raft_io* inner);
  // `rv` of a forwarded call; a failure's message copied from the wrapped io,
  // where libraft reads it.
  int withError(int rv);
  // Makes the leader `r` a follower in the next term.
  void stepDown(struct raft* r);
  Server& entry(raft_id id);
  void heard(raft_id id);
  void sent(raft_id id, int status);

  raft_io outer_{};
  raft_io* inner_ = nullptr;
  raft_io_tick_cb tickCb_ = nullptr;
  raft_io_recv_cb recvCb_ = nullptr;
  raft_io_close_cb closeCb_ = nullptr;
  raft_time resetAt_ = 0;
  std::unordered_map<raft_id, Server> servers_;
};
