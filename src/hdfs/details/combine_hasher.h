// XOR of each hash shifted left by one bit, starting from 0.
#pragma once

#include <cstddef>

class YfsCombineHasher {
 public:
  YfsCombineHasher& add(size_t h) {
    value_ ^= h << 1;
    return *this;
  }
  size_t value() const { return value_; }

 private:
  size_t value_ = 0;
};
