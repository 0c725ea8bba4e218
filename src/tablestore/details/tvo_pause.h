// The one place where the table-service client blocks its caller for a
// while: the pause before a retry and the wait for a free connection.
#pragma once

#include <cstdint>
#include <functional>

namespace nubora::tavlo::details {

using PauseFunction = std::function<void(int64_t micros)>;

// Sleeps the calling thread, or runs the installed replacement.
void Pause(int64_t micros);

// Test hook: every client of the process pauses through `fn` from now on
// (null restores the real sleep). Returns the previous replacement.
PauseFunction SetPauseFunction(PauseFunction fn);

}  // namespace nubora::tavlo::details
