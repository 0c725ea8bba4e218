// Helpers of the replicated-backend tests: free loopback ports, options of a
// local cluster and waiting for conditions.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/test_ports.h"
#include "common/test_wait.h"
#include "metastore/meta_backend_options.h"
#include "metastore/test_util.h"

using testports::freeLoopbackPort;
using testports::loopbackPortBindable;

inline std::string localConf(const std::vector<int>& ports) {
  std::string conf;
  for (int p : ports) conf.append(conf.empty() ? "" : ",").append("127.0.0.1:").append(std::to_string(p)).append(":0");
  return conf;
}

// Options of one member of a local cluster; short timeouts for tests.
inline std::shared_ptr<YdoxRaftBackendOptions> raftOptions(const std::string& dir, const std::string& conf,
                                                           int ownPort) {
  auto o = std::make_shared<YdoxRaftBackendOptions>();
  o->metaDir = S(dir);
  o->columnFamilies = std::make_shared<YdoStringList>(YdoStringList{S("yfsx_namespace"), S("yfsx_block")});
  o->rocksParallelism = 2;
  o->processThreads = 3;
  o->electionTimeoutMs = 300;
  o->initialConf = S(conf);
  o->ownRaftPort = ownPort;
  o->applyTimeoutMs = 10000;
  return o;
}

