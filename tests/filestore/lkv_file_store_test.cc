// The data-lake store against the loopback fake service: init refusals and
// the client options it builds, one call per operation with the outcome
// rules (13001 "Lkv method return false." for a false answer), listing
// names; the streams over recording readers and writers.
#include "filestore/lkv_file_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "datalake/lkv_context.h"
#include "datalake/store_system.h"
#include "filestore/file_store_conf.h"
#include "filestore/file_store_op_context.h"
#include "filestore/lkv_input_stream.h"
#include "filestore/lkv_output_stream.h"
#include "filestore/recording_writer.h"
#include "inode/inode_info.h"
#include "inode/inode_summary.h"
#include "inode/path.h"
#include "iobuf/iobuf.h"
#include "lkv_test_env.h"

namespace {

using lkvtest::listingXml;
using lkvtest::ok;
using lkvtest::reply;
using lkvtest::statusXml;

constexpr const char* kFalse = "Lkv method return false.";

// Turns the store's string type into std::string, so that a failed expectation prints readable
// text and comparisons with literals work by value.
std::string str(const YdoStringPtr& s) { return YdoStrUtil::toPrint(s); }
std::string msgOf(const YcomHandleCtxPtr& ctx) { return str(ctx->getErrMsg()); }
YfsxPathPtr path(const std::string& url) { return std::make_shared<YfsxPath>(YdoStrUtil::toPtr(url)); }

// Fixture whose settings live in kv_. A test edits kv_ first and then makes a store through
// initStore or ready, since the edits reach the store's configuration only when initStore hands
// the map over.
class LkvFileStoreTest : public lkvtest::LkvTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the map below reads the endpoint of fake_, which belongs
    // to the base class.
    LkvTest::SetUp();
    kv_ = {{"yelvofsx.nimbo.endpoint", fake_.endpoint()},
           {"yelvofsx.nimbo.accessKeyId", "AK"},
           {"yelvofsx.nimbo.accessKeySecret", "secret"},
           {"yelvofsx.nimbo.tmp.data.cleaner.enable", "false"},
           {"yelvofsx.nimbo.retry.count", "1"},
           {"yelvofsx.nimbo.retry.interval.millisecond", "10"},
           // Path-style requests: the fake is reached by its address.
           {"yelvofsx.nimbo.second.level.domain.enable", "true"}};
  }

  // Makes a store and runs its init, with the outcome left in ctx. The caller's ctx is replaced by
  // a fresh one, so an error from an earlier init can't be mistaken for this one. The store is
  // returned even if init failed; the caller has to look at ctx before using it.
  std::shared_ptr<YfsxLkvFileStore> initStore(YcomHandleCtxPtr& ctx, const std::string& uri = "nimbo://bkt") {
    // Hands over the map as it stands now. InitRefusals relies on this replacing the earlier
    // settings: a key erased from kv_ between two calls must be gone for the second.
    conf_->setKv(kv_);
    auto store = std::make_shared<YfsxLkvFileStore>(YdoStrUtil::toPtr(uri), YdoStrUtil::toPtr("alice"));
    ctx = std::make_shared<YcomHandleCtx>();
    store->init(ctx, conf_);
    return store;
  }
  std::shared_ptr<YfsxLkvFileStore> ready() {
    YcomHandleCtxPtr ctx;
    auto store = initStore(ctx);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A failed init is
    // therefore reported here while the test carries on with the returned store.
    EXPECT_TRUE(ctx->isOk()) << msgOf(ctx);
    return store;
  }
  std::string option(const std::shared_ptr<YfsxLkvFileStore>& store, const std::string& key) {
    return store->getStoreSystem()->getOptions()->getString(key, "<none>");
  }

  YfsxFileStoreConf::KvMap kv_;
  std::shared_ptr<YfsxFileStoreConf> conf_ = std::make_shared<YfsxFileStoreConf>();
};

