// Helpers of the blocklet tests: a blocklet service over a real backend (that
// can be told to fail) with a system manager holding registered storage
// services.
#pragma once

#include <memory>
#include <string>

#include "namespace/blocklet/blocklet_service.h"
#include "namespace/blocklet/details/blocklet_store.h"
#include "namespace/filelet/filelet_test_util.h"
#include "namespace/system_manager.h"
#include "service/node.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_blocklet_task_proto.h"


// An empty location leaves the field unset instead of storing an empty string. The default size is
// 8 MiB (8 * 1024 * 1024).
inline std::shared_ptr<YfsxAddBlockletInfoProto> report(const std::string& id, const std::string& location,
                                                        uint64_t size = 8388608, bool backed = false) {
  auto r = std::make_shared<YfsxAddBlockletInfoProto>();
  r->setBlockletId(S(id));
  if (!location.empty()) r->setLocation(S(location));
  r->setSize(size);
  r->setBacked(backed);
  return r;
}

// Copies the pointers, not the reports, so a report changed afterwards by the test also changes in
// the list.
inline YfsxNsBlockletService::AddInfoListPtr reports(
    std::initializer_list<std::shared_ptr<YfsxAddBlockletInfoProto>> items) {
  return std::make_shared<YfsxNsBlockletService::AddInfoList>(items);
}

// Builds the encoded bytes that the store keeps as a value; stored() in the environment below
// decodes them again.
inline YdoStringPtr blockletRecord(const std::string& id, const std::string& locations, uint64_t size = 8388608,
                                   bool backed = false, YfsxCachePolicy state = YfsxCachePolicy_NONE) {
  YfsxBlockletProto r;
  r.setBlockletId(S(id));
  r.setLocations(S(locations));
  r.setBlockletSize(size);
  r.setBacked(backed);
  r.setState(state);
  return r.encode();
}

// Owns the whole stack under test, built from the bottom up: backend, root, system manager, then
// service. The root and the manager share one backend, so a failure flag set through backend()
// affects both of them.
class BlockletServiceEnv {
 public:
  explicit BlockletServiceEnv(const std::string& extra = "") {
    backend_ = std::make_shared<FlakyBackend>(openRocksBackend(dir_.sub("meta")));
    // The extra text goes after the two defaults, which end in a newline, so it can start directly
    // with a setting of its own.
    auto options = fileletOptions(dir_, "namespace.blocklet.threads = 2\nnamespace.sysmanager.threads = 1\n" + extra);
    root_ = fileletRoot(options, backend_);
    manager_ = std::make_shared<YfsxNsSystemManager>(options, backend_);
    (void)manager_->init();
    // The service is constructed from the root alone, so the manager is attached to the root
    // before that.
    root_->setSystemManager(manager_);
    service_ = std::make_shared<YfsxNsBlockletService>(root_);
    // The result is kept rather than asserted, so a test can pass settings in extra and check
    // inited() itself; start() is called either way.
    inited_ = service_->init();
    service_->start();
  }
  ~BlockletServiceEnv() { close(); }

  // Takes the stack down in reverse order, so the backend stops only after the service and the
  // manager that work on it. The null checks make a second call harmless: a test may close early
  // and the destructor still runs this again. After it, svc(), manager() and backend() must not be
  // used, since they dereference the reset pointers.
  void close() {
    if (service_) service_->stop();
    service_.reset();
    if (manager_) manager_->stop();
    manager_.reset();
    root_.reset();
    if (backend_) backend_->stop(std::make_shared<YdoMetaBackendHandleCtx>());
    backend_.reset();
  }

  // Registers a storage service at host:port; returns the node (its storage
  // id is set).
  std::shared_ptr<YfsxNode> addNode(const std::string& host, int32_t port = 6101, const std::string& cluster = "local") {
    auto n = std::make_shared<YfsxNode>();
    n->setTransferAddress(S(host), port);
    n->setTotalCapacity(1LL << 40);
    n->setClusterId(S(cluster));
    // EXPECT is used because a fatal ASSERT needs a function returning void; after a failed
    // registration the node is still returned.
    EXPECT_TRUE(manager_->addNode(n));
    return n;
  }

  // The stored record, or null.
  std::shared_ptr<YfsxBlockletProto> stored(const std::string& id) {
    // Stays null when there is no record, which the decoder turns into a null result; a failed
    // read is reported separately by the EXPECT.
    YdoStringPtr value;
    EXPECT_EQ(service_->store()->getLocations(S(id), value), 0);
    return YfsxBlockletProto::fromData(value);
  }
  // Gives the value undecoded, for tests that compare exact bytes.
  YdoStringPtr storedBytes(const std::string& id) {
    YdoStringPtr value;
    EXPECT_EQ(service_->store()->getLocations(S(id), value), 0);
    return value;
  }
  // Writes the value as given, so a test can also plant bytes that are not an encoded record. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  void put(const std::string& id, const YdoStringPtr& value) {
    ASSERT_EQ(service_->store()->addLocation(S(id), value), 0);
  }

  std::string dbPath() const { return dir_.sub("meta/local_db"); }
  const NsTempDir& dir() const { return dir_; }
  YfsxNsBlockletService& svc() { return *service_; }
  // A copy of this pointer keeps the service object alive past close(), though by then it is
  // stopped.
  const std::shared_ptr<YfsxNsBlockletService>& service() const { return service_; }
  YfsxNsSystemManager& manager() { return *manager_; }
  FlakyBackend& backend() { return *backend_; }
  bool inited() const { return inited_; }

 private:
  // Declared first and so destroyed last, after the members that work on files below it.
  NsTempDir dir_;
  std::shared_ptr<FlakyBackend> backend_;
  std::shared_ptr<YfsxNsOfferService> root_;
  std::shared_ptr<YfsxNsSystemManager> manager_;
  std::shared_ptr<YfsxNsBlockletService> service_;
  bool inited_ = false;
};
