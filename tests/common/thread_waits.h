// Whether a thread of this process sleeps on a lock: what a test waits for
// to know that another thread got as far as a lock the test holds, where
// no event of the code under test tells it.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

// True while thread `tid` of this process sleeps in the kernel on a futex
// (a mutex or condition-variable wait), as /proc/self/task/<tid>/wchan
// names it.
inline bool threadSleepsOnFutex(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/wchan");
  std::string where;
  std::getline(in, where);
  return where.find("futex") != std::string::npos;
}