// Three refusals, each with one thing wrong: a null configuration, a path without a scheme, and a
// configuration without an endpoint.
TEST_F(LkvFileStoreTest, InitRefusals) {
  auto store = std::make_shared<YfsxLkvFileStore>(YdoStrUtil::toPtr("nimbo://bkt"), YdoStrUtil::toPtr("alice"));
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  std::shared_ptr<YfsxFileStoreConf> none;
  store->init(ctx, none);
  EXPECT_EQ(ctx->getErrCode(), 11001);
  EXPECT_EQ(msgOf(ctx), "YfsxFileStoreConf can not be nullptr");

  // The endpoint is still in kv_ here, so the refusal comes from the path alone.
  initStore(ctx, "no scheme");
  EXPECT_EQ(ctx->getErrCode(), 14112);
  EXPECT_EQ(msgOf(ctx), "Init YfsxLkvFileStore failed due to invalid path.");

  // The path is back to the valid default, which leaves the missing endpoint as the one reason to
  // refuse.
  kv_.erase("yelvofsx.nimbo.endpoint");
  initStore(ctx);
  EXPECT_EQ(ctx->getErrCode(), 11001);
  EXPECT_EQ(msgOf(ctx), "Can not get endpoint info from configuration.");
}

// Checks the options by reading them back after init; no file operation is sent through these
// stores.
TEST_F(LkvFileStoreTest, InitBuildsTheClientOptions) {
  struct Case {
    const char* sld;
    const char* option;
  };
  // The switch is normalised to "1" or "0" for the client: "true", "True" and "1" turn it on,
  // while "yes" counts as off just like "0".
  for (const Case& c : {Case{"yes", "0"}, Case{"true", "1"}, Case{"True", "1"}, Case{"1", "1"}, Case{"0", "0"}}) {
    kv_["yelvofsx.nimbo.second.level.domain.enable"] = c.sld;
    YcomHandleCtxPtr ctx;
    auto store = initStore(ctx);
    ASSERT_NE(store->getStoreSystem(), nullptr);
    EXPECT_EQ(option(store, "fs.nimbo.second.level.domain.enable"), c.option) << c.sld;
    EXPECT_EQ(option(store, "fs.nimbo.endpoint"), fake_.endpoint());
    EXPECT_EQ(option(store, "fs.nimbo.accessKeyId"), "AK");
    EXPECT_EQ(option(store, "fs.nimbo.checksum.combine.mode"), "COMPOSITE_CRC");
    // The format option stays unset until a provider endpoint is configured; the block after the
    // loop shows it turning into "JSON" once there is one.
    EXPECT_EQ(option(store, "fs.nimbo.provider.format"), "<none>");
  }
  kv_["yelvofsx.nimbo.provider.endpoint"] = "127.0.0.1:1";
  YcomHandleCtxPtr ctx;
  auto store = initStore(ctx);
  EXPECT_EQ(option(store, "fs.nimbo.provider.endpoint"), "127.0.0.1:1");
  EXPECT_EQ(option(store, "fs.nimbo.provider.format"), "JSON");
}

// The retry count is looked up from the most specific key to the least: the bucket's own key, then
// the scheme's, then kDefaultReadRetries. With 2 for the scheme and 7 for bucket "bkt", the client
// gets 7.
TEST_F(LkvFileStoreTest, StreamSettingsReachTheClientWithAShortReadRetryByDefault) {
  struct Case {
    const char* name;
    // Settings added on top of the fixture's for this case, and taken out again at the end of its
    // turn.
    std::vector<std::pair<std::string, std::string>> kv;
    int32_t retries;
  };
  const std::vector<Case> cases = {
      {"default", {}, YfsxLkvFileStore::kDefaultReadRetries},
      {"scheme", {{"yelvofsx.nimbo.input.read.max.retry", "2"}}, 2},
      {"bucket over scheme",
       {{"yelvofsx.nimbo.input.read.max.retry", "2"},
        {"yelvofsx.nimbo.bkt.input.read.max.retry", "7"}},
       7},
  };
  for (const auto& c : cases) {
    for (const auto& [key, value] : c.kv) kv_[key] = value;
    kv_["yelvofsx.nimbo.input.connect.timeout"] = "1234";
    YcomHandleCtxPtr ctx;
    auto store = initStore(ctx);
    ASSERT_TRUE(ctx->isOk()) << c.name << ": " << msgOf(ctx);
    // Reads the client's parsed configuration instead of the option strings, which shows that the
    // values arrive as numbers where the client uses them.
    const auto& client = *store->getStoreSystem()->getConf();
    EXPECT_EQ(client.getMaxReadBlockRetry(), c.retries) << c.name;
    EXPECT_EQ(client.inputConnectTimeout, 1234) << c.name;
    // Removes this case's overrides so they don't leak into the next turn. Without it, a case
    // added after the last one would start with a bucket value of 7.
    for (const auto& kv : c.kv) kv_.erase(kv.first);
  }
}

