#include "service/call_executor.h"

#include <vector>

#include <boost/asio/post.hpp>

#include "common/logging.h"

YcomCallExecutor::YcomCallExecutor(YdoStringPtr name, int32_t threadCount, int32_t stopCode,
                                   const char* stopMessage)
    : YcomExecutorService(std::move(name), threadCount),
      stopCode_(stopCode),
      stopMessage_(stopMessage) {}

YcomCallExecutor::~YcomCallExecutor() { stop(); }

void YcomCallExecutor::start() {
  YcomMutexLock l(stateMu_);
  YcomExecutorService::start();
  stopped_ = false;
}

bool YcomCallExecutor::isStopped() const { return stopped_.load(); }

size_t YcomCallExecutor::pendingCalls() const {
  size_t n = 0;
  for (Shard& shard : shards_) {
    YcomMutexLock l(shard.mu);
    n += shard.calls.size();
  }
  return n;
}

void YcomCallExecutor::stop() {
  {
    YcomMutexLock l(stateMu_);
    if (stopped_) return;
    stopped_ = true;
  }
  YcomExecutorService::stop();
  // Every post that saw the executor running has registered its call by
  // now (registration happens under the shard lock after the check, and
  // the check is repeated there), so what is left here is all that never
  // ran.
  std::vector<CallPtr> left;
  for (Shard& shard : shards_) {
    YcomMutexLock l(shard.mu);
    for (auto& [id, call] : shard.calls) left.push_back(std::move(call));
    shard.calls.clear();
  }
  if (!left.empty()) {
    LOG(WARNING) << YdoStrUtil::toPrint(getName()) << " stopped with " << left.size()
                 << " queued calls; they are answered with " << stopCode_;
  }
  for (auto& call : left) finishStopped(call);
}

void YcomCallExecutor::finishStopped(const CallPtr& call) const {
  call->finishWith(stopCode_, stopMessage_);
}

void YcomCallExecutor::asyncHandle(const CallPtr& call) {
  if (!call) {
    LOG(WARNING) << "Call is nullptr";
    return;
  }
  const uint64_t id = nextId_.fetch_add(1, std::memory_order_relaxed);
  Shard& shard = shards_[id % kShards];
  std::shared_ptr<IoServicePool::IoContext> io;
  {
    YcomMutexLock l(shard.mu);
    if (!stopped_.load()) {
      io = getIoService();
      if (io) shard.calls.emplace(id, call);
    }
  }
  if (!io) {
    if (!stopped_.load()) LOG(WARNING) << "IoService is nullptr";
    finishStopped(call);
    return;
  }
  // The task holds only the id: a task that a stop leaves unrun must not
  // keep its call alive.
  boost::asio::post(*io, [this, id] { run(id); });
}

void YcomCallExecutor::run(uint64_t id) {
  CallPtr call;
  {
    Shard& shard = shards_[id % kShards];
    YcomMutexLock l(shard.mu);
    // Once stopping, queued calls are left to stop(), which answers them.
    if (stopped_.load()) return;
    auto it = shard.calls.find(id);
    if (it == shard.calls.end()) return;
    call = std::move(it->second);
    shard.calls.erase(it);
  }
  call->handle();
}
