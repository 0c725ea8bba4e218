// Request, result, row-change, condition and query-criteria types of the
// table-service client, and the action names and paths of the service.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "tablestore/tvo_types.h"

namespace nubora::tavlo {

// Each action has a name and a path, the path being the name with a slash in front. They are
// std::string objects defined in the source file, so a namespace-scope initialiser in another file
// should not read them: the order of initialisation between files is not fixed.
extern const std::string kAPICreateTable;
extern const std::string kURICreateTable;
extern const std::string kAPIListTable;
extern const std::string kURIListTable;
extern const std::string kAPIDescribeTable;
extern const std::string kURIDescribeTable;
extern const std::string kAPIDeleteTable;
extern const std::string kURIDeleteTable;
extern const std::string kAPIUpdateTable;
extern const std::string kURIUpdateTable;
extern const std::string kAPIGetRow;
extern const std::string kURIGetRow;
extern const std::string kAPIPutRow;
extern const std::string kURIPutRow;
extern const std::string kAPIUpdateRow;
extern const std::string kURIUpdateRow;
extern const std::string kAPIDeleteRow;
extern const std::string kURIDeleteRow;
extern const std::string kAPIBatchGetRow;
extern const std::string kURIBatchGetRow;
extern const std::string kAPIBatchWriteRow;
extern const std::string kURIBatchWriteRow;
extern const std::string kAPIGetRange;
extern const std::string kURIGetRange;
// The action name has Points in it, while the client method and its request and result types are
// called ComputeSplitsBySize.
extern const std::string kAPIComputeSplitPointsBySize;
extern const std::string kURIComputeSplitPointsBySize;
extern const std::string kAPIDescribeTableSecret;
extern const std::string kURIDescribeTableSecret;
extern const std::string kAPIStartLocalTransaction;
extern const std::string kURIStartLocalTransaction;
extern const std::string kAPICommitTransaction;
extern const std::string kURICommitTransaction;
extern const std::string kAPIAbortTransaction;
extern const std::string kURIAbortTransaction;
extern const std::string kAPICreateIndex;
extern const std::string kURICreateIndex;
extern const std::string kAPIDropIndex;
extern const std::string kURIDropIndex;

// Tells the kind of a condition held through a ColumnCondition pointer, so code can pick the right
// subclass without a dynamic_cast.
enum ColumnConditionType : uint32_t {
  SINGLE_COLUMN_CONDITION = 1,
  COMPOSITE_COLUMN_CONDITION = 2,
};
// IGNORE is what a default-constructed Condition starts with. The enum is unscoped, so its names
// stand directly in the namespace and a second unscoped enum beside it cannot reuse them.
enum RowExistenceExpectation : uint32_t { IGNORE = 0, EXPECT_EXIST = 1, EXPECT_NOT_EXIST = 2 };
// What a write should send back. RowChange starts with RT_NONE, so a caller who wants something
// returned must call SetReturnType.
enum ReturnType : uint32_t { RT_NONE = 0, RT_PK = 1, RT_AFTER_MODIFY = 2 };
// Holds the wire table status number unchanged.
enum TableStatus : uint32_t {
  // The fixed uint32_t type lets the enum hold a number without a name here, such as 9, so a
  // switch over the status needs a default branch.
  TS_ACTIVE = 1,
  TS_INACTIVE = 2,
  TS_LOADING = 3,
  TS_UNLOADING = 4,
  TS_UPDATING = 5,
};

// ---- Conditions ----

class ColumnCondition {
 public:
  virtual ~ColumnCondition() = default;
  virtual ColumnConditionType GetColumnConditionType() const = 0;
  // The condition as serialised filter bytes of its kind.
  virtual std::string Serialize() const = 0;
};
using ColumnConditionPtr = std::shared_ptr<ColumnCondition>;

// A leaf of a condition tree: compares one named column with one value. It can stand alone in a
// filter or a Condition, or be added to a CompositeColumnCondition.
class SingleColumnCondition : public ColumnCondition {
 public:
  enum CompareOperator : uint32_t {
    EQUAL = 1,
    NOT_EQUAL = 2,
    GREATER_THAN = 3,
    GREATER_EQUAL = 4,
    LESS_THAN = 5,
    LESS_EQUAL = 6,
  };

  SingleColumnCondition(const std::string& columnName, CompareOperator op, const ColumnValue& value)
      : mColumnName(columnName), mOperator(op), mValue(value) {}
  ~SingleColumnCondition() override = default;

  ColumnConditionType GetColumnConditionType() const override { return SINGLE_COLUMN_CONDITION; }
  std::string Serialize() const override;

  const std::string& GetColumnName() const { return mColumnName; }
  void SetColumnName(const std::string& name) { mColumnName = name; }
  CompareOperator GetCompareOperator() const { return mOperator; }
  void SetCompareOperator(CompareOperator op) { mOperator = op; }
  const ColumnValue& GetColumnValue() const { return mValue; }
  void SetColumnValue(const ColumnValue& value) { mValue = value; }
  bool GetPassIfMissing() const { return mPassIfMissing; }
  void SetPassIfMissing(bool value) { mPassIfMissing = value; }
  bool GetLatestVersionsOnly() const { return mLatestVersionsOnly; }
  void SetLatestVersionsOnly(bool value) { mLatestVersionsOnly = value; }

 private:
  std::string mColumnName;
  CompareOperator mOperator;
  ColumnValue mValue;
  // Both flags start as true and no constructor argument reaches them, so a condition that needs
  // false has to call the setter.
  bool mPassIfMissing = true;
  bool mLatestVersionsOnly = true;
};

// An inner node of a condition tree that joins its sub-conditions with one logical operator. A AND
// (NOT B) is an AND node holding A and a NOT node, which holds B. A node must not contain itself,
// directly or through a child: the shared pointers would then keep the ring alive for good.
class CompositeColumnCondition : public ColumnCondition {
 public:
  enum LogicOperator : uint32_t { NOT = 1, AND = 2, OR = 3 };

  explicit CompositeColumnCondition(LogicOperator op) : mOperator(op) {}
  ~CompositeColumnCondition() override = default;

  ColumnConditionType GetColumnConditionType() const override { return COMPOSITE_COLUMN_CONDITION; }
  std::string Serialize() const override;

