#include "namespace/ha_service.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include <absl/base/thread_annotations.h>

#include "common/mutex.h"
#include "common/logging.h"
#include "common/process_util.h"
#include "namespace/ns_options.h"
#include "namespace/offer_service.h"

const char* haServiceStatusText(HaServiceStatus status) {
  switch (status) {
    case Init:
      return "Init";
    case Active:
      return "Active";
    case Standby:
      return "Standby";
  }
  return "Unknown";
}

std::shared_ptr<YfsxNsHaService> YfsxNsHaService::createHaService(
    const std::shared_ptr<YfsxNsOfferService>& root) {
  auto options = root->getNsOptions();
  std::shared_ptr<YfsxNsHaService> service;
  if (options->isYdoxRocksBackend()) {
    service = std::make_shared<NsDummyHaService>();
  } else if (options->isYdoxRaftBackend()) {
    service = root->makeRaftHaService();
    if (!service) return nullptr;
  } else {
    LOG(WARNING) << "Invalid store backend type " << YdoStrUtil::toPrint(options->getStoreBackendType());
    return nullptr;
  }
  LOG(INFO) << "haService init";
  service->init();
  LOG(INFO) << "haService start";
  service->start();
  return service;
}

namespace {
// Last role seen by any Raft HA service of the process (for the change log).
std::atomic<HaServiceStatus> gLastSeenRole{Init};
}  // namespace

class YfsxNsRaftHaService::Impl {
 public:
  explicit Impl(YfsxNsRaftHaProbes p) : probes(std::move(p)), timer(io) {}

  int32_t initImageVersion();
  void schedule();
  void updateHaStatus();
  // The term this replica leads in, <= 0 while it does not.
  int64_t leadingTerm() const;
  // The role for a leading term, logged when it changes.
  HaServiceStatus getServiceState(int64_t term);
  // Init until the first role check; then Active exactly while the replica
  // leads in preparedTerm.
  HaServiceStatus servingStatus() const;
  int32_t prepareTransitionToActive();

  YfsxNsRaftHaProbes probes;
  YcomMutex lifeMutex;
  std::shared_ptr<std::thread> thread ABSL_GUARDED_BY(lifeMutex);
  boost::asio::io_context io;
  boost::asio::steady_timer timer;
  std::atomic<HaServiceStatus> status{Init};
  // The term the services were last prepared for; set before status.
  std::atomic<int64_t> preparedTerm{-1};
  YcomMutex leaderMutex;
  std::string leaderRpc ABSL_GUARDED_BY(leaderMutex);
};

int32_t YfsxNsRaftHaService::Impl::initImageVersion() {
  int32_t retries = 30;
  while (true) {
    int32_t result = 0;
    bool done = false;
    YdoStringPtr version;
    int32_t rc = probes.getImageVersion ? probes.getImageVersion(version) : -1;
    bool leader = probes.isLeader && probes.isLeader();
    if (rc != 0) {
      // A failed read is a failed attempt, for leader and follower alike.
      result = rc;
    } else if (leader) {
      if (!version) {
        result = probes.storeImageVersion && probes.initialImageVersion
                     ? probes.storeImageVersion(probes.initialImageVersion())
                     : -1;
      }
    } else if (!version) {
      // A follower waits for the leader to store the version.
      done = true;
    }
    if (done || result == 0) break;
    if (probes.retryPauseMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(probes.retryPauseMs));
    }
    if (--retries < 0) break;
  }
  if (retries < 0) {
    LOG(WARNING) << "Failed to update image version";
    return -1;
  }
  LOG(INFO) << "Successfully update image version";
  return 0;
}

void YfsxNsRaftHaService::Impl::schedule() {
  updateHaStatus();
  timer.expires_after(std::chrono::milliseconds(probes.intervalMs));
  timer.async_wait([this](const boost::system::error_code&) { schedule(); });
}

int64_t YfsxNsRaftHaService::Impl::leadingTerm() const {
  if (probes.leaderTerm) return probes.leaderTerm();
  return probes.isLeader && probes.isLeader() ? 1 : -1;
}

HaServiceStatus YfsxNsRaftHaService::Impl::servingStatus() const {
  if (status == Init) return Init;
  // Deposed, or leading in a term the services were not prepared for, it
  // stands by at once; a lease that ran out and came back within the term
  // serves again at once.
  const int64_t term = leadingTerm();
  return term > 0 && term == preparedTerm.load() ? Active : Standby;
}

HaServiceStatus YfsxNsRaftHaService::Impl::getServiceState(int64_t term) {
  HaServiceStatus role = term > 0 ? Active : Standby;
  if (gLastSeenRole.exchange(role) != role) {
    LOG(INFO) << "Raft HA Service Status changed to " << haServiceStatusText(role);
  }
  return role;
}

