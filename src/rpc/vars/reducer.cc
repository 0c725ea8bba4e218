/*
 * Deals cells to threads in turn; the 17th shares the first one's.
 */
#include "rpc/vars/reducer.h"

namespace yrpc::vars::detail {

int ThisThreadCell() {
  static std::atomic<int> next{0};
  thread_local int cell = next.fetch_add(1, std::memory_order_relaxed) % kCells;
  return cell;
}

}  // namespace yrpc::vars::detail
