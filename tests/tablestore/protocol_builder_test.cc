// The per-action codec: request building checked byte for byte and against
// protoc's decoding, refusals, reply parsing and the merge of batch replies.
#include <gtest/gtest.h>

#include "tablestore/plain_buffer_crc8.h"
#include "tablestore/tavlo.pb.h"
#include "tablestore/tavlo_filter.pb.h"
#include "tablestore/tvo_protocol_builder.h"
#include "tablestore_test_util.h"

using namespace nubora::tavlo;
namespace pb = com::nubora::tavlo::protocol;
using tvotest::expectClientError;
using tvotest::hex;
using tvotest::protocDecode;
using tvotest::unhex;

namespace {

PrimaryKey key(const PrimaryKeyValue& value, const std::string& name = "pk") {
  PrimaryKey k;
  k.AddPrimaryKeyColumn(name, value);
  return k;
}

template <typename Message>
const Message& as(const MessagePtr& slot) {
  return dynamic_cast<const Message&>(*slot);
}

std::string bytesOf(const MessagePtr& slot) { return slot->SerializePartialAsString(); }

}  // namespace

TEST(TvoProtocolBuilder, FiltersOfColumnConditions) {
  SingleColumnCondition equal("a", SingleColumnCondition::EQUAL, ColumnValue(5));
  EXPECT_EQ(hex(TVOProtocolBuilder::ToFilter(&equal)),
            "08 01 12 14 08 01 12 01 61 1A 09 00 05 00 00 00 00 00 00 00 20 00 28 01");
  equal.SetPassIfMissing(false);
  EXPECT_NE(hex(TVOProtocolBuilder::ToFilter(&equal)).find("20 01"), std::string::npos);

  SingleColumnCondition greater("a", SingleColumnCondition::GREATER_THAN, ColumnValue(5));
  greater.SetPassIfMissing(false);
  const std::string text = protocDecode("Filter", TVOProtocolBuilder::ToFilter(&greater));
  EXPECT_NE(text.find("type: FT_SINGLE_COLUMN_VALUE"), std::string::npos) << text;
  pb::SingleColumnValueFilter inner;
  pb::Filter outer;
  ASSERT_TRUE(outer.ParseFromString(TVOProtocolBuilder::ToFilter(&greater)));
  ASSERT_TRUE(inner.ParseFromString(outer.filter()));
  EXPECT_EQ(inner.comparator(), 3);
  EXPECT_EQ(inner.column_name(), "a");
  EXPECT_TRUE(inner.filter_if_missing());
  EXPECT_TRUE(inner.latest_version_only());
  EXPECT_EQ(hex(inner.column_value()), "00 05 00 00 00 00 00 00 00");

  // AND(single, OR(single, single)), in the order added; AND of nothing.
  auto orCondition = std::make_shared<CompositeColumnCondition>(CompositeColumnCondition::OR);
  orCondition->AddColumnCondition(std::make_shared<SingleColumnCondition>(greater));
  orCondition->AddColumnCondition(std::make_shared<SingleColumnCondition>(equal));
  CompositeColumnCondition andCondition(CompositeColumnCondition::AND);
  andCondition.AddColumnCondition(std::make_shared<SingleColumnCondition>(greater));
  andCondition.AddColumnCondition(orCondition);
  ASSERT_TRUE(outer.ParseFromString(TVOProtocolBuilder::ToFilter(&andCondition)));
  EXPECT_EQ(outer.type(), 2);
  pb::CompositeColumnValueFilter composite;
  ASSERT_TRUE(composite.ParseFromString(outer.filter()));
  EXPECT_EQ(composite.combinator(), 2);
  ASSERT_EQ(composite.sub_filters_size(), 2);
  EXPECT_EQ(composite.sub_filters(0).type(), 1);
  EXPECT_EQ(composite.sub_filters(1).type(), 2);
  CompositeColumnCondition empty(CompositeColumnCondition::AND);
  EXPECT_EQ(hex(TVOProtocolBuilder::ToCompositeCondition(&empty)), "08 02");

  SingleColumnCondition badOperator("a", static_cast<SingleColumnCondition::CompareOperator>(7), 1);
  expectClientError([&] { TVOProtocolBuilder::ToFilter(&badOperator); },
                    "Unsupported compare operator: 7");
  CompositeColumnCondition badLogic(static_cast<CompositeColumnCondition::LogicOperator>(0));
  expectClientError([&] { TVOProtocolBuilder::ToFilter(&badLogic); },
                    "Unsupported logic operator: 0");
}

