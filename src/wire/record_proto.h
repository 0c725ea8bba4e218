// Base of the record wrappers. A wrapper holds the record's bytes (shared,
// never copied on decode), a view of its table inside them, a modified flag
// and one cache per field; the per-table classes are generated from the
// schemas (codegen/gen_record_wrappers.py).
//
// A wrapper, and the element and nested wrappers taken from it, is used by
// one thread at a time.
#ifndef YELVO_WIRE_RECORD_PROTO_H_
#define YELVO_WIRE_RECORD_PROTO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "flatbuffers/flatbuffers.h"

// Initial capacity of the builder that encodes a record.
constexpr size_t kYfsxInitialBuilderSize = 1024;
// Limits of the verifier run over every received record.
constexpr flatbuffers::uoffset_t kYfsxVerifierMaxDepth = 64;
constexpr flatbuffers::uoffset_t kYfsxVerifierMaxTables = 1000000;

// The bytes that a decoded record and the element wrappers taken from it
// read. Shared by the family so that copy-on-write re-points all of them.
struct YfsxRecordBuffer {
  YdoStringPtr bytes;
};

// Verifies |size| bytes as a buffer whose root is a T table: depth at most
// 64, at most 1,000,000 tables, alignment checked, no file identifier.
template <typename T>
bool yfsxVerifyRecord(const uint8_t* data, size_t size) {
  // A finished buffer is always a whole number of 32-bit words long, so a
  // length that is not is a cut (or padded) buffer.
  if (data == nullptr || size < sizeof(flatbuffers::uoffset_t) ||
      size % sizeof(flatbuffers::uoffset_t) != 0 ||
      size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    return false;
  }
  flatbuffers::Verifier verifier(data, size, kYfsxVerifierMaxDepth,
                                 kYfsxVerifierMaxTables,
                                 /*check_alignment=*/true);
  return verifier.VerifyBuffer<T>(nullptr);
}

class YfsxRecordProto {
 public:
  YfsxRecordProto() = default;
  YfsxRecordProto(const YfsxRecordProto&) = delete;
  YfsxRecordProto& operator=(const YfsxRecordProto&) = delete;
  virtual ~YfsxRecordProto() = default;

  // The table's name, e.g. "YfsxNssConnectRequest".
  virtual const char* getClassName() const = 0;
  // A readable dump of the current field values; secrets are redacted.
  virtual std::string toDebugString() = 0;

  // True when data() does not (or may not) hold the current field values.
  bool isModified() const { return modified_; }
  // The bytes of the last decode or encode; null for a record never encoded.
  YdoStringPtr data() const {
    return buffer_ ? buffer_->bytes : nullptr;
  }

 protected:
  bool bound() const { return buffer_ != nullptr; }
  const uint8_t* tablePtr() const {
    return reinterpret_cast<const uint8_t*>(buffer_->bytes->data()) +
           tableOffset_;
  }
  // The table, writable. The bytes are written in place only when no one
  // outside this record's family holds them; otherwise they are copied
  // first, so bytes handed out (a received buffer, a cached stored value, an
  // earlier encode result) never change under their other holders.
  uint8_t* writableTablePtr();
  const std::shared_ptr<YfsxRecordBuffer>& buffer() const { return buffer_; }

  void bindRoot(const YdoStringPtr& bytes);
  void bindElement(const uint8_t* table,
                   const std::shared_ptr<YfsxRecordBuffer>& buffer);
  void setModified() { modified_ = true; }
  // Takes the finished bytes of |fbb| as the record's data.
  YdoStringPtr finishEncode(const flatbuffers::FlatBufferBuilder& fbb);

 private:
  std::shared_ptr<YfsxRecordBuffer> buffer_;
  size_t tableOffset_ = 0;
  bool modified_ = true;
};

// True when the table at |table| holds the field at vtable offset |field|.
inline bool yfsxHasField(const void* table, flatbuffers::voffset_t field) {
  return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(field);
}

// Writes |strings| as a vector of strings; null elements are skipped.
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>>
yfsxCreateStringVector(flatbuffers::FlatBufferBuilder& fbb,
                       const YdoStringList& strings);
// Copies a vector of strings out of a buffer.
YdoStringListPtr yfsxCopyStringVector(
    const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>& v);

// Pieces of the generated record dumps.
void yfsxDumpName(std::string* out, bool* first, const char* name);
void yfsxDumpString(std::string* out, const char* data, size_t size,
                    bool secret);
void yfsxDumpEnum(std::string* out, int64_t value, const char* name);
void yfsxDumpNested(std::string* out, const char* table_name,
                    const char* data, size_t size, bool secret, int depth);

#endif  // YELVO_WIRE_RECORD_PROTO_H_
