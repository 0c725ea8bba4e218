// Helpers shared by the wire tests.
#ifndef YELVO_TESTS_WIRE_WIRE_TEST_UTIL_H_
#define YELVO_TESTS_WIRE_WIRE_TEST_UTIL_H_

#include <memory>
#include <string>

#include "common/test_strings.h"
#include "flatbuffers/flatbuffers.h"
#include "wire/record_proto.h"

// True when the root table of |bytes| holds field |id|.
inline bool hasField(const YdoStringPtr& bytes, int id) {
  auto* table = flatbuffers::GetRoot<flatbuffers::Table>(bytes->data());
  return table->CheckField(static_cast<flatbuffers::voffset_t>(4 + 2 * id));
}

// Number of fields present in the root table of |bytes| (ids 0..63).
inline int fieldCount(const YdoStringPtr& bytes) {
  int n = 0;
  for (int id = 0; id < 64; ++id) n += hasField(bytes, id) ? 1 : 0;
  return n;
}

// Bytes of a finished builder as a shared string.
inline YdoStringPtr finished(const flatbuffers::FlatBufferBuilder& fbb) {
  return std::make_shared<std::string>(
      reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
}

#endif  // YELVO_TESTS_WIRE_WIRE_TEST_UTIL_H_
