// Value model of the table-service client: primary keys and their values,
// attribute columns and values, rows, table schemas, options, capacities and
// the aggregation of a range scan. Plain copyable values; a read the state
// does not allow throws TVOClientException with a fixed text.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "tablestore/tvo_exception.h"

namespace nubora::tavlo {

// The same kind has different numbers in the enums: a string is 2 here, 4 in DefinedColumnType and
// 0 in ColumnType. Convert by name, not by cast.
enum PrimaryKeyType : uint32_t { PKT_INTEGER = 1, PKT_STRING = 2, PKT_BINARY = 3 };
// No enumerator stands for "no option"; PrimaryKeySchema expresses that with an OptionalValue.
enum PrimaryKeyOption : uint32_t { AUTO_INCREMENT = 1 };
// The numbers have a gap between 4 and 7, so they cannot be looped over by counting.
enum DefinedColumnType : uint32_t {
  DCT_INTEGER = 1,
  DCT_DOUBLE = 2,
  DCT_BOOLEAN = 3,
  DCT_STRING = 4,
  DCT_BLOB = 7,
};
// These enumerators are unscoped and land in the namespace itself, so another enum here cannot
// reuse NONE, CELL or ROW. NONE is a setting of its own and differs from a filter type left unset
// in TableOptions.
enum BloomFilterType : uint32_t { NONE = 1, CELL = 2, ROW = 3 };
enum IndexType : uint32_t { IT_GLOBAL_INDEX = 0, IT_LOCAL_INDEX = 1 };
enum IndexUpdateMode : uint32_t { IUM_ASYNC_INDEX = 0, IUM_SYNC_INDEX = 1 };
// CT_NULL is a stored null, not a missing value; ColumnValue tracks absence in a separate flag.
// Zero is a valid kind, CT_STRING, so it cannot serve as a mark for unset.
enum ColumnType : uint32_t {
  CT_STRING = 0,
  CT_INTEGER = 1,
  CT_BINARY = 2,
  CT_BOOLEAN = 3,
  CT_DOUBLE = 4,
  CT_NULL = 5,
};
enum AggFunctionType : uint32_t {
  COUNT_ROW_FUNC = 1,
  COUNT_COLUMN_FUNC = 2,
  MIN_FUNC = 3,
  MAX_FUNC = 4,
  SUM_FUNC = 5,
};
enum GroupByFunctionType : uint32_t { GROUP_BY_COLUMN_NAME = 1 };

// Tags that select a constructor or setter.
struct InfMin {};
struct InfMax {};
struct AutoIncrement {};
namespace column_value_details {
// Nested so that the short name Null stays out of the outer namespace. Passed to ColumnValue, it
// gives a stored null.
struct Null {};
}  // namespace column_value_details

// Pairs a value with a flag, so that 0 or an empty string can count as set. T needs a default
// constructor, because mValue exists even while unset, and it must be copyable. No method goes
// back to unset; assigning a fresh OptionalValue does.
template <typename T>
class OptionalValue {
 public:
  OptionalValue() = default;
  // Implicit, so a plain T can be handed over where an OptionalValue<T> is expected. The flag
  // becomes true even for T's default value.
  OptionalValue(const T& value) : mValue(value), mHasValue(true) {}  // NOLINT

  bool HasValue() const { return mHasValue; }
  void SetValue(const T& value) {
    // The copy comes before the flag: if it throws, an unset object stays unset.
    mValue = value;
    mHasValue = true;
  }
  // The reference points into this object, so it ends with the object and a later SetValue changes
  // what it shows.
  const T& GetValue() const {
    if (!mHasValue) throw TVOClientException("Optional value is not set.");
    return mValue;
  }

 private:
  // The braces zero numbers and enums, so copying an unset OptionalValue<int> reads no
  // indeterminate value.
  T mValue{};
  bool mHasValue = false;
};

// GrellowRetryStrategy compares the code, and for one code the message too, as exact strings; a
// changed text alters which requests are repeated.
class Error {
 public:
  Error() = default;
  Error(const std::string& code, const std::string& message) : mCode(code), mMessage(message) {}
  const std::string& GetCode() const { return mCode; }
  void SetCode(const std::string& code) { mCode = code; }
  const std::string& GetMessage() const { return mMessage; }
  void SetMessage(const std::string& message) { mMessage = message; }

