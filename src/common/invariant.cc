/*
 * Gathers the location, condition and streamed details of a failed invariant into one text, which
 * the destructor reports before aborting.
 */
#include "common/invariant.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/log_backend.h"
#include "common/logging.h"

namespace ycom {

InvariantFailure::InvariantFailure(const char* file, int line,
                                   const char* condition) {
  // Ends just past the last slash: "src/common/a.cc" prints as "a.cc", and a path without a slash
  // stays whole.
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  text_ << "Invariant failed at " << base << ":" << line << ": " << condition
        << " ";
}

InvariantFailure::~InvariantFailure() {
  const std::string text = text_.str();
  LOG(FATAL) << text;
  if (auto logging = YcomLogging::getInstance()) logging->crashFlush();
  std::string line = text + "\n";
  // Best effort: the process ends whatever write() returns.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  std::abort();
}

}  // namespace ycom
