/*
 * Turns permission-check and add-scheme records into FlatBuffers bytes and back. decode verifies
 * received bytes and keeps a table pointer into them; getters copy values out of that table on
 * first use, and setters keep new values beside it. encode pulls what is still only in the table
 * into the fields, writes a new buffer through encodeRoot and toOffset, then drops the old table.
 * A single check has no encode of its own: it is written as an element of a list, which looks at
 * its elements' changed flags.
 */
#include "auth/perm_request_proto.h"

#include <flatbuffers/flatbuffers.h>

#include "yauth_perm_generated.h"

namespace {

constexpr size_t kInitialSize = 1024;
constexpr size_t kMinAlignment = 8;

// An absent field stays null. The stored size is passed along, so a zero byte inside does not cut
// the text.
YdoStringPtr readString(const flatbuffers::String* s) {
  return s ? YdoStrUtil::toPtr(s->c_str(), static_cast<int64_t>(s->size())) : nullptr;
}

flatbuffers::Offset<flatbuffers::String> writeString(flatbuffers::FlatBufferBuilder& b,
                                                     const YdoStringPtr& s) {
  return s ? b.CreateString(*s) : flatbuffers::Offset<flatbuffers::String>();
}

// A builder with the record's sizes; finished with root as its root table.
template <typename Proto>
YdoStringPtr encodeRoot(Proto& proto) {
  flatbuffers::FlatBufferBuilder builder(kInitialSize, nullptr, false, kMinAlignment);
  flatbuffers::Offset<void> root(proto.toOffset(builder));
  builder.Finish(root);
  return YdoStrUtil::toPtr(reinterpret_cast<const char*>(builder.GetBufferPointer()),
                           static_cast<int64_t>(builder.GetSize()));
}

}  // namespace

// ---- YauthCheckPermRequestProto ----

YauthCheckPermRequestProto::YauthCheckPermRequestProto(YdoStringPtr bytes,
                                                       const YauthCheckPermRequest* table)
    : _bytes(std::move(bytes)), _table(table) {}

void YauthCheckPermRequestProto::setUsername(YdoStringPtr v) {
  _username = std::move(v);
  _changed = true;
}
void YauthCheckPermRequestProto::setScheme(YdoStringPtr v) {
  _scheme = std::move(v);
  _changed = true;
}
void YauthCheckPermRequestProto::setPath(YdoStringPtr v) {
  _path = std::move(v);
  _changed = true;
}
void YauthCheckPermRequestProto::setAuthMethod(YdoStringPtr v) {
  _authMethod = std::move(v);
  _changed = true;
}

YauthCheckPermRequest* YauthCheckPermRequestProto::mutableTable() const {
  // The decoded bytes are this record's own copy (a shared string it holds).
  return const_cast<YauthCheckPermRequest*>(_table);
}

// Decoded bytes can be patched only where the field is physically present. FlatBuffers normally
// leaves out a scalar equal to its default, so setting true on a record written without the field
// makes mutate return false, and the flag marks the record for a new encoding.
void YauthCheckPermRequestProto::setDoCheckOwner(bool v) {
  _doCheckOwner = v;
  if (!_table || !mutableTable()->mutate_doCheckOwner(v)) _changed = true;
}
void YauthCheckPermRequestProto::setParentAccessAclAction(int16_t v) {
  _parentAccessAclAction = v;
  if (!_table || !mutableTable()->mutate_parentAccessAclAction(v)) _changed = true;
}
void YauthCheckPermRequestProto::setAccessAclAction(int16_t v) {
  _accessAclAction = v;
  if (!_table || !mutableTable()->mutate_accessAclAction(v)) _changed = true;
}