TEST(TvoProtocolBuilder, ConversionRefusals) {
  pb::TableMeta meta;
  expectClientError(
      [] { TVOProtocolBuilder::ToDefinedColumnType(static_cast<DefinedColumnType>(5)); },
      "Unsupported defined column type 5");
  expectClientError(
      [] { TVOProtocolBuilder::ToRowExistence(static_cast<RowExistenceExpectation>(3)); },
      "Unsupported RowExistenceExpectation type: 3");
  expectClientError([] { TVOProtocolBuilder::ToReturnType(static_cast<ReturnType>(-1)); },
                    "Unsupported ReturnContent: 4294967295");
  expectClientError([&] { TVOProtocolBuilder::ToTableMeta(TableMeta("t"), &meta); },
                    "Primary key schema is not set.");
  pb::TableOptions options;
  TableOptions badBloom;
  badBloom.SetBloomFilterType(static_cast<BloomFilterType>(4));
  expectClientError([&] { TVOProtocolBuilder::ToTableOptions(badBloom, &options); },
                    "Unsupported bloom filter type: 4");
  EXPECT_FALSE(options.has_bloom_filter_type());
}

TEST(TvoProtocolBuilder, RequestsOfTheRenameLock) {
  TableMeta meta("t");
  meta.AddPrimaryKeySchema("PK_FILE_IDENTIFIER", PKT_BINARY);
  auto create = std::make_shared<CreateTableRequest>(meta, ReservedThroughput(0, 0),
                                                     TableOptions(-1, 100));
  MessagePtr slot;
  TVOProtocolBuilder::BuildProtobufRequest(create, &slot);
  EXPECT_EQ(protocDecode("CreateTableRequest", bytesOf(slot)),
            "table_meta {\n  table_name: \"t\"\n  primary_key {\n    name: \"PK_FILE_IDENTIFIER\"\n"
            "    type: BINARY\n  }\n}\nreserved_throughput {\n  capacity_unit {\n    read: 0\n"
            "    write: 0\n  }\n}\ntable_options {\n  time_to_live: -1\n  max_versions: 100\n}\n");

  RowPutChange put("t", key(Blob("id", 2), "PK_FILE_IDENTIFIER"));
  put.AddColumn("VALUE", ColumnValue(Blob("owner", 5)));
  put.SetCondition(Condition(EXPECT_NOT_EXIST));
  TVOProtocolBuilder::BuildProtobufRequest(std::make_shared<PutRowRequest>(put), &slot);
  const auto& putPb = as<pb::PutRowRequest>(slot);
  EXPECT_EQ(putPb.row(), PlainBufferBuilder::SerializeForRow(put));
  EXPECT_EQ(putPb.condition().row_existence(), pb::EXPECT_NOT_EXIST);
  EXPECT_FALSE(putPb.condition().has_column_condition());
  EXPECT_TRUE(putPb.has_return_content());
  EXPECT_EQ(putPb.return_content().return_type(), pb::RT_NONE);
  EXPECT_FALSE(putPb.has_transaction_id());

  SingleRowQueryCriteria criteria("t", key(Blob("id", 2)));
  criteria.SetMaxVersions(1);
  TVOProtocolBuilder::BuildProtobufRequest(std::make_shared<GetRowRequest>(criteria), &slot);
  pb::GetRowRequest expected;
  expected.set_table_name("t");
  expected.set_primary_key(PlainBufferBuilder::SerializePrimaryKey(key(Blob("id", 2))));
  expected.set_max_versions(1);
  EXPECT_EQ(hex(bytesOf(slot)), hex(expected.SerializeAsString()));
}

