// A module loaded at run time whose thread-local variable lives in a
// dynamic TLS block: malloc'd by glibc on the first access of each thread,
// about as large as the variable.
#include <cstddef>

namespace {
thread_local char tBlock[40];
}  // namespace

extern "C" char* dynamicTlsBlock() { return tBlock; }
extern "C" size_t dynamicTlsBlockSize() { return sizeof(tBlock); }
