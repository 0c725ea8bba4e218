// Invariants that really stop the process.
//
//   YCOM_INVARIANT(applied <= committed) << "index " << applied;
//
// Unlike CHECK and LOG(FATAL), which return on the file back end, a failed
// invariant always ends the process: the text is logged at FATAL level, the
// log is flushed, the same text goes to stderr and the process aborts (the
// crash handler, when installed, then writes its report). Use it only for
// states the code cannot go on from; anything a caller can handle is
// returned as an error instead.

#ifndef YELVO_COMMON_INVARIANT_H_
#define YELVO_COMMON_INVARIANT_H_

#include <sstream>

namespace ycom {

// Collects the text of one failed invariant and aborts when destroyed.
class InvariantFailure {
 public:
  InvariantFailure(const char* file, int line, const char* condition);
  InvariantFailure(const InvariantFailure&) = delete;
  InvariantFailure& operator=(const InvariantFailure&) = delete;
  [[noreturn]] ~InvariantFailure();

  std::ostream& stream() { return text_; }

 private:
  std::ostringstream text_;
};

// Makes the streamed expression void so the macro works in both branches of
// a conditional operator.
struct InvariantVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace ycom

#define YCOM_INVARIANT(condition)                         \
  (condition) ? (void)0                                   \
              : ::ycom::InvariantVoidify() &              \
                    ::ycom::InvariantFailure(__FILE__, __LINE__, #condition).stream()

#endif  // YELVO_COMMON_INVARIANT_H_