 private:
  std::string mCode;
  std::string mMessage;
};

// Bytes kept in a std::string, which stores its length and so preserves zero bytes. As a type of
// its own it selects the binary overloads of the value classes, where a std::string would select
// the text ones.
class Blob {
 public:
  Blob() = default;
  // Explicit: a string passed where a Blob is expected does not compile without naming Blob.
  explicit Blob(const std::string& bytes) : mBytes(bytes) {}
  // Copies exactly `size` bytes, zeros included, so `data` has to hold at least that many.
  Blob(const char* data, size_t size) : mBytes(data, size) {}
  const std::string& GetValue() const { return mBytes; }
  // The bytes may contain zeros, so use this together with Size() and not as a C string.
  const char* Data() const { return mBytes.data(); }
  size_t Size() const { return mBytes.size(); }
  bool operator==(const Blob& other) const { return mBytes == other.mBytes; }

 private:
  std::string mBytes;
};

// The option is independent of the type: the setters do not check one against the other, and no
// method clears an option once it is set.
class PrimaryKeySchema {
 public:
  PrimaryKeySchema() = default;
  PrimaryKeySchema(const std::string& name, PrimaryKeyType type) : mName(name), mType(type) {}
  PrimaryKeySchema(const std::string& name, PrimaryKeyType type, PrimaryKeyOption option)
      : mName(name), mType(type), mOption(option) {}

  const std::string& GetName() const { return mName; }
  void SetName(const std::string& name) { mName = name; }
  PrimaryKeyType GetType() const { return mType; }
  void SetType(PrimaryKeyType type) { mType = type; }
  bool HasOption() const { return mOption.HasValue(); }
  PrimaryKeyOption GetOption() const;
  void SetOption(PrimaryKeyOption option) { mOption.SetValue(option); }

 private:
  std::string mName;
  PrimaryKeyType mType = PKT_INTEGER;
  OptionalValue<PrimaryKeyOption> mOption;
};

// Takes its kinds from DefinedColumnType, whose numbers differ from those of ColumnType. A
// default-made schema has an empty name and DCT_INTEGER.
class DefinedColumnSchema {
 public:
  DefinedColumnSchema() = default;
  DefinedColumnSchema(const std::string& name, DefinedColumnType type) : mName(name), mType(type) {}
  const std::string& GetName() const { return mName; }
  void SetName(const std::string& name) { mName = name; }
  DefinedColumnType GetType() const { return mType; }
  void SetType(DefinedColumnType type) { mType = type; }

 private:
  std::string mName;
  DefinedColumnType mType = DCT_INTEGER;
};

// One of: an integer, a string, a blob, the lowest value, the highest value
// or the auto-increment placeholder. Reads test the three special flags
// before the kind.
class PrimaryKeyValue {
 public:
  // There is no default constructor, so a value has to be chosen at once. The int overload gives
  // int arguments an exact match; a `long` fits int and long long equally well, which is
  // ambiguous, and needs a cast to long long.
  PrimaryKeyValue(int value) { SetValue(value); }                 // NOLINT
  PrimaryKeyValue(long long value) { SetValue(value); }           // NOLINT
  PrimaryKeyValue(const std::string& value) { SetValue(value); }  // NOLINT
  // Goes through std::string, so the pointer must not be null and the text ends at the first zero
  // byte.
  PrimaryKeyValue(const char* value) { SetValue(value); }         // NOLINT
  PrimaryKeyValue(const Blob& value) { SetValue(value); }         // NOLINT
  PrimaryKeyValue(InfMin) { SetValue(InfMin()); }                 // NOLINT
  PrimaryKeyValue(InfMax) { SetValue(InfMax()); }                 // NOLINT
  PrimaryKeyValue(AutoIncrement) { SetValue(AutoIncrement()); }   // NOLINT

