/*
 * Checks how metadata writes travel as raft log entries: requests are encoded, applied to a store,
 * merged with their neighbours and taken off a queue in bounded passes. An entry is one kind byte
 * followed by the encoded request; entryOf builds it and applyBytes takes it apart again. The
 * applying tests share a fixture that opens a store with families a and b in a temporary
 * directory, while the merge, size and pass tests work on requests in memory and need no store.
 */
#include "metastore/raft/details/raft_request.h"

#include <gtest/gtest.h>

#include "metastore/meta_backend_util.h"
#include "metastore/rocks_meta_store.h"
#include "metastore/test_util.h"

namespace {

YdoStringMapPtr mapOf(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  auto m = std::make_shared<YdoStringMap>();
  for (const auto& [k, v] : pairs) (*m)[S(k)] = S(v);
  return m;
}

YdoStringListPtr listOf(std::initializer_list<std::string> keys) {
  auto l = std::make_shared<YdoStringList>();
  for (const auto& k : keys) l->push_back(S(k));
  return l;
}

YdoStringPtr entryOf(RaftRequest& request) {
  auto data = request.toProtoData();
  // Count-and-character constructor: the entry starts as exactly one byte, even for a kind of
  // zero.
  auto entry = std::make_shared<std::string>(1, static_cast<char>(request.type));
  entry->append(*data);
  return entry;
}

class RaftApplyTest : public ::testing::Test {
 protected:
  // A failed open is fatal here, and gtest then skips the test body, so no test runs against a
  // store that did not open.
  void SetUp() override {
    auto o = std::make_shared<YdoxRocksBackendOptions>();
    o->parentDir = S(dir_.path());
    o->dbName = S("db");
    o->parallelism = 2;
    o->columnFamilies = listOf({"a", "b"});
    store_ = std::make_shared<YdoxRocksMetaStore>();
    auto ctx = newCtx();
    store_->init(ctx, o);
    ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  }

  // Applies an entry the way a follower does: from its bytes.
  YdoStatusPtr applyBytes(const YdoStringPtr& entry, bool* storeFailed = nullptr) {
    // The kind byte goes in as its own argument, so only the payload is passed on. The entry must
    // not be empty: substr(1) throws on an empty string, while a lone kind byte gives an empty
    // payload.
    auto bytes = std::make_shared<std::string>(entry->substr(1));
    return YdoxMetaBackendUtil::applyRequestToDB(store_, static_cast<int8_t>((*entry)[0]), nullptr, bytes,
                                                 storeFailed);
  }

  // Drops the status, so whatever leaves v null reads as "<absent>", a failed read as well as a
  // missing key.
  std::string get(const std::string& cf, const std::string& key) {
    YdoStringPtr v;
    store_->get(newCtx(), S(cf), S(key), v);
    return v ? *v : "<absent>";
  }

