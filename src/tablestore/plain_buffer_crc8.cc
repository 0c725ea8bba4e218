/*
 * Turns rows, keys and single values into the PlainBuffer byte format and reads rows back,
 * guarding each cell and each row with a CRC-8. PlainBufferBuilder first computes a size, opens an
 * output stream with that capacity and lets the coded stream write tags, values and checksums into
 * it. The stream throws once its capacity is used up, so a change to a Write method needs the same
 * change in its Compute method. The reader works one tag ahead: its row and cell methods expect
 * their first tag to have been read already and leave the following one read. Writer and reader
 * must fold the same items into the checksums in the same order.
 */
#include "tablestore/plain_buffer_crc8.h"

#include <cstring>

#include "tablestore/tvo_helper.h"

namespace nubora::tavlo {

namespace {

// The 0 for other types is never written, since WriteColumn asks hasOperation before each call.
int8_t operationByte(RowUpdateChange::UpdateType type) {
  switch (type) {
    case RowUpdateChange::UT_DELETE:
      return DELETE_ONE_VERSION;
    case RowUpdateChange::UT_DELETE_ALL:
      return DELETE_ALL_VERSION;
    case RowUpdateChange::UT_INCREMENT:
      return INCREMENT;
    default:
      return 0;
  }
}

// Shared by the writer and ComputeColumnSize, so the operation's two bytes are counted in exactly
// the cases where they are written.
bool hasOperation(RowUpdateChange::UpdateType type) {
  return type == RowUpdateChange::UT_DELETE || type == RowUpdateChange::UT_DELETE_ALL ||
         type == RowUpdateChange::UT_INCREMENT;
}

// Being noreturn, it can end a function that must return a value, as in
// ComputePrimaryKeyValueSize.
[[noreturn]] void unsupportedKeyType(PrimaryKeyType type) {
  throw TVOClientException("Unsupported primary key type: " +
                           TVOHelper::PrimaryKeyTypeToString(type));
}

[[noreturn]] void unsupportedColumnType(ColumnType type) {
  throw TVOClientException("Unsupported column type: " + TVOHelper::ColumnTypeToString(type));
}

std::string finish(const PlainBufferOutputStream& output) { return output.GetBuffer(); }

}  // namespace

// ---- CRC-8 ----

Crc8Table::Crc8Table() {
  // Entry i is the CRC of the single byte i, highest bit first, with polynomial 0x07. For i = 1,
  // seven shifts give 0x80; the eighth pushes that bit out and the XOR leaves 0x07. For i = 2 the
  // bit drops out one step earlier and the last shift doubles 0x07 to 0x0E.
  for (int i = 0; i < 256; ++i) {
    auto value = static_cast<uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      bool top = (value & 0x80) != 0;
      value = static_cast<uint8_t>(value << 1);
      if (top) value ^= 0x07;
    }
    mTable[i] = static_cast<int8_t>(value);
  }
}

// Filled during static initialisation, so static initialisers in other source files cannot count
// on it being ready.
const Crc8Table PlainBufferCrc8::mCrc8Table;

// Folds the lowest byte first, the order in which WriteRawLittleEndian32 puts the bytes out:
// 0x01020304 goes in as 04, 03, 02, 01. The shifts run on an unsigned copy so that negative values
// bring in zeros from the top.
int8_t PlainBufferCrc8::CrcInt32(int8_t crc, int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    crc = CrcInt8(crc, static_cast<int8_t>(bits & 0xff));
    bits >>= 8;
  }
  return crc;
}

// The eight-byte counterpart of CrcInt32, again lowest byte first. Integers, doubles as raw bits
// and timestamps go through it.
int8_t PlainBufferCrc8::CrcInt64(int8_t crc, int64_t value) {
  auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    crc = CrcInt8(crc, static_cast<int8_t>(bits & 0xff));
    bits >>= 8;
  }
  return crc;
}

// Folds the bytes only, not their number. Callers that want the length covered fold it first with
// CrcInt32, as the string and blob values do; cell names do without.
int8_t PlainBufferCrc8::CrcString(int8_t crc, const std::string& bytes) {
  for (char c : bytes) crc = CrcInt8(crc, static_cast<int8_t>(c));
  return crc;
}

// Copies the bit pattern instead of converting the number, so negative zero and NaN keep their
// exact bits and the checksum covers what is written.
int64_t PlainBufferCrc8::DoubleToRawBits(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// ---- Output ----

PlainBufferOutputStream::PlainBufferOutputStream(int64_t capacity) {
  // Checked while the value is still signed; after the cast a negative capacity would be a huge
  // positive one.
  if (capacity < 1 || capacity > kPlainBufferMaxCapacity) {
    throw TVOClientException("The capacity of output stream is out of range.");
  }
  mCapacity = static_cast<size_t>(capacity);
  mBuffer.reserve(mCapacity);
}

// The limit is mCapacity, not the string's own capacity, which may be larger.
void PlainBufferOutputStream::WriteRawByte(int8_t byte) {
  if (mBuffer.size() >= mCapacity) throw TVOClientException("The buffer is full.");
  mBuffer.push_back(static_cast<char>(byte));
}

// Shifting instead of copying memory gives the same bytes on every host: 258 becomes 02 01 00 00.
// If the buffer fills up part way, the bytes already written stay in it when the exception leaves.
void PlainBufferOutputStream::WriteRawLittleEndian32(int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) WriteRawByte(static_cast<int8_t>((bits >> (8 * i)) & 0xff));
}

