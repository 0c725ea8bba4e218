// The wrapper machinery every record shares, shown on the request header,
// the string list and a few list records.
#include <gtest/gtest.h>

#include "deep_chain_generated.h"
#include "wire/yfsx_records.h"
#include "wire_test_util.h"

namespace {

// Smallest useful record: one string field, so the tests below can find "alice" in the bytes and
// damage what surrounds it.
YdoStringPtr encodedHeader() {
  YfsxRequestHeaderProto header;
  header.setUsername(S("alice"));
  return header.encode();
}

}  // namespace

// Refusal is reported in two ways: the static fromData returns null, and decode on an existing
// wrapper returns false.
TEST(WireRecordWrapper, FromDataRefusesNullEmptyAndTruncatedBytes) {
  EXPECT_EQ(YfsxRequestHeaderProto::fromData(nullptr), nullptr);
  EXPECT_EQ(YfsxRequestHeaderProto::fromData(S("")), nullptr);
  YfsxRequestHeaderProto empty;
  EXPECT_FALSE(empty.decode(S("")));

  YdoStringPtr bytes = encodedHeader();
  ASSERT_NE(YfsxRequestHeaderProto::fromData(bytes), nullptr);
  // Tries each shorter length from 0 up to one byte less than the whole; the full length was
  // accepted just above.
  for (size_t len = 0; len < bytes->size(); ++len) {
    EXPECT_EQ(YfsxRequestHeaderProto::fromData(S(bytes->substr(0, len))),
              nullptr)
        << "cut to " << len;
  }
}

// Each case damages one spot in its own copy. The first four bytes are the little-endian root
// offset, so setting the low two to 0xff points at least 65535 bytes ahead, far outside this small
// record.
TEST(WireRecordWrapper, CorruptedOffsetsAreRefused) {
  YdoStringPtr bytes = encodedHeader();
  // Root offset beyond the end.
  auto bad_root = S(*bytes);
  (*bad_root)[0] = static_cast<char>(0xff);
  (*bad_root)[1] = static_cast<char>(0xff);
  EXPECT_EQ(YfsxRequestHeaderProto::fromData(bad_root), nullptr);
  // A string length that runs past the buffer.
  auto bad_len = S(*bytes);
  // A FlatBuffers string is a four-byte length, the characters and a zero byte. From the position
  // of "alice", the low length byte is therefore at pos - 4, where 5 becomes 127, and the
  // terminator is at pos + 5.
  size_t pos = bad_len->find("alice");
  ASSERT_NE(pos, std::string::npos);
  (*bad_len)[pos - 4] = 0x7f;
  EXPECT_EQ(YfsxRequestHeaderProto::fromData(bad_len), nullptr);
  // A missing string terminator.
  auto no_zero = S(*bytes);
  (*no_zero)[pos + 5] = 'x';
  EXPECT_EQ(YfsxRequestHeaderProto::fromData(no_zero), nullptr);
}

TEST(WireRecordWrapper, LargeRecordsAreVerifiedToo) {
  YfsxStringListProto list;
  // 2048 strings of 1024 characters make exactly 2 MiB of text; lengths, terminators and offsets
  // push the record over the size asserted below.
  for (int i = 0; i < 2048; ++i) list.addString(S(std::string(1024, 'a' + i % 26)));
  YdoStringPtr bytes = list.encode();
  ASSERT_GT(bytes->size(), 2u * 1024 * 1024);
  auto decoded = YfsxStringListProto::fromData(bytes);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->getStrings()->size(), 2048u);
  // Stretch the length of the last string past the end of the buffer.
  auto corrupt = S(*bytes);
  auto* root = flatbuffers::GetRoot<YfsxStringList>(corrupt->data());
  const auto* last = root->strings()->Get(0);
  // A flatbuffers::String pointer addresses its length prefix, so the distance from the start of
  // the buffer is where the length has to be overwritten.
  size_t len_pos = reinterpret_cast<const char*>(last) - corrupt->data();
  // 0x7fffffff claims about 2 GiB, which cannot fit in this record wherever the string lies.
  // WriteScalar stores it in the byte order of the format.
  flatbuffers::WriteScalar<uint32_t>(&(*corrupt)[len_pos], 0x7fffffff);
  EXPECT_EQ(YfsxStringListProto::fromData(corrupt), nullptr);
}