  LogicOperator GetLogicOperator() const { return mOperator; }
  void SetLogicOperator(LogicOperator op) { mOperator = op; }
  const std::list<ColumnConditionPtr>& GetSubConditions() const { return mSubConditions; }
  // Shares the child with the caller, so a later change to it shows here too. The number of
  // children is not checked, so fitting it to the operator, such as one child for NOT, is up to
  // the caller.
  void AddColumnCondition(const ColumnConditionPtr& condition) {
    mSubConditions.push_back(condition);
  }

 private:
  LogicOperator mOperator;
  std::list<ColumnConditionPtr> mSubConditions;
};

// The precondition of a write: what is expected of the row's existence and, optionally, of its
// columns. A default-constructed one demands nothing, with IGNORE and a null column condition.
// Copies share the column condition object.
class Condition {
 public:
  Condition() = default;
  explicit Condition(RowExistenceExpectation rowCondition) : mRowCondition(rowCondition) {}
  Condition(RowExistenceExpectation rowCondition, const ColumnConditionPtr& columnCondition)
      : mRowCondition(rowCondition), mColumnCondition(columnCondition) {}
  RowExistenceExpectation GetRowCondition() const { return mRowCondition; }
  void SetRowCondition(RowExistenceExpectation value) { mRowCondition = value; }
  // Null when no column condition was given; test it before calling through it.
  const ColumnConditionPtr& GetColumnCondition() const { return mColumnCondition; }
  void SetColumnCondition(const ColumnConditionPtr& value) { mColumnCondition = value; }

 private:
  RowExistenceExpectation mRowCondition = IGNORE;
  ColumnConditionPtr mColumnCondition;
};

// ---- Query criteria ----

class RowQueryCriteria {
 public:
  // Base of the read criteria: the table, the columns and the settings that narrow down what is
  // read. The getters of max versions, time range, cache blocks and filter throw when the field
  // was not set, so each has a Has method to be asked first.
  explicit RowQueryCriteria(const std::string& tableName) : mTableName(tableName) {}
  virtual ~RowQueryCriteria() = default;

  virtual const std::string& GetTableName() const { return mTableName; }
  virtual void SetTableName(const std::string& name) { mTableName = name; }
  virtual const std::list<std::string>& GetColumnsToGet() const { return mColumnsToGet; }
  // Replaces the names collected so far, while AddColumnName appends one. Neither removes
  // duplicates.
  virtual void SetColumnsToGet(const std::list<std::string>& names) { mColumnsToGet = names; }
  virtual void AddColumnName(const std::string& name) { mColumnsToGet.push_back(name); }
  virtual void SetMaxVersions(int value) { mMaxVersions.SetValue(value); }
  virtual int GetMaxVersions() const;
  virtual bool HasMaxVersions() const { return mMaxVersions.HasValue(); }
  virtual void SetTimeRange(const TimeRange& range) { mTimeRange.SetValue(range); }
  // The time range [timestamp, timestamp + 1).
  virtual void SetTimestamp(long long timestamp) {
    // A timestamp of 1000 gives the range 1000 to 1001, which holds that one time. It writes the
    // same field as SetTimeRange, so the later call wins. The value must be below the largest long
    // long, since adding 1 to that overflows.
    mTimeRange.SetValue(TimeRange(timestamp, timestamp + 1));
  }
  virtual const TimeRange& GetTimeRange() const;
  virtual bool HasTimeRange() const { return mTimeRange.HasValue(); }
  virtual void SetCacheBlocks(bool value) { mCacheBlocks.SetValue(value); }
  virtual bool GetCacheBlocks() const;
  virtual bool HasCacheBlocks() const { return mCacheBlocks.HasValue(); }
  // Keeps a shared pointer, so the criteria and its copies refer to the same condition object.
  virtual void SetFilter(const ColumnConditionPtr& filter) { mFilter.SetValue(filter); }
  virtual const ColumnConditionPtr& GetFilter() const;
  virtual bool HasFilter() const { return mFilter.HasValue(); }

 private:
  std::string mTableName;
  std::list<std::string> mColumnsToGet;
  // Optional rather than defaulted, so that a value not given can be told from a real one, such as
  // a CacheBlocks of false.
  OptionalValue<TimeRange> mTimeRange;
  OptionalValue<int> mMaxVersions;
  OptionalValue<bool> mCacheBlocks;
  OptionalValue<ColumnConditionPtr> mFilter;
};

// Criteria for reading one row. The key can be passed whole or built up column by column;
// SetPrimaryKey replaces what was added before.
class SingleRowQueryCriteria : public RowQueryCriteria {
 public:
  explicit SingleRowQueryCriteria(const std::string& tableName) : RowQueryCriteria(tableName) {}
  SingleRowQueryCriteria(const std::string& tableName, const PrimaryKey& key)
      : RowQueryCriteria(tableName), mPrimaryKey(key) {}
  ~SingleRowQueryCriteria() override = default;

  const PrimaryKey& GetPrimaryKey() const { return mPrimaryKey; }
  void SetPrimaryKey(const PrimaryKey& key) { mPrimaryKey = key; }
  void AddPrimaryKeyColumn(const PrimaryKeyColumn& column) {
    mPrimaryKey.AddPrimaryKeyColumn(column);
  }
  void AddPrimaryKeyColumn(const std::string& name, const PrimaryKeyValue& value) {
    mPrimaryKey.AddPrimaryKeyColumn(name, value);
  }

 private:
  PrimaryKey mPrimaryKey;
};

// Criteria for reading several rows of one table, which share the column list, filter and other
// settings of the base. Set the table name before handing the object to BatchGetRowRequest, which
// reads the name at that moment to file its copy.
class MultiRowQueryCriteria : public RowQueryCriteria {
 public:
  MultiRowQueryCriteria() : RowQueryCriteria("") {}
  explicit MultiRowQueryCriteria(const std::string& tableName) : RowQueryCriteria(tableName) {}
  ~MultiRowQueryCriteria() override = default;

  // Keeps the order of the calls and does not drop a repeated key.
  void AddPrimaryKey(const PrimaryKey& key) { mPrimaryKeys.push_back(key); }
  const std::list<PrimaryKey>& GetPrimaryKeys() const { return mPrimaryKeys; }
  void SetPrimaryKeys(const std::list<PrimaryKey>& keys) { mPrimaryKeys = keys; }

 private:
  std::list<PrimaryKey> mPrimaryKeys;
};

// Criteria for reading a stretch of rows between two keys, the start included and the end left
// out. The bounds are stored as given; their order is not compared with the direction here.
class RangeRowQueryCriteria : public RowQueryCriteria {
 public:
  enum Direction : uint32_t { FORWARD = 0, BACKWARD = 1 };

