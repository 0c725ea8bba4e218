/*
 * Finds a record type by scanning the table list for its name, and dumps bytes through that type's
 * function pointers, verifying first because dump expects a verified buffer.
 */
#include "wire/record_registry.h"

const YfsxRecordType* yfsxFindRecordType(std::string_view name) {
  for (const auto& type : yfsxRecordTypes()) {
    if (name == type.name) return &type;
  }
  return nullptr;
}

bool yfsxDumpRecord(std::string_view table_name, const std::string& bytes,
                    std::string* out, int depth) {
  const YfsxRecordType* type = yfsxFindRecordType(table_name);
  if (type == nullptr) return false;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (!type->verify(data, bytes.size())) return false;
  type->dump(data, out, depth);
  return true;
}
