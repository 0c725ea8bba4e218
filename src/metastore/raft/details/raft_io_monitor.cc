#include "metastore/raft/details/raft_io_monitor.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/logging.h"

namespace {

// Wrapped io -> its monitor, for the callbacks that the wrapped io invokes
// with its own pointer.
std::mutex gRegistryMu;
std::unordered_map<raft_io*, YdoxRaftIoMonitor*>& registry() {
  static auto* map = new std::unordered_map<raft_io*, YdoxRaftIoMonitor*>();
  return *map;
}

}  // namespace

struct YdoxRaftIoMonitorSend {
  raft_io_send req{};
  raft_io_send* outer = nullptr;
  raft_io_send_cb cb = nullptr;
  raft_id to = 0;
};

struct YdoxRaftIoMonitorAppend {
  raft_io_append req{};
  raft_io_append* outer = nullptr;
  raft_io_append_cb cb = nullptr;
  struct raft* raft = nullptr;
  bool leading = false;
  raft_index first = 0;
};

YdoxRaftIoMonitor::YdoxRaftIoMonitor() = default;

YdoxRaftIoMonitor::~YdoxRaftIoMonitor() {
  if (inner_ == nullptr) return;
  std::lock_guard<std::mutex> g(gRegistryMu);
  auto it = registry().find(inner_);
  if (it != registry().end() && it->second == this) registry().erase(it);
}

YdoxRaftIoMonitor* YdoxRaftIoMonitor::of(raft_io* io) { return static_cast<YdoxRaftIoMonitor*>(io->impl); }

YdoxRaftIoMonitor* YdoxRaftIoMonitor::ofInner(raft_io* inner) {
  std::lock_guard<std::mutex> g(gRegistryMu);
  auto it = registry().find(inner);
  return it == registry().end() ? nullptr : it->second;
}

