/*
 * Holds the checked reads, the setters, the comparisons and the text renderings of the
 * table-service values. A value that can take several kinds keeps one field per kind plus a tag. A
 * setter writes the tag and its own field, and a getter tests the tag before it returns that
 * field, so leftovers of an earlier kind stay hidden. The renderings are built on those getters:
 * they append to the caller's string and pass nested values back to ToString, as a primary key
 * does for its column values.
 */
#include "tablestore/tvo_types.h"

#include <cstring>
#include <sstream>

namespace nubora::tavlo {

namespace {

constexpr const char* kSpecialKeyType = "Primary key type is InfMin or InfMax or AutoIncrement.";
constexpr const char* kColumnValueNotSet = "Column value is not set.";

// Puts a backslash before an inner quote, so a"b comes out as "a\"b".
void appendEscaped(std::string* out, const std::string& text) {
  out->push_back('"');
  for (char c : text) {
    if (c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

void appendBlob(std::string* out, const Blob& blob) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->append("b\"");
  for (char c : blob.GetValue()) {
    // Plain char may be signed, and a negative value shifted right would index outside kHex. Byte
    // 0xAF gives 10 and 15, hence AF.
    auto byte = static_cast<unsigned char>(c);
    out->push_back(kHex[byte >> 4]);
    out->push_back(kHex[byte & 0x0f]);
  }
  out->push_back('"');
}

}  // namespace

PrimaryKeyOption PrimaryKeySchema::GetOption() const {
  // Tested here so that the exception names the option instead of carrying the general text of
  // OptionalValue.
  if (!mOption.HasValue()) throw TVOClientException("PrimaryKeyOption is not set.");
  return mOption.GetValue();
}

// The special setters leave mType and the payload as they were, so mType alone would report a kind
// the value no longer has. GetType and the typed reads call this first for that reason.
void PrimaryKeyValue::checkNotSpecial() const {
  if (mInfMin || mInfMax || mAutoIncrement) throw TVOClientException(kSpecialKeyType);
}

PrimaryKeyType PrimaryKeyValue::GetType() const {
  checkNotSpecial();
  return mType;
}

long long PrimaryKeyValue::AsInteger() const {
  checkNotSpecial();
  if (mType != PKT_INTEGER) throw TVOClientException("PrimaryKeyValue is not INTEGER type.");
  return mIntValue;
}

const std::string& PrimaryKeyValue::AsString() const {
  checkNotSpecial();
  if (mType != PKT_STRING) throw TVOClientException("PrimaryKeyValue is not STRING type.");
  return mStringValue;
}

const Blob& PrimaryKeyValue::AsBinary() const {
  checkNotSpecial();
  if (mType != PKT_BINARY) throw TVOClientException("PrimaryKeyValue is not BINARY type.");
  return mBlobValue;
}

void PrimaryKeyValue::SetValue(long long value) {
  // Without this, a value that was InfMin would still count as special and AsInteger would throw.
  clearFlags();
  mType = PKT_INTEGER;
  mIntValue = value;
}

void PrimaryKeyValue::SetValue(const std::string& value) {
  clearFlags();
  mType = PKT_STRING;
  mStringValue = value;
}

void PrimaryKeyValue::SetValue(const Blob& value) {
  clearFlags();
  mType = PKT_BINARY;
  mBlobValue = value;
}

void PrimaryKeyValue::SetValue(InfMin) {
  clearFlags();
  // mType and the old payload stay; the flag outranks them in reads and comparisons.
  mInfMin = true;
}

void PrimaryKeyValue::SetValue(InfMax) {
  clearFlags();
  mInfMax = true;
}

void PrimaryKeyValue::SetValue(AutoIncrement) {
  clearFlags();
  mAutoIncrement = true;
}

bool PrimaryKeyValue::operator==(const PrimaryKeyValue& other) const {
  // For a special value only the flags count, since the rest may be leftovers: InfMin set over 5
  // equals InfMin set over a string.
  if (mInfMin || mInfMax || mAutoIncrement) {
    return mInfMin == other.mInfMin && mInfMax == other.mInfMax &&
           mAutoIncrement == other.mAutoIncrement;
  }
  // This side is an ordinary value from here on, so neither a special value nor another kind can
  // match: the integer 1 differs from the string "1".
  if (other.mInfMin || other.mInfMax || other.mAutoIncrement || mType != other.mType) return false;
  switch (mType) {
    case PKT_INTEGER:
      return mIntValue == other.mIntValue;
    case PKT_STRING:
      return mStringValue == other.mStringValue;
    case PKT_BINARY:
      return mBlobValue == other.mBlobValue;
  }
  return false;
}

// Walks the list from the front, so the cost grows with the index. With 2 columns, index 2 stops
// at end() and throws, and so does index 0 on an empty key.
const PrimaryKeyColumn& PrimaryKey::GetColumn(size_t index) const {
  auto it = mColumns.begin();
  for (size_t i = 0; i < index && it != mColumns.end(); ++i) ++it;
  if (it == mColumns.end()) throw TVOClientException("out of range of PrimaryKey");
  return *it;
}

PrimaryKeyColumn& PrimaryKey::GetColumn(size_t index) {
  // Reuses the const walk and its range check. Casting const away is allowed because this overload
  // runs only on a non-const key.
  return const_cast<PrimaryKeyColumn&>(static_cast<const PrimaryKey*>(this)->GetColumn(index));
}

// This getter and the other ones of TableOptions and CapacityUnit test for presence themselves, so
// the exception names the missing setting.
int TableOptions::GetTimeToLive() const {
  if (!HasTimeToLive()) throw TVOClientException("TimeToLive is not set.");
  return mTimeToLive.GetValue();
}

int TableOptions::GetMaxVersions() const {
  if (!HasMaxVersions()) throw TVOClientException("MaxVersions is not set.");
  return mMaxVersions.GetValue();
}

BloomFilterType TableOptions::GetBloomFilterType() const {
  if (!HasBloomFilterType()) throw TVOClientException("BloomFilterType is not set.");
  return mBloomFilterType.GetValue();
}

int TableOptions::GetBlockSize() const {
  if (!HasBlockSize()) throw TVOClientException("BlockSize is not set.");
  return mBlockSize.GetValue();
}

long long TableOptions::GetDeviationCellVersionInSec() const {
  if (!HasDeviationCellVersionInSec()) {
    throw TVOClientException("DeviationCellVersionInSec is not set.");
  }
  return mDeviation.GetValue();
}

int CapacityUnit::GetReadCapacityUnit() const {
  if (!HasReadCapacityUnit()) throw TVOClientException("ReadCapacityUnit is not set.");
  return mRead.GetValue();
}

int CapacityUnit::GetWriteCapacityUnit() const {
  if (!HasWriteCapacityUnit()) throw TVOClientException("WriteCapacityUnit is not set.");
  return mWrite.GetValue();
}

ColumnType ColumnValue::GetType() const {
  if (!mHasValue) throw TVOClientException(kColumnValueNotSet);
  return mType;
}

void ColumnValue::checkType(ColumnType type, const char* message) const {
  // The set flag comes first: an unset value still has mType CT_STRING, and testing the kind alone
  // would let AsString return an empty string.
  if (!mHasValue) throw TVOClientException(kColumnValueNotSet);
  if (mType != type) throw TVOClientException(message);
}

long long ColumnValue::AsInteger() const {
  checkType(CT_INTEGER, "Column type is not CT_INTEGER.");
  return mIntValue;
}

const std::string& ColumnValue::AsString() const {
  checkType(CT_STRING, "Column type is not CT_STRING.");
  return mStringValue;
}

const Blob& ColumnValue::AsBinary() const {
  checkType(CT_BINARY, "Column type is not CT_BINARY.");
  return mBlobValue;
}

bool ColumnValue::AsBoolean() const {
  checkType(CT_BOOLEAN, "Column type is not CT_BOOLEAN.");
  return mBoolValue;
}

double ColumnValue::AsDouble() const {
  checkType(CT_DOUBLE, "Column type is not CT_DOUBLE.");
  return mDoubleValue;
}

void ColumnValue::SetValue(long long value) {
  // Flag and kind change together with the payload. Fields of other kinds keep their old contents,
  // which checkType hides.
  mHasValue = true;
  mType = CT_INTEGER;
  mIntValue = value;
}

void ColumnValue::SetValue(const std::string& value) {
  mHasValue = true;
  mType = CT_STRING;
  mStringValue = value;
}

void ColumnValue::SetValue(const Blob& value) {
  mHasValue = true;
  mType = CT_BINARY;
  mBlobValue = value;
}

void ColumnValue::SetValue(bool value) {
  mHasValue = true;
  mType = CT_BOOLEAN;
  mBoolValue = value;
}

void ColumnValue::SetValue(double value) {
  mHasValue = true;
  mType = CT_DOUBLE;
  mDoubleValue = value;
}

bool ColumnValue::operator==(const ColumnValue& other) const {
  if (mHasValue != other.mHasValue) return false;
  // Two unset values are equal.
  if (!mHasValue) return true;
  if (mType != other.mType) return false;
  switch (mType) {
    case CT_STRING:
      return mStringValue == other.mStringValue;
    case CT_INTEGER:
      return mIntValue == other.mIntValue;
    case CT_BINARY:
      return mBlobValue == other.mBlobValue;
    case CT_BOOLEAN:
      return mBoolValue == other.mBoolValue;
    case CT_DOUBLE:
      // Compares bits, not numbers: a NaN equals a NaN with the same bits, while 0.0 and -0.0
      // differ.
      return std::memcmp(&mDoubleValue, &other.mDoubleValue, sizeof(double)) == 0;
    case CT_NULL:
      return true;
  }
  return false;
}

const ColumnValue& Column::GetValue() const {
  // Tests only whether the column was given a value; the ColumnValue inside may itself be unset,
  // which its own reads report.
  if (!mValue.HasValue()) throw TVOClientException("ColumnValue is not set.");
  return mValue.GetValue();
}

long long Column::GetTimestamp() const {
  if (!mTimestamp.HasValue()) throw TVOClientException("Timestamp is not set.");
  return mTimestamp.GetValue();
}

bool Column::operator==(const Column& other) const {
  // Presence has to match before contents are compared, as GetValue and GetTimestamp throw on a
  // missing part. A column without a timestamp thus differs from one with timestamp 0.
  if (mName != other.mName || HasValue() != other.HasValue() ||
      HasTimestamp() != other.HasTimestamp()) {
    return false;
  }
  if (HasValue() && !(GetValue() == other.GetValue())) return false;
  // Both sides agree on presence here, so testing one is enough.
  return !HasTimestamp() || GetTimestamp() == other.GetTimestamp();
}

const std::string& AggFunction::GetColumnName() const {
  if (!mColumnName.HasValue()) throw TVOClientException("ColumnName is not set.");
  return mColumnName.GetValue();
}

namespace impl {

void ToStringImpl<PrimaryKeyType>::operator()(std::string* out, const PrimaryKeyType& value) const {
  switch (value) {
    case PKT_INTEGER:
      out->append("PKT_INTEGER");
      break;
    case PKT_STRING:
      out->append("PKT_STRING");
      break;
    case PKT_BINARY:
      out->append("PKT_BINARY");
      break;
  }
}

void ToStringImpl<PrimaryKeyOption>::operator()(std::string* out,
                                                const PrimaryKeyOption& value) const {
  if (value == AUTO_INCREMENT) out->append("auto-incr");
}

void ToStringImpl<PrimaryKeySchema>::operator()(std::string* out,
                                                const PrimaryKeySchema& value) const {
  out->append("{\"name\":\"");
  out->append(value.GetName());
  out->append("\",\"type\":\"");
  ToString(out, value.GetType());
  // The closing quote of the last field is written after this block for both paths: the text ends
  // in "type":"PKT_INTEGER"} without an option and in "option":"auto-incr"} with one.
  if (value.HasOption()) {
    out->append("\",\"option\":\"");
    ToString(out, value.GetOption());
  }
  out->append("\"}");
}

void ToStringImpl<PrimaryKeyValue>::operator()(std::string* out,
                                               const PrimaryKeyValue& value) const {
  // The infinities have to be handled before GetType, which throws for special values; the
  // auto-increment placeholder has no text and does throw there.
  if (value.IsInfMin()) {
    out->append("-inf");
    return;
  }
  if (value.IsInfMax()) {
    out->append("+inf");
    return;
  }
  switch (value.GetType()) {
    case PKT_STRING:
      appendEscaped(out, value.AsString());
      break;
    case PKT_INTEGER:
      out->append(std::to_string(value.AsInteger()));
      break;
    case PKT_BINARY:
      appendBlob(out, value.AsBinary());
      break;
  }
}

void ToStringImpl<PrimaryKey>::operator()(std::string* out, const PrimaryKey& value) const {
  out->push_back('{');
  bool first = true;
  for (const auto& column : value.GetPrimaryKeyColumns()) {
    // The comma precedes every column but the first, so an empty key gives {} and two columns give
    // {"a":1,"b":"x"}.
    if (!first) out->push_back(',');
    first = false;
    appendEscaped(out, column.GetName());
    out->push_back(':');
    ToString(out, column.GetValue());
  }
  out->push_back('}');
}

void ToStringImpl<double>::operator()(std::string* out, const double& value) const {
  std::ostringstream stream;
  stream << value;
  std::string text = stream.str();
  // A small whole number streams without a point: 2.0 arrives as 2 and becomes 2.0, which sets it
  // apart from the integer 2.
  if (text.find('.') == std::string::npos) text += ".0";
  out->append(text);
}

void ToStringImpl<ColumnValue>::operator()(std::string* out, const ColumnValue& value) const {
  // GetType throws for an unset value before anything is appended; a null value counts as set and
  // prints null.
  switch (value.GetType()) {
    case CT_STRING:
      appendEscaped(out, value.AsString());
      break;
    case CT_INTEGER:
      out->append(std::to_string(value.AsInteger()));
      break;
    case CT_BINARY:
      appendBlob(out, value.AsBinary());
      break;
    case CT_BOOLEAN:
      out->append(value.AsBoolean() ? "true" : "false");
      break;
    case CT_DOUBLE:
      ToString(out, value.AsDouble());
      break;
    case CT_NULL:
      out->append("null");
      break;
  }
}

}  // namespace impl

}  // namespace nubora::tavlo