  bool IsInfMin() const { return mInfMin; }
  bool IsInfMax() const { return mInfMax; }
  bool IsPlaceholderForAutoIncrement() const { return mAutoIncrement; }

  // Throws for the special values, so where they may occur test IsInfMin, IsInfMax and
  // IsPlaceholderForAutoIncrement first.
  PrimaryKeyType GetType() const;
  long long AsInteger() const;
  const std::string& AsString() const;
  const Blob& AsBinary() const;

  // The cast selects the long long overload; without it the call would recurse into itself.
  void SetValue(int value) { SetValue(static_cast<long long>(value)); }
  void SetValue(long long value);
  void SetValue(const std::string& value);
  void SetValue(const char* value) { SetValue(std::string(value)); }
  void SetValue(const Blob& value);
  void SetValue(InfMin);
  void SetValue(InfMax);
  void SetValue(AutoIncrement);

  bool operator==(const PrimaryKeyValue& other) const;

 private:
  // The setters that store something start with this, which keeps at most one of the flags true.
  void clearFlags() { mInfMin = mInfMax = mAutoIncrement = false; }
  void checkNotSpecial() const;

  // Tells which of the next three fields is valid, and only while the three flags are false.
  PrimaryKeyType mType = PKT_INTEGER;
  std::string mStringValue;
  long long mIntValue = 0;
  Blob mBlobValue;
  bool mInfMin = false;
  bool mInfMax = false;
  bool mAutoIncrement = false;
};

// Has no default constructor, because PrimaryKeyValue has none: name and value have to come
// together.
class PrimaryKeyColumn {
 public:
  PrimaryKeyColumn(const std::string& name, const PrimaryKeyValue& value)
      : mName(name), mValue(value) {}
  const std::string& GetName() const { return mName; }
  void SetName(const std::string& name) { mName = name; }
  const PrimaryKeyValue& GetValue() const { return mValue; }
  void SetValue(const PrimaryKeyValue& value) { mValue = value; }
  bool operator==(const PrimaryKeyColumn& other) const {
    return mName == other.mName && mValue == other.mValue;
  }

 private:
  std::string mName;
  PrimaryKeyValue mValue;
};

// Key columns in the order they were added. Order counts in GetColumn and in comparison: a=1, b=2
// differs from b=2, a=1. Repeated names are not rejected.
class PrimaryKey {
 public:
  PrimaryKey() = default;
  void AddPrimaryKeyColumn(const PrimaryKeyColumn& column) { mColumns.push_back(column); }
  void AddPrimaryKeyColumn(const std::string& name, const PrimaryKeyValue& value) {
    mColumns.emplace_back(name, value);
  }
  size_t GetPrimaryKeyColumnsSize() const { return mColumns.size(); }
  const std::list<PrimaryKeyColumn>& GetPrimaryKeyColumns() const { return mColumns; }
  // Walks from the front on each call, so a loop over the whole key is cheaper through
  // GetPrimaryKeyColumns. An index at or past the size throws.
  const PrimaryKeyColumn& GetColumn(size_t index) const;
  // Lets a caller change a column in place. The reference survives later additions, as std::list
  // does not move its elements.
  PrimaryKeyColumn& GetColumn(size_t index);
  bool operator==(const PrimaryKey& other) const { return mColumns == other.mColumns; }

 private:
  std::list<PrimaryKeyColumn> mColumns;
};

// Refers to columns by name only, and does not check that a TableMeta has them. Both lists keep
// the order of the calls.
class IndexMeta {
 public:
  IndexMeta() = default;
  explicit IndexMeta(const std::string& name) : mIndexName(name) {}
  // Leaves the update mode at IUM_ASYNC_INDEX for either type; SetIndexUpdateMode changes it.
  IndexMeta(const std::string& name, IndexType type) : mIndexName(name), mIndexType(type) {}

