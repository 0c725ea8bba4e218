// YcomStopSignal: the process's notice that its service is stopping.
// Pauses between tries of calls to outside services (the under-stores)
// wait on it, so a stop ends them at once instead of waiting for every
// try; the caller then gives up with an error.
#pragma once

#include <cstdint>

class YcomStopSignal {
 public:
  // Wakes every pause; later pauses return at once.
  static void raise();
  // Lowers the signal again, once what it was raised for has stopped.
  static void clear();
  static bool raised();
  // Waits ms milliseconds or until the signal is raised; true when it is.
  static bool pause(int64_t ms);
};