raft_io* YdoxRaftIoMonitor::wrap(raft_io* inner) {
  inner_ = inner;
  {
    std::lock_guard<std::mutex> g(gRegistryMu);
    registry()[inner] = this;
  }
  // libraft's own io (0.15) offers async_work but still says version 1;
  // the wrapper says 2 when the method is there, as the asynchronous
  // snapshot of the state machine requires.
  outer_.version = inner->async_work != nullptr && inner->version < 2 ? 2 : inner->version;
  outer_.impl = this;
  outer_.init = [](raft_io* io, raft_id id, const char* address) {
    return of(io)->withError(of(io)->inner_->init(of(io)->inner_, id, address));
  };
  outer_.close = [](raft_io* io, raft_io_close_cb cb) {
    auto* self = of(io);
    self->closeCb_ = cb;
    self->inner_->close(self->inner_, [](raft_io* inner) {
      auto* mon = ofInner(inner);
      if (mon != nullptr && mon->closeCb_ != nullptr) mon->closeCb_(&mon->outer_);
    });
  };
  outer_.load = [](raft_io* io, raft_term* term, raft_id* votedFor, struct raft_snapshot** snapshot,
                   raft_index* startIndex, struct raft_entry* entries[], size_t* n) {
    return of(io)->withError(of(io)->inner_->load(of(io)->inner_, term, votedFor, snapshot, startIndex, entries, n));
  };
  outer_.start = [](raft_io* io, unsigned msecs, raft_io_tick_cb tick, raft_io_recv_cb recv) {
    auto* self = of(io);
    self->tickCb_ = tick;
    self->recvCb_ = recv;
    return self->withError(self->inner_->start(
        self->inner_, msecs,
        [](raft_io* inner) {
          auto* mon = ofInner(inner);
          if (mon != nullptr) mon->tickCb_(&mon->outer_);
        },
        [](raft_io* inner, struct raft_message* msg) {
          auto* mon = ofInner(inner);
          if (mon == nullptr) return;
          mon->heard(msg->server_id);
          mon->recvCb_(&mon->outer_, msg);
        }));
  };
  outer_.bootstrap = [](raft_io* io, const struct raft_configuration* conf) {
    return of(io)->inner_->bootstrap(of(io)->inner_, conf);
  };
  outer_.recover = [](raft_io* io, const struct raft_configuration* conf) {
    return of(io)->inner_->recover(of(io)->inner_, conf);
  };
  outer_.set_term = [](raft_io* io, raft_term term) { return of(io)->inner_->set_term(of(io)->inner_, term); };
  outer_.set_vote = [](raft_io* io, raft_id id) { return of(io)->inner_->set_vote(of(io)->inner_, id); };
  outer_.send = [](raft_io* io, raft_io_send* req, const struct raft_message* msg, raft_io_send_cb cb) {
    auto* self = of(io);
    auto* s = new YdoxRaftIoMonitorSend();
    s->req.data = self;
    s->outer = req;
    s->cb = cb;
    s->to = msg->server_id;
    int rv = self->inner_->send(self->inner_, &s->req, msg, [](raft_io_send* r, int status) {
      auto* send = reinterpret_cast<YdoxRaftIoMonitorSend*>(r);
      static_cast<YdoxRaftIoMonitor*>(r->data)->sent(send->to, status);
      raft_io_send* outer = send->outer;
      raft_io_send_cb done = send->cb;
      delete send;
      if (done != nullptr) done(outer, status);
    });
    if (rv != 0) {
      self->sent(s->to, rv);
      delete s;
    }
    return rv;
  };
  outer_.append = [](raft_io* io, raft_io_append* req, const struct raft_entry entries[], unsigned n,
                     raft_io_append_cb cb) {
    auto* self = of(io);
    auto* r = static_cast<struct raft*>(io->data);
    auto* a = new YdoxRaftIoMonitorAppend();
    a->req.data = self;
    a->outer = req;
    a->cb = cb;
    a->raft = r;
    // The entries are the last n of the in-memory log when they are written.
    a->leading = r != nullptr && raft_state(r) == RAFT_LEADER;
    a->first = r != nullptr ? raft_last_index(r) - n + 1 : 0;
    int rv = self->inner_->append(self->inner_, &a->req, entries, n, [](raft_io_append* inner, int status) {
      auto* append = reinterpret_cast<YdoxRaftIoMonitorAppend*>(inner);
      auto* mon = static_cast<YdoxRaftIoMonitor*>(inner->data);
      struct raft* r = append->raft;
      const bool leading = append->leading;
      // libraft 0.15 truncates its log at a failed leader write's first
      // index without looking whether the entry is still there. When several
      // writes fail in a row (a disk error, or the io cancelling its queue at
      // close) the first truncation takes the later writes' entries too, and
      // truncating again past the log's end corrupts the log. A write whose
      // entries are already gone is reported done: libraft then only
      // releases them, as nothing of it is left to store or answer.
      int reported = status;
      if (status != 0 && leading && append->first > raft_last_index(r)) reported = 0;
      raft_io_append* outer = append->outer;
      raft_io_append_cb done = append->cb;
      delete append;
      if (done != nullptr) done(outer, reported);
      // It also goes on leading with the shortened log: its next entry would
      // take a lost entry's index and term, which the followers may hold
      // already, and its view of their progress points past its log. A
      // newer term makes it a follower at once, as later libraft releases do.
      if (status != 0 && leading && raft_state(r) == RAFT_LEADER) {
        LOG(WARNING) << "A write of the Raft log failed while leading term " << r->current_term << " ("
                     << raft_strerror(status) << "): stepping down";
        mon->stepDown(r);
      }
    });
    if (rv != 0) delete a;
    return self->withError(rv);
  };
  outer_.truncate = [](raft_io* io, raft_index index) { return of(io)->inner_->truncate(of(io)->inner_, index); };
  outer_.snapshot_put = [](raft_io* io, unsigned trailing, raft_io_snapshot_put* req,
                           const struct raft_snapshot* snapshot, raft_io_snapshot_put_cb cb) {
    return of(io)->inner_->snapshot_put(of(io)->inner_, trailing, req, snapshot, cb);
  };
  outer_.snapshot_get = [](raft_io* io, raft_io_snapshot_get* req, raft_io_snapshot_get_cb cb) {
    return of(io)->inner_->snapshot_get(of(io)->inner_, req, cb);
  };
  outer_.time = [](raft_io* io) { return of(io)->inner_->time(of(io)->inner_); };
  outer_.random = [](raft_io* io, int min, int max) { return of(io)->inner_->random(of(io)->inner_, min, max); };
  if (inner->async_work != nullptr) {
    // libraft's own io implements asynchronous work while it still reports
    // version 1; the field exists from version 2 on.
    outer_.version = std::max(outer_.version, 2);
    outer_.async_work = [](raft_io* io, raft_io_async_work* req, raft_io_async_work_cb cb) {
      return of(io)->inner_->async_work(of(io)->inner_, req, cb);
    };
  }
  return &outer_;
}

