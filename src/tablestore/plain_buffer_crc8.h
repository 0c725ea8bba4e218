// The plain-buffer encoding of primary keys, rows and row changes: a
// little-endian tag-and-length format with a CRC-8 checksum over every cell
// and over every row. Every failure throws TVOClientException.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "tablestore/tvo_client_types.h"
#include "tablestore/tvo_types.h"

namespace nubora::tavlo {

// Values start at 1, which leaves 0 free for the result ReadTag gives at the end of input. A tag
// numbered 0 could not be told apart from that.
enum PlainBufferTag : int8_t {
  TAG_ROW_PK = 1,
  TAG_ROW_DATA = 2,
  TAG_CELL = 3,
  TAG_CELL_NAME = 4,
  TAG_CELL_VALUE = 5,
  TAG_CELL_TYPE = 6,
  TAG_CELL_TIMESTAMP = 7,
  TAG_DELETE_ROW_MARKER = 8,
  TAG_ROW_CHECKSUM = 9,
  TAG_CELL_CHECKSUM = 10,
};

enum PlainBufferVariantType : int8_t {
  VT_INTEGER = 0,
  VT_DOUBLE = 1,
  VT_BOOLEAN = 2,
  VT_STRING = 3,
  VT_NULL = 6,
  VT_BLOB = 7,
  VT_INF_MIN = 9,
  VT_INF_MAX = 10,
  VT_AUTO_INCREMENT = 11,
};

// Operation bytes of update cells.
enum PlainBufferCellOp : int8_t {
  DELETE_ALL_VERSION = 1,
  DELETE_ONE_VERSION = 3,
  INCREMENT = 4,
};

// Held as 32 bits because ReadHeader consumes four bytes; in little-endian order 117 is 75 00 00
// 00 in hex.
constexpr int32_t kPlainBufferHeader = 117;
// The product is 67,108,864, computed in int before it widens to int64_t. A product of 2^31 or
// more would overflow unless one factor is made 64-bit first.
constexpr int64_t kPlainBufferMaxCapacity = 64 * 1024 * 1024;

// MSB-first CRC-8, polynomial 0x07, initial value 0, no final xor.
class Crc8Table {
 public:
  Crc8Table();
  // There is no bounds check, so the index must lie in 0 to 255. Entries with the high bit set
  // come back negative: 0x89 reads as -119.
  int8_t operator[](int index) const { return mTable[index]; }

 private:
  int8_t mTable[256];
};

class PlainBufferCrc8 {
 public:
  PlainBufferCrc8() = delete;
  static int8_t CrcInt8(int8_t crc, int8_t byte) {
    // The xor is done in int and can be negative, so the cast brings it back to a valid index: crc
    // -1 and byte 1 give -2, which becomes 254. The checksum is one byte wide, so the table entry
    // is the whole new checksum.
    return mCrc8Table[static_cast<uint8_t>(crc ^ byte)];
  }
  static int8_t CrcInt32(int8_t crc, int32_t value);
  static int8_t CrcInt64(int8_t crc, int64_t value);
  static int8_t CrcString(int8_t crc, const std::string& bytes);
  static int64_t DoubleToRawBits(double value);

  // The constructor is not constexpr, so the table may be filled only during static
  // initialisation. Static initialisers in other source files must not rely on checksums being
  // ready.
  static const Crc8Table mCrc8Table;
};

// Byte sink with a capacity reserved once; writing past it fails.
class PlainBufferOutputStream {
 public:
  explicit PlainBufferOutputStream(int64_t capacity);

  void WriteRawByte(int8_t byte);
  void WriteRawLittleEndian32(int32_t value);
  void WriteRawLittleEndian64(int64_t value);
  void WriteBytes(const std::string& bytes);
  void WriteBoolean(bool value) { WriteRawByte(value ? 1 : 0); }
  // Sends the bit pattern through the 64-bit integer path, so doubles share its byte order: 1.0 is
  // written as 00 00 00 00 00 00 F0 3F.
  void WriteDouble(double value) { WriteRawLittleEndian64(PlainBufferCrc8::DoubleToRawBits(value)); }
  // Equality is enough because writes past the capacity fail. After the last write, false means
  // that the reserved size was larger than the encoding.
  bool IsFull() const { return mBuffer.size() == mCapacity; }
  const std::string& GetBuffer() const { return mBuffer; }

 private:
  std::string mBuffer;
  size_t mCapacity;
};

// Encoder of tags, cells and checksums; checksums are updated in place.
class PlainBufferCodedOutputStream {
 public:
  explicit PlainBufferCodedOutputStream(PlainBufferOutputStream* output);

  void WriteHeader();
  void WriteTag(int8_t tag);
  void WriteCellName(const std::string& name, int8_t* cellChecksum);
  void WritePrimaryKeyValue(const PrimaryKeyValue& value, int8_t* cellChecksum);
  void WritePrimaryKeyValue(const PrimaryKeyValue& value);
  void WriteColumnValue(const ColumnValue& value, int8_t* cellChecksum);
  void WriteColumnValue(const ColumnValue& value);
  void WritePrimaryKeyColumn(const PrimaryKeyColumn& column, int8_t* rowChecksum);
  void WriteColumn(const Column& column, int8_t* rowChecksum);
  void WriteColumn(const Column& column, RowUpdateChange::UpdateType type, int8_t* rowChecksum);
  void WritePrimaryKey(const PrimaryKey& key, int8_t* rowChecksum);
  void WriteColumns(const std::list<Column>& columns, int8_t* rowChecksum);
  // The lists run in parallel, each type applying to the column at the same position, so they must
  // have equal lengths.
  void WriteColumns(const std::list<Column>& columns,
                    const std::list<RowUpdateChange::UpdateType>& types, int8_t* rowChecksum);
  void WriteDeleteMarker(int8_t* rowChecksum);
  // Takes the checksum by value because it is final here: call it after the key, the columns and
  // any delete marker have updated it.
  void WriteRowChecksum(int8_t checksum);

