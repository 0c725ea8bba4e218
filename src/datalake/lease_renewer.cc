#include "datalake/lease_renewer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/logging.h"
#include "datalake/lkv_context.h"
#include "datalake/ns_calls.h"
#include "fscommon/fs_util.h"

YlkvLeaseRenewer& YlkvLeaseRenewer::GetLeaseRenewer() {
  static LkvLeaseRenewerImpl renewer;
  return renewer;
}

LkvLeaseRenewerImpl::~LkvLeaseRenewerImpl() { interruptAndJoin(); }

std::string LkvLeaseRenewerImpl::nameOf(const YlkvStoreSystemPtr& system) {
  const YdoStringPtr name = system->getClientName();
  return name != nullptr ? *name : std::string();
}

void LkvLeaseRenewerImpl::StartRenew(const YlkvStoreSystemPtr& system) {
  std::lock_guard<std::mutex> l(mu_);
  Entry& e = clients_[nameOf(system)];
  if (std::find(e.systems.begin(), e.systems.end(), system) == e.systems.end()) e.systems.push_back(system);
  ++e.openStreams;
  system->registerOpenedOutputStream();
  if (!stop_.load()) return;
  if (thread_.joinable()) thread_.join();
  stop_.store(false);
  // The thread starts with the process-control signals blocked.
  const uint32_t mask = ThreadBlockSignal();
  try {
    thread_ = std::thread([this] { renewer(); });
  } catch (...) {
    ThreadUnBlockSignal(mask);
    stop_.store(true);
    throw;
  }
  ThreadUnBlockSignal(mask);
}

void LkvLeaseRenewerImpl::StopRenew(const YlkvStoreSystemPtr& system) {
  std::lock_guard<std::mutex> l(mu_);
  const bool systemIdle = system->unregisterOpenedOutputStream();
  auto it = clients_.find(nameOf(system));
  if (it == clients_.end()) return;
  Entry& e = it->second;
  if (e.openStreams > 0) --e.openStreams;
  if (systemIdle) e.systems.erase(std::remove(e.systems.begin(), e.systems.end(), system), e.systems.end());
  if (e.openStreams == 0 || e.systems.empty()) clients_.erase(it);
}

void LkvLeaseRenewerImpl::interruptAndJoin() {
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

std::vector<std::string> LkvLeaseRenewerImpl::clientNames() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> names;
  for (const auto& [name, e] : clients_) names.push_back(name);
  return names;
}

int32_t LkvLeaseRenewerImpl::openStreams(const std::string& clientName) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = clients_.find(clientName);
  return it == clients_.end() ? 0 : it->second.openStreams;
}

void LkvLeaseRenewerImpl::renewer() {
  pthread_setname_np(pthread_self(), "lkv-lease");
  std::unique_lock<std::mutex> l(mu_);
  try {
    while (!stop_.load()) {
      cv_.wait_for(l, std::chrono::milliseconds(interval_.load()), [this] { return stop_.load(); });
      if (stop_.load() || clients_.empty()) break;
      renewAllLocked();
      passes_.fetch_add(1);
      if (clients_.empty()) break;
    }
  } catch (const std::exception& e) {
    LOG(ERROR) << "Lease renewer will exit since unexpected exception: " << e.what();
  } catch (...) {
  }
  stop_.store(true);
}

void LkvLeaseRenewerImpl::renewAllLocked() {
  for (auto& [name, e] : clients_) {
    // A store system of the name that still has a stream open: the call
    // sends nothing for one without.
    YlkvStoreSystemPtr system;
    for (const auto& s : e.systems) {
      if (s->getOpenedOutputStream() > 0) {
        system = s;
        break;
      }
    }
    if (system == nullptr) continue;
    auto ctx = std::make_shared<YlkvContext>(system, nullptr, nullptr);
    YlkvRenewLeaseCall call;
    call.setClientName(system->getClientName());
    call.execute(ctx);
    if (!ctx->isOk()) {
      LOG(ERROR) << "Failed to renew lease for filesystem which client name is " << name << ", since:\n"
                 << ctx->getStatus()->toString();
    } else if (!call.getResult()) {
      LOG(WARNING) << "Lease renewal for client name " << name << " was refused, will retry while files are open";
    }
  }
}
