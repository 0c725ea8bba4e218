/*
 * Checks the encoding of permission requests and scheme registrations by letting a second decoder
 * read the bytes. Records filled through setters are encoded, handed to flatc with the schema and
 * compared as JSON; some of the bytes also go back through decode, to see what the C++ getters
 * make of them. Further tests compare buffer pointers, to see when encode reuses its last result,
 * and change a decoded record, to see the write arrive in a buffer taken earlier. No state is
 * shared between the tests.
 */
#include "auth/perm_request_proto.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "common/reference_tools.h"

namespace {

YdoStringPtr S(const char* s) { return YdoStrUtil::toPtr(s); }

// The record as flatc decodes it with the schema.
rapidjson::Document decodeWithFlatc(const std::string& root, const YdoStringPtr& bytes) {
  std::string messages;
  const std::string json =
      reftools::flatcJson(AUTH_SCHEMA_DIR, "yauth_perm.fbs", root, *bytes, "", &messages);
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  // These checks do not stop the caller: a document that failed to parse is still returned. Each
  // caller therefore asserts IsObject before it indexes, since rapidjson asserts when a value of
  // another type is indexed by name.
  EXPECT_FALSE(json.empty()) << messages;
  EXPECT_FALSE(doc.HasParseError()) << json;
  return doc;
}

// Scheme, method and owner flag are the same for each request, so the list test compares them with
// constants and tells the elements apart by the four arguments alone.
YauthCheckPermRequestProtoPtr request(const char* user, const char* path, int16_t parent,
                                      int16_t access) {
  auto r = std::make_shared<YauthCheckPermRequestProto>();
  r->setUsername(S(user));
  r->setScheme(S("s3"));
  r->setPath(S(path));
  r->setAuthMethod(S("ranger"));
  r->setDoCheckOwner(true);
  r->setParentAccessAclAction(parent);
  r->setAccessAclAction(access);
  return r;
}

TEST(PermRequestTest, ListDecodesWithTheSchemaInAddOrder) {
  YauthCheckPermRequestListProto list;
  // Before the first add the getter gives null, not an empty vector, so a reader of a fresh list
  // must test the pointer.
  EXPECT_EQ(list.getPermRequests(), nullptr);
  list.addPermRequest(request("alice", "/a", 1, 4));
  list.addPermRequest(nullptr);
  list.addPermRequest(request("bob", "/b", 0, 7));
  list.addPermRequest(request("carol", "/c", 2, 0));
  // Four adds leave three elements: the null request is dropped and takes no slot, which puts bob
  // at index 1 and carol at index 2.
  ASSERT_EQ(list.getPermRequests()->size(), 3u);
  auto doc = decodeWithFlatc("YauthCheckPermRequestList", list.encode());
  ASSERT_TRUE(doc.IsObject() && doc.HasMember("permRequests"));
  const auto& items = doc["permRequests"];
  ASSERT_EQ(items.Size(), 3u);
  // The four arrays run parallel to the adds that were kept. The zeros sit in different fields,
  // bob's parent action and carol's access action, so the omission of each field is seen by
  // itself.
  const char* users[] = {"alice", "bob", "carol"};
  const char* paths[] = {"/a", "/b", "/c"};
  const int parents[] = {1, 0, 2};
  const int accesses[] = {4, 7, 0};
  for (rapidjson::SizeType i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(items[i]["username"].GetString(), users[i]);
    EXPECT_STREQ(items[i]["scheme"].GetString(), "s3");
    EXPECT_STREQ(items[i]["path"].GetString(), paths[i]);
    EXPECT_STREQ(items[i]["authMethod"].GetString(), "ranger");
    EXPECT_TRUE(items[i]["doCheckOwner"].GetBool());
    // A scalar equal to its default is not written.
    EXPECT_EQ(items[i].HasMember("parentAccessAclAction"), parents[i] != 0);
    EXPECT_EQ(items[i].HasMember("accessAclAction"), accesses[i] != 0);
    // The value is read only where it was written, because indexing a missing member trips an
    // assertion in rapidjson instead of yielding 0.
    if (parents[i] != 0) {
      EXPECT_EQ(items[i]["parentAccessAclAction"].GetInt(), parents[i]);
    }
    if (accesses[i] != 0) {
      EXPECT_EQ(items[i]["accessAclAction"].GetInt(), accesses[i]);
    }
  }
}

TEST(PermRequestTest, DefaultsAndNullStringsAreLeftOut) {
  auto r = std::make_shared<YauthCheckPermRequestProto>();
  r->setUsername(S("alice"));
  r->setPath(YdoStrUtil::toPtr());  // empty, not null: written
  YauthCheckPermRequestListProto list;
  list.addPermRequest(r);
  auto doc = decodeWithFlatc("YauthCheckPermRequestList", list.encode());
  ASSERT_TRUE(doc.IsObject() && doc.HasMember("permRequests"));
  const auto& item = doc["permRequests"][0];
  EXPECT_STREQ(item["username"].GetString(), "alice");
  EXPECT_STREQ(item["path"].GetString(), "");
  for (const char* absent :
       {"scheme", "authMethod", "doCheckOwner", "parentAccessAclAction", "accessAclAction"}) {
    EXPECT_FALSE(item.HasMember(absent)) << absent;
  }

  // Decoded here, the absent fields read as null, false and 0.
  auto decoded = YauthCheckPermRequestListProto::decode(list.encode());
  ASSERT_NE(decoded, nullptr);
  auto element = decoded->getPermRequests()->at(0);
  EXPECT_EQ(*element->getUsername(), "alice");
  EXPECT_EQ(*element->getPath(), "");
  EXPECT_EQ(element->getScheme(), nullptr);
  EXPECT_EQ(element->getAuthMethod(), nullptr);
  EXPECT_FALSE(element->getDoCheckOwner());
  EXPECT_EQ(element->getParentAccessAclAction(), 0);
  EXPECT_EQ(element->getAccessAclAction(), 0);

  // An empty list has no vector at all.
  YauthCheckPermRequestListProto empty;
  auto emptyDoc = decodeWithFlatc("YauthCheckPermRequestList", empty.encode());
  EXPECT_TRUE(emptyDoc.IsObject() && !emptyDoc.HasMember("permRequests"));
}

TEST(PermRequestTest, EncodeRebuildsOnlyAfterAChange) {
  YauthCheckPermRequestListProto list;
  auto r = request("alice", "/a", 1, 4);
  list.addPermRequest(r);
  // Holding this pointer keeps the first buffer alive, so a rebuilt one cannot land at the same
  // address and make the pointer comparisons below misleading.
  const YdoStringPtr first = list.encode();
  EXPECT_EQ(list.encode().get(), first.get());
  // A copy of the contents, so that the later comparison does not depend on what happens to the
  // first buffer.
  const std::string before = *first;
  // A change of a request already in the list is not lost.
  r->setScheme(S("hdfs"));
  const YdoStringPtr second = list.encode();
  EXPECT_NE(second.get(), first.get());
  EXPECT_NE(*second, before);
  auto doc = decodeWithFlatc("YauthCheckPermRequestList", second);
  ASSERT_TRUE(doc.IsObject() && doc.HasMember("permRequests"));
  EXPECT_STREQ(doc["permRequests"][0]["scheme"].GetString(), "hdfs");
  // One rebuild settles the change: with nothing set since, the same buffer comes back again.
  EXPECT_EQ(list.encode().get(), second.get());

  YauthPermAddSchemeRequestProto scheme;
  scheme.setScheme(S("s3"));
  const YdoStringPtr a = scheme.encode();
  EXPECT_EQ(scheme.encode().get(), a.get());
  scheme.setScheme(S("oss"));
  // Contents are compared here, not pointers: the new bytes must carry the new scheme, while the
  // pointer held in a still gives the old ones.
  EXPECT_NE(*scheme.encode(), *a);
}

TEST(PermRequestTest, DecodedScalarsAreMutatedInPlace) {
  YauthCheckPermRequestListProto list;
  list.addPermRequest(request("alice", "/a", 1, 4));
  auto decoded = YauthCheckPermRequestListProto::decode(YdoStrUtil::toPtr(*list.encode()));
  ASSERT_NE(decoded, nullptr);
  // Taken before the change and not fetched again. A 6 read through this pointer further down
  // shows that the setter wrote into this very buffer; a rebuild elsewhere would have left the 4
  // here.
  const YdoStringPtr bytes = decoded->encode();
  auto element = decoded->getPermRequests()->at(0);
  EXPECT_EQ(element->getAccessAclAction(), 4);
  // Present in the bytes: mutated there.
  element->setAccessAclAction(6);
  auto doc = decodeWithFlatc("YauthCheckPermRequestList", bytes);
  ASSERT_TRUE(doc.IsObject() && doc.HasMember("permRequests"));
  EXPECT_EQ(doc["permRequests"][0]["accessAclAction"].GetInt(), 6);
  EXPECT_EQ(*element->getUsername(), "alice");

  // Bytes that are not a record are refused.
  EXPECT_EQ(YauthCheckPermRequestListProto::decode(S("\x01\x02")), nullptr);
  EXPECT_EQ(YauthPermAddSchemeRequestProto::decode(nullptr), nullptr);
}

TEST(PermRequestTest, SchemeRegistrationDecodesToItsStrings) {
  struct Case {
    const char* scheme;
    const char* method;
  } cases[] = {{"s3", "ranger"}, {"hdfs", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    YauthPermAddSchemeRequestProto record;
    record.setScheme(S(c.scheme));
    // A null method is left unset instead of being set to an empty string, because an empty string
    // would be written and the field would then be present.
    if (c.method) record.setAuthMethod(S(c.method));
    auto doc = decodeWithFlatc("YauthPermAddSchemeRequest", record.encode());
    ASSERT_TRUE(doc.IsObject());
    EXPECT_STREQ(doc["scheme"].GetString(), c.scheme);
    EXPECT_EQ(doc.HasMember("authMethod"), c.method != nullptr);
    if (c.method) {
      EXPECT_STREQ(doc["authMethod"].GetString(), c.method);
    }
    auto back = YauthPermAddSchemeRequestProto::decode(record.encode());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back->getScheme(), c.scheme);
    // Compares the two null states: s3 must read back with a method, hdfs without one.
    EXPECT_EQ(back->getAuthMethod() == nullptr, c.method == nullptr);
  }
}

}  // namespace
