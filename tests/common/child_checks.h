// Checks inside a child process of EXPECT_EXIT, where gtest assertions
// do not reach the parent: each failed check is collected and printed,
// and the exit code says whether all held.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Ends the child: 0 when every check held, else prints the failed ones.
[[noreturn]] inline void finish(const std::vector<std::string>& failed) {
  for (const auto& f : failed) fprintf(stderr, "check failed: %s\n", f.c_str());
  fflush(stderr);
  std::_Exit(failed.empty() ? 0 : 1);
}

// Needs a std::vector<std::string> named `failed` in scope.
#define CHILD_CHECK(cond) \
  if (!(cond)) failed.push_back(#cond)