TEST(TvoProtocolBuilder, SingleRowRefusals) {
  MessagePtr slot;
  auto getOf = [](const PrimaryKey& k) {
    return std::make_shared<GetRowRequest>(SingleRowQueryCriteria("t", k));
  };
  expectClientError([&] { TVOProtocolBuilder::BuildProtobufRequest(getOf(key(InfMax())), &slot); },
                    "InfMin or InfMax is allowed in GetRange only.");
  expectClientError([&] { TVOProtocolBuilder::BuildProtobufRequest(getOf(PrimaryKey()), &slot); },
                    "Primary key is not set.");
  expectClientError(
      [&] {
        TVOProtocolBuilder::BuildProtobufRequest(
            std::make_shared<DeleteRowRequest>(RowDeleteChange("t", key(InfMin()))), &slot);
      },
      "InfMin or InfMax is allowed in GetRange only.");
  expectClientError(
      [&] {
        TVOProtocolBuilder::BuildProtobufRequest(
            std::make_shared<PutRowRequest>(RowPutChange("t", key(1))), &slot);
      },
      "Column is not set.");
}

TEST(TvoProtocolBuilder, RepliesAndErrorBodies) {
  MessagePtr slot;
  std::shared_ptr<GetRowResult> getResult;
  expectClientError([&] { TVOProtocolBuilder::ParseProtobufResponse("", &getResult, &slot); },
                    "Invalid response body.");
  std::shared_ptr<CreateTableResult> createResult;
  TVOProtocolBuilder::ParseProtobufResponse("", &createResult, &slot);
  ASSERT_NE(dynamic_cast<pb::CreateTableResponse*>(slot.get()), nullptr);

  std::shared_ptr<ListTableResult> list;
  TVOProtocolBuilder::ParseProtobufResponse(unhex("0A 01 61 0A 01 62"), &list, &slot);
  TVOProtocolBuilder::ParseProtobufResult(slot, &list);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetTableNames(), (std::list<std::string>{"a", "b"}));

  Error error("keep", "keep");
  pb::Error body;
  body.set_code("TVOConditionCheckFail");
  body.set_message("x");
  TVOProtocolBuilder::ParseErrorResponse(body.SerializeAsString(), &error, &slot);
  EXPECT_EQ(error.GetCode(), "TVOConditionCheckFail");
  EXPECT_EQ(error.GetMessage(), "x");
  body.clear_message();
  TVOProtocolBuilder::ParseErrorResponse(body.SerializeAsString(), &error, &slot);
  EXPECT_EQ(error.GetMessage(), "");
  Error untouched("c", "m");
  expectClientError([&] { TVOProtocolBuilder::ParseErrorResponse("", &untouched, &slot); },
                    "Invalid response body.");
  EXPECT_EQ(untouched.GetCode(), "c");
  EXPECT_EQ(untouched.GetMessage(), "m");
}

