// The echo service the RPC tests and the test server process serve.

#ifndef YELVO_TESTS_RPC_TEST_SERVICE_H_
#define YELVO_TESTS_RPC_TEST_SERVICE_H_

#include <atomic>
#include <chrono>
#include <map>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "echo.pb.h"

namespace yrpc::test {

class EchoServiceImpl : public EchoService {
 public:
  ~EchoServiceImpl() override;
  void Echo(google::protobuf::RpcController* cntl, const EchoRequest* req, EchoResponse* resp,
            google::protobuf::Closure* done) override;
  // HTTP: answers "text body" as text/plain.
  void Text(google::protobuf::RpcController* cntl, const Empty* req, Empty* resp,
            google::protobuf::Closure* done) override;

  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  // Replies with user data: bytes whose deleter ran.
  std::atomic<int> user_data_freed{0};

 private:
  void RunLater(google::protobuf::Closure* done, int delay_ms);
  void DelayLoop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, google::protobuf::Closure*> delayed_;
  bool stop_ = false;
  std::thread delayer_;
};

}  // namespace yrpc::test

#endif  // YELVO_TESTS_RPC_TEST_SERVICE_H_
