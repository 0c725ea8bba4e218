// Lookup of record tables by name, for tools and debug output that get a
// table name and bytes.
#ifndef YELVO_WIRE_RECORD_REGISTRY_H_
#define YELVO_WIRE_RECORD_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/record_proto.h"

using YfsxRecordProtoPtr = std::shared_ptr<YfsxRecordProto>;

struct YfsxRecordType {
  const char* name;
  // Verifies bytes as a buffer of this table.
  bool (*verify)(const uint8_t* data, size_t size);
  // Dumps a verified buffer of this table; secret fields are redacted.
  void (*dump)(const uint8_t* data, std::string* out, int depth);
  // The table's wrapper over |data|, or null when it does not verify.
  YfsxRecordProtoPtr (*fromData)(const YdoStringPtr& data);
};

// Every record table of the wire schemas.
const std::vector<YfsxRecordType>& yfsxRecordTypes();

// The table called |name|, or null.
const YfsxRecordType* yfsxFindRecordType(std::string_view name);

// Verifies |bytes| as a |table_name| record and appends a readable dump of
// it (nested records included, secrets redacted) to |out|. False, with
// nothing appended, for an unknown table or bytes that do not verify.
bool yfsxDumpRecord(std::string_view table_name, const std::string& bytes,
                    std::string* out, int depth = 0);

#endif  // YELVO_WIRE_RECORD_REGISTRY_H_
