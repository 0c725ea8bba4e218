// Whether a thread of this process sleeps on a lock: what a test waits for
// to know that another thread got as far as a lock the test holds, where
// no event of the code under test tells it.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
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

// True while some thread of this process sleeps in a futex wait on the word
// at `word` (a mutex at that address), as /proc/self/task/<tid>/syscall
// names the call and its first argument.
inline bool someThreadWaitsOnFutexAt(const void* word) {
  char want[32];
  std::snprintf(want, sizeof(want), "0x%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(word)));
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    std::string first;
    if (!(in >> number >> first)) continue;
    if (number == SYS_futex && first == want) return true;
  }
  return false;
}