TEST_F(LkvFileStoreTest, ExistsAndGetStatus) {
  // The route keys name both the method and the path, so the two files get different answers: a
  // status of size 7 for one, an error code in the reply body for the other.
  fake_.routes(R"({"getFileInfo /there": )" + ok(reply(statusXml("/there", false, 7))) + R"(, "getFileInfo /gone": )" +
               ok(reply("<errCode>30001</errCode><errMsg>gone</errMsg>")) + "}");
  auto store = ready();
  // Starts as true so that the false expected below must have been written by the call.
  bool exist = true;
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store->exists(ctx, path("nimbo://bkt/gone"), exist, std::make_shared<ExistOptions>());
  EXPECT_FALSE(exist);
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx), kFalse);
  // The context arrives with an old error 99. A successful call has to clear it, or isOk would
  // still be false afterwards.
  ctx = std::make_shared<YcomHandleCtx>(99, YdoStrUtil::toPtr("earlier"));
  store->exists(ctx, path("nimbo://bkt/there"), exist, std::make_shared<ExistOptions>());
  EXPECT_TRUE(exist);
  EXPECT_TRUE(ctx->isOk());

  YfsxInodeInfo inode;
  // The options hold a reference to inode, and the result is written through it rather than
  // returned.
  store->getStatus(ctx, path("nimbo://bkt/there"), std::make_shared<GetStatusOptions>(inode));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  // The reply names the file "/there", yet the record carries the full URL that was asked for.
  EXPECT_EQ(str(inode.getName()), "nimbo://bkt/there");
  EXPECT_EQ(inode.getSize(), 7);
  // 493 is octal 0755 in decimal: 7*64 + 5*8 + 5.
  EXPECT_EQ(inode.getPermission(), 493);
  EXPECT_EQ(inode.getMtime(), 1);
  EXPECT_EQ(inode.getAtime(), 2);
  EXPECT_EQ(str(inode.getOwner()), "o");

  YfsxInodeInfo missing;
  // A marker value: it must survive the failed call below, which proves that getStatus leaves the
  // caller's record alone on error.
  missing.setSize(77);
  store->getStatus(ctx, path("nimbo://bkt/gone"), std::make_shared<GetStatusOptions>(missing));
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(missing.getSize(), 77);
}

