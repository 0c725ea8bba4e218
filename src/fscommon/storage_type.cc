/*
 * Holds the table of storage media and answers lookups by number or by name from it. The table is
 * built on the first call of values(), and the constructor, the non-transient filter and both
 * parsers read that one copy. Unknown input never fails but falls back, and the fallback depends
 * on the entry point.
 */
#include "fscommon/storage_type.h"

namespace {

std::map<int32_t, YfsStorageType::Row> buildValues() {
  std::map<int32_t, YfsStorageType::Row> rows;
  auto add = [&rows](YfsStorageTypeEnum v, const char* name, bool transient) {
    const auto n = static_cast<int32_t>(v);
    rows[n] = YfsStorageType::Row{n, YdoStrUtil::toPtr(name), transient};
  };
  add(YfsStorageTypeEnum::RAM_DISK, "RAM_DISK", true);
  add(YfsStorageTypeEnum::SSD, "SSD", false);
  add(YfsStorageTypeEnum::DISK, "DISK", false);
  add(YfsStorageTypeEnum::ARCHIVE, "ARCHIVE", false);
  return rows;
}

}  // namespace

const std::map<int32_t, YfsStorageType::Row>& YfsStorageType::values() {
  // A function-local static is initialised once, even with concurrent first callers, and is ready
  // for static initialisers in other files.
  static const std::map<int32_t, Row> rows = buildValues();
  return rows;
}

const YfsStorageTypePtr& YfsStorageType::DEFAULT() {
  static const YfsStorageTypePtr type = std::make_shared<YfsStorageType>(YfsStorageTypeEnum::DISK);
  return type;
}

YfsStorageType::YfsStorageType(int32_t value) {
  const auto& rows = values();
  auto it = rows.find(value);
  // An unknown number such as 7 leaves the default row: number 0 and no name, yet not transient,
  // unlike the RAM_DISK row.
  if (it != rows.end()) row_ = it->second;
}

YfsStorageTypePtr YfsStorageType::getStorageType(YfsStorageTypeEnum value) {
  // Each call makes a new object, so compare storage types by number, not by pointer.
  return std::make_shared<YfsStorageType>(value);
}

int32_t YfsStorageType::getDefaultType() { return static_cast<int32_t>(YfsStorageTypeEnum::DISK); }

std::vector<int32_t> YfsStorageType::getNonTransientTypes() {
  std::vector<int32_t> out;
  const auto& rows = values();
  // The map is in ascending order, so walking it backwards yields ARCHIVE, DISK, SSD.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (!it->second.transient) out.push_back(it->first);
  }
  return out;
}

int32_t YfsStorageType::parseStorageType(int32_t value) {
  const auto& rows = values();
  auto it = rows.find(value);
  return it == rows.end() ? 0 : it->second.value;
}

int32_t YfsStorageType::parseStorageType(const YdoStringPtr& name) {
  int32_t result = getDefaultType();
  if (!name) return result;
  // The map is keyed by number, so a name needs a scan over the rows; result stays at DISK unless
  // one matches.
  for (const auto& [value, row] : values()) {
    if (YdoStrUtil::equals(row.name, name)) result = value;
  }
  return result;
}
