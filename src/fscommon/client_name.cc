/*
 * Builds a client name from address, time, randomness, process and thread, to make clashes between
 * clients unlikely.
 */
#include "fscommon/client_name.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <limits>

#include "fscommon/fs_util.h"
#include "rpc/endpoint.h"

std::string YfsMakeClientName() {
  char thread[32];
  std::snprintf(thread, sizeof(thread), "%p", reinterpret_cast<void*>(pthread_self()));
  // Tells apart names that one thread makes within the same second.
  const uint32_t r = static_cast<uint32_t>(
      YfsUtil::thread_safe_rand_range_int64(0, std::numeric_limits<uint32_t>::max()));
  return "H" + yrpc::MyIp() + "s" + std::to_string(static_cast<int64_t>(std::time(nullptr))) + "r" +
         std::to_string(r) + "p" + std::to_string(getpid()) + "t" + thread;
}