// A call whose options carry an operation context (whose credential is a
// mount's keys or the configuration's) is signed with that credential, not
// with the keys the store was made with.
TEST_F(LkvFileStoreTest, CallsSignWithTheCredentialOfTheirOperationContext) {
  // These keys name the method without a path, so one route serves whichever path the calls below
  // use.
  fake_.routes(R"({"getFileInfo": )" + ok(reply(statusXml("/f", false, 3))) + R"(, "mkdirs": )" +
               ok(reply("<result>true</result>")) + R"(, "remove": )" + ok(reply("<result>true</result>")) +
               R"(, "rename": )" + ok(reply("<result>true</result>")) + R"(, "getListing": )" +
               ok(listingXml({statusXml("a", false, 5)}, false, "")) + "}");
  // The fake accepts only "AK"; the store's own keys are others.
  kv_["yelvofsx.nimbo.accessKeyId"] = "OTHER";
  // Both keys are changed before ready() builds the store, so a request signed with the store's
  // own pair can't pass as "AK".
  kv_["yelvofsx.nimbo.accessKeySecret"] = "other";
  auto store = ready();
  const auto mountKeys = std::make_shared<YfsxFileStoreOpContext>(
      std::make_shared<YdoCredentialInfo>(YdoStrUtil::toPtr("AK"), YdoStrUtil::toPtr("secret"), YdoStrUtil::toPtr("")));
  using Call = std::function<void(YcomHandleCtxPtr&, const YfsxFileStoreOpContextPtr&)>;
  // One entry per operation, taking the operation context as a parameter so that the loop can run
  // the same call with the mount's keys and then without them.
  const std::vector<std::pair<std::string, Call>> calls = {
      {"mkdirs",
       [&](YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& op) {
         auto o = std::make_shared<MkdirOptions>();
         o->opContext = op;
         store->mkdirs(ctx, path("nimbo://bkt/d"), o);
       }},
      {"exists",
       [&](YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& op) {
         auto o = std::make_shared<ExistOptions>();
         o->opContext = op;
         bool exist = false;
         store->exists(ctx, path("nimbo://bkt/f"), exist, o);
       }},
      {"remove",
       [&](YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& op) {
         auto o = std::make_shared<RemoveFSOptions>();
         o->opContext = op;
         store->remove(ctx, path("nimbo://bkt/f"), o);
       }},
      {"rename",
       [&](YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& op) {
         auto o = std::make_shared<RenameFSOptions>();
         o->opContext = op;
         store->rename(ctx, path("nimbo://bkt/f"), path("nimbo://bkt/g"), o);
       }},
      {"getStatus",
       [&](YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& op) {
         YfsxInodeInfo inode;
         auto o = std::make_shared<GetStatusOptions>(inode);
         o->opContext = op;
         store->getStatus(ctx, path("nimbo://bkt/f"), o);
       }},
      {"listDirectory",
       [&](YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& op) {
         std::vector<YfsxInodeInfo> entries;
         auto o = std::make_shared<ListDirOptions>(false, entries);
         o->opContext = op;
         store->listDirectory(ctx, path("nimbo://bkt/d"), o);
       }},
      {"getContentSummary",
       [&](YcomHandleCtxPtr& ctx, const YfsxFileStoreOpContextPtr& op) {
         auto o = std::make_shared<GetContentSummaryOptions>();
         o->opContext = op;
         o->summary = std::make_shared<YfsxInodeInfoSummary>();
         store->getContentSummary(ctx, path("nimbo://bkt/f"), o);
       }},
  };
  for (const auto& [name, call] : calls) {
    // The fake keeps the requests of earlier turns too. Remembering the count limits the signature
    // check to what this call sent.
    const size_t before = fake_.requests().size();
    auto ctx = std::make_shared<YcomHandleCtx>();
    call(ctx, mountKeys);
    EXPECT_TRUE(ctx->isOk()) << name << ": " << msgOf(ctx);
    const auto sent = fake_.requests();
    // Guards the loop below, which would pass without checking anything if the call had sent no
    // request.
    ASSERT_GT(sent.size(), before) << name;
    for (size_t i = before; i < sent.size(); ++i) EXPECT_TRUE(sent[i].get<bool>("sig_ok")) << name;
    // Without one, the store's own keys sign, and the fake refuses them.
    ctx = std::make_shared<YcomHandleCtx>();
    call(ctx, nullptr);
    EXPECT_FALSE(ctx->isOk()) << name;
  }
}

TEST_F(LkvFileStoreTest, MkdirsAlwaysAsksForParentsAnd0755) {
  // The two replies are used in order: the first mkdirs is answered true, the second false.
  fake_.routes(R"({"mkdirs": [)" + ok(reply("<result>true</result>")) + "," + ok(reply("<result>false</result>")) +
               "]}");
  auto store = ready();
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store->mkdirs(ctx, path("nimbo://bkt/m/n"), std::make_shared<MkdirOptions>());
  EXPECT_TRUE(ctx->isOk()) << msgOf(ctx);
  ASSERT_FALSE(fake_.requests().empty());
  const std::string body = fake_.requests().back().get<std::string>("body");
  // The options are left at their defaults, so the mode and the parent flag in the body come from
  // the store. 493 is 0755 in decimal.
  EXPECT_NE(body.find("<permission>493</permission>"), std::string::npos) << body;
  EXPECT_NE(body.find("<createParent>true</createParent>"), std::string::npos) << body;
  // The service reports no error here, just a false result, and the store must still turn that
  // into a failed context.
  store->mkdirs(ctx, path("nimbo://bkt/m/n"), std::make_shared<MkdirOptions>());
  EXPECT_EQ(ctx->getErrCode(), 13001);
  EXPECT_EQ(msgOf(ctx), kFalse);
}

TEST_F(LkvFileStoreTest, ListingEntriesKeepThePortOfThePathAndTheStoresOwnerAndMode) {
  fake_.routes(R"({"getListing /d": )" +
               ok(listingXml({statusXml("a", false, 5), statusXml("b", false, 7)}, false, "")) + "}");
  auto store = ready();
  std::vector<YfsxInodeInfo> entries;
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  store->listDirectory(ctx, path("lkv://bkt.host:8080/d"), std::make_shared<ListDirOptions>(false, entries));
  ASSERT_TRUE(ctx->isOk()) << msgOf(ctx);
  // ASSERT, because the lines below index into entries and would read past the end of a shorter
  // list.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(str(entries[0].getName()), "lkv://bkt.host:8080/d/a");
  EXPECT_EQ(str(entries[1].getName()), "lkv://bkt.host:8080/d/b");
  EXPECT_EQ(entries[1].getSize(), 7);
  for (const auto& e : entries) {
    EXPECT_EQ(str(e.getOwner()), "o");
    EXPECT_EQ(str(e.getOwnerGroup()), "g");
    EXPECT_EQ(e.getPermission(), 0755);
  }
}