  void SetIndexName(const std::string& name) { mIndexName = name; }
  const std::string& GetIndexName() const { return mIndexName; }
  void SetIndexType(IndexType type) { mIndexType = type; }
  IndexType GetIndexType() const { return mIndexType; }
  void SetIndexUpdateMode(IndexUpdateMode mode) { mIndexUpdateMode = mode; }
  IndexUpdateMode GetIndexUpdateMode() const { return mIndexUpdateMode; }
  void AddPrimaryKeyColumn(const std::string& name) { mPrimaryKeyColumns.push_back(name); }
  void AddPrimaryKeyColumn(const std::list<std::string>& names) {
    // Appends to the names already there: a followed by the list b, c gives a, b, c.
    mPrimaryKeyColumns.insert(mPrimaryKeyColumns.end(), names.begin(), names.end());
  }
  void AddAttributeColumn(const std::string& name) { mAttributeColumns.push_back(name); }
  void AddAttributeColumn(const std::list<std::string>& names) {
    mAttributeColumns.insert(mAttributeColumns.end(), names.begin(), names.end());
  }
  const std::list<std::string>& GetPrimaryKeyColumns() const { return mPrimaryKeyColumns; }
  const std::list<std::string>& GetAttributeColumns() const { return mAttributeColumns; }

 private:
  std::string mIndexName;
  IndexType mIndexType = IT_GLOBAL_INDEX;
  IndexUpdateMode mIndexUpdateMode = IUM_ASYNC_INDEX;
  std::list<std::string> mPrimaryKeyColumns;
  std::list<std::string> mAttributeColumns;
};

// Collects what describes a table. The Add methods append, so their call order becomes the order
// of the schemas, and a name added twice appears twice.
class TableMeta {
 public:
  TableMeta() = default;
  explicit TableMeta(const std::string& tableName) : mTableName(tableName) {}

  void SetTableName(const std::string& name) { mTableName = name; }
  const std::string& GetTableName() const { return mTableName; }
  void AddPrimaryKeySchema(const std::string& name, PrimaryKeyType type) {
    // Uses the two-argument constructor, so HasOption() is false for this column.
    mSchema.emplace_back(name, type);
  }
  void AddPrimaryKeySchema(const std::string& name, PrimaryKeyType type, PrimaryKeyOption option) {
    mSchema.emplace_back(name, type, option);
  }
  void AddPrimaryKeySchema(const PrimaryKeySchema& schema) { mSchema.push_back(schema); }
  void AddPrimaryKeySchemas(const std::list<PrimaryKeySchema>& schemas) {
    mSchema.insert(mSchema.end(), schemas.begin(), schemas.end());
  }
  const std::list<PrimaryKeySchema>& GetPrimaryKeySchemas() const { return mSchema; }
  void AddDefinedColumnSchema(const std::string& name, DefinedColumnType type) {
    mDefinedColumns.emplace_back(name, type);
  }
  void AddDefinedColumnSchema(const DefinedColumnSchema& schema) {
    mDefinedColumns.push_back(schema);
  }
  void AddDefinedColumnSchemas(const std::list<DefinedColumnSchema>& schemas) {
    mDefinedColumns.insert(mDefinedColumns.end(), schemas.begin(), schemas.end());
  }
  const std::list<DefinedColumnSchema>& GetDefinedColumnSchemas() const { return mDefinedColumns; }

 private:
  std::string mTableName;
  std::list<PrimaryKeySchema> mSchema;
  std::list<DefinedColumnSchema> mDefinedColumns;
};

// Settings that are each present or absent, which tells one left out from one set to 0. A getter
// throws for an absent setting, so ask the matching Has method first. Values are stored without a
// range check.
class TableOptions {
 public:
  TableOptions() = default;
  TableOptions(int timeToLive, int maxVersions) {
    SetTimeToLive(timeToLive);
    SetMaxVersions(maxVersions);
  }
  // Each longer constructor calls the next shorter one and adds one setting. TableOptions(3600, 1,
  // ROW) sets three and leaves block size and deviation unset.
  TableOptions(int timeToLive, int maxVersions, BloomFilterType bloomFilterType)
      : TableOptions(timeToLive, maxVersions) {
    SetBloomFilterType(bloomFilterType);
  }
  TableOptions(int timeToLive, int maxVersions, BloomFilterType bloomFilterType, int blockSize)
      : TableOptions(timeToLive, maxVersions, bloomFilterType) {
    SetBlockSize(blockSize);
  }
  TableOptions(int timeToLive, int maxVersions, BloomFilterType bloomFilterType, int blockSize,
               long long deviationCellVersionInSec)
      : TableOptions(timeToLive, maxVersions, bloomFilterType, blockSize) {
    SetDeviationCellVersionInSec(deviationCellVersionInSec);
  }

