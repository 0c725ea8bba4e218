// Waiting in tests for a condition that another thread or process makes
// true.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

// Polls `cond` every `pollMs` until it holds (true) or `timeoutMs` pass
// (false, after one last look).
template <typename Cond>
bool waitFor(Cond&& cond, int64_t timeoutMs = 10000, int64_t pollMs = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return static_cast<bool>(cond());
}