int YdoxRaftIoMonitor::withError(int rv) {
  if (rv != 0) memcpy(outer_.errmsg, inner_->errmsg, sizeof(outer_.errmsg));
  return rv;
}

void YdoxRaftIoMonitor::interpose(struct raft* r) {
  wrap(r->io);
  outer_.data = r;
  r->io = &outer_;
}

void YdoxRaftIoMonitor::stepDown(struct raft* r) {
  // An answer of another server that carries the next term, handed to libraft
  // as if it had arrived: the leader takes the term and converts.
  raft_message msg{};
  msg.type = RAFT_IO_APPEND_ENTRIES_RESULT;
  msg.server_id = r->id;
  msg.server_address = r->address;
  for (unsigned i = 0; i < r->configuration.n; ++i) {
    if (r->configuration.servers[i].id != r->id) {
      msg.server_id = r->configuration.servers[i].id;
      msg.server_address = r->configuration.servers[i].address;
      break;
    }
  }
  msg.append_entries_result.term = r->current_term + 1;
  msg.append_entries_result.rejected = 0;
  msg.append_entries_result.last_log_index = 0;
  if (recvCb_ != nullptr) recvCb_(&outer_, &msg);
}

YdoxRaftIoMonitor::Server& YdoxRaftIoMonitor::entry(raft_id id) {
  auto it = servers_.find(id);
  if (it == servers_.end()) it = servers_.emplace(id, Server{resetAt_, 0}).first;
  return it->second;
}

void YdoxRaftIoMonitor::heard(raft_id id) {
  Server& s = entry(id);
  s.lastHeard = inner_->time(inner_);
  s.failedInARow = 0;
}

void YdoxRaftIoMonitor::sent(raft_id id, int status) {
  if (status != 0) entry(id).failedInARow++;
}

void YdoxRaftIoMonitor::reset(raft_time now) {
  resetAt_ = now;
  servers_.clear();
}

std::vector<raft_id> YdoxRaftIoMonitor::takeDown(const std::vector<raft_id>& servers, raft_time now,
                                                 int64_t maxErrors, int64_t maxSilentMs) {
  std::vector<raft_id> down;
  for (raft_id id : servers) {
    Server& s = entry(id);
    bool silent = maxSilentMs > 0 && now >= s.lastHeard && now - s.lastHeard >= static_cast<raft_time>(maxSilentMs);
    bool failing = maxErrors > 0 && s.failedInARow >= maxErrors;
    if (silent || failing) {
      down.push_back(id);
      s.lastHeard = now;
      s.failedInARow = 0;
    }
  }
  return down;
}

YdoxRaftIoMonitor::Server YdoxRaftIoMonitor::server(raft_id id) const {
  auto it = servers_.find(id);
  return it == servers_.end() ? Server{resetAt_, 0} : it->second;
}

bool YdoxRaftIoMonitor::heardWithin(raft_id id, raft_time now, raft_time window) const {
  const raft_time last = server(id).lastHeard;
  return last >= now || now - last < window;
}
