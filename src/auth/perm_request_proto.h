// Wrappers of the records passed to the Java authorizer: values held in
// native form, encoded on demand, or read lazily from decoded bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/str_util.h"

namespace flatbuffers {
class FlatBufferBuilder;
}  // namespace flatbuffers
struct YauthCheckPermRequest;
struct YauthCheckPermRequestList;
struct YauthPermAddSchemeRequest;

// ACL action codes of the two action fields.
enum class YauthAclAction : int16_t {
  NONE = 0,
  EXECUTE = 1,
  WRITE = 2,
  WRITE_EXECUTE = 3,
  READ = 4,
  READ_EXECUTE = 5,
  READ_WRITE = 6,
  ALL = 7,
};

class YauthCheckPermRequestProto {
 public:
  using Builder = flatbuffers::FlatBufferBuilder;

  YauthCheckPermRequestProto() = default;
  // Over an element of a decoded list; bytes keeps that list's buffer alive.
  YauthCheckPermRequestProto(YdoStringPtr bytes, const YauthCheckPermRequest* table);

  void setUsername(YdoStringPtr v);
  void setScheme(YdoStringPtr v);
  void setPath(YdoStringPtr v);
  void setAuthMethod(YdoStringPtr v);
  // Mutated in place when the decoded bytes hold the field.
  void setDoCheckOwner(bool v);
  void setParentAccessAclAction(int16_t v);
  void setAccessAclAction(int16_t v);

  const YdoStringPtr& getUsername();
  const YdoStringPtr& getScheme();
  const YdoStringPtr& getPath();
  const YdoStringPtr& getAuthMethod();
  bool getDoCheckOwner();
  int16_t getParentAccessAclAction();
  int16_t getAccessAclAction();

  bool isChanged() const { return _changed; }
  // Writes the table into the builder; returns its offset.
  uint32_t toOffset(Builder& builder);

 private:
  friend class YauthCheckPermRequestListProto;
  YauthCheckPermRequest* mutableTable() const;

  YdoStringPtr _bytes;
  const YauthCheckPermRequest* _table = nullptr;
  bool _changed = true;
  YdoStringPtr _username;
  YdoStringPtr _scheme;
  YdoStringPtr _path;
  YdoStringPtr _authMethod;
  bool _doCheckOwner = false;
  int16_t _parentAccessAclAction = 0;
  int16_t _accessAclAction = 0;
};

using YauthCheckPermRequestProtoPtr = std::shared_ptr<YauthCheckPermRequestProto>;
using YauthCheckPermRequestProtoList = std::vector<YauthCheckPermRequestProtoPtr>;

class YauthCheckPermRequestListProto {
 public:
  using Builder = YauthCheckPermRequestProto::Builder;

  YauthCheckPermRequestListProto() = default;
  // Over received bytes; null when they do not verify as a list.
  static std::shared_ptr<YauthCheckPermRequestListProto> decode(YdoStringPtr bytes);

  // A null request is ignored.
  void addPermRequest(const YauthCheckPermRequestProtoPtr& request);
  // Null until a request is added (or, for decoded bytes, none is held).
  const std::shared_ptr<YauthCheckPermRequestProtoList>& getPermRequests();

  uint32_t toOffset(Builder& builder);
  // The encoded bytes; rebuilt only after a change of the list or of one of
  // its requests, else the same object.
  const YdoStringPtr& encode();

 private:
  YdoStringPtr _bytes;
  const YauthCheckPermRequestList* _table = nullptr;
  bool _changed = true;
  std::shared_ptr<YauthCheckPermRequestProtoList> _permRequests;
};

class YauthPermAddSchemeRequestProto {
 public:
  using Builder = YauthCheckPermRequestProto::Builder;

  YauthPermAddSchemeRequestProto() = default;
  // Over received bytes; null when they do not verify.
  static std::shared_ptr<YauthPermAddSchemeRequestProto> decode(YdoStringPtr bytes);

  void setScheme(YdoStringPtr v);
  void setAuthMethod(YdoStringPtr v);
  const YdoStringPtr& getScheme();
  const YdoStringPtr& getAuthMethod();

  uint32_t toOffset(Builder& builder);
  const YdoStringPtr& encode();

 private:
  YdoStringPtr _bytes;
  const YauthPermAddSchemeRequest* _table = nullptr;
  bool _changed = true;
  YdoStringPtr _scheme;
  YdoStringPtr _authMethod;
};