// With n references the verifier visits n + 1 tables: 999999 groups plus the root make 1000000 and
// pass, one more makes 1000001 and is refused. Sharing a single group keeps the record down to
// little more than its offset vector.
TEST(WireRecordWrapper, TableCountLimitIsEnforced) {
  // One empty group referenced n times: the verifier counts every visit.
  auto build = [](size_t n) {
    flatbuffers::FlatBufferBuilder fbb;
    YfsxBlockletGroupBuilder group(fbb);
    auto offset = group.Finish();
    std::vector<flatbuffers::Offset<YfsxBlockletGroup>> offsets(n, offset);
    auto vec = fbb.CreateVector(offsets);
    YfsxBlockletGroupListBuilder list(fbb);
    list.add_blocks(vec);
    fbb.Finish(list.Finish());
    return finished(fbb);
  };
  // The root table counts as one.
  EXPECT_NE(YfsxBlockletGroupListProto::fromData(build(999999)), nullptr);
  EXPECT_EQ(YfsxBlockletGroupListProto::fromData(build(1000000)), nullptr);
}

// A new wrapper counts as modified and has no bytes until encode runs. Encoding clears the flag
// and keeps the result, so later calls hand out the same string until a setter changes something.
TEST(WireRecordWrapper, NewHeaderDefaultsAndMinimalEncoding) {
  YfsxRequestHeaderProto header;
  EXPECT_TRUE(header.isModified());
  EXPECT_EQ(header.data(), nullptr);
  EXPECT_EQ(header.getRetryCount(), -1);
  EXPECT_EQ(header.getTimeout(), -1);
  EXPECT_EQ(header.getConnectionTimeout(), -1);
  EXPECT_FALSE(header.getUseSLD());
  EXPECT_FALSE(header.getEnableHttps());
  EXPECT_EQ(header.getNsConnectorPtr(), 0);
  EXPECT_EQ(header.getUsername(), nullptr);
  EXPECT_EQ(header.getUserRequestHeaders(), nullptr);
  EXPECT_EQ(header.getCredentialsData(), nullptr);

  header.setUsername(S("alice"));
  YdoStringPtr bytes = header.encode();
  EXPECT_FALSE(header.isModified());
  // Only the username takes a slot; fields left at their defaults are not written, although their
  // getters return values.
  EXPECT_EQ(fieldCount(bytes), 1);
  EXPECT_TRUE(hasField(bytes, 0));
  // No change in between: the same shared string comes back.
  EXPECT_EQ(header.encode().get(), bytes.get());
  EXPECT_EQ(header.data().get(), bytes.get());
}

TEST(WireRecordWrapper, ExplicitAndAbsentDefaultsReadTheSame) {
  flatbuffers::FlatBufferBuilder fbb;
  // By default the builder drops a value equal to its default. Forcing it stores -1 for real, so
  // the test can compare a stored default with an absent one.
  fbb.ForceDefaults(true);
  // Strings must be finished before a table is started, because FlatBuffers does not allow one
  // object to be built inside another.
  auto name = fbb.CreateString("bob");
  YfsxRequestHeaderBuilder b(fbb);
  b.add_username(name);
  b.add_retryCount(-1);
  fbb.Finish(b.Finish());
  auto explicit_bytes = finished(fbb);
  ASSERT_TRUE(hasField(explicit_bytes, 7));
  auto explicit_header = YfsxRequestHeaderProto::fromData(explicit_bytes);
  ASSERT_NE(explicit_header, nullptr);
  EXPECT_EQ(explicit_header->getRetryCount(), -1);
  auto absent = YfsxRequestHeaderProto::fromData(encodedHeader());
  EXPECT_EQ(absent->getRetryCount(), -1);
  EXPECT_EQ(absent->getTimeout(), -1);
}