// A file counts as incomplete if either its mtime or its atime is 0, and so does a null record.
// The store is not initialised here: the check works on the record alone.
TEST_F(LkvFileStoreTest, IncompleteRecords) {
  auto store = std::make_shared<YfsxLkvFileStore>(YdoStrUtil::toPtr("nimbo://bkt"), YdoStrUtil::toPtr("alice"));
  EXPECT_TRUE(store->isIncomplete(nullptr));
  auto inode = std::make_shared<YfsxInodeInfo>();
  inode->setType(YfsxFileletType_File);
  inode->setMtime(0);
  inode->setAtime(5);
  EXPECT_TRUE(store->isIncomplete(inode));
  inode->setMtime(5);
  inode->setAtime(0);
  EXPECT_TRUE(store->isIncomplete(inode));
  // The atime is still 0 from the step before; changing the type alone makes the record complete,
  // so directories are not held to that rule.
  inode->setType(YfsxFileletType_Directory);
  EXPECT_FALSE(store->isIncomplete(inode));
}

// ---- Streams over recording readers and writers ----

class ScriptedReader : public YdoReader {
 public:
  // Fills at most `available` bytes, whatever the position, to play a file that ends early: asked
  // for 16 with 10 available, it reports 10. The data and the count are set even when `fail` is
  // on, so a stream has to look at the status and not just at the count.
  void pread(const std::shared_ptr<YdoContext>& ctx, int64_t position, int64_t length, char* buffer,
             int64_t& bytesRead) override {
    calls.push_back("pread " + std::to_string(position) + " " + std::to_string(length));
    bytesRead = std::min<int64_t>(length, available);
    std::fill(buffer, buffer + bytesRead, 'x');
    report(ctx);
  }
  // Unlike pread, this ignores `available`. It writes 'y' where pread writes 'x', so the content
  // shows which call served a read.
  void readFully(const std::shared_ptr<YdoContext>& ctx, int64_t length, char* buffer) override {
    calls.push_back("read " + std::to_string(length));
    std::fill(buffer, buffer + length, 'y');
    report(ctx);
  }
  void read(const std::shared_ptr<YdoContext>&, int64_t, char*, int64_t&) override {}
  void seek(const std::shared_ptr<YdoContext>& ctx, int64_t position) override {
    calls.push_back("seek " + std::to_string(position));
    report(ctx);
  }
  void close(const std::shared_ptr<YdoContext>& ctx) override {
    calls.push_back("close");
    report(ctx);
  }
  int64_t getFileLength(const std::shared_ptr<YdoContext>&) override { return 0; }
  int64_t tell(const std::shared_ptr<YdoContext>&) override { return 0; }

  std::vector<std::string> calls;
  int64_t available = 1 << 20;
  bool fail = false;

 private:
  // Puts the scripted failure on the context. The unchecked cast requires that the stream passes a
  // YlkvContext, as clientWith gives it. On success nothing is set, so clearing an older status is
  // left to the caller.
  void report(const std::shared_ptr<YdoContext>& ctx) {
    if (fail) static_cast<YlkvContext*>(ctx.get())->setStatus(YfsStatus::IOError("slice gone"));
  }
};

// Wraps a fake reader or writer in the client context the streams take. A test passes null for the
// side it doesn't use.
std::shared_ptr<YlkvContext> clientWith(const std::shared_ptr<YdoReader>& reader,
                                        const std::shared_ptr<YdoWriter>& writer) {
  auto handle = std::make_shared<YdoHandle>();
  handle->reader = reader;
  handle->writer = writer;
  return std::make_shared<YlkvContext>(nullptr, handle, nullptr);
}

