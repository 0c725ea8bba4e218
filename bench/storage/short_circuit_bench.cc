// Short-circuit reads of cached 8 MiB blocklets next to plain pread of the
// same container files, in the same run.
//
//   short_circuit_bench [--dir D] [--blocklets N] [--rounds R] [--batch B]
//
// A storage service (blocklet service, cache store, RPC server on
// loopback) runs in this process over one data directory under D. N
// blocklets are written by a client into temporary files and registered.
// Each round then reads every blocklet whole:
//   plain    open, pread, close of the container file at the slot offset;
//   single   a read lock per blocklet (one request over loopback), the
//            thumbnail checked, open, pread, close, the lock released;
//   batched  read locks for B blocklets in one request, the same reads,
//            one release for the B locks;
//   bare     the plain read plus one bare loopback round trip of a short
//            message (two threads, blocking sockets, no RPC layer, no server
//            work): the most any client that makes one request per read can
//            reach on this machine.
// Releases are sent without waiting for their replies, as a reading client
// does (nothing it does next depends on them); each round still waits for
// all of them before its clock stops.
// The page cache holds the files (a warm-up read precedes the rounds), so
// the figures compare the call overhead with the copy. Reported: the median
// MB/s of the rounds, the ratios to plain, and what one lock request costs
// inside the read loop next to back-to-back: after a 1 ms read every thread
// on the call path has gone idle, and each hand-off then pays a full wake-up.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cachestore/cache_store.h"
#include "common/options.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "storage/blocklet_service.h"
#include "storage/sts_call_base.h"
#include "storage/sts_main.h"
#include "storage/sts_options.h"
#include "storage/sts_rpc_service.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_blocklet_exchange_proto.h"
#include "wire/yfsx_storage_request_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

constexpr int64_t kBlocklet = 8388608;
using yelvofsxrpc::StorageMethod;

struct Settings {
  std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  int blocklets = 32;
  int rounds = 5;
  int batch = 8;
};

Settings parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--dir") s.dir = argv[i + 1];
    else if (key == "--blocklets") s.blocklets = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--rounds") s.rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--batch") s.batch = std::max(1, std::atoi(argv[i + 1]));
  }
  return s;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "short_circuit_bench: %s\n", what.c_str());
  std::exit(1);
}

class Client {
 public:
  explicit Client(int port) {
    if (channel_.Init(("127.0.0.1:" + std::to_string(port)).c_str(), nullptr) != 0) fail("no channel");
  }
  YdoStringPtr call(int method, const YdoStringPtr& record) {
    yelvofsxrpc::StorageService_Stub stub(&channel_);
    yrpc::Controller cntl;
    cntl.set_timeout_ms(60000);
    if (record) cntl.request_attachment().append(*record);
    yelvofsxrpc::StorageRequest request;
    request.set_method(static_cast<StorageMethod>(method));
    yelvofsxrpc::StorageReply reply;
    stub.storageRpcCall(&cntl, &request, &reply, nullptr);
    if (cntl.ErrorCode() != 0) fail("method " + std::to_string(method) + ": " + cntl.ErrorText());
    return std::make_shared<std::string>(cntl.response_attachment().to_string());
  }

  // Sends the call and returns at once; drain() waits for the replies.
  void post(int method, const YdoStringPtr& record) {
    auto* pending = new Pending(this);
    pending->cntl.set_timeout_ms(60000);
    if (record) pending->cntl.request_attachment().append(*record);
    pending->request.set_method(static_cast<StorageMethod>(method));
    {
      std::lock_guard<std::mutex> l(mu_);
      ++outstanding_;
    }
    yelvofsxrpc::StorageService_Stub stub(&channel_);
    stub.storageRpcCall(&pending->cntl, &pending->request, &pending->reply, pending);
  }

  void drain() {
    std::unique_lock<std::mutex> l(mu_);
    if (!idle_.wait_for(l, std::chrono::seconds(60), [this] { return outstanding_ == 0; })) {
      fail("posted calls unanswered after 60 s");
    }
    if (failed_ > 0) fail(std::to_string(failed_) + " posted calls failed");
  }