// An empty string is stored and reads back as "", while a field that was never set reads null.
TEST(WireRecordWrapper, StringsNullVersusEmpty) {
  YfsxRequestHeaderProto header;
  header.setUsername(S(""));
  auto decoded = YfsxRequestHeaderProto::fromData(header.encode());
  ASSERT_NE(decoded->getUsername(), nullptr);
  EXPECT_EQ(*decoded->getUsername(), "");
  EXPECT_EQ(decoded->getIp(), nullptr);
  // A null set on a bound record leaves the decoded value visible.
  auto bound = YfsxRequestHeaderProto::fromData(encodedHeader());
  bound->setUsername(nullptr);
  ASSERT_NE(bound->getUsername(), nullptr);
  EXPECT_EQ(*bound->getUsername(), "alice");
}

// Outer verification treats the nested record as a plain string, so bad inner bytes do not make
// the outer record fail. The typed getter returns null, the raw getter still returns the bytes,
// and neighbouring fields are unaffected.
TEST(WireRecordWrapper, UndecodableNestedRecordReadsNullEveryTime) {
  YfsxNssFileletStatusRequestProto request;
  request.setRequestHeaderData(S("not a flatbuffer"));
  request.setPath(S("oss://bucket/a"));
  auto decoded = YfsxNssFileletStatusRequestProto::fromData(request.encode());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->getRequestHeader(), nullptr);
  // The second read checks that a remembered failure gives the same answer as the first attempt.
  EXPECT_EQ(decoded->getRequestHeader(), nullptr);
  EXPECT_EQ(*decoded->getRequestHeaderData(), "not a flatbuffer");
  EXPECT_EQ(*decoded->getPath(), "oss://bucket/a");
  EXPECT_STREQ(decoded->getClassName(), "YfsxNssFileletStatusRequest");

  // Setting valid bytes drops the failed attempt.
  decoded->setRequestHeaderData(encodedHeader());
  ASSERT_NE(decoded->getRequestHeader(), nullptr);
  EXPECT_EQ(*decoded->getRequestHeader()->getUsername(), "alice");
}

// The typed getter decodes once and then returns the same object. That object must stay readable
// after the outer wrapper and the local pointer to its bytes have been released.
TEST(WireRecordWrapper, NestedRecordOwnsACopyOfItsBytes) {
  YfsxNssFileletStatusRequestProto request;
  request.setRequestHeaderData(encodedHeader());
  auto outer = request.encode();
  auto decoded = YfsxNssFileletStatusRequestProto::fromData(outer);
  auto header = decoded->getRequestHeader();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(decoded->getRequestHeader().get(), header.get());  // cached
  decoded.reset();
  outer.reset();
  EXPECT_EQ(*header->getUsername(), "alice");
}

// Three states are kept apart: a list never set reads null and is not stored, an empty vector is
// stored and reads back empty, and a filled one keeps its order. Adding null to an unset list must
// not create the vector.
TEST(WireRecordWrapper, StringListAddAndVectorPresence) {
  YfsxStringListProto list;
  EXPECT_EQ(list.getStrings(), nullptr);
  list.addString(nullptr);
  EXPECT_EQ(list.getStrings(), nullptr);
  auto absent = list.encode();
  EXPECT_FALSE(hasField(absent, 0));
  EXPECT_EQ(YfsxStringListProto::fromData(absent)->getStrings(), nullptr);

  list.setStrings(std::make_shared<YdoStringList>());
  auto empty = YfsxStringListProto::fromData(list.encode());
  ASSERT_NE(empty->getStrings(), nullptr);
  EXPECT_TRUE(empty->getStrings()->empty());

  // addString(null) changes neither the list nor the modified flag.
  auto decoded = YfsxStringListProto::fromData(list.encode());
  decoded->addString(nullptr);
  EXPECT_FALSE(decoded->isModified());

  YfsxStringListProto built;
  built.addString(S("a"));
  built.addString(S("b"));
  auto copy = YfsxStringListProto::fromData(built.encode());
  ASSERT_EQ(copy->getStrings()->size(), 2u);
  EXPECT_EQ(*copy->getStrings()->at(1), "b");
  EXPECT_EQ(copy->getStrings().get(), copy->getStrings().get());  // cached
}

