// Plain-buffer rows: the byte vectors of the format, CRC-8 against crcmod,
// round trips, and malformed buffers that must give errors, never crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "common/reference_tools.h"
#include "tablestore/plain_buffer_crc8.h"
#include "tablestore_test_util.h"

namespace nubora::tavlo {
namespace {

using tvotest::expectClientError;
using tvotest::hex;
using tvotest::unhex;

const std::string kKeyPrefix =
    "75 00 00 00 01 03 04 02 00 00 00 70 6B 05 09 00 00 00 00 01 00 00 00 00 00 00 00 0A 4C";

PrimaryKey pk1() {
  PrimaryKey key;
  key.AddPrimaryKeyColumn("pk", PrimaryKeyValue(1));
  return key;
}

std::shared_ptr<Row> readRow(const std::string& bytes) {
  PlainBufferInputStream input(bytes);
  PlainBufferCodedInputStream coded(&input);
  return coded.ReadRow();
}

std::list<std::shared_ptr<Row>> readRows(const std::string& bytes) {
  PlainBufferInputStream input(bytes);
  PlainBufferCodedInputStream coded(&input);
  return coded.ReadRows();
}

std::string putRow() {
  RowPutChange put("t", pk1());
  put.AddColumn("c", ColumnValue("v"));
  return PlainBufferBuilder::SerializeForRow(put);
}

TEST(PlainBuffer, WorkedExamplesReproduceExactly) {
  EXPECT_EQ(hex(PlainBufferBuilder::SerializePrimaryKey(pk1())), kKeyPrefix + " 09 A7");
  EXPECT_EQ(hex(PlainBufferBuilder::SerializeForRow(RowDeleteChange("t", pk1()))),
            kKeyPrefix + " 08 09 A0");
  EXPECT_EQ(hex(putRow()), kKeyPrefix +
                               " 02 03 04 01 00 00 00 63 05 06 00 00 00 03 01 00 00 00 76 0A DE 09 10");
  RowUpdateChange update("t", pk1());
  update.DeleteColumn("c", 1000);
  EXPECT_EQ(hex(PlainBufferBuilder::SerializeForRow(update)),
            kKeyPrefix + " 02 03 04 01 00 00 00 63 06 03 07 E8 03 00 00 00 00 00 00 0A 03 09 43");
  EXPECT_EQ(hex(PlainBufferBuilder::SerializePrimaryKey(PrimaryKey())), "75 00 00 00 01 09 00");
  // Without columns no TAG_ROW_DATA is written.
  EXPECT_EQ(hex(PlainBufferBuilder::SerializeForRow(RowPutChange("t", pk1()))),
            kKeyPrefix + " 09 A7");
  // Delete all versions: name, 06 01 and a checksum of the name and the byte 1.
  RowUpdateChange deleteAll("t", pk1());
  deleteAll.DeleteColumns("c");
  int8_t cell = PlainBufferCrc8::CrcInt8(PlainBufferCrc8::CrcString(0, "c"), 1);
  EXPECT_EQ(hex(PlainBufferBuilder::SerializeForRow(deleteAll)).substr(0, 3 * 41 - 1),
            kKeyPrefix + " 02 03 04 01 00 00 00 63 06 01 0A " +
                hex(std::string(1, static_cast<char>(cell))));
}

TEST(PlainBuffer, Crc8MatchesCrcmod) {
  EXPECT_EQ(static_cast<uint8_t>(PlainBufferCrc8::CrcString(0, "123456789")), 0xF4);
  std::string table;
  for (int i = 0; i < 8; ++i) table.push_back(static_cast<char>(PlainBufferCrc8::mCrc8Table[i]));
  EXPECT_EQ(hex(table), "00 07 0E 09 1C 1B 12 15");

  if (!reftools::crcmodAvailable()) GTEST_SKIP() << "python3-crcmod is not installed";
  // Cell folds of the worked examples and random byte strings.
  std::vector<std::string> inputs = {"123456789", "c" + unhex("03 01 00 00 00") + "v",
                                     "pk" + unhex("00 01 00 00 00 00 00 00 00"),
                                     unhex("4C DE 00"), unhex("4C 01")};
  std::mt19937 rng(43);
  for (int i = 0; i < 20; ++i) {
    std::string bytes(rng() % 300, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    inputs.push_back(bytes);
  }
  std::vector<std::string> args;
  std::string expected;
  for (const auto& bytes : inputs) {
    std::string h = hex(bytes);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    args.push_back(h.empty() ? "-" : h);
    char line[8];
    snprintf(line, sizeof(line), "%02x\n", static_cast<uint8_t>(PlainBufferCrc8::CrcString(0, bytes)));
    expected += line;
  }
  std::string out = reftools::runPython(
      "import sys, crcmod.predefined\n"
      "f = crcmod.predefined.mkCrcFun('crc-8')\n"
      "for a in sys.argv[1:]:\n"
      "    print('%02x' % f(b'' if a == '-' else bytes.fromhex(a)))\n",
      args);
  EXPECT_EQ(out, expected);
}

TEST(PlainBuffer, RowsRoundTrip) {
  PrimaryKey key;
  key.AddPrimaryKeyColumn("i", PrimaryKeyValue(static_cast<long long>(INT64_MIN)));
  key.AddPrimaryKeyColumn("s", PrimaryKeyValue(""));
  key.AddPrimaryKeyColumn("b", PrimaryKeyValue(Blob(std::string("\0\1\0", 3))));
  std::string kilobyte(1024, '\0');
  for (size_t i = 0; i < kilobyte.size(); i += 3) kilobyte[i] = static_cast<char>(i);
  RowPutChange put("t", key);
  put.AddColumn("n", ColumnValue(-1));
  put.AddColumn("min", ColumnValue(static_cast<long long>(INT64_MIN)));
  put.AddColumn("d", ColumnValue(0.1));
  put.AddColumn("z", ColumnValue(-0.0), 7);
  put.AddColumn("t", ColumnValue(true));
  put.AddColumn("f", ColumnValue(false), -1);
  put.AddColumn("e", ColumnValue(""));
  put.AddColumn("blob", ColumnValue(Blob(kilobyte)), INT64_MAX);
  std::string bytes = PlainBufferBuilder::SerializeForRow(put);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), PlainBufferBuilder::ComputeRowSize(put));
  auto row = readRow(bytes);
  EXPECT_EQ(row->GetPrimaryKey(), key);
  EXPECT_EQ(row->GetColumns(), put.GetColumns());
  EXPECT_TRUE(std::signbit(std::next(row->GetColumns().begin(), 3)->GetValue().AsDouble()));