// Null in the cached field means not read yet: the first call copies the text out of the table,
// later calls return the same string.
const YdoStringPtr& YauthCheckPermRequestProto::getUsername() {
  if (!_username && _table) _username = readString(_table->username());
  return _username;
}
const YdoStringPtr& YauthCheckPermRequestProto::getScheme() {
  if (!_scheme && _table) _scheme = readString(_table->scheme());
  return _scheme;
}
const YdoStringPtr& YauthCheckPermRequestProto::getPath() {
  if (!_path && _table) _path = readString(_table->path());
  return _path;
}
const YdoStringPtr& YauthCheckPermRequestProto::getAuthMethod() {
  if (!_authMethod && _table) _authMethod = readString(_table->authMethod());
  return _authMethod;
}
bool YauthCheckPermRequestProto::getDoCheckOwner() {
  if (!_doCheckOwner && _table) _doCheckOwner = _table->doCheckOwner();
  return _doCheckOwner;
}
// 0 doubles as "not loaded", so a 0 is read from the table again on each call. This agrees with
// the setter: setting 0 over a decoded 4 patches the table itself, so the second read gives 0, not
// 4.
int16_t YauthCheckPermRequestProto::getParentAccessAclAction() {
  if (_parentAccessAclAction == 0 && _table)
    _parentAccessAclAction = _table->parentAccessAclAction();
  return _parentAccessAclAction;
}
int16_t YauthCheckPermRequestProto::getAccessAclAction() {
  if (_accessAclAction == 0 && _table) _accessAclAction = _table->accessAclAction();
  return _accessAclAction;
}

uint32_t YauthCheckPermRequestProto::toOffset(Builder& builder) {
  // Values still only in the decoded bytes are read before writing.
  getUsername();
  getScheme();
  getPath();
  getAuthMethod();
  getDoCheckOwner();
  getParentAccessAclAction();
  getAccessAclAction();
  // The strings must exist before the table is started below, as FlatBuffers forbids creating one
  // inside an unfinished table; the table holds only their offsets.
  auto authMethod = writeString(builder, _authMethod);
  auto path = writeString(builder, _path);
  auto scheme = writeString(builder, _scheme);
  auto username = writeString(builder, _username);
  YauthCheckPermRequestBuilder b(builder);
  b.add_accessAclAction(_accessAclAction);
  b.add_parentAccessAclAction(_parentAccessAclAction);
  b.add_doCheckOwner(_doCheckOwner);
  // A null string leaves its field out of the table, so the reader gets null back rather than an
  // empty text.
  if (_authMethod) b.add_authMethod(authMethod);
  if (_path) b.add_path(path);
  if (_scheme) b.add_scheme(scheme);
  if (_username) b.add_username(username);
  return b.Finish().o;
}

// ---- YauthCheckPermRequestListProto ----

std::shared_ptr<YauthCheckPermRequestListProto> YauthCheckPermRequestListProto::decode(
    YdoStringPtr bytes) {
  if (!bytes) return nullptr;
  // The check that offsets and lengths stay inside the received bytes happens here once; the
  // getters follow them later without bounds checks of their own.
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  if (!verifier.VerifyBuffer<YauthCheckPermRequestList>(nullptr)) return nullptr;
  auto proto = std::make_shared<YauthCheckPermRequestListProto>();
  // Taken before bytes is moved from. Moving the shared pointer does not move the characters, so
  // the table stays valid while _bytes holds the string.
  proto->_table = flatbuffers::GetRoot<YauthCheckPermRequestList>(bytes->data());
  proto->_bytes = std::move(bytes);
  proto->_changed = false;
  return proto;
}

void YauthCheckPermRequestListProto::addPermRequest(const YauthCheckPermRequestProtoPtr& request) {
  if (!request) return;
  // Unpacks the decoded elements first. getPermRequests ignores the table once a list exists, so
  // without this call adding one request to a decoded list of two would leave 1 instead of 3.
  getPermRequests();
  if (!_permRequests) _permRequests = std::make_shared<YauthCheckPermRequestProtoList>();
  _permRequests->push_back(request);
  _changed = true;
}