  void SetTimeToLive(int value) { mTimeToLive.SetValue(value); }
  bool HasTimeToLive() const { return mTimeToLive.HasValue(); }
  int GetTimeToLive() const;
  void SetMaxVersions(int value) { mMaxVersions.SetValue(value); }
  bool HasMaxVersions() const { return mMaxVersions.HasValue(); }
  int GetMaxVersions() const;
  void SetBloomFilterType(BloomFilterType value) { mBloomFilterType.SetValue(value); }
  bool HasBloomFilterType() const { return mBloomFilterType.HasValue(); }
  BloomFilterType GetBloomFilterType() const;
  void SetBlockSize(int value) { mBlockSize.SetValue(value); }
  bool HasBlockSize() const { return mBlockSize.HasValue(); }
  int GetBlockSize() const;
  void SetDeviationCellVersionInSec(long long value) { mDeviation.SetValue(value); }
  bool HasDeviationCellVersionInSec() const { return mDeviation.HasValue(); }
  long long GetDeviationCellVersionInSec() const;

 private:
  OptionalValue<int> mTimeToLive;
  OptionalValue<int> mMaxVersions;
  OptionalValue<BloomFilterType> mBloomFilterType;
  OptionalValue<int> mBlockSize;
  OptionalValue<long long> mDeviation;
};

// Read and write amounts that can be set separately. Zero counts as set, so CapacityUnit(0, 0) has
// both.
class CapacityUnit {
 public:
  CapacityUnit() = default;
  CapacityUnit(int read, int write) {
    SetReadCapacityUnit(read);
    SetWriteCapacityUnit(write);
  }
  void SetReadCapacityUnit(int value) { mRead.SetValue(value); }
  bool HasReadCapacityUnit() const { return mRead.HasValue(); }
  int GetReadCapacityUnit() const;
  void SetWriteCapacityUnit(int value) { mWrite.SetValue(value); }
  bool HasWriteCapacityUnit() const { return mWrite.HasValue(); }
  int GetWriteCapacityUnit() const;
  // True when at least one side is set, so it does not clear the way for both getters: with only
  // the read side set, GetWriteCapacityUnit still throws.
  bool HasSetValue() const { return mRead.HasValue() || mWrite.HasValue(); }

 private:
  OptionalValue<int> mRead;
  OptionalValue<int> mWrite;
};

// A separate type around CapacityUnit, so it cannot be passed where a ConsumedCapacity is
// expected. A default-made one has neither amount set.
class ReservedThroughput {
 public:
  ReservedThroughput() = default;
  ReservedThroughput(int read, int write) : mCapacityUnit(read, write) {}
  explicit ReservedThroughput(const CapacityUnit& unit) : mCapacityUnit(unit) {}
  const CapacityUnit& GetCapacityUnit() const { return mCapacityUnit; }
  void SetCapacityUnit(const CapacityUnit& unit) { mCapacityUnit = unit; }

 private:
  CapacityUnit mCapacityUnit;
};

// The two times have no presence flag: one that was not filled in reads as 0 and cannot be told
// from a real 0.
class ReservedThroughputDetails {
 public:
  ReservedThroughputDetails() = default;
  ReservedThroughputDetails(const CapacityUnit& unit, long long lastIncrease, long long lastDecrease)
      : mCapacityUnit(unit), mLastIncreaseTime(lastIncrease), mLastDecreaseTime(lastDecrease) {}
  const CapacityUnit& GetCapacityUnit() const { return mCapacityUnit; }
  void SetCapacityUnit(const CapacityUnit& unit) { mCapacityUnit = unit; }
  long long GetLastIncreaseTime() const { return mLastIncreaseTime; }
  void SetLastIncreaseTime(long long value) { mLastIncreaseTime = value; }
  long long GetLastDecreaseTime() const { return mLastDecreaseTime; }
  void SetLastDecreaseTime(long long value) { mLastDecreaseTime = value; }

