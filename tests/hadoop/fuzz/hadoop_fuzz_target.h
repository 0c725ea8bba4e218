// Fuzz target of the Hadoop IPC frame parsers: the first byte picks the
// side (even: the server half reading a connection, odd: the client reading
// replies); the rest is the connection's input, fed in pieces.
#ifndef YELVO_TESTS_HADOOP_FUZZ_HADOOP_FUZZ_TARGET_H_
#define YELVO_TESTS_HADOOP_FUZZ_HADOOP_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int yfsHadoopFuzzOne(const uint8_t* data, size_t size);
std::vector<std::string> yfsHadoopFuzzSeeds();

#endif  // YELVO_TESTS_HADOOP_FUZZ_HADOOP_FUZZ_TARGET_H_