TEST(TvoProtocolBuilder, BatchWriteGroupsTablesAndKeepsAtomicity) {
  auto request = std::make_shared<BatchWriteRowRequest>();
  auto putOf = [](const std::string& table, int k) {
    RowPutChange put(table, key(k));
    put.AddColumn("c", ColumnValue(k));
    return put;
  };
  auto updateOf = [](const std::string& table, int k) {
    RowUpdateChange update(table, key(k));
    update.PutColumn("c", ColumnValue(k));
    return update;
  };
  request->AddRowPutChange(putOf("b", 1));
  request->AddRowPutChange(putOf("a", 2));
  request->AddRowUpdateChange(updateOf("a", 3));
  request->AddRowUpdateChange(updateOf("c", 4));
  request->AddRowDeleteChange(RowDeleteChange("d", key(5)));
  MessagePtr slot;
  TVOProtocolBuilder::BuildProtobufRequest(request, &slot);
  const auto& batch = as<pb::BatchWriteRowRequest>(slot);
  ASSERT_EQ(batch.tables_size(), 4);
  EXPECT_EQ(batch.tables(0).table_name(), "a");
  EXPECT_EQ(batch.tables(1).table_name(), "b");
  EXPECT_EQ(batch.tables(2).table_name(), "c");
  EXPECT_EQ(batch.tables(3).table_name(), "d");
  ASSERT_EQ(batch.tables(0).rows_size(), 2);
  EXPECT_EQ(batch.tables(0).rows(0).type(), pb::PUT);
  EXPECT_EQ(batch.tables(0).rows(1).type(), pb::UPDATE);
  EXPECT_EQ(batch.tables(3).rows(0).type(), pb::DELETE);
  EXPECT_TRUE(batch.has_is_atomic());
  EXPECT_FALSE(batch.is_atomic());

  auto emptyList = std::make_shared<BatchWriteRowRequest>();
  emptyList->MutableRowPutChanges()->emplace("t", std::list<RowPutChange>{});
  expectClientError([&] { TVOProtocolBuilder::BuildProtobufRequest(emptyList, &slot); },
                    "RowChange is not set.");
}

TEST(TvoProtocolBuilder, RangeRequests) {
  PrimaryKey low;
  low.AddPrimaryKeyColumn("a", InfMin());
  low.AddPrimaryKeyColumn("b", InfMin());
  PrimaryKey high;
  high.AddPrimaryKeyColumn("a", InfMax());
  high.AddPrimaryKeyColumn("b", InfMax());
  MessagePtr slot;
  auto rangeOf = [&](auto&& edit) {
    RangeRowQueryCriteria criteria("t");
    criteria.SetDirection(RangeRowQueryCriteria::FORWARD);
    criteria.SetInclusiveStartPrimaryKey(low);
    criteria.SetExclusiveEndPrimaryKey(high);
    edit(criteria);
    return std::make_shared<GetRangeRequest>(criteria);
  };
  TVOProtocolBuilder::BuildProtobufRequest(rangeOf([](RangeRowQueryCriteria&) {}), &slot);
  EXPECT_EQ(as<pb::GetRangeRequest>(slot).direction(), pb::FORWARD);

  RangeRowQueryCriteria noDirection("t");
  noDirection.SetInclusiveStartPrimaryKey(low);
  noDirection.SetExclusiveEndPrimaryKey(high);
  expectClientError(
      [&] {
        TVOProtocolBuilder::BuildProtobufRequest(std::make_shared<GetRangeRequest>(noDirection),
                                                 &slot);
      },
      "Direction is not set.");
  expectClientError(
      [&] {
        TVOProtocolBuilder::BuildProtobufRequest(
            rangeOf([](RangeRowQueryCriteria& c) { c.SetExclusiveEndPrimaryKey(PrimaryKey()); }),
            &slot);
      },
      "Exclusive end primary key is not set.");
  expectClientError(
      [&] {
        TVOProtocolBuilder::BuildProtobufRequest(rangeOf([](RangeRowQueryCriteria& c) {
                                                   ScanOperation scan;
                                                   scan.SetAggFunction(AggFunction(
                                                       static_cast<AggFunctionType>(6)));
                                                   c.SetScanOperation(scan);
                                                 }),
                                                 &slot);
      },
      "Unsupported agg function type: 6");
  expectClientError(
      [&] {
        TVOProtocolBuilder::BuildProtobufRequest(rangeOf([](RangeRowQueryCriteria& c) {
                                                   ScanOperation scan;
                                                   scan.SetGroupByFunction(GroupByFunction(
                                                       static_cast<GroupByFunctionType>(0)));
                                                   c.SetScanOperation(scan);
                                                 }),
                                                 &slot);
      },
      "Unsupported group by function type: 0");
  TVOProtocolBuilder::BuildProtobufRequest(rangeOf([](RangeRowQueryCriteria& c) {
                                             ScanOperation scan;
                                             scan.SetGroupByFunction(GroupByFunction(
                                                 GROUP_BY_COLUMN_NAME, {"a", "b"}));
                                             c.SetScanOperation(scan);
                                           }),
                                           &slot);
  pb::ScanOperation scan;
  ASSERT_TRUE(scan.ParseFromString(as<pb::GetRangeRequest>(slot).scan_operation()));
  EXPECT_EQ(hex(scan.groupby_fn().fn()), "0A 01 61 0A 01 62");
}