void PlainBufferOutputStream::WriteRawLittleEndian64(int64_t value) {
  auto bits = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) WriteRawByte(static_cast<int8_t>((bits >> (8 * i)) & 0xff));
}

void PlainBufferOutputStream::WriteBytes(const std::string& bytes) {
  // Subtracting avoids an overflow that adding the sizes could cause, and holds because the
  // contents never exceed mCapacity. The string goes in whole or not at all.
  if (bytes.size() > mCapacity - mBuffer.size()) throw TVOClientException("The buffer is full.");
  mBuffer.append(bytes);
}

// Keeps the pointer, so the output stream must outlive this object.
PlainBufferCodedOutputStream::PlainBufferCodedOutputStream(PlainBufferOutputStream* output)
    : mOutput(output) {
  if (output == nullptr) throw TVOClientException("The PlainBufferOutputStream is null.");
}

void PlainBufferCodedOutputStream::WriteHeader() { mOutput->WriteRawLittleEndian32(kPlainBufferHeader); }

void PlainBufferCodedOutputStream::WriteTag(int8_t tag) { mOutput->WriteRawByte(tag); }

// The cell checksum takes in the name's bytes but neither the tag nor the length; ReadColumn and
// ReadPrimaryKeyColumn start their checksum the same way.
void PlainBufferCodedOutputStream::WriteCellName(const std::string& name, int8_t* cellChecksum) {
  WriteTag(TAG_CELL_NAME);
  mOutput->WriteRawLittleEndian32(static_cast<int32_t>(name.size()));
  mOutput->WriteBytes(name);
  *cellChecksum = PlainBufferCrc8::CrcString(*cellChecksum, name);
}

// Writes the value as a cell part: tag, length, type byte, payload. The length counts the type
// byte and the payload, so an integer has 9 and the string "ab" has 1 + 4 + 2 = 7. Neither the tag
// nor this outer length enters the checksum.
void PlainBufferCodedOutputStream::WritePrimaryKeyValue(const PrimaryKeyValue& value,
                                                        int8_t* cellChecksum) {
  WriteTag(TAG_CELL_VALUE);
  // The markers have no payload and are handled before the switch on the type. 0 means an ordinary
  // value, which requires the three marker constants to be non-zero.
  int8_t special = value.IsInfMin()                        ? VT_INF_MIN
                   : value.IsInfMax()                      ? VT_INF_MAX
                   : value.IsPlaceholderForAutoIncrement() ? VT_AUTO_INCREMENT
                                                           : 0;
  if (special != 0) {
    mOutput->WriteRawLittleEndian32(1);
    mOutput->WriteRawByte(special);
    *cellChecksum = PlainBufferCrc8::CrcInt8(*cellChecksum, special);
    return;
  }
  switch (value.GetType()) {
    case PKT_INTEGER:
      mOutput->WriteRawLittleEndian32(1 + 8);
      mOutput->WriteRawByte(VT_INTEGER);
      mOutput->WriteRawLittleEndian64(value.AsInteger());
      *cellChecksum = PlainBufferCrc8::CrcInt8(*cellChecksum, VT_INTEGER);
      *cellChecksum = PlainBufferCrc8::CrcInt64(*cellChecksum, value.AsInteger());
      return;
    // Strings and blobs differ only in their type byte. The inner size is written and folded too,
    // between the type and the bytes, and the reader repeats that order.
    case PKT_STRING:
    case PKT_BINARY: {
      bool isString = value.GetType() == PKT_STRING;
      const std::string& bytes = isString ? value.AsString() : value.AsBinary().GetValue();
      int8_t type = isString ? VT_STRING : VT_BLOB;
      auto size = static_cast<int32_t>(bytes.size());
      mOutput->WriteRawLittleEndian32(1 + 4 + size);
      mOutput->WriteRawByte(type);
      mOutput->WriteRawLittleEndian32(size);
      mOutput->WriteBytes(bytes);
      *cellChecksum = PlainBufferCrc8::CrcInt8(*cellChecksum, type);
      *cellChecksum = PlainBufferCrc8::CrcInt32(*cellChecksum, size);
      *cellChecksum = PlainBufferCrc8::CrcString(*cellChecksum, bytes);
      return;
    }
  }
  unsupportedKeyType(value.GetType());
}

// The bare form for SerializePrimaryKeyValue: type byte and payload with no tag, outer length or
// checksum. It is five bytes shorter than the cell form, which is what ComputeVariantValueSize
// subtracts.
void PlainBufferCodedOutputStream::WritePrimaryKeyValue(const PrimaryKeyValue& value) {
  if (value.IsInfMin()) return mOutput->WriteRawByte(VT_INF_MIN);
  if (value.IsInfMax()) return mOutput->WriteRawByte(VT_INF_MAX);
  if (value.IsPlaceholderForAutoIncrement()) return mOutput->WriteRawByte(VT_AUTO_INCREMENT);
  switch (value.GetType()) {
    case PKT_INTEGER:
      mOutput->WriteRawByte(VT_INTEGER);
      mOutput->WriteRawLittleEndian64(value.AsInteger());
      return;
    case PKT_STRING:
      mOutput->WriteRawByte(VT_STRING);
      mOutput->WriteRawLittleEndian32(static_cast<int32_t>(value.AsString().size()));
      mOutput->WriteBytes(value.AsString());
      return;
    case PKT_BINARY:
      mOutput->WriteRawByte(VT_BLOB);
      mOutput->WriteRawLittleEndian32(static_cast<int32_t>(value.AsBinary().Size()));
      mOutput->WriteBytes(value.AsBinary().GetValue());
      return;
  }
  unsupportedKeyType(value.GetType());
}

