/*
 * Ties a record wrapper to its flatbuffers table inside shared bytes and supplies the pieces that
 * dumps are built from. The table is kept as an offset, which tablePtr() adds to the current base,
 * so a wrapper still finds its table after writableTablePtr has swapped the bytes for a copy.
 * Nested dumps go back through the registry by table name, one level deeper each time.
 */
#include "wire/record_proto.h"

#include <cstdio>

#include "wire/record_registry.h"

namespace {
// Nested records are dumped at most this deep.
constexpr int kMaxDumpDepth = 16;
}  // namespace

uint8_t* YfsxRecordProto::writableTablePtr() {
  // Wrappers of one family share a single YfsxRecordBuffer, which counts as one reference, so a
  // count above 1 means an outside holder. Raw pointers taken before this call may still point
  // into the old string.
  if (buffer_->bytes.use_count() > 1) {
    buffer_->bytes = std::make_shared<std::string>(*buffer_->bytes);
  }
  return reinterpret_cast<uint8_t*>(buffer_->bytes->data()) + tableOffset_;
}

void YfsxRecordProto::bindRoot(const YdoStringPtr& bytes) {
  buffer_ = std::make_shared<YfsxRecordBuffer>(YfsxRecordBuffer{bytes});
  // Reads the root offset unchecked, so the bytes must be non-null and already verified.
  tableOffset_ = flatbuffers::ReadScalar<flatbuffers::uoffset_t>(bytes->data());
  modified_ = false;
}

void YfsxRecordProto::bindElement(
    const uint8_t* table, const std::shared_ptr<YfsxRecordBuffer>& buffer) {
  buffer_ = buffer;
  tableOffset_ = static_cast<size_t>(
      table - reinterpret_cast<const uint8_t*>(buffer->bytes->data()));
  // For an element, data() returns the whole outer buffer and not the element alone, so the flag
  // starts out set.
  modified_ = true;
}

YdoStringPtr YfsxRecordProto::finishEncode(
    const flatbuffers::FlatBufferBuilder& fbb) {
  auto bytes = std::make_shared<std::string>(
      reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
  // Binds to a fresh buffer; element wrappers taken earlier keep reading the old one.
  bindRoot(bytes);
  return bytes;
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>>
yfsxCreateStringVector(flatbuffers::FlatBufferBuilder& fbb,
                       const YdoStringList& strings) {
  std::vector<flatbuffers::Offset<flatbuffers::String>> offsets;
  offsets.reserve(strings.size());
  for (const auto& s : strings) {
    // Skipping closes the gap: {"a", null, "b"} is written as two strings, with "b" at index 1.
    if (s) offsets.push_back(fbb.CreateString(s->data(), s->size()));
  }
  return fbb.CreateVector(offsets);
}

YdoStringListPtr yfsxCopyStringVector(
    const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>& v) {
  auto list = std::make_shared<YdoStringList>();
  list->reserve(v.size());
  for (flatbuffers::uoffset_t i = 0; i < v.size(); ++i) {
    const flatbuffers::String* s = v.Get(i);
    list->push_back(std::make_shared<std::string>(s->data(), s->size()));
  }
  return list;
}

void yfsxDumpName(std::string* out, bool* first, const char* name) {
  if (!*first) out->append(", ");
  *first = false;
  out->append(name);
  out->append(": ");
}

void yfsxDumpString(std::string* out, const char* data, size_t size,
                    bool secret) {
  if (secret) {
    out->append("<redacted>");
    return;
  }
  out->push_back('"');
  for (size_t i = 0; i < size; ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      out->push_back(static_cast<char>(c));
    } else {
      // Four characters and the terminator fit: a newline byte becomes \x0a.
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out->append(hex);
    }
  }
  out->push_back('"');
}

void yfsxDumpEnum(std::string* out, int64_t value, const char* name) {
  if (name != nullptr && *name != '\0') {
    out->append(name);
  } else {
    out->append(std::to_string(value));
  }
}

void yfsxDumpNested(std::string* out, const char* table_name,
                    const char* data, size_t size, bool secret, int depth) {
  if (secret) {
    out->append("<redacted>");
    return;
  }
  if (size == 0) {
    out->append("<empty>");
    return;
  }
  // A call with depth 15 still dumps the record and passes on 16; a call with 16 prints only the
  // size.
  if (table_name == nullptr || depth >= kMaxDumpDepth) {
    out->append("<").append(std::to_string(size)).append(" bytes>");
    return;
  }
  // The nested bytes lie at any alignment inside the outer buffer.
  std::string copy(data, size);
  // A false return has appended nothing, so the placeholder never follows a partial dump.
  if (!yfsxDumpRecord(table_name, copy, out, depth + 1)) {
    out->append("<unverifiable ").append(std::to_string(size)).append(" bytes>");
  }
}