TEST(TvoProtocolBuilder, SplitPointsAndTableSecrets) {
  pb::ComputeSplitPointsBySizeResponse reply;
  reply.mutable_consumed()->mutable_capacity_unit();
  for (const char* name : {"a", "b"}) {
    auto* schema = reply.add_schema();
    schema->set_name(name);
    schema->set_type(pb::INTEGER);
  }
  PrimaryKey shortPoint;
  shortPoint.AddPrimaryKeyColumn("a", 10);
  reply.add_split_points(PlainBufferBuilder::SerializePrimaryKey(shortPoint));
  PrimaryKey fullPoint;
  fullPoint.AddPrimaryKeyColumn("a", 20);
  fullPoint.AddPrimaryKeyColumn("b", 1);
  reply.add_split_points(PlainBufferBuilder::SerializePrimaryKey(fullPoint));
  auto parse = [&](std::initializer_list<int> repeats) {
    reply.clear_locations();
    for (int r : repeats) {
      auto* location = reply.add_locations();
      location->set_location("L");
      location->set_repeat(r);
    }
    MessagePtr slot = std::make_shared<pb::ComputeSplitPointsBySizeResponse>(reply);
    std::shared_ptr<ComputeSplitsBySizeResult> result;
    TVOProtocolBuilder::ParseProtobufResult(slot, &result);
    return result;
  };
  auto result = parse({3});
  ASSERT_EQ(result->GetSplits().Size(), 3);
  const auto& first = result->GetSplits().Get(0);
  EXPECT_TRUE(first.mLowerBound->GetColumn(0).GetValue().IsInfMin());
  EXPECT_TRUE(first.mLowerBound->GetColumn(1).GetValue().IsInfMin());
  EXPECT_EQ(first.mUpperBound->GetPrimaryKeyColumnsSize(), 2u);
  EXPECT_TRUE(first.mUpperBound->GetColumn(1).GetValue().IsInfMin());
  const auto& last = result->GetSplits().Get(2);
  EXPECT_TRUE(last.mUpperBound->GetColumn(0).GetValue().IsInfMax());
  EXPECT_TRUE(last.mUpperBound->GetColumn(1).GetValue().IsInfMax());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(result->GetSplits().Get(i).mLocation, "L");
  expectClientError([&] { parse({2}); }, "Locations length is incorrect.");
  expectClientError([&] { parse({4}); }, "Locations length is incorrect.");
  reply.clear_split_points();
  EXPECT_EQ(parse({1})->GetSplits().Size(), 1);

  for (auto [wire, model] : {std::pair{pb::LEGACY, 0}, {pb::HBASE_COMPATIBLE, 1}, {pb::TAVLO, 2}}) {
    auto secret = std::make_shared<pb::DescribeTableSecretResponse>();
    secret->mutable_table_meta_secret()->set_model_type(wire);
    std::shared_ptr<DescribeTableSecretResult> out;
    TVOProtocolBuilder::ParseProtobufResult(secret, &out);
    EXPECT_EQ(static_cast<int>(out->GetTableMetaSecret().GetModelType()), model);
  }
}

