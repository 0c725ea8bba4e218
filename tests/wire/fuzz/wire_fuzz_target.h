// One fuzz input through the wire decoders: envelope parsing, reply
// unframing, record verification and every field read of the wrappers, and
// the table-service plain-buffer row reader.
#ifndef YELVO_TESTS_WIRE_FUZZ_WIRE_FUZZ_TARGET_H_
#define YELVO_TESTS_WIRE_FUZZ_WIRE_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Input layout: byte 0 picks the decoder (modulo 4: 0 envelopes, 1 reply
// unframing, 2 records, 3 table-service plain-buffer rows); for records bytes 1-2 (little endian) pick the table; the
// rest is the bytes handed to the decoder.
int yfsxWireFuzzOne(const uint8_t* data, size_t size);

// Valid inputs of every decoder, to start mutating from.
std::vector<std::string> yfsxWireFuzzSeeds();

#endif  // YELVO_TESTS_WIRE_FUZZ_WIRE_FUZZ_TARGET_H_