TEST(LkvInputStreamTest, ReadsAndTheirFailures) {
  auto reader = std::make_shared<ScriptedReader>();
  YfsxLkvInputStream in(path("nimbo://bkt/f"), clientWith(reader, nullptr));
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>();
  in.init(ctx);
  EXPECT_TRUE(ctx->isOk());
  char buf[16];
  // Position 4, length 16: `available` starts at 1 << 20, far more than needed, so the read is
  // complete.
  in.readFully(ctx, 4, buf, 16);
  EXPECT_TRUE(ctx->isOk());
  // A positioned read that meets the end of the file early.
  reader->available = 10;
  LogCapture log;
  // The reader reports 10 of 16 bytes without an error of its own; the stream itself must treat
  // the short count as a failure.
  in.readFully(ctx, 4, buf, 16);
  EXPECT_EQ(ctx->getErrCode(), 13005);
  EXPECT_EQ(msgOf(ctx), "actual read size not equals to read size.");
  EXPECT_TRUE(log.contains(" actual size 10"));
  // A failing reader: the IOBuf is made and stays empty.
  reader->fail = true;
  // Starts as null to show that the positioned overload creates the buffer itself, even when the
  // read then fails.
  std::shared_ptr<yrpc::IOBuf> none;
  ctx = std::make_shared<YcomHandleCtx>();
  in.readFully(ctx, 0, none, 8);
  // Checks just that the client's error was mapped into the store's range of codes, without fixing
  // the exact one.
  EXPECT_GT(ctx->getErrCode(), 10000);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->size(), 0u);
  reader->fail = false;
  ctx = std::make_shared<YcomHandleCtx>();
  // The overload without a position goes to the reader's readFully, hence 'y'. It reuses the
  // buffer made above, which is still empty, so the result is exactly three bytes.
  in.readFully(ctx, none, 3);
  EXPECT_EQ(none->to_string(), "yyy");

  in.close(ctx);
  EXPECT_TRUE(ctx->isOk());
  // After close, both kinds of read, seek and even init are refused with the same error; init
  // doesn't reopen the stream.
  const std::vector<std::function<void(YcomHandleCtxPtr&)>> calls = {
      [&](YcomHandleCtxPtr& c) { in.init(c); },
      [&](YcomHandleCtxPtr& c) { in.readFully(c, buf, 4); },
      [&](YcomHandleCtxPtr& c) { in.readFully(c, 0, buf, 4); },
      [&](YcomHandleCtxPtr& c) { in.seek(c, 1); },
  };
  for (const auto& call : calls) {
    // A fresh context per call, so that each refusal is shown to come from its own call.
    ctx = std::make_shared<YcomHandleCtx>();
    call(ctx);
    EXPECT_EQ(ctx->getErrCode(), 13005);
    EXPECT_EQ(msgOf(ctx), "Lkv input stream has been closed!");
  }
  // A second close closes the reader again.
  in.close(ctx);
  EXPECT_EQ(std::count(reader->calls.begin(), reader->calls.end(), "close"), 2);
}

TEST(LkvOutputStreamTest, EachCallReachesItsWriterCall) {
  auto writer = std::make_shared<RecordingWriter<YlkvContext>>("upload failed");
  YfsxLkvOutputStream out(path("nimbo://bkt/f"), clientWith(nullptr, writer));
  // Starts with an old error to show that init clears it.
  YcomHandleCtxPtr ctx = std::make_shared<YcomHandleCtx>(99, YdoStrUtil::toPtr("earlier"));
  out.init(ctx);
  EXPECT_TRUE(ctx->isOk());
  const char data[4] = {1, 2, 3, 4};
  // The overload with an offset must reach the writer as pwrite and the one without as write; the
  // recorded list at the end tells them apart.
  out.write(ctx, 100, data, 4);
  out.write(ctx, data, 4);
  writer->fail = true;
  out.seek(ctx, 3);
  EXPECT_GT(ctx->getErrCode(), 10000);
  writer->fail = false;
  // The seek before this failed, and the same context is passed again. Flush must succeed and
  // clear that error, so a failure doesn't stick to the stream.
  out.flush(ctx);
  EXPECT_TRUE(ctx->isOk());
  writer->fail = true;
  LogCapture log;
  // A failing close has to show up in the context, with the writer's own text in the message, as
  // well as in the log.
  out.close(ctx);
  EXPECT_GT(ctx->getErrCode(), 10000);
  EXPECT_NE(msgOf(ctx).find("upload failed"), std::string::npos);
  EXPECT_TRUE(log.contains("close lkv output stream."));
  // The order and the arguments are compared as a whole. The failed seek and close are in the list
  // too, since they did reach the writer.
  EXPECT_EQ(writer->calls, (std::vector<std::string>{"pwrite 100 4", "write 4", "seek 3", "flush", "close"}));
}

}  // namespace
