#include "hdfs/lease_renewer.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>

#include "common/logging.h"
#include "hdfs/namenode_calls.h"

YhdfsLeaseRenewer& YhdfsLeaseRenewer::GetLeaseRenewer() {
  static LeaseRenewerImpl renewer;
  return renewer;
}

LeaseRenewerImpl::~LeaseRenewerImpl() { interruptAndJoin(); }

void LeaseRenewerImpl::StartRenew(const YhdfsStoreSystemPtr& system) {
  std::lock_guard<std::mutex> l(mu_);
  const std::string name = system->getClientName() ? *system->getClientName() : "";
  maps_.emplace(name, system);
  system->registerOpenedOutputStream();
  if (!stop_.load()) return;
  if (thread_.joinable()) thread_.join();
  stop_.store(false);
  // The thread inherits a mask without the process-control signals.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&block, s);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  try {
    thread_ = std::thread([this] { renewer(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    stop_.store(true);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void LeaseRenewerImpl::StopRenew(const YhdfsStoreSystemPtr& system) {
  std::lock_guard<std::mutex> l(mu_);
  if (system->unregisterOpenedOutputStream()) {
    maps_.erase(system->getClientName() ? *system->getClientName() : "");
  }
}

void LeaseRenewerImpl::interruptAndJoin() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_.store(true);
  }
  cv_.notify_all();
  std::thread t;
  {
    std::lock_guard<std::mutex> l(mu_);
    t.swap(thread_);
  }
  if (t.joinable()) t.join();
}

size_t LeaseRenewerImpl::entryCount() {
  std::lock_guard<std::mutex> l(mu_);
  return maps_.size();
}

void LeaseRenewerImpl::renewer() {
  pthread_setname_np(pthread_self(), "hdfs-lease");
  std::unique_lock<std::mutex> l(mu_);
  while (!stop_.load()) {
    cv_.wait_for(l, std::chrono::milliseconds(interval_.load()), [this] { return stop_.load(); });
    if (stop_.load() || maps_.empty()) {
      stop_.store(true);
      return;
    }
    renewAllLocked();
    passes_.fetch_add(1);
    if (maps_.empty()) {
      stop_.store(true);
      return;
    }
  }
}

void LeaseRenewerImpl::renewAllLocked() {
  for (auto it = maps_.begin(); it != maps_.end();) {
    const YhdfsStoreSystemPtr& system = it->second;
    auto ctx = std::make_shared<YhdfsContext>(system, nullptr, nullptr);
    YhdfsRenewLeaseCall call;
    call.setClientName(system->getClientName());
    call.execute(ctx);
    const YfsStatusPtr failure = !ctx->isOk() ? ctx->getStatus() : call.getRequestStatus();
    if (failure) {
      LOG(ERROR) << "Failed to renew lease for filesystem which client name is " << it->first << ", since:\n"
                 << failure->toString();
    }
    if (system->getOpenedOutputStream() == 0) {
      it = maps_.erase(it);
    } else {
      ++it;
    }
  }
}