  explicit RangeRowQueryCriteria(const std::string& tableName) : RowQueryCriteria(tableName) {}
  ~RangeRowQueryCriteria() override = default;

  bool HasLimit() const { return mLimit.HasValue(); }
  // Unlike the optional getters of the base class, this one and those for the direction and the
  // scan operation make no test of their own for an unset value, so ask the matching Has method
  // first.
  int GetLimit() const { return mLimit.GetValue(); }
  void SetLimit(int limit) { mLimit.SetValue(limit); }
  bool HasDirection() const { return mDirection.HasValue(); }
  Direction GetDirection() const { return mDirection.GetValue(); }
  void SetDirection(Direction direction) { mDirection.SetValue(direction); }
  const PrimaryKey& GetInclusiveStartPrimaryKey() const { return mStart; }
  // Also the way a paged read moves on: RowRangeIterator puts the next start key of a result here,
  // through GetRangeRequest, and leaves the end key as it is.
  void SetInclusiveStartPrimaryKey(const PrimaryKey& key) { mStart = key; }
  const PrimaryKey& GetExclusiveEndPrimaryKey() const { return mEnd; }
  void SetExclusiveEndPrimaryKey(const PrimaryKey& key) { mEnd = key; }
  bool HasScanOperation() const { return mScanOperation.HasValue(); }
  const ScanOperation& GetScanOperation() const { return mScanOperation.GetValue(); }
  void SetScanOperation(const ScanOperation& op) { mScanOperation.SetValue(op); }

 private:
  OptionalValue<int> mLimit;
  OptionalValue<Direction> mDirection;
  PrimaryKey mStart;
  PrimaryKey mEnd;
  OptionalValue<ScanOperation> mScanOperation;
};

// ---- Row changes ----

class RowChange {
 public:
  // Base of the three row writes: the table, the key of the row, the condition for the write and
  // what to return. The first two constructors leave the condition at its default, which is IGNORE
  // without a column condition.
  explicit RowChange(const std::string& tableName) : mTableName(tableName) {}
  RowChange(const std::string& tableName, const PrimaryKey& key)
      : mTableName(tableName), mPrimaryKey(key) {}
  RowChange(const std::string& tableName, const PrimaryKey& key, const Condition& condition)
      : mTableName(tableName), mPrimaryKey(key), mCondition(condition) {}
  virtual ~RowChange() = default;

  virtual const std::string& GetTableName() const { return mTableName; }
  virtual void SetTableName(const std::string& name) { mTableName = name; }
  virtual const PrimaryKey& GetPrimaryKey() const { return mPrimaryKey; }
  virtual void SetPrimaryKey(const PrimaryKey& key) { mPrimaryKey = key; }
  virtual void AddPrimaryKeyColumn(const PrimaryKeyColumn& column) {
    mPrimaryKey.AddPrimaryKeyColumn(column);
  }
  virtual void AddPrimaryKeyColumn(const std::string& name, const PrimaryKeyValue& value) {
    mPrimaryKey.AddPrimaryKeyColumn(name, value);
  }
  // Kept apart from the return type: setting the names does not change mReturnType, so a caller
  // who needs both sets both.
  virtual const std::list<std::string>& getReturnColumnNames() const { return mReturnColumnNames; }
  virtual void setReturnColumnNames(const std::list<std::string>& names) {
    mReturnColumnNames = names;
  }
  const Condition& GetCondition() const { return mCondition; }
  void SetCondition(const Condition& condition) { mCondition = condition; }
  ReturnType GetReturnType() const { return mReturnType; }
  void SetReturnType(ReturnType type) { mReturnType = type; }

 private:
  std::string mTableName;
  PrimaryKey mPrimaryKey;
  Condition mCondition;
  ReturnType mReturnType = RT_NONE;
  std::list<std::string> mReturnColumnNames;
};

// A write that carries a list of columns for the row. Columns stay in the order added, and adding
// the same name twice keeps both entries, for instance with two different timestamps.
class RowPutChange : public RowChange {
 public:
  explicit RowPutChange(const std::string& tableName) : RowChange(tableName) {}
  RowPutChange(const std::string& tableName, const PrimaryKey& key) : RowChange(tableName, key) {}
  RowPutChange(const std::string& tableName, const PrimaryKey& key, const std::list<Column>& columns)
      : RowChange(tableName, key), mColumns(columns) {}
  ~RowPutChange() override = default;

  void AddColumn(const Column& column) { mColumns.push_back(column); }
  void AddColumn(const std::string& name, const ColumnValue& value) {
    mColumns.emplace_back(name, value);
  }
  void AddColumn(const std::string& name, const ColumnValue& value, long long timestamp) {
    mColumns.emplace_back(name, value, timestamp);
  }
  // Drops the columns added so far, so when both are used AddColumn has to come after it.
  void SetColumns(const std::list<Column>& columns) { mColumns = columns; }
  const std::list<Column>& GetColumns() const { return mColumns; }
  size_t GetColumnsSize() const { return mColumns.size(); }

 private:
  std::list<Column> mColumns;
};

// A write made of single column changes, kept in two lists that run in step: entry n of
// mUpdateTypes says what to do with entry n of mColumns. PutColumn on a followed by DeleteColumns
// on b gives the columns a, b and the types UT_PUT, UT_DELETE_ALL.
class RowUpdateChange : public RowChange {
 public:
  // The type decides which parts of the column the methods below fill in: name and value for a put
  // or an increment, name and timestamp for UT_DELETE, the name alone for UT_DELETE_ALL. A put may
  // have a timestamp as well.
  enum UpdateType : uint32_t { UT_PUT = 0, UT_DELETE = 1, UT_DELETE_ALL = 2, UT_INCREMENT = 3 };

  explicit RowUpdateChange(const std::string& tableName) : RowChange(tableName) {}
  RowUpdateChange(const std::string& tableName, const PrimaryKey& key)
      : RowChange(tableName, key) {}
  ~RowUpdateChange() override = default;

