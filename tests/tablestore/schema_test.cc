// The generated schema classes: descriptors, encodings of the fields the
// codec writes, parsing of replies, against protoc and python3-protobuf.
#include <gtest/gtest.h>

#include "tablestore/tavlo.pb.h"
#include "tablestore/tavlo_filter.pb.h"
#include "tablestore_test_util.h"

namespace pb = com::nubora::tavlo::protocol;
using tvotest::hex;
using tvotest::protocDecode;
using tvotest::protocEncode;
using tvotest::unhex;

namespace {

// Partial: several messages here lack required fields on purpose.
template <typename Message>
std::string bytesOf(const Message& message) {
  std::string out;
  EXPECT_TRUE(message.SerializePartialToString(&out));
  return hex(out);
}

template <typename Message>
bool parses(const std::string& hexBytes) {
  Message message;
  return message.ParseFromString(unhex(hexBytes));
}

TEST(TavloSchema, DescriptorsAndEnumerations) {
  EXPECT_EQ(pb::GetRowRequest::descriptor()->full_name(), "com.nubora.tavlo.protocol.GetRowRequest");
  const auto* filterFile = pb::Filter::descriptor()->file();
  EXPECT_EQ(filterFile->name(), "tavlo_filter.proto");
  EXPECT_EQ(filterFile->message_type(3), pb::Filter::descriptor());
  EXPECT_EQ(filterFile->enum_type(2)->name(), "LogicalOperator");
  const auto* file = pb::Error::descriptor()->file();
  EXPECT_EQ(file->message_type_count(), 68);
  EXPECT_EQ(file->enum_type_count(), 16);
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->message_type(0)->name(), "Error");
  EXPECT_EQ(file->message_type(67)->name(), "DescribeTableSecretResponse");
  EXPECT_EQ(pb::ComputeSplitPointsBySizeResponse_SplitLocation::descriptor()->full_name(),
            "com.nubora.tavlo.protocol.ComputeSplitPointsBySizeResponse.SplitLocation");
  EXPECT_EQ(pb::DCT_BLOB, 7);
  EXPECT_FALSE(pb::DefinedColumnType_IsValid(5));
  EXPECT_FALSE(pb::DefinedColumnType_IsValid(6));
  EXPECT_EQ(pb::DefinedColumnType_Name(pb::DCT_BLOB), "DCT_BLOB");
  EXPECT_EQ(pb::UPDATING, 5);
  EXPECT_EQ(pb::TAVLO, 3);
  EXPECT_EQ(pb::GROUP_BY_COLUMN_NAME, 1);
  EXPECT_EQ(pb::CT_LESS_EQUAL, 6);
}

TEST(TavloSchema, EncodingsOfTheCommonMessages) {
  pb::TableMeta meta;
  meta.set_table_name("t");
  auto* key = meta.add_primary_key();
  key->set_name("k");
  key->set_type(pb::BINARY);
  EXPECT_EQ(bytesOf(meta), "0A 01 74 12 05 0A 01 6B 10 03");
  key->set_option(pb::AUTO_INCREMENT);
  EXPECT_EQ(bytesOf(*key), "0A 01 6B 10 03 18 01");

  pb::Condition condition;
  condition.set_row_existence(pb::EXPECT_NOT_EXIST);
  EXPECT_EQ(bytesOf(condition), "08 02");
  condition.set_row_existence(pb::IGNORE);
  EXPECT_EQ(bytesOf(condition), "08 00");

  pb::TableOptions options;
  options.set_time_to_live(-1);
  options.set_max_versions(100);
  EXPECT_EQ(bytesOf(options), "08 FF FF FF FF FF FF FF FF FF 01 10 64");
  EXPECT_EQ(bytesOf(pb::TableOptions()), "");

  pb::ReservedThroughput throughput;
  throughput.mutable_capacity_unit()->set_read(0);
  throughput.mutable_capacity_unit()->set_write(0);
  EXPECT_EQ(bytesOf(throughput), "0A 04 08 00 10 00");
  pb::ReservedThroughput empty;
  empty.mutable_capacity_unit();
  EXPECT_EQ(bytesOf(empty), "0A 00");
  EXPECT_TRUE(empty.IsInitialized());
  pb::CapacityUnit minusOne;
  minusOne.set_read(-1);
  EXPECT_EQ(bytesOf(minusOne), "08 FF FF FF FF FF FF FF FF FF 01");

  pb::CreateTableRequest create;
  create.set_enable_local_txn(false);
  EXPECT_EQ(bytesOf(create), "40 00");
  pb::DescribeTableRequest describe;
  describe.set_table_name("t1");
  EXPECT_EQ(bytesOf(describe), "0A 02 74 31");
}

