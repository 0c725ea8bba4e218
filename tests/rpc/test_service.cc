/*
 * Implements the service the tests call: it counts calls, echoes messages and attachments, and can
 * fail, block or postpone a reply as the request asks. A postponed reply's closure moves from the
 * handler into a map ordered by due time, and one background thread, started on first use, runs
 * the closures as they fall due. The map, the stop flag and the thread start share one mutex,
 * while the counters are atomics that tests read directly.
 */
#include "test_service.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "rpc/closure_guard.h"
#include "rpc/controller.h"

namespace yrpc::test {

EchoServiceImpl::~EchoServiceImpl() {
  {
    // Set under the mutex so DelayLoop cannot miss the change between its check and its wait.
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (delayer_.joinable()) delayer_.join();
}

void EchoServiceImpl::RunLater(google::protobuf::Closure* done, int delay_ms) {
  std::lock_guard<std::mutex> l(mu_);
  if (!delayer_.joinable()) delayer_ = std::thread([this] { DelayLoop(); });
  delayed_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), done);
  // Wakes DelayLoop even when it already sleeps, since the new entry may be due first.
  cv_.notify_all();
}

void EchoServiceImpl::DelayLoop() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    if (delayed_.empty()) {
      // Stop only when every pending reply was sent.
      if (stop_) return;
      cv_.wait(l);
      continue;
    }
    auto first = delayed_.begin();
    if (std::chrono::steady_clock::now() < first->first) {
      cv_.wait_until(l, first->first);
      continue;
    }
    google::protobuf::Closure* d = first->second;
    delayed_.erase(first);
    // Run without the mutex, so other handlers can queue replies meanwhile.
    l.unlock();
    // Lowered before Run, so a caller that has its reply no longer sees this call as running.
    running.fetch_sub(1);
    d->Run();
    l.lock();
  }
}

void EchoServiceImpl::Echo(google::protobuf::RpcController* controller, const EchoRequest* req,
                           EchoResponse* resp, google::protobuf::Closure* done) {
  ClosureGuard guard(done);
  auto* cntl = static_cast<Controller*>(controller);
  const int seq = calls.fetch_add(1) + 1;
  running.fetch_add(1);
  resp->set_message(req->message());
  resp->set_seq(seq);
  if (req->echo_attachment()) cntl->response_attachment().append(cntl->request_attachment());
  if (req->user_data_size() > 0) {
    // Zero-copy reply bytes owned by the service.
    char* mem = new char[req->user_data_size()];
    std::memset(mem, 'u', req->user_data_size());
    cntl->response_attachment().append_user_data(mem, req->user_data_size(), [this](void* p) {
      delete[] static_cast<char*>(p);
      user_data_freed.fetch_add(1);
    });
  }
  if (req->fail_code() != 0) cntl->SetFailed(req->fail_code(), "%s", req->fail_text().c_str());
  if (req->block_ms() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(req->block_ms()));
  // The guard gives up done, and running stays raised until DelayLoop takes the entry.
  if (req->delay_ms() > 0) {
    // Reply later from another thread.
    RunLater(guard.release(), req->delay_ms());
    return;
  }
  running.fetch_sub(1);
}

void EchoServiceImpl::Text(google::protobuf::RpcController* controller, const Empty*, Empty*,
                           google::protobuf::Closure* done) {
  ClosureGuard guard(done);
  auto* cntl = static_cast<Controller*>(controller);
  calls.fetch_add(1);
  cntl->http_response().set_content_type("text/plain");
  cntl->response_attachment().append("text body");
  if (!cntl->request_attachment().empty()) {
    cntl->response_attachment().append(" + ");
    cntl->response_attachment().append(cntl->request_attachment());
  }
}

}  // namespace yrpc::test