 private:
  CapacityUnit mCapacityUnit;
  long long mLastIncreaseTime = 0;
  long long mLastDecreaseTime = 0;
};

// A default-made object has neither amount set, so check the Has methods of its CapacityUnit
// before reading them.
class ConsumedCapacity {
 public:
  ConsumedCapacity() = default;
  explicit ConsumedCapacity(const CapacityUnit& unit) : mCapacityUnit(unit) {}
  const CapacityUnit& GetCapacityUnit() const { return mCapacityUnit; }
  void SetCapacityUnit(const CapacityUnit& unit) { mCapacityUnit = unit; }

 private:
  CapacityUnit mCapacityUnit;
};

// Either bound may be InfMin or InfMax, and then its GetType and typed reads throw. The bounds are
// stored as given, without a check that begin lies before end.
class PartitionRange {
 public:
  PartitionRange(const PrimaryKeyValue& begin, const PrimaryKeyValue& end)
      : mBegin(begin), mEnd(end) {}
  const PrimaryKeyValue& GetBegin() const { return mBegin; }
  void SetBegin(const PrimaryKeyValue& value) { mBegin = value; }
  const PrimaryKeyValue& GetEnd() const { return mEnd; }
  void SetEnd(const PrimaryKeyValue& value) { mEnd = value; }

 private:
  PrimaryKeyValue mBegin;
  PrimaryKeyValue mEnd;
};

// Unset, or one kind of attribute value; reads test the set flag first.
class ColumnValue {
 public:
  ColumnValue() = default;
  // With only long long, bool and double to choose from, an int argument would be ambiguous; this
  // overload matches it exactly. A `long` remains ambiguous and needs a cast.
  ColumnValue(int value) { SetValue(value); }                 // NOLINT
  ColumnValue(long long value) { SetValue(value); }           // NOLINT
  ColumnValue(const std::string& value) { SetValue(value); }  // NOLINT
  // Needed for literals: a pointer converts to bool in preference to std::string, so without this
  // overload "abc" would be stored as true.
  ColumnValue(const char* value) { SetValue(value); }         // NOLINT
  ColumnValue(const Blob& value) { SetValue(value); }         // NOLINT
  ColumnValue(bool value) { SetValue(value); }                // NOLINT
  ColumnValue(double value) { SetValue(value); }              // NOLINT
  // No setter takes Null, so an existing value becomes null by assigning one built here. The flag
  // is true, so GetType returns CT_NULL instead of throwing, while the typed reads fail on the
  // kind.
  ColumnValue(column_value_details::Null) : mHasValue(true), mType(CT_NULL) {}  // NOLINT

  ColumnType GetType() const;
  long long AsInteger() const;
  const std::string& AsString() const;
  const Blob& AsBinary() const;
  bool AsBoolean() const;
  double AsDouble() const;

  // Stored as long long, so ColumnValue(5) equals ColumnValue(5LL). The cast also keeps the call
  // from recursing.
  void SetValue(int value) { SetValue(static_cast<long long>(value)); }
  void SetValue(long long value);
  void SetValue(const std::string& value);
  void SetValue(const char* value) { SetValue(std::string(value)); }
  void SetValue(const Blob& value);
  void SetValue(bool value);
  void SetValue(double value);

  // Same set state and kind, and the same payload of that kind (doubles
  // compared by bit pattern).
  bool operator==(const ColumnValue& other) const;

 private:
  // `message` is thrown for a wrong kind; an unset value gets a fixed text of its own.
  void checkType(ColumnType type, const char* message) const;