namespace {

// A batch-get reply: per table, one row per flag (true ok, false failed
// with code "E<index>").
std::shared_ptr<pb::BatchGetRowResponse> getReply(
    const std::vector<std::pair<std::string, std::vector<bool>>>& tables) {
  auto reply = std::make_shared<pb::BatchGetRowResponse>();
  int index = 0;
  for (const auto& [name, oks] : tables) {
    auto* table = reply->add_tables();
    table->set_table_name(name);
    for (bool ok : oks) {
      auto* row = table->add_rows();
      row->set_is_ok(ok);
      if (!ok) row->mutable_error()->set_code("E" + std::to_string(index));
      ++index;
    }
  }
  return reply;
}

}  // namespace

TEST(TvoProtocolBuilder, TwoStepMergeRetriesOnlyFailedRows) {
  auto request = std::make_shared<BatchGetRowRequest>();
  MultiRowQueryCriteria a("a");
  for (int k = 0; k < 4; ++k) a.AddPrimaryKey(key(k));
  a.AddColumnName("c");
  a.SetMaxVersions(2);
  a.SetTimeRange(TimeRange(1, 9));
  a.SetCacheBlocks(false);
  a.SetFilter(std::make_shared<SingleColumnCondition>("c", SingleColumnCondition::EQUAL, 1));
  MultiRowQueryCriteria b("b");
  b.AddPrimaryKey(key(9));
  request->AddMultiRowQueryCriteria(a);
  request->AddMultiRowQueryCriteria(b);
  MessagePtr current;
  TVOProtocolBuilder::BuildProtobufRequest(request, &current);
  const pb::BatchGetRowRequest sent = as<pb::BatchGetRowRequest>(current);
  EXPECT_TRUE(sent.tables(0).has_filter());

  MessagePtr first, merged;
  MessagePtr response = getReply({{"a", {true, false, true, false}}, {"b", {true}}});
  std::list<Error> errors;
  TVOProtocolBuilder::MergeBatchResponse("BatchGetRow", first, merged, current, response, &errors);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors.front().GetCode(), "E1");
  EXPECT_EQ(errors.back().GetCode(), "E3");
  const auto& retry = as<pb::BatchGetRowRequest>(current);
  ASSERT_EQ(retry.tables_size(), 1);
  const auto& table = retry.tables(0);
  EXPECT_EQ(table.table_name(), "a");
  ASSERT_EQ(table.primary_key_size(), 2);
  EXPECT_EQ(table.primary_key(0), sent.tables(0).primary_key(1));
  EXPECT_EQ(table.primary_key(1), sent.tables(0).primary_key(3));
  EXPECT_EQ(table.columns_to_get_size(), 1);
  EXPECT_EQ(table.max_versions(), 2);
  EXPECT_EQ(table.time_range().start_time(), 1);
  EXPECT_FALSE(table.cache_blocks());
  EXPECT_EQ(table.filter(), sent.tables(0).filter());

  // The retry answers success, then failure.
  response = getReply({{"a", {true, false}}});
  TVOProtocolBuilder::MergeBatchResponse("BatchGetRow", first, merged, current, response, &errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front().GetCode(), "E1");
  const auto& folded = as<pb::BatchGetRowResponse>(merged);
  EXPECT_TRUE(folded.tables(0).rows(1).is_ok());
  EXPECT_FALSE(folded.tables(0).rows(3).is_ok());
  EXPECT_EQ(response, merged);
  ASSERT_EQ(as<pb::BatchGetRowRequest>(current).tables(0).primary_key_size(), 1);
  EXPECT_EQ(as<pb::BatchGetRowRequest>(current).tables(0).primary_key(0),
            sent.tables(0).primary_key(3));

  // A reply shaped unlike its request is refused, never read past its end.
  response = getReply({});
  expectClientError(
      [&] {
        TVOProtocolBuilder::MergeBatchResponse("BatchGetRow", first, merged, current, response,
                                               &errors);
      },
      "Invalid response body.");

  response = getReply({{"a", {true}}});
  TVOProtocolBuilder::MergeBatchResponse("BatchGetRow", first, merged, current, response, &errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(as<pb::BatchGetRowRequest>(current).tables_size(), 0);

  std::list<Error> untouched{Error("x", "y")};
  TVOProtocolBuilder::MergeBatchResponse("GetRow", first, merged, current, response, &untouched);
  EXPECT_EQ(untouched.size(), 1u);
}