 private:
  struct Pending : google::protobuf::Closure {
    explicit Pending(Client* owner) : owner(owner) {}
    void Run() override {
      Client* c = owner;
      const bool failed = cntl.ErrorCode() != 0;
      delete this;
      std::lock_guard<std::mutex> l(c->mu_);
      if (failed) ++c->failed_;
      if (--c->outstanding_ == 0) c->idle_.notify_all();
    }
    Client* owner;
    yrpc::Controller cntl;
    yelvofsxrpc::StorageRequest request;
    yelvofsxrpc::StorageReply reply;
  };

  yrpc::Channel channel_;
  std::mutex mu_;
  std::condition_variable idle_;
  int outstanding_ = 0;
  int failed_ = 0;
};

// A loopback TCP echo served by one thread with blocking sockets.
class BareEcho {
 public:
  BareEcho() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      fail("bare echo: no listener");
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) fail("bare echo: no connection");
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (peer < 0) fail("bare echo: accept");
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    server_ = std::thread([peer] {
      char buf[256];
      for (;;) {
        const ssize_t n = ::read(peer, buf, sizeof(buf));
        if (n <= 0 || ::write(peer, buf, static_cast<size_t>(n)) != n) break;
      }
      ::close(peer);
    });
  }
  ~BareEcho() {
    ::shutdown(fd_, SHUT_RDWR);
    server_.join();
    ::close(fd_);
  }
  // One message of the size of a lock request, and its echo.
  void roundTrip() {
    char buf[160] = {};
    if (::write(fd_, buf, sizeof(buf)) != static_cast<ssize_t>(sizeof(buf))) fail("bare echo: write");
    size_t got = 0;
    while (got < sizeof(buf)) {
      const ssize_t n = ::read(fd_, buf + got, sizeof(buf) - got);
      if (n <= 0) fail("bare echo: read");
      got += static_cast<size_t>(n);
    }
  }

 private:
  int fd_ = -1;
  std::thread server_;
};

struct Slot {
  std::string path;
  int64_t offset;
  int64_t size;
};

// open, pread, close; the bytes read.
int64_t readSlot(const Slot& slot, char* buf) {
  int fd = ::open(slot.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + slot.path);
  int64_t done = 0;
  while (done < slot.size) {
    ssize_t n = ::pread(fd, buf + done, static_cast<size_t>(slot.size - done), slot.offset + done);
    if (n <= 0) fail("short read of " + slot.path);
    done += n;
  }
  ::close(fd);
  return done;
}

std::string blockletId(int i) { return "91-" + std::to_string(i); }

YdoStringPtr lockRequest(int first, int count) {
  YfsxStsShortCircuitReadRequestProto request;
  request.setRequestHeaderData(make_request_header_data());
  for (int i = first; i < first + count; ++i) {
    auto b = std::make_shared<YfsxShortCircuitReadBlockletRequestProto>();
    b->setBlockletId(YdoStrUtil::toPtr(blockletId(i)));
    b->setPartitionId(-1);
    request.addBlockletRequest(b);
  }
  return request.encode();
}

// Locks, reads (thumbnail checked) and releases blocklets [first, first+count);
// adds the time spent waiting for the lock reply to |lockSeconds|.
int64_t shortCircuit(Client& client, int first, int count, char* buf, double* lockSeconds) {
  const auto t0 = std::chrono::steady_clock::now();
  auto reply = YfsxStsShortCircuitReadReplyProto::fromData(
      client.call(StorageMethod::stsShortCircuitReadRequestId, lockRequest(first, count)));
  if (!reply || !reply->getBlockletReplys() || static_cast<int>(reply->getBlockletReplys()->size()) != count) {
    fail("short-circuit reply");
  }
  *lockSeconds += seconds(t0);
  YfsxReadBlockletLockListProto locks;
  int64_t bytes = 0;
  for (const auto& element : *reply->getBlockletReplys()) {
    auto lock = element->getReadLock();
    if (!lock || !lock->getContainerPath()) fail("no lock");
    bytes += readSlot({*lock->getContainerPath(), lock->getOffset(), lock->getSize()}, buf);
    const YdoStringPtr thumbnail = element->getThumbnail();
    if (!thumbnail || thumbnail->empty() || std::memcmp(buf, thumbnail->data(), thumbnail->size()) != 0) {
      fail("thumbnail mismatch");
    }
    locks.addLock(lock);
  }
  YfsxStsReleaseReadLockRequestProto release;
  release.setLocksData(locks.encode());
  client.post(StorageMethod::stsReleaseReadLockRequestId, release.encode());
  return bytes;
}