  void PutColumn(const Column& column) { add(column, UT_PUT); }
  void PutColumn(const std::string& name, const ColumnValue& value) {
    add(Column(name, value), UT_PUT);
  }
  void PutColumn(const std::string& name, const ColumnValue& value, long long timestamp) {
    add(Column(name, value, timestamp), UT_PUT);
  }
  void PutColumns(const std::list<Column>& columns) {
    for (const auto& column : columns) add(column, UT_PUT);
  }
  // Deletes the version at the timestamp.
  void DeleteColumn(const std::string& name, long long timestamp) {
    // The column gets a name and a timestamp but no value. The timestamp has to be set before add,
    // which stores a copy.
    Column column(name);
    column.SetTimestamp(timestamp);
    add(column, UT_DELETE);
  }
  // Deletes every version.
  void DeleteColumns(const std::string& name) { add(Column(name), UT_DELETE_ALL); }
  // Carries the amount as an integer column value, so 5 stands for a change by 5 and not for the
  // new total. A negative amount is passed on as it is.
  void increment(const std::string& name, long long amount) {
    add(Column(name, ColumnValue(amount)), UT_INCREMENT);
  }
  // Read it together with GetUpdateTypes, walking both lists at the same pace; a column on its own
  // does not tell a put from an increment.
  const std::list<Column>& GetColumns() const { return mColumns; }
  size_t GetColumnsSize() const { return mColumns.size(); }
  const std::list<UpdateType>& GetUpdateTypes() const { return mUpdateTypes; }

 private:
  // The one place that grows the lists, which keeps them equally long. A new kind of change should
  // go through it too, or later entries would pair with the wrong type.
  void add(const Column& column, UpdateType type) {
    mColumns.push_back(column);
    mUpdateTypes.push_back(type);
  }

  std::list<Column> mColumns;
  std::list<UpdateType> mUpdateTypes;
};

// Needs nothing beyond the table, key and condition of the base. It is a type of its own so that a
// delete cannot be passed where a put or an update is expected.
class RowDeleteChange : public RowChange {
 public:
  explicit RowDeleteChange(const std::string& tableName) : RowChange(tableName) {}
  RowDeleteChange(const std::string& tableName, const PrimaryKey& key)
      : RowChange(tableName, key) {}
  ~RowDeleteChange() override = default;
};

// ---- Requests ----

class TVORequest {
 public:
  // The class holds no data; its virtual destructor lets a request be deleted correctly through a
  // base pointer.
  virtual ~TVORequest() = default;
};

// Adds a transaction id to the single-row reads and writes, the batch write and the range read.
// The id is empty until SetTransactionID is called.
class TVOTxnRequest : public TVORequest {
 public:
  ~TVOTxnRequest() override = default;
  const std::string& GetTransactionID() const { return mTransactionId; }
  void SetTransactionID(const std::string& id) { mTransactionId = id; }

 private:
  std::string mTransactionId;
};

// Describes a new table. The constructor demands the meta, throughput and options; the partition
// ranges, the indexes and the local transaction switch are optional extras.
class CreateTableRequest : public TVORequest {
 public:
  CreateTableRequest(const TableMeta& meta, const ReservedThroughput& throughput,
                     const TableOptions& options)
      : mTableMeta(meta), mReservedThroughput(throughput), mTableOptions(options) {}
  CreateTableRequest(const TableMeta& meta, const ReservedThroughput& throughput,
                     const TableOptions& options, const std::list<PartitionRange>& ranges)
      : CreateTableRequest(meta, throughput, options) {
    // Set in the body because a constructor that delegates cannot initialise members itself.
    mPartitionRanges.SetValue(ranges);
  }
  ~CreateTableRequest() override = default;

  const TableMeta& GetTableMeta() const { return mTableMeta; }
  void SetTableMeta(const TableMeta& meta) { mTableMeta = meta; }
  const ReservedThroughput& GetReservedThroughput() const { return mReservedThroughput; }
  void SetReservedThroughput(const ReservedThroughput& value) { mReservedThroughput = value; }
  const TableOptions& GetTableOptions() const { return mTableOptions; }
  void SetTableOptions(const TableOptions& value) { mTableOptions = value; }
  bool HasPartitionRanges() const { return mPartitionRanges.HasValue(); }
  // Ask HasPartitionRanges first; this getter has no check of its own.
  const std::list<PartitionRange>& GetPartitionRanges() const {
    return mPartitionRanges.GetValue();
  }
  void SetPartitionRanges(const std::list<PartitionRange>& ranges) {
    mPartitionRanges.SetValue(ranges);
  }
  void AddIndex(const IndexMeta& index) { mIndexMetas.push_back(index); }
  // Appends to the indexes already there. Do not pass this request's own GetIndex() list, because
  // std::list::insert forbids a source range that lies in the target list.
  void AddIndex(const std::list<IndexMeta>& indexes) {
    mIndexMetas.insert(mIndexMetas.end(), indexes.begin(), indexes.end());
  }
  const std::list<IndexMeta>& GetIndex() const { return mIndexMetas; }
  // Tells whether the switch was given, not whether it is on. IsLocalTxnEnabled answers the latter
  // and throws when this is false.
  bool HasEnableLocalTxnSet() const { return mEnableLocalTxn.HasValue(); }
  void SetLocalTxnEnabled(bool value) { mEnableLocalTxn.SetValue(value); }
  bool IsLocalTxnEnabled() const;

 private:
  TableMeta mTableMeta;
  ReservedThroughput mReservedThroughput;
  TableOptions mTableOptions;
  OptionalValue<std::list<PartitionRange>> mPartitionRanges;
  std::list<IndexMeta> mIndexMetas;
  OptionalValue<bool> mEnableLocalTxn;
};

// Carries no data, and ListTable in the client interface takes no argument, so a caller of the
// client has no need to build one.
class ListTableRequest : public TVORequest {
 public:
  ~ListTableRequest() override = default;
};

class DescribeTableRequest : public TVORequest {
 public:
  explicit DescribeTableRequest(const std::string& tableName) : mTableName(tableName) {}
  ~DescribeTableRequest() override = default;
  const std::string& GetTableName() const { return mTableName; }
  void SetTableName(const std::string& name) { mTableName = name; }

 private:
  std::string mTableName;
};

class DeleteTableRequest : public TVORequest {
 public:
  explicit DeleteTableRequest(const std::string& tableName) : mTableName(tableName) {}
  ~DeleteTableRequest() override = default;
  const std::string& GetTableName() const { return mTableName; }
  void SetTableName(const std::string& name) { mTableName = name; }

