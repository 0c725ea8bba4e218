// Test helper: sets the process's file mode creation mask for a scope and
// restores the previous one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};