  // While this is false, mType still says CT_STRING and has no meaning.
  bool mHasValue = false;
  ColumnType mType = CT_STRING;
  std::string mStringValue;
  long long mIntValue = 0;
  bool mBoolValue = false;
  double mDoubleValue = 0;
  Blob mBlobValue;
};

// Value and timestamp are each optional. The value has two levels of absence: Column("a") has
// none, while Column("a", ColumnValue()) reports HasValue() true and holds a ColumnValue that is
// itself unset.
class Column {
 public:
  Column() = default;
  explicit Column(const std::string& name) : mName(name) {}
  Column(const std::string& name, const ColumnValue& value) : mName(name), mValue(value) {}
  Column(const std::string& name, const ColumnValue& value, long long timestamp)
      : mName(name), mValue(value), mTimestamp(timestamp) {}

  const std::string& GetName() const { return mName; }
  void SetName(const std::string& name) { mName = name; }
  bool HasValue() const { return mValue.HasValue(); }
  const ColumnValue& GetValue() const;
  void SetValue(const ColumnValue& value) { mValue.SetValue(value); }
  bool HasTimestamp() const { return mTimestamp.HasValue(); }
  long long GetTimestamp() const;
  void SetTimestamp(long long timestamp) { mTimestamp.SetValue(timestamp); }
  bool operator==(const Column& other) const;

 private:
  std::string mName;
  OptionalValue<ColumnValue> mValue;
  OptionalValue<long long> mTimestamp;
};

// Attribute columns keep the order in which they were added, and equality needs the same columns
// in the same order. Repeated names are kept side by side.
class Row {
 public:
  Row() = default;
  Row(const PrimaryKey& primaryKey, const std::list<Column>& columns)
      : mPrimaryKey(primaryKey), mColumns(columns) {}
  const PrimaryKey& GetPrimaryKey() const { return mPrimaryKey; }
  void SetPrimaryKey(const PrimaryKey& key) { mPrimaryKey = key; }
  void AddPrimaryKeyColumn(const PrimaryKeyColumn& column) {
    mPrimaryKey.AddPrimaryKeyColumn(column);
  }
  void AddPrimaryKeyColumn(const std::string& name, const PrimaryKeyValue& value) {
    mPrimaryKey.AddPrimaryKeyColumn(name, value);
  }
  const std::list<Column>& GetColumns() const { return mColumns; }
  // Replaces the whole list, where AddColumn appends.
  void SetColumns(const std::list<Column>& columns) { mColumns = columns; }
  void AddColumn(const Column& column) { mColumns.push_back(column); }
  void AddColumn(const std::string& name, const ColumnValue& value) {
    // The column built here has no timestamp; to give it one, pass a Column.
    mColumns.emplace_back(name, value);
  }
  bool operator==(const Row& other) const {
    return mPrimaryKey == other.mPrimaryKey && mColumns == other.mColumns;
  }

 private:
  PrimaryKey mPrimaryKey;
  std::list<Column> mColumns;
};

class TimeRange {
 public:
  TimeRange() = default;
  TimeRange(long long minStamp, long long maxStamp) : mMinStamp(minStamp), mMaxStamp(maxStamp) {}
  long long GetMinStamp() const { return mMinStamp; }
  void SetMinStamp(long long value) { mMinStamp = value; }
  long long GetMaxStamp() const { return mMaxStamp; }
  void SetMaxStamp(long long value) { mMaxStamp = value; }
  // The start is included and the end is not: for 100 to 200, stamps 100 and 199 are inside and
  // 200 is outside. Equal bounds, such as the default 0 and 0, contain nothing, and neither do
  // reversed ones.
  bool WithinTimeRange(long long stamp) const { return mMinStamp <= stamp && stamp < mMaxStamp; }

 private:
  long long mMinStamp = 0;
  long long mMaxStamp = 0;
};

// The column name is optional and is not checked against the function type, so ask HasColumnName
// before GetColumnName, which throws without one.
class AggFunction {
 public:
  AggFunction() = default;
  explicit AggFunction(AggFunctionType type) : mType(type) {}
  AggFunction(AggFunctionType type, const std::string& columnName)
      : mType(type), mColumnName(columnName) {}
  AggFunctionType GetAggFunctionType() const { return mType; }
  void SetAggFunctionType(AggFunctionType type) { mType = type; }
  bool HasColumnName() const { return mColumnName.HasValue(); }
  const std::string& GetColumnName() const;
  void SetColumnName(const std::string& name) { mColumnName.SetValue(name); }