int32_t YfsxNsRaftHaService::Impl::prepareTransitionToActive() {
  for (auto& step : probes.prepareTransitionToActive) {
    int32_t rc = step ? step() : 0;
    if (rc != 0) return rc;
  }
  return 0;
}

void YfsxNsRaftHaService::Impl::updateHaStatus() {
  const int64_t term = leadingTerm();
  HaServiceStatus role = getServiceState(term);
  // Prepared once per term led: nobody else wrote in that term, so what the
  // services hold stays valid while a lapsed lease stands the member by.
  const bool prepare = role == Active && term != preparedTerm.load();
  if (prepare) {
    if (prepareTransitionToActive() != 0) {
      LOG(ERROR) << "failed to prepareTransitToActive";
      return;
    }
    preparedTerm = term;
  }
  if (role != status || prepare) {
    status = role;
    LOG(INFO) << "Update HA Service Status: " << haServiceStatusText(role);
  }
  if (!probes.leaderRpcAddress) return;
  std::string leader = probes.leaderRpcAddress(status);
  YcomMutexLock lock(leaderMutex);
  leaderRpc = std::move(leader);
}

YfsxNsRaftHaService::YfsxNsRaftHaService(YfsxNsRaftHaProbes probes)
    : impl_(std::make_shared<Impl>(std::move(probes))) {}

YfsxNsRaftHaService::~YfsxNsRaftHaService() { stop(); }

int32_t YfsxNsRaftHaService::init() { return impl_->initImageVersion(); }

void YfsxNsRaftHaService::start() {
  YcomMutexLock lock(impl_->lifeMutex);
  if (impl_->thread) return;
  Impl* impl = impl_.get();
  impl_->thread = std::make_shared<std::thread>([impl] {
    YcomUtil::setThreadName("ns_ha_status");
    // No expiry yet: the first check runs at once.
    impl->timer.async_wait([impl](const boost::system::error_code&) { impl->schedule(); });
    impl->io.run();
  });
}

void YfsxNsRaftHaService::stop() {
  YcomMutexLock lock(impl_->lifeMutex);
  impl_->io.stop();
  if (impl_->thread && impl_->thread->joinable()) impl_->thread->join();
}

HaServiceStatus YfsxNsRaftHaService::getHaServiceStatus() { return impl_->servingStatus(); }
bool YfsxNsRaftHaService::isActive() { return impl_->servingStatus() == Active; }
bool YfsxNsRaftHaService::isStandby() { return impl_->servingStatus() == Standby; }

bool YfsxNsRaftHaService::hasQuorum() {
  return !impl_->probes.hasQuorum || impl_->probes.hasQuorum();
}

std::string YfsxNsRaftHaService::leaderRpcAddress() {
  YcomMutexLock lock(impl_->leaderMutex);
  return impl_->leaderRpc;
}

YcomErrorStatus YfsxNsRaftHaService::transferLeadership(const YdoStringPtr& peer) {
  if (impl_->probes.transferLeadership && impl_->probes.transferLeadership(peer)) {
    return YcomErrorStatus();
  }
  return YcomErrorStatus(-1, "transferLeadership error");
}

std::function<std::string(HaServiceStatus)> yfsxNsLeaderRecordProbe(
    YfsxNsLeaderRecordAccess access) {
  return [access = std::move(access)](HaServiceStatus role) -> std::string {
    if (role == Init || !access.read) return "";
    YdoStringPtr stored;
    if (access.read(stored) != 0) return "";
    const std::string record = YdoStrUtil::toStrAllowingEmtpy(stored);
    const size_t space = record.find(' ');
    const std::string peer = record.substr(0, space);
    const std::string rpc = space == std::string::npos ? "" : record.substr(space + 1);
    if (role == Standby) {
      const std::string leader = access.leaderPeer ? access.leaderPeer() : "";
      return !leader.empty() && leader == peer ? rpc : "";
    }
    const std::string self = access.selfPeer ? access.selfPeer() : "";
    if (self.empty()) return "";
    const std::string mine = self.substr(0, self.find(':')) + ":" + std::to_string(access.rpcPort);
    if (peer == self && rpc == mine) return "";
    if (access.hasQuorum && !access.hasQuorum()) return "";
    if (!access.write || access.write(YdoStrUtil::toPtr(self + " " + mine)) != 0) {
      LOG(WARNING) << "Failed to record the leader's RPC address " << mine << "; trying again";
    } else {
      LOG(INFO) << "Recorded the leader's RPC address " << mine;
    }
    return "";
  };
}