// Uses the same layout as the primary key form, with doubles and booleans added and no marker
// values. The checksum is updated in place through the reference.
void PlainBufferCodedOutputStream::WriteColumnValue(const ColumnValue& value,
                                                    int8_t* cellChecksum) {
  WriteTag(TAG_CELL_VALUE);
  int8_t& crc = *cellChecksum;
  switch (value.GetType()) {
    case CT_INTEGER:
      mOutput->WriteRawLittleEndian32(1 + 8);
      mOutput->WriteRawByte(VT_INTEGER);
      mOutput->WriteRawLittleEndian64(value.AsInteger());
      crc = PlainBufferCrc8::CrcInt8(crc, VT_INTEGER);
      crc = PlainBufferCrc8::CrcInt64(crc, value.AsInteger());
      return;
    case CT_DOUBLE: {
      // Taken once, so the bytes written and the bits folded are the same; ReadColumnValue folds
      // the raw bits as well, before they serve as a double.
      int64_t bits = PlainBufferCrc8::DoubleToRawBits(value.AsDouble());
      mOutput->WriteRawLittleEndian32(1 + 8);
      mOutput->WriteRawByte(VT_DOUBLE);
      mOutput->WriteRawLittleEndian64(bits);
      crc = PlainBufferCrc8::CrcInt8(crc, VT_DOUBLE);
      crc = PlainBufferCrc8::CrcInt64(crc, bits);
      return;
    }
    case CT_BOOLEAN:
      mOutput->WriteRawLittleEndian32(1 + 1);
      mOutput->WriteRawByte(VT_BOOLEAN);
      mOutput->WriteBoolean(value.AsBoolean());
      crc = PlainBufferCrc8::CrcInt8(crc, VT_BOOLEAN);
      // Folded as exactly 1 or 0, as ReadColumnValue does after decoding the flag.
      crc = PlainBufferCrc8::CrcInt8(crc, value.AsBoolean() ? 1 : 0);
      return;
    case CT_STRING:
    case CT_BINARY: {
      bool isString = value.GetType() == CT_STRING;
      const std::string& bytes = isString ? value.AsString() : value.AsBinary().GetValue();
      int8_t type = isString ? VT_STRING : VT_BLOB;
      auto size = static_cast<int32_t>(bytes.size());
      mOutput->WriteRawLittleEndian32(1 + 4 + size);
      mOutput->WriteRawByte(type);
      mOutput->WriteRawLittleEndian32(size);
      mOutput->WriteBytes(bytes);
      crc = PlainBufferCrc8::CrcInt8(crc, type);
      crc = PlainBufferCrc8::CrcInt32(crc, size);
      crc = PlainBufferCrc8::CrcString(crc, bytes);
      return;
    }
    default:
      // The tag is already in the buffer here. Within the builder this is not reached, because
      // ComputeColumnValueSize throws for the same types before a stream exists.
      unsupportedColumnType(value.GetType());
  }
}

// The bare form for SerializeColumnValue, without tag, outer length or checksum.
void PlainBufferCodedOutputStream::WriteColumnValue(const ColumnValue& value) {
  switch (value.GetType()) {
    case CT_INTEGER:
      mOutput->WriteRawByte(VT_INTEGER);
      mOutput->WriteRawLittleEndian64(value.AsInteger());
      return;
    case CT_DOUBLE:
      mOutput->WriteRawByte(VT_DOUBLE);
      mOutput->WriteDouble(value.AsDouble());
      return;
    case CT_BOOLEAN:
      mOutput->WriteRawByte(VT_BOOLEAN);
      mOutput->WriteBoolean(value.AsBoolean());
      return;
    case CT_STRING:
      mOutput->WriteRawByte(VT_STRING);
      mOutput->WriteRawLittleEndian32(static_cast<int32_t>(value.AsString().size()));
      mOutput->WriteBytes(value.AsString());
      return;
    case CT_BINARY:
      mOutput->WriteRawByte(VT_BLOB);
      mOutput->WriteRawLittleEndian32(static_cast<int32_t>(value.AsBinary().Size()));
      mOutput->WriteBytes(value.AsBinary().GetValue());
      return;
    default:
      unsupportedColumnType(value.GetType());
  }
}

void PlainBufferCodedOutputStream::WritePrimaryKeyColumn(const PrimaryKeyColumn& column,
                                                         int8_t* rowChecksum) {
  // Each cell starts its own checksum at 0. The finished byte is written after the cell and then
  // folded into the row checksum, which therefore depends on the cells' order but never sees their
  // contents directly.
  int8_t cell = 0;
  WriteTag(TAG_CELL);
  WriteCellName(column.GetName(), &cell);
  WritePrimaryKeyValue(column.GetValue(), &cell);
  WriteTag(TAG_CELL_CHECKSUM);
  mOutput->WriteRawByte(cell);
  *rowChecksum = PlainBufferCrc8::CrcInt8(*rowChecksum, cell);
}

