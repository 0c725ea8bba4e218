// Fuzz target of the data-lake reply reader: the first byte picks the
// operation's response, the rest is the reply body, read as the HTTP client
// and the call read it (error document first, then the operation's reader).
#ifndef YELVO_TESTS_DATALAKE_FUZZ_LKV_REPLY_FUZZ_TARGET_H_
#define YELVO_TESTS_DATALAKE_FUZZ_LKV_REPLY_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int ylkvReplyFuzzOne(const uint8_t* data, size_t size);
// Inputs in the target's form: well-formed replies of every reader.
std::vector<std::string> ylkvReplyFuzzSeeds();

#endif  // YELVO_TESTS_DATALAKE_FUZZ_LKV_REPLY_FUZZ_TARGET_H_
