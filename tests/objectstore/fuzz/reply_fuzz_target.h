// Fuzz target of the object-store reply parsers: the first byte picks the
// response (body parsers and header readers), the rest is the reply body,
// or, for the header readers, "name: value" lines.
#ifndef YELVO_TESTS_OBJECTSTORE_FUZZ_REPLY_FUZZ_TARGET_H_
#define YELVO_TESTS_OBJECTSTORE_FUZZ_REPLY_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int yobjReplyFuzzOne(const uint8_t* data, size_t size);
// Inputs in the target's form: well-formed replies of every parser.
std::vector<std::string> yobjReplyFuzzSeeds();

#endif  // YELVO_TESTS_OBJECTSTORE_FUZZ_REPLY_FUZZ_TARGET_H_