// The form for put rows. It writes the value without asking HasValue, so each column must carry
// one; only the timestamp is optional.
void PlainBufferCodedOutputStream::WriteColumn(const Column& column, int8_t* rowChecksum) {
  int8_t cell = 0;
  WriteTag(TAG_CELL);
  WriteCellName(column.GetName(), &cell);
  WriteColumnValue(column.GetValue(), &cell);
  if (column.HasTimestamp()) {
    WriteTag(TAG_CELL_TIMESTAMP);
    mOutput->WriteRawLittleEndian64(column.GetTimestamp());
    cell = PlainBufferCrc8::CrcInt64(cell, column.GetTimestamp());
  }
  WriteTag(TAG_CELL_CHECKSUM);
  mOutput->WriteRawByte(cell);
  *rowChecksum = PlainBufferCrc8::CrcInt8(*rowChecksum, cell);
}

// The form for update rows. The value is optional here, since a deletion may name just the column.
// The parts go out as value, operation, timestamp, the order in which ReadColumn looks for them.
void PlainBufferCodedOutputStream::WriteColumn(const Column& column,
                                               RowUpdateChange::UpdateType type,
                                               int8_t* rowChecksum) {
  int8_t cell = 0;
  WriteTag(TAG_CELL);
  WriteCellName(column.GetName(), &cell);
  if (column.HasValue()) WriteColumnValue(column.GetValue(), &cell);
  if (hasOperation(type)) {
    WriteTag(TAG_CELL_TYPE);
    mOutput->WriteRawByte(operationByte(type));
  }
  if (column.HasTimestamp()) {
    WriteTag(TAG_CELL_TIMESTAMP);
    mOutput->WriteRawLittleEndian64(column.GetTimestamp());
  }
  // The timestamp is folded before the operation byte although written after it.
  if (column.HasTimestamp()) cell = PlainBufferCrc8::CrcInt64(cell, column.GetTimestamp());
  if (hasOperation(type)) cell = PlainBufferCrc8::CrcInt8(cell, operationByte(type));
  WriteTag(TAG_CELL_CHECKSUM);
  mOutput->WriteRawByte(cell);
  *rowChecksum = PlainBufferCrc8::CrcInt8(*rowChecksum, cell);
}

// The tag is written even for a key without columns, and ComputePrimaryKeySize counts it in every
// case.
void PlainBufferCodedOutputStream::WritePrimaryKey(const PrimaryKey& key, int8_t* rowChecksum) {
  WriteTag(TAG_ROW_PK);
  for (const auto& column : key.GetPrimaryKeyColumns()) WritePrimaryKeyColumn(column, rowChecksum);
}

void PlainBufferCodedOutputStream::WriteColumns(const std::list<Column>& columns,
                                                int8_t* rowChecksum) {
  // Without columns the TAG_ROW_DATA tag is left out as well; ComputeRowSize has the matching
  // branch.
  if (columns.empty()) return;
  WriteTag(TAG_ROW_DATA);
  for (const auto& column : columns) WriteColumn(column, rowChecksum);
}

void PlainBufferCodedOutputStream::WriteColumns(
    const std::list<Column>& columns, const std::list<RowUpdateChange::UpdateType>& types,
    int8_t* rowChecksum) {
  // Checked before anything is written, and it also keeps the type iterator below from running
  // past its end.
  if (columns.size() != types.size()) {
    throw TVOClientException("Bug: the size of columns is not equal to that of update types.");
  }
  if (columns.empty()) return;
  WriteTag(TAG_ROW_DATA);
  auto type = types.begin();
  for (const auto& column : columns) WriteColumn(column, *type++, rowChecksum);
}

// The marker is a tag with no payload. Folding 1 for it sets a deleted row apart from others, for
// which the caller folds 0, so a caller must do one or the other and not both.
void PlainBufferCodedOutputStream::WriteDeleteMarker(int8_t* rowChecksum) {
  WriteTag(TAG_DELETE_ROW_MARKER);
  *rowChecksum = PlainBufferCrc8::CrcInt8(*rowChecksum, 1);
}

// Writes the value as given, so the cells and the delete marker's 1 or 0 must have been folded in
// by now.
void PlainBufferCodedOutputStream::WriteRowChecksum(int8_t checksum) {
  WriteTag(TAG_ROW_CHECKSUM);
  mOutput->WriteRawByte(checksum);
}

// ---- Input ----

int8_t PlainBufferInputStream::ReadRawByte() {
  // The fixed-width integers and tags are built from this read, so a truncated buffer ends in this
  // exception instead of a read past the end.
  if (IsAtEnd()) throw TVOClientException("Read raw byte encountered EOF.");
  return static_cast<int8_t>(mBuffer[mPosition++]);
}

// At the end of the buffer the tag becomes 0 instead of an exception. The last row needs that,
// because ReadRowWithoutHeader reads one tag beyond its checksum.
int32_t PlainBufferInputStream::ReadTag() {
  mLastTag = IsAtEnd() ? 0 : static_cast<int32_t>(ReadRawByte());
  return mLastTag;
}

int32_t PlainBufferInputStream::ReadRawLittleEndian32() {
  uint32_t bits = 0;
  // Each byte passes through uint8_t first; a negative int8_t would otherwise be sign-extended and
  // overwrite the higher bytes with ones. FE FF FF FF gives -2.
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<uint8_t>(ReadRawByte())) << (8 * i);
  return static_cast<int32_t>(bits);
}

