// The client's value model: kinds, failing reads and text renderings.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "tablestore/tvo_client_types.h"
#include "tablestore/tvo_types.h"

namespace nubora::tavlo {
namespace {

void expectThrows(const std::function<void()>& read, const std::string& text) {
  try {
    read();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const TVOClientException& e) {
    EXPECT_EQ(e.GetMessage(), text);
  }
}

template <typename T>
std::string text(const T& value) {
  std::string out;
  ToString(&out, value);
  return out;
}

TEST(TvoTypes, SpecialPrimaryKeyValuesRefuseKindReads) {
  const std::string special = "Primary key type is InfMin or InfMax or AutoIncrement.";
  for (const PrimaryKeyValue& value :
       {PrimaryKeyValue(InfMin()), PrimaryKeyValue(InfMax()), PrimaryKeyValue(AutoIncrement())}) {
    expectThrows([&] { value.GetType(); }, special);
    expectThrows([&] { value.AsInteger(); }, special);
    expectThrows([&] { value.AsString(); }, special);
    expectThrows([&] { value.AsBinary(); }, special);
  }
  PrimaryKeyValue min{InfMin()};
  EXPECT_TRUE(min.IsInfMin());
  EXPECT_FALSE(min.IsInfMax());
  EXPECT_FALSE(min.IsPlaceholderForAutoIncrement());

  PrimaryKeyValue value(7);
  value.SetValue(InfMax());
  value.SetValue("a");
  EXPECT_EQ(value.GetType(), PKT_STRING);
  EXPECT_EQ(value.AsString(), "a");
  EXPECT_FALSE(value.IsInfMin() || value.IsInfMax() || value.IsPlaceholderForAutoIncrement());
  value.SetValue(InfMax());
  EXPECT_TRUE(value.IsInfMax());

  EXPECT_EQ(PrimaryKeyValue(-1).AsInteger(), -1);
  expectThrows([] { PrimaryKeyValue("s").AsInteger(); }, "PrimaryKeyValue is not INTEGER type.");
  expectThrows([] { PrimaryKeyValue("s").AsBinary(); }, "PrimaryKeyValue is not BINARY type.");
  expectThrows([] { PrimaryKeyValue(1).AsString(); }, "PrimaryKeyValue is not STRING type.");
}

TEST(TvoTypes, ColumnValueReadsTestTheSetFlagFirst) {
  ColumnValue unset;
  expectThrows([&] { unset.GetType(); }, "Column value is not set.");
  expectThrows([&] { unset.AsString(); }, "Column value is not set.");
  expectThrows([&] { unset.AsInteger(); }, "Column value is not set.");
  expectThrows([&] { unset.AsDouble(); }, "Column value is not set.");
  EXPECT_EQ(ColumnValue("x").GetType(), CT_STRING);
  EXPECT_EQ(ColumnValue(true).GetType(), CT_BOOLEAN);
  expectThrows([] { ColumnValue(true).AsInteger(); }, "Column type is not CT_INTEGER.");
  ColumnValue null{column_value_details::Null()};
  EXPECT_EQ(null.GetType(), CT_NULL);
  expectThrows([&] { null.AsString(); }, "Column type is not CT_STRING.");
  expectThrows([&] { null.AsBinary(); }, "Column type is not CT_BINARY.");
  expectThrows([&] { null.AsBoolean(); }, "Column type is not CT_BOOLEAN.");

  Column bare("c");
  EXPECT_FALSE(bare.HasValue());
  EXPECT_FALSE(bare.HasTimestamp());
  expectThrows([&] { bare.GetValue(); }, "ColumnValue is not set.");
  expectThrows([&] { bare.GetTimestamp(); }, "Timestamp is not set.");
}

TEST(TvoTypes, OptionalMembersAndTheirTexts) {
  TableOptions none;
  EXPECT_FALSE(none.HasTimeToLive() || none.HasMaxVersions() || none.HasBloomFilterType() ||
               none.HasBlockSize() || none.HasDeviationCellVersionInSec());
  expectThrows([&] { none.GetTimeToLive(); }, "TimeToLive is not set.");
  expectThrows([&] { none.GetMaxVersions(); }, "MaxVersions is not set.");
  expectThrows([&] { none.GetBloomFilterType(); }, "BloomFilterType is not set.");
  expectThrows([&] { none.GetBlockSize(); }, "BlockSize is not set.");
  expectThrows([&] { none.GetDeviationCellVersionInSec(); }, "DeviationCellVersionInSec is not set.");
  TableOptions two(-1, 100);
  EXPECT_EQ(two.GetTimeToLive(), -1);
  EXPECT_EQ(two.GetMaxVersions(), 100);
  EXPECT_FALSE(two.HasBloomFilterType());

  CapacityUnit unit;
  EXPECT_FALSE(unit.HasSetValue());
  unit.SetWriteCapacityUnit(0);
  EXPECT_TRUE(unit.HasSetValue());
  expectThrows([&] { unit.GetReadCapacityUnit(); }, "ReadCapacityUnit is not set.");
  expectThrows([&] { CapacityUnit().GetWriteCapacityUnit(); }, "WriteCapacityUnit is not set.");
  expectThrows([] { PrimaryKeySchema("k", PKT_STRING).GetOption(); }, "PrimaryKeyOption is not set.");
  expectThrows([] { AggFunction(COUNT_ROW_FUNC).GetColumnName(); }, "ColumnName is not set.");
  expectThrows([] { GroupByFunction(GROUP_BY_COLUMN_NAME).GetColumnNames(); },
               "Optional value is not set.");
  expectThrows([] { ScanOperation().GetAggFunctions(); }, "Optional value is not set.");
  expectThrows([] { ScanOperation().GetGroupByFunction(); }, "Optional value is not set.");

  ScanOperation scan;
  scan.SetAggFunction(AggFunction(MIN_FUNC, "a"));
  scan.SetAggFunction(AggFunction(MAX_FUNC, "b"));
  ASSERT_EQ(scan.GetAggFunctions().size(), 1u);
  EXPECT_EQ(scan.GetAggFunctions().front().GetColumnName(), "b");

  TimeRange range(10, 20);
  EXPECT_TRUE(range.WithinTimeRange(10) && range.WithinTimeRange(19));
  EXPECT_FALSE(range.WithinTimeRange(9) || range.WithinTimeRange(20));
  EXPECT_FALSE(TimeRange(5, 5).WithinTimeRange(5));

  PrimaryKey key;
  key.AddPrimaryKeyColumn("a", PrimaryKeyValue(1));
  key.AddPrimaryKeyColumn("a", PrimaryKeyValue(2));
  EXPECT_EQ(key.GetColumn(1).GetValue().AsInteger(), 2);
  expectThrows([&] { key.GetColumn(2); }, "out of range of PrimaryKey");

  IndexMeta local("i", IT_LOCAL_INDEX);
  EXPECT_EQ(local.GetIndexUpdateMode(), IUM_ASYNC_INDEX);
  EXPECT_EQ(IndexMeta().GetIndexType(), IT_GLOBAL_INDEX);
}

TEST(TvoTypes, Renderings) {
  PrimaryKey key;
  key.AddPrimaryKeyColumn("a", PrimaryKeyValue(1));
  key.AddPrimaryKeyColumn("b", PrimaryKeyValue(InfMin()));
  EXPECT_EQ(text(key), R"({"a":1,"b":-inf})");
  EXPECT_EQ(text(PrimaryKey()), "{}");
  EXPECT_EQ(text(PrimaryKeyValue(InfMax())), "+inf");
  EXPECT_EQ(text(PrimaryKeyValue(Blob(std::string("\x0a\xff", 2)))), "b\"0AFF\"");
  EXPECT_EQ(text(PrimaryKeyValue("x\"y")), R"("x\"y")");
  EXPECT_EQ(text(PrimaryKeyValue(-42)), "-42");
  EXPECT_EQ(text(PrimaryKeyValue(static_cast<long long>(LLONG_MIN))), "-9223372036854775808");
  expectThrows([] { text(PrimaryKeyValue(AutoIncrement())); },
               "Primary key type is InfMin or InfMax or AutoIncrement.");
  EXPECT_EQ(text(3.0), "3.0");
  EXPECT_EQ(text(2.5), "2.5");
  EXPECT_EQ(text(0.1), "0.1");
  EXPECT_EQ(text(ColumnValue(3.0)), "3.0");
  EXPECT_EQ(text(ColumnValue(false)), "false");
  EXPECT_EQ(text(ColumnValue("q\"")), R"("q\"")");
  EXPECT_EQ(text(ColumnValue(Blob("\x01"))), "b\"01\"");
  expectThrows([] { text(ColumnValue()); }, "Column value is not set.");
  EXPECT_EQ(text(PrimaryKeySchema("id", PKT_INTEGER, AUTO_INCREMENT)),
            R"({"name":"id","type":"PKT_INTEGER","option":"auto-incr"})");
  EXPECT_EQ(text(PrimaryKeySchema("id", PKT_INTEGER)), R"({"name":"id","type":"PKT_INTEGER"})");
  std::string appended = "x=";
  ToString(&appended, PrimaryKeyValue(5));
  EXPECT_EQ(appended, "x=5");
}

TEST(TvoClientTypes, ValuesAfterConstructionAndFailingReads) {
  BatchWriteRowRequest batch;
  EXPECT_TRUE(batch.HasIsAtomic());
  EXPECT_FALSE(batch.GetIsAtomic());
  batch.AddRowPutChange(RowPutChange("b"));
  batch.AddRowPutChange(RowPutChange("a"));
  EXPECT_EQ(batch.GetRowPutChanges().begin()->first, "a");

  BatchGetRowResult::RowResult read("t");
  EXPECT_TRUE(read.IsSuccessful());
  read.SetError(Error("E", "m"));
  EXPECT_FALSE(read.IsSuccessful());
  BatchWriteRowResult::RowResult write("t");
  EXPECT_FALSE(write.IsSuccessful());
  write.SetIsSuccessful(true);
  write.SetError(Error("E", "m"));
  EXPECT_TRUE(write.IsSuccessful());

  BatchGetRowRequest batchGet;
  MultiRowQueryCriteria first("t");
  first.AddPrimaryKey(PrimaryKey());
  batchGet.AddMultiRowQueryCriteria(first);
  batchGet.AddMultiRowQueryCriteria(MultiRowQueryCriteria("t"));
  EXPECT_TRUE(batchGet.GetCriteria("t").GetPrimaryKeys().empty());
  expectThrows([&] { batchGet.GetCriteria("u"); }, "The table is not found.");
  expectThrows([] { BatchGetRowResult().GetRowResults("u"); }, "The table is not found.");
  expectThrows([] { BatchWriteRowResult().GetDeleteRowResults("u"); }, "The table is not found.");

  RowUpdateChange update("t");
  update.PutColumn("a", ColumnValue(1));
  update.DeleteColumn("v", 5);
  update.DeleteColumns("b");
  update.increment("c", -3);
  EXPECT_EQ(update.GetColumnsSize(), 4u);
  EXPECT_EQ(update.GetUpdateTypes(),
            (std::list<RowUpdateChange::UpdateType>{RowUpdateChange::UT_PUT,
                                                    RowUpdateChange::UT_DELETE,
                                                    RowUpdateChange::UT_DELETE_ALL,
                                                    RowUpdateChange::UT_INCREMENT}));
  auto column = update.GetColumns().begin();
  ++column;
  EXPECT_TRUE(column->HasTimestamp());
  EXPECT_EQ(column->GetTimestamp(), 5);
  EXPECT_FALSE(column->HasValue());
  ++column;
  EXPECT_FALSE(column->HasValue());
  EXPECT_FALSE(column->HasTimestamp());
  ++column;
  EXPECT_EQ(column->GetValue().AsInteger(), -3);
  EXPECT_FALSE(column->HasTimestamp());

  SingleRowQueryCriteria criteria("t");
  criteria.SetTimestamp(5);
  EXPECT_EQ(criteria.GetTimeRange().GetMinStamp(), 5);
  EXPECT_EQ(criteria.GetTimeRange().GetMaxStamp(), 6);
  expectThrows([&] { criteria.GetMaxVersions(); }, "MaxVersions is not set.");
  expectThrows([&] { criteria.GetFilter(); }, "Filter is not set.");
  expectThrows([] { SingleRowQueryCriteria("t").GetTimeRange(); }, "TimeRange is not set.");
  expectThrows([] { RangeRowQueryCriteria("t").GetLimit(); }, "Optional value is not set.");
  expectThrows([] { GetRangeResult().GetNextStartPrimaryKey(); }, "No NextStartPrimaryKey in result.");
  expectThrows([] { CreateTableRequest(TableMeta(), ReservedThroughput(), TableOptions()).IsLocalTxnEnabled(); },
               "EnableLocalTxn is not set.");

  SingleColumnCondition single("a", SingleColumnCondition::EQUAL, ColumnValue(1));
  EXPECT_EQ(single.GetColumnConditionType(), SINGLE_COLUMN_CONDITION);
  EXPECT_TRUE(single.GetPassIfMissing());
  EXPECT_TRUE(single.GetLatestVersionsOnly());
  EXPECT_EQ(CompositeColumnCondition(CompositeColumnCondition::AND).GetColumnConditionType(),
            COMPOSITE_COLUMN_CONDITION);
  EXPECT_EQ(kAPIBatchGetRow, "BatchGetRow");
  EXPECT_EQ(kURIComputeSplitPointsBySize, "/ComputeSplitPointsBySize");
}

}  // namespace
}  // namespace nubora::tavlo
