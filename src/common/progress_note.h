// Progress of a long call, for whoever watches the thread that makes it (the
// under-storage gate, filestore/store_gate.h, gives up calls that show none
// for long). A client notes progress where it sees some: bytes of a body
// received, a packet read, a page of a listing. Nothing happens on a thread
// no one watches.
#pragma once

#include <functional>

class YcomProgress {
 public:
  using Note = void (*)(void* arg);

  // Tells the calling thread's watcher, if any.
  static void note();
  // What tells it from another thread (one the call starts and joins); a
  // function that does nothing when no one watches.
  static std::function<void()> noter();

  // Watches the calling thread for its life: `note` is called with `arg`.
  class Watch {
   public:
    Watch(Note note, void* arg);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    Note previousNote_;
    void* previousArg_;
  };
};