 private:
  // Borrowed, not owned; the sink must outlive this encoder.
  PlainBufferOutputStream* mOutput;
};

// Byte source over its own copy of the input; remembers the last tag.
class PlainBufferInputStream {
 public:
  explicit PlainBufferInputStream(const std::string& bytes) : mBuffer(bytes) {}

  int8_t ReadRawByte();
  // The next byte as the last tag; 0 at the end, consuming nothing.
  int32_t ReadTag();
  int32_t GetLastTag() const { return mLastTag; }
  // Reading a tag consumes it, so decoding decisions test the remembered tag instead of reading
  // again.
  bool CheckLastTagWas(int32_t tag) const { return mLastTag == tag; }
  int32_t ReadRawLittleEndian32();
  int32_t ReadInt32() { return ReadRawLittleEndian32(); }
  int64_t ReadRawLittleEndian64();
  int64_t ReadInt64() { return ReadRawLittleEndian64(); }
  std::string ReadUTFString(int32_t size);
  std::string ReadBytes(int32_t size);
  // Any nonzero byte counts as true, while WriteBoolean emits only 1, so a byte of 2 does not
  // survive being read and written again.
  bool ReadBoolean() { return ReadRawByte() != 0; }
  double ReadDouble();
  bool IsAtEnd() const { return mPosition == mBuffer.size(); }

 private:
  bool fits(int32_t size) const {
    // Compares with the bytes left instead of adding size to the position, which relies on
    // mPosition never passing the end, or the subtraction would wrap. With 10 bytes and position
    // 7, a size of 3 fits and 4 does not; 0 fits even at the end.
    return size >= 0 && static_cast<uint64_t>(size) <= mBuffer.size() - mPosition;
  }

  std::string mBuffer;
  uint64_t mPosition = 0;
  int32_t mLastTag = 0;
};

// Decoder of rows; verifies every cell and row checksum.
class PlainBufferCodedInputStream {
 public:
  explicit PlainBufferCodedInputStream(PlainBufferInputStream* input);

  // Returns the value as read, without comparing it with kPlainBufferHeader.
  int32_t ReadHeader() { return mInput->ReadInt32(); }
  int32_t ReadTag() { return mInput->ReadTag(); }
  int32_t GetLastTag() const { return mInput->GetLastTag(); }
  bool CheckLastTagWas(int32_t tag) const { return mInput->CheckLastTagWas(tag); }
  PrimaryKeyValue ReadPrimaryKeyValue(int8_t* cellChecksum);
  ColumnValue ReadColumnValue(int8_t* cellChecksum);
  PrimaryKeyColumn ReadPrimaryKeyColumn(int8_t* rowChecksum);
  Column ReadColumn(int8_t* rowChecksum);
  std::shared_ptr<Row> ReadRowWithoutHeader();
  // One row (or a bare key); bytes after it are left unread.
  std::shared_ptr<Row> ReadRow();
  std::list<std::shared_ptr<Row>> ReadRows();

 private:
  void checkHeader();
  void expectTag(int32_t tag, const char* message);

  // Borrowed, and it holds the read position and last tag, so anything else reading from the same
  // stream moves this decoder too.
  PlainBufferInputStream* mInput;
};

// The output stream needs its capacity up front, which is why sizes are computed separately from
// writing. A change to the encoding must be made in both places: too small a size makes a write
// fail, too large a one leaves the buffer short of full.
class PlainBufferBuilder {
 public:
  PlainBufferBuilder() = delete;

  static int64_t ComputePrimaryKeyValueSize(const PrimaryKeyValue& value);
  static int64_t ComputeVariantValueSize(const PrimaryKeyValue& value);
  static int64_t ComputePrimaryKeyColumnSize(const PrimaryKeyColumn& column);
  static int64_t ComputeColumnValueSize(const ColumnValue& value);
  static int64_t ComputeVariantValueSize(const ColumnValue& value);
  static int64_t ComputeColumnSize(const Column& column);
  // Must agree with the WriteColumn overload that takes an update type on which parts such a cell
  // carries.
  static int64_t ComputeColumnSize(const Column& column, RowUpdateChange::UpdateType type);
  static int64_t ComputePrimaryKeySize(const PrimaryKey& key);
  static int64_t ComputeRowSize(const RowPutChange& change);
  static int64_t ComputeRowSize(const RowUpdateChange& change);
  static int64_t ComputeRowSize(const RowDeleteChange& change);

  static std::string SerializePrimaryKey(const PrimaryKey& key);
  static std::string SerializeForRow(const RowPutChange& change);
  static std::string SerializeForRow(const RowUpdateChange& change);
  static std::string SerializeForRow(const RowDeleteChange& change);
  static std::string SerializePrimaryKeyValue(const PrimaryKeyValue& value);
  static std::string SerializeColumnValue(const ColumnValue& value);
};

}  // namespace nubora::tavlo
