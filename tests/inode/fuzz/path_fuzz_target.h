// Fuzz target of path parsing and resolution: the input is one path as a
// client sends it. It goes through the one-form check, the URL parser, the
// resolved path and its ancestors, and the local-root comparison; an
// accepted path must come out in a form that is its own one form, resolves,
// and names only components that can be stored. A broken rule aborts.
#ifndef YELVO_TESTS_INODE_FUZZ_PATH_FUZZ_TARGET_H_
#define YELVO_TESTS_INODE_FUZZ_PATH_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int yfsxPathFuzzOne(const uint8_t* data, size_t size);
// Paths of every scheme and form, to start mutating from.
std::vector<std::string> yfsxPathFuzzSeeds();

#endif  // YELVO_TESTS_INODE_FUZZ_PATH_FUZZ_TARGET_H_