  // Members are destroyed in reverse order, so the fixture lets go of the store before its
  // directory is removed.
  ScopedTempDir dir_;
  YdoxRocksMetaStorePtr store_;
};

TEST_F(RaftApplyTest, EveryKindAppliesFromBytesAndFromWrapper) {
  // The explicit length keeps the embedded zero byte; built from the bare literal, the key would
  // end after "k".
  std::string zeroKey("k\0z", 3);
  RaftPutRequest put(S("a"), S(zeroKey), S("v1"));
  EXPECT_TRUE(applyBytes(entryOf(put))->isOk());
  EXPECT_EQ(get("a", zeroKey), "v1");

  RaftDeleteRequest del(S("a"), S(zeroKey));
  // The other way in: the decoded wrapper is handed over and the bytes are null.
  auto proto = del.toDeleteProto();
  EXPECT_TRUE(YdoxMetaBackendUtil::applyRequestToDB(store_, RAFT_DELETE, proto, nullptr)->isOk());
  EXPECT_EQ(get("a", zeroKey), "<absent>");

  // The arguments are family, deletes, puts and range deletes. "gone" is both put and deleted, and
  // the range runs from r0 to r9.
  RaftBatchRequest batch(S("a"), listOf({"gone"}), mapOf({{"x", "1"}, {"gone", "p"}}), mapOf({{"r0", "r9"}}));
  // Written straight to the store beforehand, so the range delete has a key to remove: r5 sorts
  // between r0 and r9.
  store_->put(newCtx(), S("a"), S("r5"), S("in range"));
  EXPECT_TRUE(applyBytes(entryOf(batch))->isOk());
  EXPECT_EQ(get("a", "x"), "1");
  EXPECT_EQ(get("a", "gone"), "<absent>");  // deletes win inside one batch
  EXPECT_EQ(get("a", "r5"), "<absent>");

  RaftMultiBatchRequest multi({std::make_shared<YdoBatchUpdate>(S("a"), nullptr, mapOf({{"m", "1"}})),
                               std::make_shared<YdoBatchUpdate>(S("b"), nullptr, mapOf({{"n", "2"}}))});
  EXPECT_TRUE(applyBytes(entryOf(multi))->isOk());
  EXPECT_EQ(get("a", "m"), "1");
  EXPECT_EQ(get("b", "n"), "2");
}

TEST_F(RaftApplyTest, MalformedEntriesFailWithoutWritingOrBlaming) {
  RaftPutRequest put(S("a"), S("k"), S("v"));
  auto good = entryOf(put);
  // Read as int8_t, the second value is -1, so kinds beyond both ends of the valid range are
  // tried.
  for (char kind : {'\x04', '\xff'}) {
    auto bad = std::make_shared<std::string>(*good);
    (*bad)[0] = kind;
    // Starts as true, so the check below proves that the call itself wrote false.
    bool storeFailed = true;
    auto st = applyBytes(bad, &storeFailed);
    EXPECT_EQ(st->code(), kYdoMetaRaftError);
    EXPECT_FALSE(storeFailed);  // identical on every member: may be skipped
  }
  auto garbage = std::make_shared<std::string>("\x02not a flatbuffer");
  EXPECT_FALSE(applyBytes(garbage)->isOk());
  // A put without a value can still be encoded, so the refusal has to come when it is applied.
  RaftPutRequest noValue(S("a"), S("k"), nullptr);
  EXPECT_FALSE(applyBytes(entryOf(noValue))->isOk());
  // The entries with a bad kind carried this key too, so one read covers them as well as the put
  // without a value.
  EXPECT_EQ(get("a", "k"), "<absent>");
}

TEST_F(RaftApplyTest, StoreFailureIsReportedAsStoreFailure) {
  store_->close(newCtx());
  // The entry is well formed, so the failure can come only from the closed store. The flag starts
  // as false, the opposite of the malformed case, to show that it gets set.
  RaftPutRequest put(S("a"), S("k"), S("v"));
  bool storeFailed = false;
  auto st = applyBytes(entryOf(put), &storeFailed);
  EXPECT_FALSE(st->isOk());
  EXPECT_TRUE(storeFailed);
}

TEST_F(RaftApplyTest, RepeatedPairKeepsFirstValueAndUnchangedWrapperReencodesIdentically) {
  // Built by hand from a list, because a map such as mapOf returns cannot hold the same key twice.
  auto list = std::make_shared<YdoxRdbKeyValueListProto>();
  for (const char* v : {"first", "second"}) {
    auto kv = std::make_shared<YdoxRdbKeyValueProto>();
    kv->setKey(S("dup"));
    kv->setValue(S(v));
    list->addValue(kv);
  }
  auto batch = std::make_shared<YdoxRdbWriteBatchRequestProto>();
  batch->setCf(S("a"));
  batch->setPutValuesData(list->encode());
  auto bytes = batch->encode();
  auto decoded = YdoxRdbWriteBatchRequestProto::fromData(bytes);
  ASSERT_TRUE(decoded);
  // Decoding and encoding again without a change must give the same bytes.
  EXPECT_EQ(*decoded->encode(), *bytes);
  EXPECT_TRUE(YdoxMetaBackendUtil::applyRequestToDB(store_, RAFT_WRITE_BATCH, nullptr, bytes)->isOk());
  EXPECT_EQ(get("a", "dup"), "first");
}

// Six requests shrink to three keys. In family a, k is put and then deleted, so it ends only among
// the deletes; j is deleted and then put, so it ends only among the puts with "2". In family b,
// the later put of j wins with "4".
TEST(RaftRequestTest, MergeKeepsQueueOrderPerKeyAndFamily) {
  std::vector<RaftRequestPtr> pass = {
      std::make_shared<RaftPutRequest>(S("a"), S("k"), S("1")),
      std::make_shared<RaftDeleteRequest>(S("a"), S("k")),
      std::make_shared<RaftDeleteRequest>(S("a"), S("j")),
      std::make_shared<RaftPutRequest>(S("a"), S("j"), S("2")),
      std::make_shared<RaftPutRequest>(S("b"), S("j"), S("3")),
      std::make_shared<RaftPutRequest>(S("b"), S("j"), S("4")),
  };
  RaftMultiBatchRequest merged;
  mergeBatchRequest(pass, merged);
  ASSERT_EQ(merged.batches.size(), 2u);
  auto a = merged.batchOf(S("a"));
  EXPECT_TRUE(a->deleteKeys->count(S("k")));
  EXPECT_FALSE(a->putMap->count(S("k")));
  EXPECT_EQ(*a->putMap->at(S("j")), "2");
  EXPECT_FALSE(a->deleteKeys->count(S("j")));
  EXPECT_EQ(*merged.batchOf(S("b"))->putMap->at(S("j")), "4");
  EXPECT_EQ(merged.totalSize(), 3u);
}

TEST(RaftRequestTest, BatchNamingKeyInPutsAndDeletesEndsDeletedAloneAndMerged) {
  // The store applies a batch's puts before its deletes; a merge must agree.
  auto batch = std::make_shared<RaftBatchRequest>(S("a"), listOf({"k"}), mapOf({{"k", "v"}}), nullptr);
  RaftMultiBatchRequest merged;
  // The put of another key comes first, so the batch is merged into an update of family a that
  // already has content.
  mergeBatchRequest({std::make_shared<RaftPutRequest>(S("a"), S("other"), S("x")), batch}, merged);
  auto a = merged.batchOf(S("a"));
  EXPECT_TRUE(a->deleteKeys->count(S("k")));
  EXPECT_FALSE(a->putMap->count(S("k")));
}

// The constructor folds updates of one family together in order: x is put by the first and deleted
// by the second, so it moves to the deletes and y is the only put left.
TEST(RaftRequestTest, MultiBatchWithTwoUpdatesOfOneFamilyKeepsBoth) {
  RaftMultiBatchRequest multi({std::make_shared<YdoBatchUpdate>(S("a"), nullptr, mapOf({{"x", "1"}})),
                               std::make_shared<YdoBatchUpdate>(S("a"), listOf({"x"}), mapOf({{"y", "2"}}))});
  ASSERT_EQ(multi.batches.size(), 1u);
  auto a = multi.batches[0];
  EXPECT_TRUE(a->deleteKeys->count(S("x")));
  EXPECT_EQ(*a->putMap->at(S("y")), "2");
  EXPECT_EQ(a->putMap->size(), 1u);
}

TEST(RaftRequestTest, RequestBytesCountKeysAndValuesOnly) {
  // The family name is not counted: 3 bytes of key and 5 of value make 8.
  EXPECT_EQ(getRequestBytes(RaftPutRequest(S("family"), S("key"), S("value"))), 8u);
  EXPECT_EQ(getRequestBytes(RaftDeleteRequest(S("family"), S("key"))), 3u);
  RaftBatchRequest batch(S("family"), listOf({"ab"}), mapOf({{"c", "de"}}), mapOf({{"xxxx", "yyyy"}}));
  // 2 bytes for the deleted key, 1 for the put key and 2 for its value make 5. The range bounds
  // add nothing here, nor does the range count in totalSize below.
  EXPECT_EQ(getRequestBytes(batch), 5u);
  EXPECT_EQ(batch.totalSize(), 2u);
  // An empty but present key set and put map encode as present and empty.
  RaftBatchRequest empty(S("a"), std::make_shared<YdoStringList>(), std::make_shared<YdoStringMap>(), nullptr);
  auto proto = YdoxRdbWriteBatchRequestProto::fromData(empty.toProtoData());
  ASSERT_TRUE(proto);
  ASSERT_TRUE(proto->getDeleteKeys());
  EXPECT_TRUE(proto->getDeleteKeys()->empty());
  ASSERT_TRUE(proto->getPutValues());
}

}  // namespace

