#include "namespace/rpc/call_executor.h"

#include <vector>

#include <boost/asio/post.hpp>

#include "common/logging.h"

YfsxNsCallExecutor::YfsxNsCallExecutor(YdoStringPtr name, int32_t threadCount)
    : YcomExecutorService(std::move(name), threadCount) {}

YfsxNsCallExecutor::~YfsxNsCallExecutor() { stop(); }

void YfsxNsCallExecutor::start() {
  YcomMutexLock l(stateMu_);
  YcomExecutorService::start();
  stopped_ = false;
}

bool YfsxNsCallExecutor::isStopped() const { return stopped_.load(); }

size_t YfsxNsCallExecutor::pendingCalls() const {
  size_t n = 0;
  for (Shard& shard : shards_) {
    YcomMutexLock l(shard.mu);
    n += shard.calls.size();
  }
  return n;
}

void YfsxNsCallExecutor::stop() {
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
  std::vector<YfsxNsCallBasePtr> left;
  for (Shard& shard : shards_) {
    YcomMutexLock l(shard.mu);
    for (auto& [id, call] : shard.calls) left.push_back(std::move(call));
    shard.calls.clear();
  }
  if (!left.empty()) {
    LOG(WARNING) << YdoStrUtil::toPrint(getName()) << " stopped with " << left.size()
                 << " queued calls; they are answered with " << kYfsxNsServiceStoppedCode;
  }
  for (auto& call : left) finishStopped(call);
}

void YfsxNsCallExecutor::finishStopped(const YfsxNsCallBasePtr& call) {
  call->finishWith(kYfsxNsServiceStoppedCode, kYfsxNsServiceStoppedMsg);
}

void YfsxNsCallExecutor::asyncHandle(const YfsxNsCallBasePtr& call) {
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

void YfsxNsCallExecutor::run(uint64_t id) {
  YfsxNsCallBasePtr call;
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
