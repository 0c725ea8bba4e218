/*
 * Keeps one callback and argument per thread; note() calls it, and Watch swaps it for a scope.
 */
#include "common/progress_note.h"

namespace {

thread_local YcomProgress::Note currentNote = nullptr;
thread_local void* currentArg = nullptr;

}  // namespace

void YcomProgress::note() {
  if (currentNote) currentNote(currentArg);
}

std::function<void()> YcomProgress::noter() {
  if (!currentNote) return [] {};
  // The pair is copied because the thread that runs this has its own currentNote.
  return [note = currentNote, arg = currentArg] { note(arg); };
}

YcomProgress::Watch::Watch(Note note, void* arg)
    : previousNote_(currentNote), previousArg_(currentArg) {
  currentNote = note;
  currentArg = arg;
}

YcomProgress::Watch::~Watch() {
  currentNote = previousNote_;
  currentArg = previousArg_;
}