namespace {

TEST(RaftPassTest, PassTakesAtMostTheCountAndStopsOnceTheBytesAreReached) {
  YcomConcurQueue<RaftRequestPtr> queue(10000);
  for (int i = 0; i < 1500; ++i) {
    queue.push(std::make_shared<RaftPutRequest>(S("a"), S("k" + std::to_string(i)), S("v")));
  }
  std::vector<RaftRequestPtr> pass;
  ASSERT_TRUE(takeRaftPass(queue, 1000, 10485760, pass));
  EXPECT_EQ(pass.size(), 1000u);
  EXPECT_EQ(*static_cast<RaftPutRequest&>(*pass[0]).key, "k0");  // queue order
  // The same vector is passed again: a size of 500, not 1500, shows that it is cleared first. With
  // fewer requests queued than the limit, the call returns what there is.
  ASSERT_TRUE(takeRaftPass(queue, 1000, 10485760, pass));
  EXPECT_EQ(pass.size(), 500u);

  // 1 MiB values: the tenth request carries the pass past 10 MiB and ends it.
  auto mib = S(std::string(1 << 20, 'x'));
  // With its two-byte key a request counts 1048578 bytes. Nine make 9437202, still under the limit
  // of 10485760; the tenth brings 10485780, so a pass may overshoot by part of its last request.
  for (int i = 0; i < 15; ++i) queue.push(std::make_shared<RaftPutRequest>(S("a"), S("b" + std::to_string(i)), mib));
  ASSERT_TRUE(takeRaftPass(queue, 1000, 10485760, pass));
  EXPECT_EQ(pass.size(), 10u);
  ASSERT_TRUE(takeRaftPass(queue, 1000, 10485760, pass));
  EXPECT_EQ(pass.size(), 5u);

  // Once the queue is shut down and drained, the call returns false and also clears the five
  // requests of the previous pass.
  queue.shutdown();
  EXPECT_FALSE(takeRaftPass(queue, 1000, 10485760, pass));
  EXPECT_TRUE(pass.empty());
}

TEST(RaftPassTest, PassBecomesOneEntryOfTheRightKind) {
  auto put = [](const char* cf, const char* k) { return std::make_shared<RaftPutRequest>(S(cf), S(k), S("v")); };
  auto del = [](const char* cf, const char* k) { return std::make_shared<RaftDeleteRequest>(S(cf), S(k)); };
  auto batch = std::make_shared<RaftBatchRequest>(S("a"), listOf({"x"}), mapOf({{"y", "1"}}), nullptr);
  auto multi = std::make_shared<RaftMultiBatchRequest>(
      YdoBatchUpdateList{std::make_shared<YdoBatchUpdate>(S("a"), nullptr, mapOf({{"p", "1"}})),
                         std::make_shared<YdoBatchUpdate>(S("b"), nullptr, mapOf({{"q", "1"}}))});
  // A lone request keeps its own kind. Several become a write batch if they share a family and a
  // multi batch otherwise; an empty pass gives kind -1 and no proto.
  struct Case {
    const char* what;
    std::vector<RaftRequestPtr> pass;
    int8_t kind;
  } cases[] = {
      {"lone put", {put("a", "k")}, RAFT_PUT},
      {"lone delete", {del("a", "k")}, RAFT_DELETE},
      {"lone batch", {batch}, RAFT_WRITE_BATCH},
      {"lone multi batch", {multi}, RAFT_MULTI_WRITE_BATCH},
      {"one family", {put("a", "k1"), del("a", "k2"), put("a", "k3")}, RAFT_WRITE_BATCH},
      {"two families", {put("a", "k1"), put("b", "k2")}, RAFT_MULTI_WRITE_BATCH},
      {"nothing", {}, -1},
  };
  for (const auto& c : cases) {
    auto entry = planRaftPass(c.pass);
    EXPECT_EQ(entry.kind, c.kind) << c.what;
    EXPECT_EQ(entry.proto != nullptr, c.kind >= 0) << c.what;
  }
  // A merged one-family pass carries every key of the pass.
  auto entry = planRaftPass({put("a", "k1"), del("a", "k2"), put("a", "k3")});
  EXPECT_EQ(entry.totalSize, 3u);
}

}  // namespace