TEST(TvoProtocolBuilder, BatchGetRowFoldPairsDuplicateTableNamesInOrder) {
  // Two criteria sent under one table name: the second entry's failures
  // must be answered by the retry, not matched to the first entry.
  MessagePtr current = [] {
    auto request = std::make_shared<pb::BatchGetRowRequest>();
    for (int t = 0; t < 2; ++t) {
      auto* table = request->add_tables();
      table->set_table_name("t");
      table->add_primary_key(PlainBufferBuilder::SerializePrimaryKey(key(t)));
    }
    return request;
  }();
  MessagePtr first, merged;
  MessagePtr response = getReply({{"t", {true}}, {"t", {false}}});
  std::list<Error> errors;
  TVOProtocolBuilder::MergeBatchResponse("BatchGetRow", first, merged, current, response, &errors);
  ASSERT_EQ(errors.size(), 1u);
  response = getReply({{"t", {true}}});
  TVOProtocolBuilder::MergeBatchResponse("BatchGetRow", first, merged, current, response, &errors);
  EXPECT_TRUE(errors.empty());
  const auto& folded = as<pb::BatchGetRowResponse>(merged);
  EXPECT_TRUE(folded.tables(0).rows(0).is_ok());
  EXPECT_TRUE(folded.tables(1).rows(0).is_ok());
}

TEST(TvoProtocolBuilder, BatchWriteRetryKeepsTransactionAndShape) {
  auto request = std::make_shared<BatchWriteRowRequest>();
  for (int k = 0; k < 3; ++k) request->AddRowDeleteChange(RowDeleteChange("t", key(k)));
  request->SetTransactionID("txn");
  request->SetIsAtomic(true);
  MessagePtr current;
  TVOProtocolBuilder::BuildProtobufRequest(request, &current);
  const pb::BatchWriteRowRequest sent = as<pb::BatchWriteRowRequest>(current);

  auto reply = std::make_shared<pb::BatchWriteRowResponse>();
  auto* table = reply->add_tables();
  table->set_table_name("t");
  for (bool ok : {true, false, true}) {
    auto* row = table->add_rows();
    row->set_is_ok(ok);
    if (!ok) row->mutable_error()->set_code("TVOServerBusy");
  }
  MessagePtr first, merged;
  MessagePtr response = reply;
  std::list<Error> errors;
  TVOProtocolBuilder::MergeBatchResponse("BatchWriteRow", first, merged, current, response,
                                         &errors);
  const auto& retry = as<pb::BatchWriteRowRequest>(current);
  EXPECT_EQ(retry.transaction_id(), "txn");
  ASSERT_TRUE(retry.has_is_atomic());
  EXPECT_TRUE(retry.is_atomic());
  ASSERT_EQ(retry.tables(0).rows_size(), 1);
  EXPECT_EQ(retry.tables(0).rows(0).row_change(), sent.tables(0).rows(1).row_change());

  // The result pairs reply rows with request rows; a short reply is refused.
  std::shared_ptr<BatchWriteRowResult> result;
  TVOProtocolBuilder::ParseProtobufResult(first, merged, &result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetDeleteRowResults("t").size(), 3u);
  auto shortReply = std::make_shared<pb::BatchWriteRowResponse>(*reply);
  shortReply->mutable_tables(0)->mutable_rows()->RemoveLast();
  std::shared_ptr<BatchWriteRowResult> refused;
  expectClientError([&] { TVOProtocolBuilder::ParseProtobufResult(first, shortReply, &refused); },
                    "Invalid response body.");
}