 private:
  // 0 is none of the enumerators, so a default-made object has no function until
  // SetAggFunctionType is called. A switch over the type has to allow for it.
  AggFunctionType mType = static_cast<AggFunctionType>(0);
  OptionalValue<std::string> mColumnName;
};

// As in AggFunction, the type starts at 0, outside the enum, until one is chosen.
class GroupByFunction {
 public:
  GroupByFunction() = default;
  explicit GroupByFunction(GroupByFunctionType type) : mType(type) {}
  GroupByFunction(GroupByFunctionType type, const std::list<std::string>& columnNames)
      : mType(type), mColumnNames(columnNames) {}
  GroupByFunctionType GetGroupByFunctionType() const { return mType; }
  void SetGroupByFunctionType(GroupByFunctionType type) { mType = type; }
  bool HasColumnNames() const { return mColumnNames.HasValue(); }
  // Throws the general text of OptionalValue when no names were set. An empty list that was set
  // counts as present and is returned.
  const std::list<std::string>& GetColumnNames() const { return mColumnNames.GetValue(); }
  void SetColumnNames(const std::list<std::string>& names) { mColumnNames.SetValue(names); }

 private:
  GroupByFunctionType mType = static_cast<GroupByFunctionType>(0);
  OptionalValue<std::list<std::string>> mColumnNames;
};

// Aggregates and grouping are optional and independent of each other. The getters throw on an
// absent part, so ask the Has methods first.
class ScanOperation {
 public:
  ScanOperation() = default;
  // Replaces the aggregate list with this one function.
  void SetAggFunction(const AggFunction& function) {
    mAggFunctions.SetValue(std::list<AggFunction>{function});
  }
  // An empty list counts as set too, so a true HasAggFunctions() does not promise an element.
  void SetAggFunctions(const std::list<AggFunction>& functions) { mAggFunctions.SetValue(functions); }
  bool HasAggFunctions() const { return mAggFunctions.HasValue(); }
  const std::list<AggFunction>& GetAggFunctions() const { return mAggFunctions.GetValue(); }
  void SetGroupByFunction(const GroupByFunction& function) { mGroupBy.SetValue(function); }
  bool HasGroupByFunction() const { return mGroupBy.HasValue(); }
  const GroupByFunction& GetGroupByFunction() const { return mGroupBy.GetValue(); }

 private:
  OptionalValue<std::list<AggFunction>> mAggFunctions;
  OptionalValue<GroupByFunction> mGroupBy;
};

// Text renderings: ToString appends the text of a value to *out.
namespace impl {
// Declared without a body, so ToString on a type that has no specialization fails to compile.
template <typename T>
struct ToStringImpl;

// Declares the specialization for one type, while its operator is defined in the .cc file. A new
// type needs a line below and that definition; with the line alone, a use fails at link time.
#define YELVO_TVO_TO_STRING(Type) \
  template <>                     \
  struct ToStringImpl<Type> {     \
    void operator()(std::string* out, const Type& value) const; \
  }
YELVO_TVO_TO_STRING(PrimaryKeyType);
YELVO_TVO_TO_STRING(PrimaryKeyOption);
YELVO_TVO_TO_STRING(PrimaryKeySchema);
YELVO_TVO_TO_STRING(PrimaryKeyValue);
YELVO_TVO_TO_STRING(PrimaryKey);
// Covers double only: an int or float argument is not converted and has to be cast first.
YELVO_TVO_TO_STRING(double);
YELVO_TVO_TO_STRING(ColumnValue);
#undef YELVO_TVO_TO_STRING
}  // namespace impl

// Keeps what *out already holds, so two calls leave both texts in a row; `out` must point to a
// string. T is deduced from the argument, which is why the argument's exact type needs a
// specialization.
template <typename T>
void ToString(std::string* out, const T& value) {
  impl::ToStringImpl<T>()(out, value);
}

}  // namespace nubora::tavlo
