/*
 * Defines the action names and paths, and the bodies of those condition, criteria, request and
 * result methods that the header leaves open. The getters of optional fields here throw
 * TVOClientException when the field was not set, so callers ask the matching Has method first.
 * Lookups by table name go through findTable, which throws for an unknown table, and the batch
 * results judge overall success through allSuccessful. Conditions become bytes by handing
 * themselves to TVOProtocolBuilder.
 */
#include "tablestore/tvo_client_types.h"

#include "tablestore/tvo_protocol_builder.h"

namespace nubora::tavlo {

// Makes two strings from one token: GetRow gives kAPIGetRow = "GetRow" and kURIGetRow = "/GetRow".
// The extern declarations in the header give these const objects external linkage, so a new action
// needs its pair there as well.
#define YELVO_TVO_ACTION(Name)                      \
  const std::string kAPI##Name = #Name;             \
  const std::string kURI##Name = "/" #Name
YELVO_TVO_ACTION(CreateTable);
YELVO_TVO_ACTION(ListTable);
YELVO_TVO_ACTION(DescribeTable);
YELVO_TVO_ACTION(DeleteTable);
YELVO_TVO_ACTION(UpdateTable);
YELVO_TVO_ACTION(GetRow);
YELVO_TVO_ACTION(PutRow);
YELVO_TVO_ACTION(UpdateRow);
YELVO_TVO_ACTION(DeleteRow);
YELVO_TVO_ACTION(BatchGetRow);
YELVO_TVO_ACTION(BatchWriteRow);
YELVO_TVO_ACTION(GetRange);
YELVO_TVO_ACTION(ComputeSplitPointsBySize);
YELVO_TVO_ACTION(DescribeTableSecret);
YELVO_TVO_ACTION(StartLocalTransaction);
YELVO_TVO_ACTION(CommitTransaction);
YELVO_TVO_ACTION(AbortTransaction);
YELVO_TVO_ACTION(CreateIndex);
YELVO_TVO_ACTION(DropIndex);
#undef YELVO_TVO_ACTION

namespace {

constexpr const char* kTableNotFound = "The table is not found.";

// Returns a reference into the map, valid while that entry exists. Uses find because operator[]
// would insert a missing table and cannot be called on a const map.
template <typename Map>
const typename Map::mapped_type& findTable(const Map& map, const std::string& tableName) {
  auto it = map.find(tableName);
  if (it == map.end()) throw TVOClientException(kTableNotFound);
  return it->second;
}

// An empty map, or a table with an empty list, counts as successful, since no row in it failed.
template <typename Map>
bool allSuccessful(const Map& map) {
  for (const auto& [table, rows] : map) {
    for (const auto& row : rows) {
      if (!row.IsSuccessful()) return false;
    }
  }
  return true;
}

}  // namespace

std::string SingleColumnCondition::Serialize() const {
  return TVOProtocolBuilder::ToSingleCondition(this);
}

std::string CompositeColumnCondition::Serialize() const {
  return TVOProtocolBuilder::ToCompositeCondition(this);
}

int RowQueryCriteria::GetMaxVersions() const {
  if (!mMaxVersions.HasValue()) throw TVOClientException("MaxVersions is not set.");
  return mMaxVersions.GetValue();
}

const TimeRange& RowQueryCriteria::GetTimeRange() const {
  if (!mTimeRange.HasValue()) throw TVOClientException("TimeRange is not set.");
  return mTimeRange.GetValue();
}

bool RowQueryCriteria::GetCacheBlocks() const {
  if (!mCacheBlocks.HasValue()) throw TVOClientException("CacheBlocks is not set.");
  return mCacheBlocks.GetValue();
}

const ColumnConditionPtr& RowQueryCriteria::GetFilter() const {
  // Tests the optional and not the pointer in it, so this check does not look for a null filter.
  if (!mFilter.HasValue()) throw TVOClientException("Filter is not set.");
  return mFilter.GetValue();
}

bool CreateTableRequest::IsLocalTxnEnabled() const {
  if (!mEnableLocalTxn.HasValue()) throw TVOClientException("EnableLocalTxn is not set.");
  return mEnableLocalTxn.GetValue();
}

const MultiRowQueryCriteria& BatchGetRowRequest::GetCriteria(const std::string& tableName) const {
  return findTable(mCriterias, tableName);
}

bool BatchWriteRowRequest::GetIsAtomic() const {
  if (!mIsAtomic.HasValue()) throw TVOClientException("IsAtomic is not set.");
  return mIsAtomic.GetValue();
}

const std::list<BatchGetRowResult::RowResult>& BatchGetRowResult::GetRowResults(
    const std::string& tableName) const {
  return findTable(mResults, tableName);
}

bool BatchGetRowResult::IsAllSuccessful() const { return allSuccessful(mResults); }

const std::list<BatchWriteRowResult::RowResult>& BatchWriteRowResult::GetPutRowResults(
    const std::string& tableName) const {
  return findTable(mPut, tableName);
}

const std::list<BatchWriteRowResult::RowResult>& BatchWriteRowResult::GetUpdateRowResults(
    const std::string& tableName) const {
  return findTable(mUpdate, tableName);
}

const std::list<BatchWriteRowResult::RowResult>& BatchWriteRowResult::GetDeleteRowResults(
    const std::string& tableName) const {
  return findTable(mDelete, tableName);
}

bool BatchWriteRowResult::IsAllSuccessful() const {
  // Stops at the first kind with a failed row, so a failed put ends the check before updates and
  // deletes are looked at.
  return allSuccessful(mPut) && allSuccessful(mUpdate) && allSuccessful(mDelete);
}

const PrimaryKey& GetRangeResult::GetNextStartPrimaryKey() const {
  // A missing key means that the range was read to its end; RowRangeIterator asks
  // HasNextStartPrimaryKey first and so does not reach this throw.
  if (!mNextStart.HasValue()) throw TVOClientException("No NextStartPrimaryKey in result.");
  return mNextStart.GetValue();
}

}  // namespace nubora::tavlo