// Elements are fetched before the list wrapper is released and read afterwards, so they must hold
// on to the bytes they point into.
TEST(WireRecordWrapper, ElementsOutliveTheirList) {
  YfsxRequestHeaderProto header;
  auto pairs = std::make_shared<std::vector<std::shared_ptr<YfsxUserRequestHeaderProto>>>();
  auto pair = std::make_shared<YfsxUserRequestHeaderProto>();
  pair->setKey(S("x-trace"));
  pair->setValue(S("42"));
  pairs->push_back(pair);
  header.setUserRequestHeaders(pairs);
  auto decoded = YfsxRequestHeaderProto::fromData(header.encode());
  auto elements = decoded->getUserRequestHeaders();
  decoded.reset();
  ASSERT_EQ(elements->size(), 1u);
  EXPECT_EQ(*elements->at(0)->getKey(), "x-trace");
  EXPECT_EQ(*elements->at(0)->getValue(), "42");
}

// A stored scalar can be overwritten without rebuilding the record. The wrapper does so directly
// when it alone holds the bytes and switches to a private copy otherwise; in both cases the record
// does not count as modified.
TEST(WireRecordWrapper, ScalarSetInPlaceOnlyOnExclusiveBytes) {
  YfsxNodeletInfoProto node;
  node.setStorageId(S("sid-1"));
  node.setTotalCapacity(100);
  const std::string original = *node.encode();

  // Bytes handed over whole: written in place, encode returns them.
  auto exclusive = std::make_shared<std::string>(original);
  const std::string* raw = exclusive.get();
  auto owner = YfsxNodeletInfoProto::fromData(exclusive);
  // Dropping this pointer before the setter leaves the wrapper as sole holder. Still held, it
  // would lead to the copying path shown next, and the pointer comparison below would fail.
  exclusive.reset();
  owner->setTotalCapacity(200);
  EXPECT_FALSE(owner->isModified());
  EXPECT_EQ(owner->encode().get(), raw);
  EXPECT_EQ(YfsxNodeletInfoProto::fromData(owner->encode())->getTotalCapacity(), 200);

  // Bytes someone else still holds never change under them.
  auto shared = std::make_shared<std::string>(original);
  auto reader = YfsxNodeletInfoProto::fromData(shared);
  reader->setTotalCapacity(300);
  EXPECT_FALSE(reader->isModified());
  EXPECT_EQ(*shared, original);
  auto written = reader->encode();
  EXPECT_NE(written.get(), shared.get());
  // The size is unchanged because only the bytes of the number were replaced in the copy.
  EXPECT_EQ(written->size(), original.size());  // copied, not rebuilt
  EXPECT_EQ(YfsxNodeletInfoProto::fromData(written)->getTotalCapacity(), 300);
  EXPECT_EQ(YfsxNodeletInfoProto::fromData(shared)->getTotalCapacity(), 100);

  // A field the buffer lacks cannot be written in place: rebuilt.
  auto other = YfsxNodeletInfoProto::fromData(S(original));
  // The original never stored a disk id, so there is no slot to overwrite. The setter marks the
  // record modified and the next encode rebuilds it, carrying the other fields over.
  other->setCurrentDiskId(11);
  EXPECT_TRUE(other->isModified());
  auto rebuilt = YfsxNodeletInfoProto::fromData(other->encode());
  EXPECT_EQ(rebuilt->getCurrentDiskId(), 11);
  EXPECT_EQ(rebuilt->getTotalCapacity(), 100);
  EXPECT_EQ(*rebuilt->getStorageId(), "sid-1");
}