TEST(TavloSchema, EncodingsOfTheRowMessages) {
  pb::GetRowRequest get;
  get.set_table_name("t");
  get.set_primary_key("");
  EXPECT_EQ(bytesOf(get), "0A 01 74 12 00");
  EXPECT_TRUE(get.cache_blocks());
  EXPECT_FALSE(get.has_cache_blocks());
  get.set_cache_blocks(false);
  get.Clear();
  EXPECT_TRUE(get.cache_blocks());
  get.set_max_versions(-1);
  EXPECT_EQ(bytesOf(get), "28 FF FF FF FF FF FF FF FF FF 01");
  pb::GetRangeRequest range;
  EXPECT_TRUE(range.cache_blocks());
  EXPECT_FALSE(range.has_cache_blocks());
  range.set_scan_operation("");
  EXPECT_EQ(bytesOf(range), "92 01 00");

  pb::TableInBatchGetRowRequest table;
  EXPECT_TRUE(table.cache_blocks());
  table.set_table_name("t");
  table.set_cache_blocks(false);
  EXPECT_EQ(bytesOf(table), "0A 01 74 38 00");

  pb::RowInBatchGetRowResponse row;
  row.set_is_ok(false);
  row.mutable_error()->set_code("E");
  EXPECT_EQ(bytesOf(row), "08 00 12 03 0A 01 45");

  pb::ComputeSplitPointsBySizeResponse_SplitLocation location;
  location.set_location("");
  for (auto [repeat, expected] : {std::pair{-1, "10 01"}, {1, "10 02"}, {-64, "10 7F"}}) {
    location.set_repeat(repeat);
    EXPECT_EQ(bytesOf(location), std::string("0A 00 ") + expected);
  }
  pb::StartLocalTransactionRequest start;
  start.set_table_name("");
  start.set_key("");
  EXPECT_EQ(bytesOf(start), "0A 00 12 00");
}

TEST(TavloSchema, FilterEncodings) {
  pb::SingleColumnValueFilter single;
  single.set_comparator(pb::CT_EQUAL);
  single.set_column_name("c");
  single.set_column_value(unhex("00 05 00 00 00 00 00 00 00"));
  single.set_filter_if_missing(true);
  single.set_latest_version_only(true);
  EXPECT_EQ(bytesOf(single), "08 01 12 01 63 1A 09 00 05 00 00 00 00 00 00 00 20 01 28 01");
  pb::CompositeColumnValueFilter composite;
  composite.set_combinator(pb::LO_AND);
  EXPECT_EQ(bytesOf(composite), "08 02");
  EXPECT_TRUE(composite.IsInitialized());
  pb::Filter fresh;
  EXPECT_EQ(fresh.type(), pb::FT_SINGLE_COLUMN_VALUE);
  EXPECT_EQ(pb::CompositeColumnValueFilter().combinator(), pb::LO_NOT);
  pb::ColumnPaginationFilter page;
  page.set_offset(-1);
  page.set_limit(0);
  EXPECT_EQ(bytesOf(page), "08 FF FF FF FF FF FF FF FF FF 01 10 00");
}

TEST(TavloSchema, ParsingOfReplies) {
  pb::ListTableResponse list;
  ASSERT_TRUE(list.ParseFromString(unhex("0A 01 61 0A 01 62")));
  ASSERT_EQ(list.table_names_size(), 2);
  EXPECT_EQ(list.table_names(1), "b");
  EXPECT_TRUE(parses<pb::CreateTableResponse>(""));
  EXPECT_TRUE(parses<pb::ListTableResponse>(""));
  EXPECT_FALSE(parses<pb::UpdateTableResponse>(""));
  EXPECT_FALSE(parses<pb::DescribeTableResponse>(""));
  EXPECT_TRUE(parses<pb::GetRowResponse>("0A 02 0A 00 12 00"));
  EXPECT_FALSE(parses<pb::GetRowResponse>("0A 02 0A 00"));
  EXPECT_FALSE(parses<pb::GetRowResponse>("0A 00 12 00"));
  EXPECT_TRUE(parses<pb::BatchWriteRowResponse>(""));
  EXPECT_TRUE(parses<pb::CommitTransactionResponse>(""));
  EXPECT_TRUE(parses<pb::CommitTransactionResponse>("28 01"));
  EXPECT_FALSE(parses<pb::GetRangeResponse>(""));
  // An unknown enum number is kept as an unknown field and leaves a required enum unset.
  EXPECT_FALSE(parses<pb::DefinedColumnSchema>("0A 01 61 10 05"));
  pb::TableMetaSecret secret;
  ASSERT_TRUE(secret.ParseFromString(unhex("08 02 08 07")));
  EXPECT_EQ(secret.model_type(), pb::HBASE_COMPATIBLE);
  EXPECT_EQ(secret.GetReflection()->GetUnknownFields(secret).field_count(), 1);
  EXPECT_FALSE(parses<pb::TableMetaSecret>("08 04"));
}