 private:
  std::string mTableName;
};

// Changes the throughput, the options or both. A part that was not given stays unset, so code
// reading the request can tell it from a part to be changed; ask the Has method before reading
// either.
class UpdateTableRequest : public TVORequest {
 public:
  explicit UpdateTableRequest(const std::string& tableName) : mTableName(tableName) {}
  ~UpdateTableRequest() override = default;
  const std::string& GetTableName() const { return mTableName; }
  void SetTableName(const std::string& name) { mTableName = name; }
  bool HasReservedThroughputForUpdate() const { return mThroughput.HasValue(); }
  const ReservedThroughput& GetReservedThroughputForUpdate() const {
    return mThroughput.GetValue();
  }
  void SetReservedThroughputForUpdate(const ReservedThroughput& value) {
    mThroughput.SetValue(value);
  }
  bool HasTableOptionsForUpdate() const { return mOptions.HasValue(); }
  const TableOptions& GetTableOptionsForUpdate() const { return mOptions.GetValue(); }
  void SetTableOptionsForUpdate(const TableOptions& value) { mOptions.SetValue(value); }

 private:
  std::string mTableName;
  OptionalValue<ReservedThroughput> mThroughput;
  OptionalValue<TableOptions> mOptions;
};

// Holds its own copy of the criteria, so changes the caller makes to the original afterwards do
// not reach the request. A filter is the exception, as its object is shared.
class GetRowRequest : public TVOTxnRequest {
 public:
  explicit GetRowRequest(const SingleRowQueryCriteria& criteria) : mCriteria(criteria) {}
  ~GetRowRequest() override = default;
  const SingleRowQueryCriteria& GetRowQueryCriteria() const { return mCriteria; }
  void SetRowQueryCriteria(const SingleRowQueryCriteria& criteria) { mCriteria = criteria; }

 private:
  SingleRowQueryCriteria mCriteria;
};

// Gives the put, update and delete requests their shared body around one row change. The change is
// copied in and read back as const, so to alter it later, edit a copy and pass that to
// SetRowChange.
template <typename Change>
class SingleRowWriteRequest : public TVOTxnRequest {
 public:
  explicit SingleRowWriteRequest(const Change& change) : mChange(change) {}
  ~SingleRowWriteRequest() override = default;
  const Change& GetRowChange() const { return mChange; }
  void SetRowChange(const Change& change) { mChange = change; }

 private:
  Change mChange;
};

// A class and not an alias, so it can be forward-declared under its own name. The inherited
// constructor builds it straight from a RowPutChange.
class PutRowRequest : public SingleRowWriteRequest<RowPutChange> {
 public:
  using SingleRowWriteRequest::SingleRowWriteRequest;
};
class UpdateRowRequest : public SingleRowWriteRequest<RowUpdateChange> {
 public:
  using SingleRowWriteRequest::SingleRowWriteRequest;
};
class DeleteRowRequest : public SingleRowWriteRequest<RowDeleteChange> {
 public:
  using SingleRowWriteRequest::SingleRowWriteRequest;
};

// Reads rows from several tables at once, with one criteria object for each table. Unlike the
// batch write it has no transaction id.
class BatchGetRowRequest : public TVORequest {
 public:
  ~BatchGetRowRequest() override = default;
  // Stores a copy under the criteria's table name, replacing an earlier one.
  void AddMultiRowQueryCriteria(const MultiRowQueryCriteria& criteria) {
    // With two criteria for table t1, the second takes the place of the first, keys and all; to
    // read more keys of a table, collect them in one criteria object. A plain insert would keep
    // the old entry instead.
    mCriterias.insert_or_assign(criteria.GetTableName(), criteria);
  }
  const std::map<std::string, MultiRowQueryCriteria>& GetCriterias() const { return mCriterias; }
  const MultiRowQueryCriteria& GetCriteria(const std::string& tableName) const;

 private:
  std::map<std::string, MultiRowQueryCriteria> mCriterias;
};

// Collects puts, updates and deletes for several tables. Each kind has its own map from table name
// to changes, so the order is kept within one kind and table, while the order between, say, a put
// and a delete is not recorded.
class BatchWriteRowRequest : public TVOTxnRequest {
 public:
  // Gives the atomic flag a value from the start, so GetIsAtomic can be called on a request whose
  // caller did not use SetIsAtomic.
  BatchWriteRowRequest() { mIsAtomic.SetValue(false); }
  ~BatchWriteRowRequest() override = default;

  void AddRowPutChange(const RowPutChange& change) {
    // operator[] makes the table's list on first use. The table name is read now, so renaming the
    // caller's change afterwards does not move the stored copy.
    mPutChanges[change.GetTableName()].push_back(change);
  }
  void AddRowUpdateChange(const RowUpdateChange& change) {
    mUpdateChanges[change.GetTableName()].push_back(change);
  }
  void AddRowDeleteChange(const RowDeleteChange& change) {
    mDeleteChanges[change.GetTableName()].push_back(change);
  }
  const std::map<std::string, std::list<RowPutChange>>& GetRowPutChanges() const {
    return mPutChanges;
  }
  const std::map<std::string, std::list<RowUpdateChange>>& GetRowUpdateChanges() const {
    return mUpdateChanges;
  }
  const std::map<std::string, std::list<RowDeleteChange>>& GetRowDeleteChanges() const {
    return mDeleteChanges;
  }
  // Direct access for callers that build a map by hand (an empty list among them).
  std::map<std::string, std::list<RowPutChange>>* MutableRowPutChanges() { return &mPutChanges; }
  // Looks at the maps and not into the lists: a table entered by hand with an empty list makes
  // this false although it holds no change.
  bool IsEmpty() const {
    return mPutChanges.empty() && mUpdateChanges.empty() && mDeleteChanges.empty();
  }
  bool HasIsAtomic() const { return mIsAtomic.HasValue(); }
  void SetIsAtomic(bool value) { mIsAtomic.SetValue(value); }
  bool GetIsAtomic() const;

 private:
  std::map<std::string, std::list<RowPutChange>> mPutChanges;
  std::map<std::string, std::list<RowUpdateChange>> mUpdateChanges;
  std::map<std::string, std::list<RowDeleteChange>> mDeleteChanges;
  OptionalValue<bool> mIsAtomic;
};

// Asks for one page of a range. RowRangeIterator keeps a private copy of such a request and moves
// its start key from page to page, which spares it rebuilding the criteria.
class GetRangeRequest : public TVOTxnRequest {
 public:
  explicit GetRangeRequest(const RangeRowQueryCriteria& criteria) : mCriteria(criteria) {}
  ~GetRangeRequest() override = default;
  const RangeRowQueryCriteria& GetRowQueryCriteria() const { return mCriteria; }
  void SetRowQueryCriteria(const RangeRowQueryCriteria& criteria) { mCriteria = criteria; }
  void SetInclusiveStartPrimaryKey(const PrimaryKey& key) {
    mCriteria.SetInclusiveStartPrimaryKey(key);
  }

