// Kinds of storage medium a block replica lives on, with a fixed class
// table of numbers, names and the transient flag. Read-only after start-up.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/str_util.h"

enum class YfsStorageTypeEnum : int32_t {
  RAM_DISK = 0,
  SSD = 1,
  DISK = 2,
  ARCHIVE = 3,
};

class YfsStorageType;
using YfsStorageTypePtr = std::shared_ptr<YfsStorageType>;

class YfsStorageType {
 public:
  struct Row {
    int32_t value = 0;
    YdoStringPtr name;
    bool transient = false;
  };

  // Number 0, no name, not transient.
  YfsStorageType() = default;
  // The row of that number; a number outside the table gives the default.
  explicit YfsStorageType(int32_t value);
  explicit YfsStorageType(YfsStorageTypeEnum value)
      : YfsStorageType(static_cast<int32_t>(value)) {}
  virtual ~YfsStorageType() = default;

  static YfsStorageTypePtr getStorageType(YfsStorageTypeEnum value);

  int32_t getStorageTypeValue() const { return row_.value; }
  const YdoStringPtr& getTypeName() const { return row_.name; }
  bool isTransient() const { return row_.transient; }
  bool isMovable() const { return !row_.transient; }
  bool supportTypeQuota() const { return !row_.transient; }

  // DISK (2).
  static int32_t getDefaultType();
  // Numbers of the non-transient rows: 3, 2, 1.
  static std::vector<int32_t> getNonTransientTypes();
  static std::vector<int32_t> getMovableTypes() { return getNonTransientTypes(); }
  static std::vector<int32_t> getTypesSupportingQuota() { return getNonTransientTypes(); }
  // The row's number: the number itself for 0 to 3, else 0.
  static int32_t parseStorageType(int32_t value);
  // The number of the row whose name equals the text exactly; DISK (2) for
  // any other text, the absent one included.
  static int32_t parseStorageType(const YdoStringPtr& name);

  // The four rows, keyed by number.
  static const std::map<int32_t, Row>& values();
  // The storage type for DISK.
  static const YfsStorageTypePtr& DEFAULT();

 private:
  Row row_;
};