TEST(TavloSchema, AgreesWithProtoc) {
  pb::CreateTableRequest create;
  auto* meta = create.mutable_table_meta();
  meta->set_table_name("t");
  auto* key = meta->add_primary_key();
  key->set_name("PK_FILE_IDENTIFIER");
  key->set_type(pb::BINARY);
  create.mutable_reserved_throughput()->mutable_capacity_unit()->set_read(0);
  create.mutable_table_options()->set_max_versions(100);
  std::string bytes;
  ASSERT_TRUE(create.SerializeToString(&bytes));
  std::string text = protocDecode("CreateTableRequest", bytes);
  EXPECT_NE(text.find("type: BINARY"), std::string::npos) << text;
  EXPECT_NE(text.find("max_versions: 100"), std::string::npos) << text;

  // protoc-encoded replies parse, with unknown fields kept and written back.
  std::string body = protocEncode("DescribeTableResponse",
                                  "table_meta { table_name: \"t\" primary_key { name: \"k\" type: STRING } }"
                                  " reserved_throughput_details { capacity_unit { read: 1 } last_increase_time: 5 }"
                                  " table_options { } table_status: INACTIVE");
  pb::DescribeTableResponse describe;
  ASSERT_TRUE(describe.ParseFromString(body + unhex("28 01")));
  EXPECT_EQ(describe.table_status(), pb::INACTIVE);
  std::string again;
  ASSERT_TRUE(describe.SerializeToString(&again));
  EXPECT_EQ(hex(again.substr(again.size() - 2)), "28 01");
  EXPECT_NE(protocDecode("DescribeTableResponse", again).find("5: 1"), std::string::npos);
  // A status the enumeration lacks leaves the required field unset.
  EXPECT_FALSE(describe.ParseFromString(
      protocEncode("DescribeTableResponse",
                   "table_meta { table_name: \"t\" } reserved_throughput_details { capacity_unit { }"
                   " last_increase_time: 5 } table_options { }") +
      unhex("20 06")));
}

TEST(TavloSchema, AgreesWithPythonProtobuf) {
  std::string python;
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    if (std::system((std::string(candidate) + " -c 'import google.protobuf' >/dev/null 2>&1").c_str()) == 0) {
      python = candidate;
      break;
    }
  }
  if (python.empty()) GTEST_SKIP() << "python3-protobuf is not installed";
  // python3-protobuf builds the messages from the .proto files compiled by
  // protoc into a descriptor set, and encodes a BatchWriteRowResponse.
  ScopedTempDir dir;
  int status = 0;
  reftools::runCommand(std::string("protoc -I ") + TABLESTORE_PROTO_DIR + " --include_imports -o " +
                           dir.sub("set.pb") + " tavlo.proto",
                       &status);
  ASSERT_EQ(status, 0);
  testfiles::writeFile(dir.sub("encode.py"),
                       "import sys\n"
                       "from google.protobuf import descriptor_pb2, descriptor_pool, message_factory\n"
                       "fds = descriptor_pb2.FileDescriptorSet()\n"
                       "fds.ParseFromString(open(sys.argv[1], 'rb').read())\n"
                       "pool = descriptor_pool.DescriptorPool()\n"
                       "for f in fds.file: pool.Add(f)\n"
                       "d = pool.FindMessageTypeByName('com.nubora.tavlo.protocol.BatchWriteRowResponse')\n"
                       "m = message_factory.MessageFactory(pool).GetPrototype(d)()\n"
                       "t = m.tables.add(); t.table_name = 'a'\n"
                       "r = t.rows.add(); r.is_ok = False; r.error.code = 'E'; r.error.message = 'x'\n"
                       "r = t.rows.add(); r.is_ok = True; r.consumed.capacity_unit.write = 1\n"
                       "sys.stdout.write(m.SerializeToString().hex())\n");
  std::string out = reftools::runCommand(python + " " + dir.sub("encode.py") + " " + dir.sub("set.pb"), &status);
  ASSERT_EQ(status, 0);
  pb::BatchWriteRowResponse response;
  ASSERT_TRUE(response.ParseFromString(unhex(out)));
  ASSERT_EQ(response.tables(0).rows_size(), 2);
  EXPECT_EQ(response.tables(0).rows(0).error().message(), "x");
  EXPECT_EQ(response.tables(0).rows(1).consumed().capacity_unit().write(), 1);
  std::string mine;
  ASSERT_TRUE(response.SerializeToString(&mine));
  EXPECT_EQ(hex(mine), hex(unhex(out)));
}

}  // namespace