 private:
  RangeRowQueryCriteria mCriteria;
};

// Starts without a table name or index meta, so both have to be set before it is sent. The base
// data flag is off unless switched on.
class CreateIndexRequest : public TVORequest {
 public:
  CreateIndexRequest() = default;
  ~CreateIndexRequest() override = default;
  const std::string& GetMainTableName() const { return mMainTableName; }
  void SetMainTableName(const std::string& name) { mMainTableName = name; }
  const IndexMeta& GetIndexMeta() const { return mIndexMeta; }
  void SetIndexMeta(const IndexMeta& meta) { mIndexMeta = meta; }
  bool GetIncludeBaseData() const { return mIncludeBaseData; }
  void SetIncludeBaseData(bool value) { mIncludeBaseData = value; }

 private:
  std::string mMainTableName;
  IndexMeta mIndexMeta;
  bool mIncludeBaseData = false;
};

class DropIndexRequest : public TVORequest {
 public:
  DropIndexRequest() = default;
  // Both arguments are strings, with the main table first, so the compiler will not notice a swap.
  DropIndexRequest(const std::string& mainTableName, const std::string& indexName)
      : mMainTableName(mainTableName), mIndexName(indexName) {}
  ~DropIndexRequest() override = default;
  const std::string& GetMainTableName() const { return mMainTableName; }
  void SetMainTableName(const std::string& name) { mMainTableName = name; }
  const std::string& GetIndexName() const { return mIndexName; }
  void SetIndexName(const std::string& name) { mIndexName = name; }

 private:
  std::string mMainTableName;
  std::string mIndexName;
};

// Not derived from TVORequest, so it cannot be passed to code that takes that base type.
class DescribeTableSecretRequest {
 public:
  explicit DescribeTableSecretRequest(const std::string& tableName) : mTableName(tableName) {}
  const std::string& GetTableName() const { return mTableName; }

 private:
  std::string mTableName;
};

// Keeps the split size and the unit it is counted in apart: a size of 2 with a unit of 1048576
// stands for 2097152 bytes, but no product is formed here. The values are stored without range
// checks, and there are no setters.
class ComputeSplitsBySizeRequest : public TVORequest {
 public:
  ComputeSplitsBySizeRequest(const std::string& tableName, int64_t splitSize,
                             int64_t splitSizeUnitInByte, int32_t splitPointLimit)
      : mTableName(tableName),
        mSplitSize(splitSize),
        mSplitSizeUnitInByte(splitSizeUnitInByte),
        mSplitPointLimit(splitPointLimit) {}
  ~ComputeSplitsBySizeRequest() override = default;
  const std::string& GetTableName() const { return mTableName; }
  int64_t GetSplitSize() const { return mSplitSize; }
  int64_t GetSplitSizeUnitInByte() const { return mSplitSizeUnitInByte; }
  int32_t GetSplitPointLimit() const { return mSplitPointLimit; }

 private:
  std::string mTableName;
  int64_t mSplitSize;
  int64_t mSplitSizeUnitInByte;
  int32_t mSplitPointLimit;
};

// Asks for a transaction on the table and key given. The id comes back in
// StartLocalTransactionResult, and later requests carry it through SetTransactionID.
class StartLocalTransactionRequest : public TVORequest {
 public:
  StartLocalTransactionRequest(const std::string& tableName, const PrimaryKey& key)
      : mTableName(tableName), mPrimaryKey(key) {}
  ~StartLocalTransactionRequest() override = default;
  std::string GetTableName() const { return mTableName; }
  const PrimaryKey& GetPrimaryKey() const { return mPrimaryKey; }

 private:
  std::string mTableName;
  PrimaryKey mPrimaryKey;
};

// Shared body of commit and abort, which need nothing but the id of the transaction. The id is
// given at construction and has no setter.
class TransactionIdRequest : public TVORequest {
 public:
  explicit TransactionIdRequest(const std::string& transactionId)
      : mTransactionId(transactionId) {}
  ~TransactionIdRequest() override = default;
  std::string GetTransactionID() const { return mTransactionId; }

 private:
  std::string mTransactionId;
};

class CommitTransactionRequest : public TransactionIdRequest {
 public:
  using TransactionIdRequest::TransactionIdRequest;
};
// Same data as the commit request but a separate type, so the compiler rejects one where the other
// is expected.
class AbortTransactionRequest : public TransactionIdRequest {
 public:
  using TransactionIdRequest::TransactionIdRequest;
};

// ---- Results ----

class TVOResult {
 public:
  // Base of the results, holding a request id and a trace id. Both are empty until set; the second
  // constructor, which several subclasses inherit, fills them at once.
  TVOResult() = default;
  TVOResult(const std::string& requestId, const std::string& traceId)
      : mRequestId(requestId), mTraceId(traceId) {}
  virtual ~TVOResult() = default;
  virtual const std::string& GetRequestId() const { return mRequestId; }
  virtual void SetRequestId(const std::string& id) { mRequestId = id; }
  virtual const std::string& GetTraceId() const { return mTraceId; }
  virtual void SetTraceId(const std::string& id) { mTraceId = id; }

 private:
  std::string mRequestId;
  std::string mTraceId;
};

// Adds nothing to the two ids of the base. It can still be default-constructed, as inheriting
// constructors does not suppress the implicit default one.
class CreateTableResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
};
class DeleteTableResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
};
class UpdateTableResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
};
class CommitTransactionResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
};
class AbortTransactionResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
};
class CreateIndexResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
};
class DropIndexResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
};

class ListTableResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
  void AddTableName(const std::string& name) { mTableNames.push_back(name); }
  const std::list<std::string>& GetTableNames() const { return mTableNames; }

 private:
  std::list<std::string> mTableNames;
};