// Here the write goes through an element while the list and the caller share the buffer. The copy
// made for the write must serve the list and its elements together, or encoding the list would
// still give 8 instead of 16.
TEST(WireRecordWrapper, ElementScalarWriteCopiesSharedBytes) {
  YfsxBlockletGroupListProto list;
  auto group = std::make_shared<YfsxBlockletGroupProto>();
  group->setStart(8);
  list.addBlock(group);
  auto bytes = list.encode();
  const std::string before = *bytes;
  auto decoded = YfsxBlockletGroupListProto::fromData(bytes);
  auto element = decoded->getBlocks()->at(0);
  element->setStart(16);
  EXPECT_EQ(*bytes, before);  // the caller's copy is untouched
  EXPECT_EQ(element->getStart(), 16);
  // The family (list and element) sees the change.
  auto again = YfsxBlockletGroupListProto::fromData(decoded->encode());
  EXPECT_EQ(again->getBlocks()->at(0)->getStart(), 16);
}

TEST(WireRecordWrapper, DecodeAgainResetsCachedFields) {
  YfsxRequestHeaderProto a;
  a.setUsername(S("a"));
  YfsxRequestHeaderProto b;
  b.setUsername(S("b"));
  YfsxRequestHeaderProto header;
  ASSERT_TRUE(header.decode(a.encode()));
  // This read between the two decodes matters: it loads "a", which the second decode must discard
  // for the next read to give "b".
  EXPECT_EQ(*header.getUsername(), "a");
  ASSERT_TRUE(header.decode(b.encode()));
  EXPECT_EQ(*header.getUsername(), "b");
}

TEST(WireRecordWrapper, DepthLimitIsEnforced) {
  // A chain of |depth| nested tables (the root counts as one).
  auto chain = [](int depth) {
    flatbuffers::FlatBufferBuilder fbb;
    flatbuffers::Offset<DeepChain> child;
    // Builds from the innermost table outwards, since a child's offset must exist before its
    // parent refers to it. The first pass has no child yet, so that table stays empty.
    for (int i = 0; i < depth; ++i) {
      DeepChainBuilder b(fbb);
      if (!child.IsNull()) b.add_child(child);
      child = b.Finish();
    }
    fbb.Finish(child);
    return finished(fbb);
  };
  auto ok = chain(64);
  EXPECT_TRUE(yfsxVerifyRecord<DeepChain>(
      reinterpret_cast<const uint8_t*>(ok->data()), ok->size()));
  // With the root counted as one, 64 levels are the deepest accepted chain and 65 the first
  // refused.
  auto deep = chain(65);
  EXPECT_FALSE(yfsxVerifyRecord<DeepChain>(
      reinterpret_cast<const uint8_t*>(deep->data()), deep->size()));
}

// An add on a decoded list must first load the stored elements and then append. Starting from an
// empty vector would silently lose "a", or the first group in the second half.
TEST(WireRecordWrapper, AddingToADecodedListKeepsItsElements) {
  YfsxStringListProto list;
  list.addString(S("a"));
  auto decoded = YfsxStringListProto::fromData(list.encode());
  decoded->addString(S("b"));
  auto again = YfsxStringListProto::fromData(decoded->encode());
  ASSERT_EQ(again->getStrings()->size(), 2u);
  EXPECT_EQ(*again->getStrings()->at(0), "a");
  EXPECT_EQ(*again->getStrings()->at(1), "b");

  YfsxBlockletGroupListProto groups;
  groups.addBlock(std::make_shared<YfsxBlockletGroupProto>());
  auto decoded_groups = YfsxBlockletGroupListProto::fromData(groups.encode());
  auto extra = std::make_shared<YfsxBlockletGroupProto>();
  extra->setStart(5);
  decoded_groups->addBlock(extra);
  auto both = YfsxBlockletGroupListProto::fromData(decoded_groups->encode());
  ASSERT_EQ(both->getBlocks()->size(), 2u);
  EXPECT_EQ(both->getBlocks()->at(1)->getStart(), 5);
}