std::shared_ptr<YfsxStsOptions> makeOptions(const std::string& root) {
  const std::string conf = root + "/yelvofsx.cfg";
  std::ofstream out(conf);
  out << "[yelvofsx-common]\nlogger.dir = " << root << "/log\n"
      << "[yelvofsx-storage]\nstorage.namespace.rpc.address = 127.0.0.1:1\n"
      << "storage.address = 127.0.0.1\nstorage.data-dirs = " << root << "/d1\n"
      << "storage.data-dirs.capacities = 1024g\n";
  out.close();
  ::setenv("YELVOFSX_CONF_NAME", "yelvofsx.cfg", 1);
  ::setenv("YELVOFSX_CONF_DIR", root.c_str(), 1);
  const char* argv[] = {YfsxStsOptions::kProgramName};
  auto options = std::make_shared<YfsxStsOptions>(std::make_shared<YcomArguments>(1, argv));
  if (!options->parse() || !options->loadConfig() || !options->validate()) fail("options");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const Settings s = parse(argc, argv);
  std::string tmpl = s.dir + "/short-circuit-bench-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) fail("cannot create a directory under " + s.dir);
  const std::string root = tmpl;
  auto options = makeOptions(root);

  const char* args[] = {YfsxStsOptions::kProgramName};
  auto main = std::make_shared<YfsxStsMain>(std::make_shared<YcomArguments>(1, args));
  main->setYfsxStsOptions(options);
  auto blocklets = std::make_shared<YfsxStsBlockletService>(main, options, nullptr);
  blocklets->setPartitionIdRequester([](int32_t) {
    auto reply = std::make_shared<YfsxNssPartitionIdReplyProto>();
    reply->setFirstId(11);
    reply->setLastId(1000);
    return reply;
  });
  if (blocklets->init() != 0) fail("blocklet service init");
  blocklets->start();
  main->setBlockletService(blocklets);
  main->setCacheStore(blocklets->getCacheStore());
  auto server = std::make_unique<YfsxStsRpcService>(main, "127.0.0.1:0");
  if (!server->start() || !server->isRunning()) fail("RPC server");
  Client client(server->port());

  // The client writes one container file per blocklet and registers it.
  YfsxStsWriteDirRequestProto dirRequest;
  auto dirReply = YfsxStsWriteDirReplyProto::fromData(client.call(StorageMethod::stsGetWriteDirRequestId,
                                                                   dirRequest.encode()));
  if (!dirReply || !dirReply->getTempDir()) fail("no write directory");
  std::string data(kBlocklet, '\0');
  for (int i = 0; i < s.blocklets; ++i) {
    for (int64_t j = 0; j < kBlocklet; j += 4096) data[static_cast<size_t>(j)] = static_cast<char>(i + j / 4096);
    const std::string path = *dirReply->getTempDir() + "/client-" + std::to_string(i);
    std::ofstream(path, std::ios::binary).write(data.data(), kBlocklet);
    auto infos = std::make_shared<YfsxBlockletRegisterInfosProto>();
    infos->setPath(YdoStrUtil::toPtr(path));
    auto info = std::make_shared<YfsxBlockletRegisterInfoProto>();
    info->setBlockletId(YdoStrUtil::toPtr(blockletId(i)));
    info->setThumbnail(YdoStrUtil::toPtr(data.substr(0, 100)));
    info->setSize(kBlocklet);
    infos->addRegisterInfo(info);
    YfsxStsRegisterBlockletsRequestProto request;
    request.setBlockletRegisterInfosData(infos->encode());
    client.call(StorageMethod::stsBlockletsRegisterRequestId, request.encode());
  }
  // Where each blocklet lies, for the plain reads (one lock, released).
  std::vector<Slot> slots;
  auto all = YfsxStsShortCircuitReadReplyProto::fromData(
      client.call(StorageMethod::stsShortCircuitReadRequestId, lockRequest(0, s.blocklets)));
  YfsxReadBlockletLockListProto held;
  for (const auto& element : *all->getBlockletReplys()) {
    auto lock = element->getReadLock();
    slots.push_back({*lock->getContainerPath(), lock->getOffset(), lock->getSize()});
    held.addLock(lock);
  }
  YfsxStsReleaseReadLockRequestProto release;
  release.setLocksData(held.encode());
  client.call(StorageMethod::stsReleaseReadLockRequestId, release.encode());

  std::vector<char> buf(kBlocklet);
  for (const auto& slot : slots) readSlot(slot, buf.data());  // warm-up

  BareEcho bareEcho;
  std::vector<double> plain, single, batched, bare, loopLockUs;
  for (int r = 0; r < s.rounds; ++r) {
    int64_t bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& slot : slots) bytes += readSlot(slot, buf.data());
    plain.push_back(bytes / 1e6 / seconds(t0));

    bytes = 0;
    t0 = std::chrono::steady_clock::now();
    double lockSeconds = 0;
    for (int i = 0; i < s.blocklets; ++i) bytes += shortCircuit(client, i, 1, buf.data(), &lockSeconds);
    client.drain();
    single.push_back(bytes / 1e6 / seconds(t0));
    loopLockUs.push_back(lockSeconds * 1e6 / s.blocklets);

    bytes = 0;
    double batchLockSeconds = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < s.blocklets; i += s.batch) {
      bytes += shortCircuit(client, i, std::min(s.batch, s.blocklets - i), buf.data(), &batchLockSeconds);
    }
    client.drain();
    batched.push_back(bytes / 1e6 / seconds(t0));

    bytes = 0;
    t0 = std::chrono::steady_clock::now();
    for (const auto& slot : slots) {
      bareEcho.roundTrip();
      bytes += readSlot(slot, buf.data());
    }
    bare.push_back(bytes / 1e6 / seconds(t0));
  }
  // The calls alone: one lock request and one release per blocklet.
  std::vector<double> lockUs, releaseUs;
  for (int r = 0; r < s.rounds; ++r) {
    double lockTime = 0, releaseTime = 0;
    for (int i = 0; i < s.blocklets; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto reply = YfsxStsShortCircuitReadReplyProto::fromData(
          client.call(StorageMethod::stsShortCircuitReadRequestId, lockRequest(i, 1)));
      lockTime += seconds(t0);
      YfsxReadBlockletLockListProto locks;
      locks.addLock((*reply->getBlockletReplys())[0]->getReadLock());
      YfsxStsReleaseReadLockRequestProto one;
      one.setLocksData(locks.encode());
      t0 = std::chrono::steady_clock::now();
      client.call(StorageMethod::stsReleaseReadLockRequestId, one.encode());
      releaseTime += seconds(t0);
    }
    lockUs.push_back(lockTime * 1e6 / s.blocklets);
    releaseUs.push_back(releaseTime * 1e6 / s.blocklets);
  }
  const double p = median(plain), one = median(single), many = median(batched), floor = median(bare);
  std::printf("8 MiB blocklets: %d, rounds: %d (median MB/s)\n", s.blocklets, s.rounds);
  std::printf("  plain pread                   %10.1f\n", p);
  std::printf("  short-circuit, lock per read  %10.1f  ratio %.3f (target >= 0.9)\n", one, one / p);
  std::printf("  short-circuit, %2d per lock req %10.1f  ratio %.3f (target >= 0.9)\n", s.batch, many, many / p);
  std::printf("  bare round trip per read      %10.1f  ratio %.3f (bound of any request per read)\n", floor,
              floor / p);
  std::printf("  lock request %.0f us, release %.0f us, plain 8 MiB read %.0f us (medians)\n",
              median(lockUs), median(releaseUs), kBlocklet / p);
  std::printf("  lock request between reads %.0f us (median)\n", median(loopLockUs));

  server->stop();
  blocklets->stop();
  main->setBlockletService(nullptr);
  main->setCacheStore(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
