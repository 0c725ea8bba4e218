// Serves the echo service until stdin closes or SIGTERM; prints the port.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <gflags/gflags.h>

#include "rpc/server.h"
#include "test_service.h"

DEFINE_int32(port, 0, "port to listen on (0: any free port)");

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  // Block the stop signals before any thread starts, so sigwait gets them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  yrpc::Server server;
  auto* service = new yrpc::test::EchoServiceImpl();
  if (server.AddService(service, yrpc::SERVER_OWNS_SERVICE) != 0) return 2;
  yrpc::ServerOptions options;
  if (server.Start(("127.0.0.1:" + std::to_string(FLAGS_port)).c_str(), &options) != 0) return 3;
  std::printf("PORT %d\n", server.listen_address().port);
  std::fflush(stdout);
  // Wait for SIGTERM, or for stdin to close (the parent went away).
  std::thread([] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
  int sig = 0;
  sigwait(&set, &sig);
  server.Stop(0);
  server.Join();
  return 0;
}