  // An update with value, operation and timestamp reads back under the
  // same checksums the writer computed.
  RowUpdateChange update("t", key);
  update.PutColumn("p", ColumnValue(3), 5);
  update.DeleteColumn("d1", 1000);
  update.DeleteColumns("da");
  update.increment("inc", 9);
  std::string updateBytes = PlainBufferBuilder::SerializeForRow(update);
  EXPECT_EQ(static_cast<int64_t>(updateBytes.size()), PlainBufferBuilder::ComputeRowSize(update));
  auto updated = readRow(updateBytes);
  ASSERT_EQ(updated->GetColumns().size(), 4u);
  EXPECT_EQ(updated->GetColumns().front(), Column("p", ColumnValue(3), 5));
  EXPECT_EQ(std::next(updated->GetColumns().begin())->GetTimestamp(), 1000);

  // A delete reads back as the key alone.
  auto deleted = readRow(PlainBufferBuilder::SerializeForRow(RowDeleteChange("t", key)));
  EXPECT_EQ(deleted->GetPrimaryKey(), key);
  EXPECT_TRUE(deleted->GetColumns().empty());

  // Several rows behind one header.
  std::string one = putRow().substr(4);
  std::string three = unhex("75 00 00 00") + one + one + one;
  EXPECT_EQ(readRows(three).size(), 3u);
  EXPECT_TRUE(readRows(unhex("75 00 00 00")).empty());
  // A stray byte after the last row is consumed as a tag and ignored;
  // ReadRow leaves what follows the first row unread.
  EXPECT_EQ(readRows(three + "\x42").size(), 3u);
  EXPECT_EQ(*readRow(three), *readRow(putRow()));
}

TEST(PlainBuffer, ReaderAcceptsWhatTheServiceSends) {
  // A row that starts with TAG_ROW_DATA (no key part), a null cell and a
  // boolean byte of 2 (true, folded as 1).
  int8_t cellNull = PlainBufferCrc8::CrcInt8(PlainBufferCrc8::CrcString(0, "n"), 6);
  int8_t cellBool = PlainBufferCrc8::CrcInt8(
      PlainBufferCrc8::CrcInt8(PlainBufferCrc8::CrcString(0, "b"), 2), 1);
  int8_t row = PlainBufferCrc8::CrcInt8(
      PlainBufferCrc8::CrcInt8(PlainBufferCrc8::CrcInt8(0, cellNull), cellBool), 0);
  std::string bytes = unhex("75 00 00 00 02 03 04 01 00 00 00") + "n" + unhex("05 01 00 00 00 06 0A") +
                      std::string(1, static_cast<char>(cellNull)) +
                      unhex("03 04 01 00 00 00") + "b" + unhex("05 02 00 00 00 02 02 0A") +
                      std::string(1, static_cast<char>(cellBool)) + unhex("09") +
                      std::string(1, static_cast<char>(row));
  auto decoded = readRow(bytes);
  EXPECT_EQ(decoded->GetPrimaryKey().GetPrimaryKeyColumnsSize(), 0u);
  ASSERT_EQ(decoded->GetColumns().size(), 2u);
  EXPECT_EQ(decoded->GetColumns().front().GetValue().GetType(), CT_NULL);
  EXPECT_TRUE(decoded->GetColumns().back().GetValue().AsBoolean());
}

std::string withByte(std::string bytes, size_t at, char value) {
  bytes.at(at) = value;
  return bytes;
}

TEST(PlainBuffer, MalformedBuffersGiveErrors) {
  const std::string put = putRow();
  ASSERT_EQ(put.size(), 52u);
  std::string nameLength = put;
  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {unhex("75 00 00 00"), "Expect TAG_ROW_PK or TAG_ROW_DATA but it was UNKNOWN_TAG(0)"},
      {unhex("76 00 00 00 01 09 00"), "Invalid header from plain buffer."},
      {unhex("75 00 00"), "Read raw byte encountered EOF."},
      {withByte(put, 11, 'q'), "Checksum mismatch."},
      {withByte(put, 51, static_cast<char>(put[51] ^ 1)), "Checksum is mismatch."},
      {withByte(put, 4, 7), "Expect TAG_ROW_PK or TAG_ROW_DATA but it was TAG_CELL_TIMESTAMP"},
      {withByte(put, 6, 5), "Expect TAG_CELL_NAME but it was TAG_CELL_VALUE"},
      {withByte(put, 13, 7), "Expect TAG_CELL_VALUE E but it was TAG_CELL_TIMESTAMP"},
      {withByte(put, 18, 9), "Unsupported primary key type: VT_INF_MIN"},
      {withByte(put, 18, 11), "Unsupported primary key type: UNKNOWN_TYPE(11)"},
      {withByte(put, 42, 4), "Unsupported column type: UNKNOWN_TYPE(4)"},
      {withByte(put, 27, 9), "Expect TAG_CELL_CHECKSUM but it was TAG_ROW_CHECKSUM"},
      {withByte(put, 29, 5), "Expect TAG_ROW_CHECKSUM but it was TAG_CELL_VALUE"},
      {withByte(put, 30, 4), "Expect TAG_ROW_CHECKSUM but it was TAG_CELL_NAME"},
      {std::string(put).replace(7, 4, unhex("FF FF FF 7F")), "Read UTF string encountered EOF."},
      {std::string(put).replace(7, 4, unhex("00 00 00 80")), "Read UTF string encountered EOF."},
      {std::string(put).replace(7, 4, unhex("FF FF FF FF")), "Read UTF string encountered EOF."},
      {std::string(put).replace(43, 4, unhex("FF FF FF 7F")), "Read UTF string encountered EOF."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    expectClientError([&] { readRow(c.bytes); }, c.message);
  }
  // A blob length past the end.
  RowPutChange blob("t", pk1());
  blob.AddColumn("c", ColumnValue(Blob("xy")));
  std::string blobBytes = PlainBufferBuilder::SerializeForRow(blob);
  expectClientError([&] { readRow(std::string(blobBytes).replace(43, 4, unhex("00 00 00 80"))); },
                    "Read bytes encountered EOF.");

  // Every proper prefix of a valid row fails cleanly. ReadRows reads the
  // header-only prefix as no rows, and a single byte after the header as
  // the stray byte it ignores.
  for (size_t n = 0; n < put.size(); ++n) {
    EXPECT_THROW(readRow(put.substr(0, n)), TVOClientException) << n;
    if (n != 4 && n != 5) {
      EXPECT_THROW(readRows(put.substr(0, n)), TVOClientException) << n;
    }
  }
}

TEST(PlainBuffer, MutatedRowsNeverCrashTheReader) {
  RowUpdateChange update("t", pk1());
  update.PutColumn("p", ColumnValue(Blob("abc")), 5);
  update.DeleteColumn("d", 1000);
  update.increment("i", 1);
  const std::string seeds[] = {putRow(), PlainBufferBuilder::SerializeForRow(update),
                               PlainBufferBuilder::SerializePrimaryKey(pk1())};
  std::mt19937 rng(20261219);
  int decoded = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string input = seeds[rng() % 3];
    for (int e = 0, edits = 1 + static_cast<int>(rng() % 3); e < edits; ++e) {
      size_t pos = rng() % input.size();
      switch (rng() % 3) {
        case 0:
          input[pos] = static_cast<char>(input[pos] ^ (1u << (rng() % 8)));
          break;
        case 1:
          input[pos] = static_cast<char>(rng() % 12);
          break;
        default:
          input.resize(pos + 1);
      }
    }
    try {
      readRows(input);
      readRow(input);
      ++decoded;
    } catch (const TVOClientException&) {
    }
  }
  EXPECT_LT(decoded, 20000);
}