// Filled through its setters, one part at a time. The getters do not tell whether a part was set,
// so one left out shows as its default.
class DescribeTableResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
  const TableMeta& GetTableMeta() const { return mTableMeta; }
  void SetTableMeta(const TableMeta& value) { mTableMeta = value; }
  const ReservedThroughputDetails& GetReservedThroughputDetails() const { return mDetails; }
  void SetReservedThroughputDetails(const ReservedThroughputDetails& value) { mDetails = value; }
  const TableOptions& GetTableOptions() const { return mTableOptions; }
  void SetTableOptions(const TableOptions& value) { mTableOptions = value; }
  TableStatus GetTableStatus() const { return mTableStatus; }
  void SetTableStatus(TableStatus value) { mTableStatus = value; }
  const std::deque<PrimaryKey>& GetShardSplits() const { return mShardSplits; }
  void SetShardSplits(const std::deque<PrimaryKey>& value) { mShardSplits = value; }
  const std::list<IndexMeta>& GetIndexMetas() const { return mIndexMetas; }
  void SetIndexMetas(const std::list<IndexMeta>& value) { mIndexMetas = value; }

 private:
  TableMeta mTableMeta;
  ReservedThroughputDetails mDetails;
  TableOptions mTableOptions;
  // Reads as active until SetTableStatus runs, so the value says something about the table only
  // after that call.
  TableStatus mTableStatus = TS_ACTIVE;
  std::deque<PrimaryKey> mShardSplits;
  std::list<IndexMeta> mIndexMetas;
};

using RowPtr = std::shared_ptr<Row>;

// Result of a single-row action: the row (when one came back) and the
// capacity consumed.
class SingleRowResult : public TVOResult {
 public:
  SingleRowResult() = default;
  // Copies the two ids from a plain TVOResult, so code can read them once and then build the
  // concrete result around them.
  SingleRowResult(const TVOResult& result, const RowPtr& row, const ConsumedCapacity& consumed)
      : TVOResult(result), mRow(row), mConsumed(consumed) {}
  // Null when no row was set, so test it before use.
  const RowPtr& GetRow() const { return mRow; }
  void SetRow(const RowPtr& row) { mRow = row; }
  const ConsumedCapacity& GetConsumedCapacity() const { return mConsumed; }
  void SetConsumedCapacity(const ConsumedCapacity& value) { mConsumed = value; }

 private:
  RowPtr mRow;
  ConsumedCapacity mConsumed;
};

// The four single-row results add no members and differ in type alone; their constructors come
// from SingleRowResult.
class GetRowResult : public SingleRowResult {
 public:
  using SingleRowResult::SingleRowResult;
};
class PutRowResult : public SingleRowResult {
 public:
  using SingleRowResult::SingleRowResult;
};
class UpdateRowResult : public SingleRowResult {
 public:
  using SingleRowResult::SingleRowResult;
};
class DeleteRowResult : public SingleRowResult {
 public:
  using SingleRowResult::SingleRowResult;
};

// One row's outcome in a batch result.
class BatchRowResult {
 public:
  // Ask this before reading the error: a successful row still has an Error object, either
  // default-constructed or left from an earlier call.
  bool IsSuccessful() const { return mIsSuccessful; }
  void SetIsSuccessful(bool value) { mIsSuccessful = value; }
  const std::string& GetTableName() const { return mTableName; }
  void SetTableName(const std::string& name) { mTableName = name; }
  const Error& GetError() const { return mError; }
  const RowPtr& GetRow() const { return mRow; }
  const ConsumedCapacity& GetConsumedCapacity() const { return mConsumed; }
  void SetConsumedCapacity(const ConsumedCapacity& value) { mConsumed = value; }

 protected:
  // Protected, so outside code creates these objects through the two RowResult classes. Those
  // choose the starting flag when given just a table name: true for a read, false for a write.
  BatchRowResult(bool successful, const std::string& tableName)
      : mIsSuccessful(successful), mTableName(tableName) {}

  bool mIsSuccessful;
  std::string mTableName;
  Error mError;
  RowPtr mRow;
  ConsumedCapacity mConsumed;
};

// Row outcomes of a batch read, filed by table name. A batch can succeed in part, so look at
// IsAllSuccessful or at the flag of each row.
class BatchGetRowResult : public TVOResult {
 public:
  class RowResult : public BatchRowResult {
   public:
    // Counts as successful from the start, though its row is still null until SetRow is called.
    explicit RowResult(const std::string& tableName) : BatchRowResult(true, tableName) {}
    RowResult(const std::string& tableName, const Error& error) : BatchRowResult(false, tableName) {
      mError = error;
    }
    RowResult(const std::string& tableName, const RowPtr& row, const ConsumedCapacity& consumed)
        : BatchRowResult(true, tableName) {
      mRow = row;
      mConsumed = consumed;
    }
    // Both mark the row: an error as failed, a row as successful.
    void SetError(const Error& error) {
      mError = error;
      mIsSuccessful = false;
    }
    void SetRow(const RowPtr& row) {
      // Leaves an earlier error in place, so the flag and not the error tells the outcome.
      mRow = row;
      mIsSuccessful = true;
    }
  };

  using TVOResult::TVOResult;
  // Rows of one table stay in the order they are added, and the table's list is created with its
  // first row.
  void AddRowResult(const RowResult& result) {
    mResults[result.GetTableName()].push_back(result);
  }
  const std::map<std::string, std::list<RowResult>>& GetTableToRowResults() const {
    return mResults;
  }
  // Throws for a table without results. The reference points into this object and must not outlive
  // it.
  const std::list<RowResult>& GetRowResults(const std::string& tableName) const;
  bool IsAllSuccessful() const;

 private:
  std::map<std::string, std::list<RowResult>> mResults;
};

// Row outcomes of a batch write, kept in three maps that mirror the put, update and delete maps of
// BatchWriteRowRequest.
class BatchWriteRowResult : public TVOResult {
 public:
  class RowResult : public BatchRowResult {
   public:
    // Starts as failed, so a row built this way needs SetIsSuccessful(true) to count as written.
    explicit RowResult(const std::string& tableName) : BatchRowResult(false, tableName) {}
    // The type of the third argument decides the outcome: an Error makes the row failed, a
    // ConsumedCapacity in the overload below makes it successful.
    RowResult(const std::string& tableName, const RowPtr& row, const Error& error)
        : BatchRowResult(false, tableName) {
      mRow = row;
      mError = error;
    }
    RowResult(const std::string& tableName, const RowPtr& row, const ConsumedCapacity& consumed)
        : BatchRowResult(true, tableName) {
      mRow = row;
      mConsumed = consumed;
    }
    // Neither changes the success flag.
    void SetError(const Error& error) { mError = error; }
    void SetRow(const RowPtr& row) { mRow = row; }
  };
  using RowResultMap = std::map<std::string, std::list<RowResult>>;