int64_t PlainBufferInputStream::ReadRawLittleEndian64() {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(static_cast<uint8_t>(ReadRawByte())) << (8 * i);
  return static_cast<int64_t>(bits);
}

// The size comes from the buffer itself, so it is checked before the cast and the copy. The bytes
// are not checked for being valid UTF-8; apart from the message this works like ReadBytes.
std::string PlainBufferInputStream::ReadUTFString(int32_t size) {
  if (!fits(size)) throw TVOClientException("Read UTF string encountered EOF.");
  std::string out = mBuffer.substr(mPosition, static_cast<size_t>(size));
  mPosition += static_cast<uint64_t>(size);
  return out;
}

std::string PlainBufferInputStream::ReadBytes(int32_t size) {
  if (!fits(size)) throw TVOClientException("Read bytes encountered EOF.");
  std::string out = mBuffer.substr(mPosition, static_cast<size_t>(size));
  mPosition += static_cast<uint64_t>(size);
  return out;
}

// The inverse of DoubleToRawBits: the eight bytes are taken as a bit pattern, not converted as a
// number.
double PlainBufferInputStream::ReadDouble() {
  int64_t bits = ReadRawLittleEndian64();
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Keeps the pointer, so the input stream must outlive this object.
PlainBufferCodedInputStream::PlainBufferCodedInputStream(PlainBufferInputStream* input)
    : mInput(input) {
  if (input == nullptr) throw TVOClientException("Bug: PlainBufferInputStream is null.");
}

// Looks at the tag read last and consumes nothing; moving on takes a separate ReadTag.
void PlainBufferCodedInputStream::expectTag(int32_t tag, const char* message) {
  if (!mInput->CheckLastTagWas(tag)) {
    throw TVOClientException(message + TVOHelper::TagTypeToString(mInput->GetLastTag()));
  }
}

// Expects the value tag to be the current one and leaves the tag after the value as current. The
// payload is folded as WritePrimaryKeyValue folds it: type, then size for strings and blobs, then
// content. The marker types that the writer can produce have no case here and are refused.
PrimaryKeyValue PlainBufferCodedInputStream::ReadPrimaryKeyValue(int8_t* cellChecksum) {
  expectTag(TAG_CELL_VALUE, "Expect TAG_CELL_VALUE but it was ");
  mInput->ReadInt32();  // value length: the payload is read by its type
  int8_t type = mInput->ReadRawByte();
  int8_t& crc = *cellChecksum;
  // A placeholder; each case that does not throw replaces it.
  PrimaryKeyValue value(0);
  switch (type) {
    case VT_INTEGER: {
      int64_t number = mInput->ReadInt64();
      crc = PlainBufferCrc8::CrcInt8(crc, VT_INTEGER);
      crc = PlainBufferCrc8::CrcInt64(crc, number);
      value.SetValue(static_cast<long long>(number));
      break;
    }
    case VT_STRING:
    case VT_BLOB: {
      int32_t size = mInput->ReadInt32();
      std::string bytes = type == VT_STRING ? mInput->ReadUTFString(size) : mInput->ReadBytes(size);
      crc = PlainBufferCrc8::CrcInt8(crc, type);
      crc = PlainBufferCrc8::CrcInt32(crc, size);
      crc = PlainBufferCrc8::CrcString(crc, bytes);
      if (type == VT_STRING) {
        value.SetValue(bytes);
      } else {
        value.SetValue(Blob(bytes));
      }
      break;
    }
    default:
      throw TVOClientException("Unsupported primary key type: " +
                               TVOHelper::VariantTypeToString(type));
  }
  // Moves to the tag after the value, which the caller checks next.
  mInput->ReadTag();
  return value;
}

// Follows the same contract as ReadPrimaryKeyValue: value tag current on entry, next tag current
// on return. It also accepts doubles, booleans and nulls.
ColumnValue PlainBufferCodedInputStream::ReadColumnValue(int8_t* cellChecksum) {
  expectTag(TAG_CELL_VALUE, "Expect TAG_CELL_VALUE but it was ");
  mInput->ReadInt32();  // value length: the payload is read by its type
  int8_t type = mInput->ReadRawByte();
  int8_t& crc = *cellChecksum;
  ColumnValue value;
  switch (type) {
    case VT_INTEGER: {
      int64_t number = mInput->ReadInt64();
      crc = PlainBufferCrc8::CrcInt8(crc, VT_INTEGER);
      crc = PlainBufferCrc8::CrcInt64(crc, number);
      value.SetValue(static_cast<long long>(number));
      break;
    }
    case VT_DOUBLE: {
      // Read as an integer so that the checksum runs over the exact bits received.
      int64_t bits = mInput->ReadInt64();
      double number;
      std::memcpy(&number, &bits, sizeof(number));
      crc = PlainBufferCrc8::CrcInt8(crc, VT_DOUBLE);
      crc = PlainBufferCrc8::CrcInt64(crc, bits);
      value.SetValue(number);
      break;
    }
    case VT_BOOLEAN: {
      bool flag = mInput->ReadBoolean();
      crc = PlainBufferCrc8::CrcInt8(crc, VT_BOOLEAN);
      crc = PlainBufferCrc8::CrcInt8(crc, flag ? 1 : 0);
      value.SetValue(flag);
      break;
    }
    case VT_STRING:
    case VT_BLOB: {
      int32_t size = mInput->ReadInt32();
      std::string bytes = type == VT_STRING ? mInput->ReadUTFString(size) : mInput->ReadBytes(size);
      crc = PlainBufferCrc8::CrcInt8(crc, type);
      crc = PlainBufferCrc8::CrcInt32(crc, size);
      crc = PlainBufferCrc8::CrcString(crc, bytes);
      if (type == VT_STRING) {
        value.SetValue(bytes);
      } else {
        value.SetValue(Blob(bytes));
      }
      break;
    }
    // A null has no payload, so its type byte is all there is to fold. WriteColumnValue has no
    // case for it, so nulls occur only on the reading side.
    case VT_NULL:
      crc = PlainBufferCrc8::CrcInt8(crc, VT_NULL);
      value = ColumnValue(column_value_details::Null());
      break;
    default:
      throw TVOClientException("Unsupported column type: " + TVOHelper::VariantTypeToString(type));
  }
  mInput->ReadTag();
  return value;
}

// Reads one cell in fixed order: name, value, checksum. Unlike in ReadColumn, the value is
// required and neither an operation nor a timestamp is accepted.
PrimaryKeyColumn PlainBufferCodedInputStream::ReadPrimaryKeyColumn(int8_t* rowChecksum) {
  expectTag(TAG_CELL, "Expect TAG_CELL but it was ");
  mInput->ReadTag();
  expectTag(TAG_CELL_NAME, "Expect TAG_CELL_NAME but it was ");
  std::string name = mInput->ReadUTFString(mInput->ReadInt32());
  int8_t cell = PlainBufferCrc8::CrcString(0, name);
  mInput->ReadTag();
  expectTag(TAG_CELL_VALUE, "Expect TAG_CELL_VALUE E but it was ");
  PrimaryKeyValue value = ReadPrimaryKeyValue(&cell);
  PrimaryKeyColumn column(name, value);
  expectTag(TAG_CELL_CHECKSUM, "Expect TAG_CELL_CHECKSUM but it was ");
  // The stored byte must equal the one computed from the name and value just read. Only then is it
  // folded into the row checksum, as the writer did.
  if (mInput->ReadRawByte() != cell) throw TVOClientException("Checksum mismatch.");
  mInput->ReadTag();
  *rowChecksum = PlainBufferCrc8::CrcInt8(*rowChecksum, cell);
  return column;
}

// Value, operation and timestamp may each be missing: if the current tag is not the expected one,
// that part is skipped. They must come in this order, because a part out of place ends up at the
// check for TAG_CELL_CHECKSUM and throws.
Column PlainBufferCodedInputStream::ReadColumn(int8_t* rowChecksum) {
  expectTag(TAG_CELL, "Expect TAG_CELL but it was ");
  mInput->ReadTag();
  expectTag(TAG_CELL_NAME, "Expect TAG_CELL_NAME but it was ");
  std::string name = mInput->ReadUTFString(mInput->ReadInt32());
  int8_t cell = PlainBufferCrc8::CrcString(0, name);
  Column column(name);
  mInput->ReadTag();
  if (mInput->CheckLastTagWas(TAG_CELL_VALUE)) column.SetValue(ReadColumnValue(&cell));
  bool hasOperation = false;
  int8_t operation = 0;
  if (mInput->CheckLastTagWas(TAG_CELL_TYPE)) {
    // Kept only for the checksum; the returned column does not carry the operation.
    operation = mInput->ReadRawByte();
    hasOperation = true;
    mInput->ReadTag();
  }
  if (mInput->CheckLastTagWas(TAG_CELL_TIMESTAMP)) {
    int64_t timestamp = mInput->ReadInt64();
    column.SetTimestamp(timestamp);
    cell = PlainBufferCrc8::CrcInt64(cell, timestamp);
    mInput->ReadTag();
  }
  // Folded after the timestamp, as the writer folds it.
  if (hasOperation) cell = PlainBufferCrc8::CrcInt8(cell, operation);
  expectTag(TAG_CELL_CHECKSUM, "Expect TAG_CELL_CHECKSUM but it was ");
  if (mInput->ReadRawByte() != cell) throw TVOClientException("Checksum mismatch.");
  mInput->ReadTag();
  *rowChecksum = PlainBufferCrc8::CrcInt8(*rowChecksum, cell);
  return column;
}

// Expects the row's first tag to have been read. The key part may be absent, in which case the row
// starts with its data; cells are read for as long as the current tag is TAG_CELL. On return the
// tag after the row checksum is current, so the next row can be read straight away.
std::shared_ptr<Row> PlainBufferCodedInputStream::ReadRowWithoutHeader() {
  auto row = std::make_shared<Row>();
  int8_t checksum = 0;
  if (!mInput->CheckLastTagWas(TAG_ROW_PK) && !mInput->CheckLastTagWas(TAG_ROW_DATA)) {
    throw TVOClientException("Expect TAG_ROW_PK or TAG_ROW_DATA but it was " +
                             TVOHelper::TagTypeToString(mInput->GetLastTag()));
  }
  if (mInput->CheckLastTagWas(TAG_ROW_PK)) {
    mInput->ReadTag();
    while (mInput->CheckLastTagWas(TAG_CELL)) row->AddPrimaryKeyColumn(ReadPrimaryKeyColumn(&checksum));
  }
  if (mInput->CheckLastTagWas(TAG_ROW_DATA)) {
    mInput->ReadTag();
    while (mInput->CheckLastTagWas(TAG_CELL)) row->AddColumn(ReadColumn(&checksum));
  }
  // A row without the marker still folds a 0, matching the builder; leaving that out would make
  // the checksums differ. The returned row does not say whether the marker was there.
  if (mInput->CheckLastTagWas(TAG_DELETE_ROW_MARKER)) {
    mInput->ReadTag();
    checksum = PlainBufferCrc8::CrcInt8(checksum, 1);
  } else {
    checksum = PlainBufferCrc8::CrcInt8(checksum, 0);
  }
  expectTag(TAG_ROW_CHECKSUM, "Expect TAG_ROW_CHECKSUM but it was ");
  if (mInput->ReadRawByte() != checksum) throw TVOClientException("Checksum is mismatch.");
  // In a buffer of several rows this is already the next row's first tag, and after the last row
  // it is 0.
  mInput->ReadTag();
  return row;
}

void PlainBufferCodedInputStream::checkHeader() {
  if (ReadHeader() != kPlainBufferHeader) {
    throw TVOClientException("Invalid header from plain buffer.");
  }
}

// Reads the first row only; anything behind it stays unread except for the one tag read ahead.
std::shared_ptr<Row> PlainBufferCodedInputStream::ReadRow() {
  checkHeader();
  mInput->ReadTag();
  return ReadRowWithoutHeader();
}

// One header serves the whole buffer and the rows follow each other without their own. A buffer
// that holds just the header gives an empty list.
std::list<std::shared_ptr<Row>> PlainBufferCodedInputStream::ReadRows() {
  checkHeader();
  mInput->ReadTag();
  std::list<std::shared_ptr<Row>> rows;
  while (!mInput->IsAtEnd()) rows.push_back(ReadRowWithoutHeader());
  return rows;
}

// ---- Sizes and serialisers ----

int64_t PlainBufferBuilder::ComputePrimaryKeyValueSize(const PrimaryKeyValue& value) {
  // One byte for the tag, four for the length, one for the type. An integer adds 8 and comes to
  // 14; a string adds its inner size field and its bytes.
  int64_t size = 6;
  if (value.IsInfMin() || value.IsInfMax() || value.IsPlaceholderForAutoIncrement()) {
    return size + 1;
  }
  switch (value.GetType()) {
    case PKT_INTEGER:
      return size + 8;
    case PKT_STRING:
      return size + 4 + static_cast<int64_t>(value.AsString().size());
    case PKT_BINARY:
      return size + 4 + static_cast<int64_t>(value.AsBinary().Size());
  }
  unsupportedKeyType(value.GetType());
}

// Drops the tag and the four-byte length, which the bare form does not write: an integer needs 14
// - 5 = 9 bytes.
int64_t PlainBufferBuilder::ComputeVariantValueSize(const PrimaryKeyValue& value) {
  return ComputePrimaryKeyValueSize(value) - 5;
}

int64_t PlainBufferBuilder::ComputePrimaryKeyColumnSize(const PrimaryKeyColumn& column) {
  // The 8 covers the cell tag, the name tag, the name's four-byte length, the checksum tag and the
  // checksum byte.
  return 8 + static_cast<int64_t>(column.GetName().size()) +
         ComputePrimaryKeyValueSize(column.GetValue());
}

// Mirrors WriteColumnValue: tag, length and type make 6, and the payload follows. A boolean comes
// to 7, and the string "abc" to 6 + 4 + 3 = 13.
int64_t PlainBufferBuilder::ComputeColumnValueSize(const ColumnValue& value) {
  int64_t size = 6;
  switch (value.GetType()) {
    case CT_INTEGER:
    case CT_DOUBLE:
      return size + 8;
    case CT_BOOLEAN:
      return size + 1;
    case CT_STRING:
      return size + 4 + static_cast<int64_t>(value.AsString().size());
    case CT_BINARY:
      return size + 4 + static_cast<int64_t>(value.AsBinary().Size());
    default:
      unsupportedColumnType(value.GetType());
  }
}

int64_t PlainBufferBuilder::ComputeVariantValueSize(const ColumnValue& value) {
  return ComputeColumnValueSize(value) - 5;
}

int64_t PlainBufferBuilder::ComputeColumnSize(const Column& column) {
  // The cell tag, the name tag and the name's length take 6 bytes. A timestamp costs a tag and 8
  // bytes, and the closing 2 are the checksum tag and its byte.
  int64_t size = 6 + static_cast<int64_t>(column.GetName().size());
  if (column.HasValue()) size += ComputeColumnValueSize(column.GetValue());
  if (column.HasTimestamp()) size += 9;
  return size + 2;
}

int64_t PlainBufferBuilder::ComputeColumnSize(const Column& column,
                                              RowUpdateChange::UpdateType type) {
  // The 2 stands for TAG_CELL_TYPE and the operation byte.
  return ComputeColumnSize(column) + (hasOperation(type) ? 2 : 0);
}

int64_t PlainBufferBuilder::ComputePrimaryKeySize(const PrimaryKey& key) {
  // The 1 is the TAG_ROW_PK tag.
  int64_t size = 1;
  for (const auto& column : key.GetPrimaryKeyColumns()) size += ComputePrimaryKeyColumnSize(column);
  return size;
}

// The 6 of a row without columns is the four-byte header plus the row checksum's tag and byte.
// With columns, the 5 is the header plus TAG_ROW_DATA, and the checksum's 2 bytes come at the end.
int64_t PlainBufferBuilder::ComputeRowSize(const RowPutChange& change) {
  int64_t size = ComputePrimaryKeySize(change.GetPrimaryKey());
  if (change.GetColumns().empty()) return size + 6;
  size += 5;
  for (const auto& column : change.GetColumns()) size += ComputeColumnSize(column);
  return size + 2;
}

int64_t PlainBufferBuilder::ComputeRowSize(const RowUpdateChange& change) {
  int64_t size = ComputePrimaryKeySize(change.GetPrimaryKey());
  if (change.GetColumns().empty()) return size + 6;
  size += 5;
  auto type = change.GetUpdateTypes().begin();
  // Stops at the shorter list. If the lengths differ, the size does not matter, because
  // WriteColumns refuses such a row before writing any column.
  for (auto column = change.GetColumns().begin();
       column != change.GetColumns().end() && type != change.GetUpdateTypes().end();
       ++column, ++type) {
    size += ComputeColumnSize(*column, *type);
  }
  return size + 2;
}

int64_t PlainBufferBuilder::ComputeRowSize(const RowDeleteChange& change) {
  // Four bytes of header, one for the delete marker and two for the row checksum.
  return ComputePrimaryKeySize(change.GetPrimaryKey()) + 7;
}

std::string PlainBufferBuilder::SerializePrimaryKey(const PrimaryKey& key) {
  // The 6 is the header and the row checksum. For a key with one integer column "k" the value
  // takes 14, the column 8 + 1 + 14 = 23, the key 24 and the buffer 30 bytes.
  PlainBufferOutputStream output(ComputePrimaryKeySize(key) + 6);
  PlainBufferCodedOutputStream coded(&output);
  int8_t checksum = 0;
  coded.WriteHeader();
  coded.WritePrimaryKey(key, &checksum);
  // A 0 for the missing delete marker; ReadRowWithoutHeader folds the same.
  checksum = PlainBufferCrc8::CrcInt8(checksum, 0);
  coded.WriteRowChecksum(checksum);
  return finish(output);
}

// The key has to come before the columns, both because the reader expects that order and because
// the row checksum depends on it. With the integer key "k" and one boolean column "c", the size is
// 24 + 5 + 16 + 2 = 47 bytes.
std::string PlainBufferBuilder::SerializeForRow(const RowPutChange& change) {
  PlainBufferOutputStream output(ComputeRowSize(change));
  PlainBufferCodedOutputStream coded(&output);
  int8_t checksum = 0;
  coded.WriteHeader();
  coded.WritePrimaryKey(change.GetPrimaryKey(), &checksum);
  coded.WriteColumns(change.GetColumns(), &checksum);
  checksum = PlainBufferCrc8::CrcInt8(checksum, 0);
  coded.WriteRowChecksum(checksum);
  return finish(output);
}

// Differs from the put form in passing each column's update type along. It throws when the change
// has more or fewer types than columns.
std::string PlainBufferBuilder::SerializeForRow(const RowUpdateChange& change) {
  PlainBufferOutputStream output(ComputeRowSize(change));
  PlainBufferCodedOutputStream coded(&output);
  int8_t checksum = 0;
  coded.WriteHeader();
  coded.WritePrimaryKey(change.GetPrimaryKey(), &checksum);
  coded.WriteColumns(change.GetColumns(), change.GetUpdateTypes(), &checksum);
  checksum = PlainBufferCrc8::CrcInt8(checksum, 0);
  coded.WriteRowChecksum(checksum);
  return finish(output);
}

std::string PlainBufferBuilder::SerializeForRow(const RowDeleteChange& change) {
  PlainBufferOutputStream output(ComputeRowSize(change));
  PlainBufferCodedOutputStream coded(&output);
  int8_t checksum = 0;
  coded.WriteHeader();
  coded.WritePrimaryKey(change.GetPrimaryKey(), &checksum);
  // This already folds the 1 for the marker, so no 0 follows as in the other serialisers.
  coded.WriteDeleteMarker(&checksum);
  coded.WriteRowChecksum(checksum);
  return finish(output);
}

// Gives the value alone, with no header, tags or checksum, so the row-reading methods here cannot
// take it back.
std::string PlainBufferBuilder::SerializePrimaryKeyValue(const PrimaryKeyValue& value) {
  PlainBufferOutputStream output(ComputeVariantValueSize(value));
  PlainBufferCodedOutputStream coded(&output);
  coded.WritePrimaryKeyValue(value);
  return finish(output);
}

// The column counterpart, just as bare: the string "abc" takes 13 - 5 = 8 bytes, one for the type,
// four for the size and three for the text.
std::string PlainBufferBuilder::SerializeColumnValue(const ColumnValue& value) {
  PlainBufferOutputStream output(ComputeVariantValueSize(value));
  PlainBufferCodedOutputStream coded(&output);
  coded.WriteColumnValue(value);
  return finish(output);
}

}  // namespace nubora::tavlo