const std::shared_ptr<YauthCheckPermRequestProtoList>&
YauthCheckPermRequestListProto::getPermRequests() {
  if (!_permRequests && _table && _table->permRequests()) {
    auto list = std::make_shared<YauthCheckPermRequestProtoList>();
    for (const YauthCheckPermRequest* element : *_table->permRequests()) {
      // Each element shares the list's buffer, so its table pointer survives the list and a
      // re-encoding that replaces _bytes.
      auto request = std::make_shared<YauthCheckPermRequestProto>(_bytes, element);
      list->push_back(std::move(request));
    }
    _permRequests = std::move(list);
  }
  return _permRequests;
}

uint32_t YauthCheckPermRequestListProto::toOffset(Builder& builder) {
  getPermRequests();
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<YauthCheckPermRequest>>> vector;
  if (_permRequests) {
    std::vector<flatbuffers::Offset<YauthCheckPermRequest>> offsets;
    offsets.reserve(_permRequests->size());
    // Each request table, then the vector, must be finished before the list table is started.
    // Elements are dereferenced unchecked; addPermRequest lets no null in.
    for (const auto& request : *_permRequests) offsets.emplace_back(request->toOffset(builder));
    vector = builder.CreateVector(offsets);
  }
  YauthCheckPermRequestListBuilder b(builder);
  if (_permRequests) b.add_permRequests(vector);
  return b.Finish().o;
}

const YdoStringPtr& YauthCheckPermRequestListProto::encode() {
  bool elementChanged = false;
  if (_permRequests) {
    for (const auto& request : *_permRequests)
      elementChanged = elementChanged || request->isChanged();
  }
  if (_changed || elementChanged || !_bytes) {
    _bytes = encodeRoot(*this);
    // The old table points into the bytes just replaced. toOffset has copied its values into the
    // fields by now; clearing it before encodeRoot would lose those not read yet.
    _table = nullptr;
    _changed = false;
    if (_permRequests) {
      for (const auto& request : *_permRequests) request->_changed = false;
    }
  }
  return _bytes;
}

// ---- YauthPermAddSchemeRequestProto ----

std::shared_ptr<YauthPermAddSchemeRequestProto> YauthPermAddSchemeRequestProto::decode(
    YdoStringPtr bytes) {
  if (!bytes) return nullptr;
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  if (!verifier.VerifyBuffer<YauthPermAddSchemeRequest>(nullptr)) return nullptr;
  auto proto = std::make_shared<YauthPermAddSchemeRequestProto>();
  proto->_table = flatbuffers::GetRoot<YauthPermAddSchemeRequest>(bytes->data());
  proto->_bytes = std::move(bytes);
  proto->_changed = false;
  return proto;
}

void YauthPermAddSchemeRequestProto::setScheme(YdoStringPtr v) {
  _scheme = std::move(v);
  _changed = true;
}
void YauthPermAddSchemeRequestProto::setAuthMethod(YdoStringPtr v) {
  _authMethod = std::move(v);
  _changed = true;
}
const YdoStringPtr& YauthPermAddSchemeRequestProto::getScheme() {
  if (!_scheme && _table) _scheme = readString(_table->scheme());
  return _scheme;
}
const YdoStringPtr& YauthPermAddSchemeRequestProto::getAuthMethod() {
  if (!_authMethod && _table) _authMethod = readString(_table->authMethod());
  return _authMethod;
}

uint32_t YauthPermAddSchemeRequestProto::toOffset(Builder& builder) {
  // Both values are loaded first, so setting one on a decoded record keeps the other: a new auth
  // method still goes out with the decoded scheme.
  getScheme();
  getAuthMethod();
  auto authMethod = writeString(builder, _authMethod);
  auto scheme = writeString(builder, _scheme);
  YauthPermAddSchemeRequestBuilder b(builder);
  if (_authMethod) b.add_authMethod(authMethod);
  if (_scheme) b.add_scheme(scheme);
  return b.Finish().o;
}

const YdoStringPtr& YauthPermAddSchemeRequestProto::encode() {
  if (_changed || !_bytes) {
    _bytes = encodeRoot(*this);
    _table = nullptr;
    _changed = false;
  }
  return _bytes;
}
