#include "namespace/rpc/call_executor.h"

#include <vector>

#include <boost/asio/post.hpp>

#include "common/logging.h"

YfsxNsCallExecutor::YfsxNsCallExecutor(YdoStringPtr name, int32_t threadCount)
    : YcomExecutorService(std::move(name), threadCount) {}

YfsxNsCallExecutor::~YfsxNsCallExecutor() { stop(); }

void YfsxNsCallExecutor::start() {
  YcomExecutorService::start();
  std::lock_guard<std::mutex> l(mu_);
  stopped_ = false;
}

bool YfsxNsCallExecutor::isStopped() const {
  std::lock_guard<std::mutex> l(mu_);
  return stopped_;
}

size_t YfsxNsCallExecutor::pendingCalls() const {
  std::lock_guard<std::mutex> l(mu_);
  return pending_.size();
}

void YfsxNsCallExecutor::stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  YcomExecutorService::stop();
  std::unordered_map<uint64_t, YfsxNsCallBasePtr> left;
  {
    std::lock_guard<std::mutex> l(mu_);
    left.swap(pending_);
  }
  if (!left.empty()) {
    LOG(WARNING) << YdoStrUtil::toPrint(getName()) << " stopped with " << left.size()
                 << " queued calls; they are answered with " << kYfsxNsServiceStoppedCode;
  }
  for (auto& [id, call] : left) finishStopped(call);
}

void YfsxNsCallExecutor::finishStopped(const YfsxNsCallBasePtr& call) {
  call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
}

void YfsxNsCallExecutor::asyncHandle(const YfsxNsCallBasePtr& call) {
  if (!call) {
    LOG(WARNING) << "Call is nullptr";
    return;
  }
  std::shared_ptr<IoServicePool::IoContext> io;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!stopped_) {
      io = getIoService();
      if (io) {
        id = ++nextId_;
        pending_.emplace(id, call);
      }
    }
  }
  if (!io) {
    if (!isStopped()) LOG(WARNING) << "IoService is nullptr";
    finishStopped(call);
    return;
  }
  // The task holds only the id: a task that a stop leaves unrun must not
  // keep its call alive.
  boost::asio::post(*io, [this, id] { run(id); });
}

void YfsxNsCallExecutor::run(uint64_t id) {
  YfsxNsCallBasePtr call;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Once stopping, queued calls are left to stop(), which answers them.
    if (stopped_) return;
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    call = std::move(it->second);
    pending_.erase(it);
  }
  call->handle();
}