  using TVOResult::TVOResult;
  // The caller picks the map by the method it calls; the row result itself does not record whether
  // it came from a put, an update or a delete.
  void AddPutRowResult(const RowResult& result) { mPut[result.GetTableName()].push_back(result); }
  void AddUpdateRowResult(const RowResult& result) {
    mUpdate[result.GetTableName()].push_back(result);
  }
  void AddDeleteRowResult(const RowResult& result) {
    mDelete[result.GetTableName()].push_back(result);
  }
  const RowResultMap& GetTableToPutRowResults() const { return mPut; }
  // Without an argument this returns the whole map; the overload with a table name returns that
  // table's list and throws if there is none.
  const RowResultMap& GetUpdateRowResults() const { return mUpdate; }
  const RowResultMap& GetDeleteRowResults() const { return mDelete; }
  const std::list<RowResult>& GetPutRowResults(const std::string& tableName) const;
  const std::list<RowResult>& GetUpdateRowResults(const std::string& tableName) const;
  const std::list<RowResult>& GetDeleteRowResults(const std::string& tableName) const;
  // True when no row in the three maps failed, so also for a result without rows.
  bool IsAllSuccessful() const;

 private:
  RowResultMap mPut;
  RowResultMap mUpdate;
  RowResultMap mDelete;
};

// One page of a range read. The rows and the next start key are independent: a page may have no
// rows and still have a key, which means that there is more to read.
class GetRangeResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
  const ConsumedCapacity& GetConsumedCapacity() const { return mConsumed; }
  void SetConsumedCapacity(const ConsumedCapacity& value) { mConsumed = value; }
  const std::list<RowPtr>& GetRows() const { return mRows; }
  void SetRows(const std::list<RowPtr>& rows) { mRows = rows; }
  // False marks the last page, and GetNextStartPrimaryKey would throw then.
  bool HasNextStartPrimaryKey() const { return mNextStart.HasValue(); }
  const PrimaryKey& GetNextStartPrimaryKey() const;
  void SetNextStartPrimaryKey(const PrimaryKey& key) { mNextStart.SetValue(key); }

 private:
  ConsumedCapacity mConsumed;
  std::list<RowPtr> mRows;
  OptionalValue<PrimaryKey> mNextStart;
};

// Model type of a table: 0, 1, 2 for the wire LEGACY, HBASE_COMPATIBLE, TAVLO.
class TableMetaSecret {
 public:
  enum ModelType : uint32_t { MT_LEGACY = 0, MT_HBASE_COMPATIBLE = 1, MT_TAVLO = 2 };
  // Points into this object, so it must not be used after the object is gone. Writing through it
  // changes the type, as there is no setter.
  ModelType* MutableModelType() { return &mModelType; }
  ModelType GetModelType() const { return mModelType; }

 private:
  ModelType mModelType = MT_LEGACY;
};

// Filled in place: MutableTableMetaSecret and then MutableModelType lead to the stored value
// without a copy.
class DescribeTableSecretResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
  TableMetaSecret* MutableTableMetaSecret() { return &mSecret; }
  const TableMetaSecret& GetTableMetaSecret() const { return mSecret; }

 private:
  TableMetaSecret mSecret;
};

// Brings the id of the new transaction, to be put into later requests and at last into a commit or
// an abort.
class StartLocalTransactionResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
  const std::string& GetTransactionID() const { return mTransactionId; }
  void SetTransactionID(const std::string& id) { mTransactionId = id; }

 private:
  std::string mTransactionId;
};

// An abstract sequence; elements do not move when others are appended.
template <typename T>
class IVector {
 public:
  virtual ~IVector() = default;
  // Signed, to match the index type of Get and MutableGet, so loops can count with int64_t without
  // mixed comparisons.
  virtual int64_t Size() const = 0;
  virtual const T& Get(int64_t index) const = 0;
  virtual T& MutableGet(int64_t index) = 0;
  // Adds a default-constructed element at the end and returns it.
  virtual T& Append() = 0;
};

// Keeps the promise of IVector with std::deque, where adding at the end leaves references to
// existing elements valid. With std::vector, a reference from Append could dangle after the next
// one.
template <typename T>
class DequeBasedVector : public IVector<T> {
 public:
  ~DequeBasedVector() override = default;
  int64_t Size() const override { return static_cast<int64_t>(mElements.size()); }
  // The at call throws std::out_of_range for an index past the end; checked turns a negative one
  // into such an index first.
  const T& Get(int64_t index) const override { return mElements.at(checked(index)); }
  T& MutableGet(int64_t index) override { return mElements.at(checked(index)); }
  T& Append() override {
    // Needs a default constructor for T; the caller then fills in the returned element.
    mElements.emplace_back();
    return mElements.back();
  }

 private:
  // Maps a negative index to the size, which is one past the last element. With 3 elements, -1
  // becomes 3 and at(3) throws, while a position inside, such as 2, passes unchanged.
  size_t checked(int64_t index) const {
    return index < 0 ? mElements.size() : static_cast<size_t>(index);
  }
  std::deque<T> mElements;
};

// One range of a table; neighbouring splits share their common bound.
struct Split {
  // Both pointers are null until set. Where two splits share a bound object, a change made through
  // one shows in the other, so replace the pointer to alter one split alone.
  std::shared_ptr<PrimaryKey> mLowerBound;
  std::shared_ptr<PrimaryKey> mUpperBound;
  std::string mLocation;
};

// Holds the consumed capacity, the key schema and the splits, filled in place through the Mutable
// methods and read through the const ones.
class ComputeSplitsBySizeResult : public TVOResult {
 public:
  using TVOResult::TVOResult;
  CapacityUnit* MutableConsumedCapacity() { return &mConsumed; }
  const CapacityUnit& GetConsumedCapacity() const { return mConsumed; }
  DequeBasedVector<PrimaryKeySchema>* MutableSchema() { return &mSchema; }
  // Readers get the abstract IVector, so the deque behind it can be replaced without touching
  // them.
  const IVector<PrimaryKeySchema>& GetSchema() const { return mSchema; }
  // Append on it gives a Split to fill in, and that reference holds while later splits are
  // appended, which helps when a bound has to be carried over to the next one.
  DequeBasedVector<Split>* MutableSplits() { return &mSplits; }
  const IVector<Split>& GetSplits() const { return mSplits; }

 private:
  CapacityUnit mConsumed;
  DequeBasedVector<PrimaryKeySchema> mSchema;
  DequeBasedVector<Split> mSplits;
};

}  // namespace nubora::tavlo