TEST(PlainBuffer, WriterLimitsAndRefusals) {
  RowPutChange big("t", pk1());
  big.AddColumn("c", ColumnValue(std::string(64 * 1024 * 1024, 'x')));
  expectClientError([&] { PlainBufferBuilder::SerializeForRow(big); },
                    "The capacity of output stream is out of range.");
  expectClientError([] { PlainBufferOutputStream(0); }, "The capacity of output stream is out of range.");
  expectClientError([] { PlainBufferCodedOutputStream(nullptr); }, "The PlainBufferOutputStream is null.");
  expectClientError([] { PlainBufferCodedInputStream(nullptr); }, "Bug: PlainBufferInputStream is null.");

  PlainBufferOutputStream one(1);
  one.WriteRawByte(1);
  EXPECT_TRUE(one.IsFull());
  expectClientError([&] { one.WriteRawByte(2); }, "The buffer is full.");
  expectClientError([&] { PlainBufferOutputStream(3).WriteBytes("abcd"); }, "The buffer is full.");

  // Special key values: 05, length 1, the type byte; counted one byte larger.
  for (auto [value, type] : {std::pair{PrimaryKeyValue(InfMin()), "09"},
                             std::pair{PrimaryKeyValue(InfMax()), "0A"},
                             std::pair{PrimaryKeyValue(AutoIncrement()), "0B"}}) {
    EXPECT_EQ(PlainBufferBuilder::ComputePrimaryKeyValueSize(value), 7);
    PlainBufferOutputStream out(7);
    PlainBufferCodedOutputStream coded(&out);
    int8_t crc = 0;
    coded.WritePrimaryKeyValue(value, &crc);
    EXPECT_EQ(hex(out.GetBuffer()), std::string("05 01 00 00 00 ") + type);
    EXPECT_EQ(hex(PlainBufferBuilder::SerializePrimaryKeyValue(value)), type);
  }
  PrimaryKey infKey;
  infKey.AddPrimaryKeyColumn("k", PrimaryKeyValue(InfMin()));
  EXPECT_NO_THROW(PlainBufferBuilder::SerializePrimaryKey(infKey));

  EXPECT_EQ(hex(PlainBufferBuilder::SerializeColumnValue(ColumnValue("ab"))), "03 02 00 00 00 61 62");
  EXPECT_EQ(hex(PlainBufferBuilder::SerializeColumnValue(ColumnValue(true))), "02 01");
  expectClientError([] { PlainBufferBuilder::SerializeColumnValue(ColumnValue(column_value_details::Null())); },
                    "Unsupported column type: UNKNOWN_TYPE(5)");
  expectClientError([] { PlainBufferBuilder::SerializeColumnValue(ColumnValue()); },
                    "Column value is not set.");

  RowPutChange noValue("t", pk1());
  noValue.AddColumn(Column("c"));
  expectClientError([&] { PlainBufferBuilder::SerializeForRow(noValue); }, "ColumnValue is not set.");
}

}  // namespace
}  // namespace nubora::tavlo
