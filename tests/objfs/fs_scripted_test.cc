// File-system calls against the scripted store (Nimbo kind): the requests
// each call sends, and the failures s3rver cannot show (per-key delete
// errors, failed copies, 4xx/5xx probes, listings that do not advance).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "common/log_capture.h"
#include "objfs/copy_dir_call.h"
#include "objfs/create_dir_call.h"
#include "objfs/delete_calls.h"
#include "objfs/fs_peers.h"
#include "objfs/list_dir_calls.h"
#include "objfs/rename_call.h"
#include "objfs/status_call.h"
#include "objfs/tagging_calls.h"

namespace {

using FsScriptedTest = ScriptedStore;

// Matches may overlap, because the search resumes one character after the last hit: "aa" in "aaa"
// counts 2. The tags counted in this suite, such as <Key>, cannot overlap themselves, so for them
// the result is the plain number of elements in a body.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST_F(FsScriptedTest, WithoutCredentialEveryCallRefusesBeforeSending) {
  // The endpoint is the live scripted server and only the credential is null, so an empty request
  // log at the end means the calls refused, not that they had nowhere to send.
  auto noCredential = std::make_shared<YobjRequestOptions>(
      S("127.0.0.1:" + std::to_string(server_.port())), nullptr, 5, 2, 10, 10000, 3000);
  // No bucket, path or key is set on these calls. Getting 1001 from each therefore also fixes the
  // order of checks: the missing client is reported ahead of the missing arguments.
  const std::vector<std::function<void(const YobjContextPtr&)>> calls = {
      [&](const YobjContextPtr& c) { YobjGetFileStatusInnerCall(noCredential).execute(c); },
      [&](const YobjContextPtr& c) { YobjListDirInnerCall(noCredential).execute(c); },
      [&](const YobjContextPtr& c) { YobjListDirIteratorInnerCall(noCredential).execute(c); },
      [&](const YobjContextPtr& c) { YobjCreateDirInnerCall(noCredential).execute(c); },
      [&](const YobjContextPtr& c) { YobjDeleteFilesInnerCall(noCredential).execute(c); },
      [&](const YobjContextPtr& c) { YobjDeleteDirInnerCall(noCredential).execute(c); },
      [&](const YobjContextPtr& c) { YobjDeletePathInnerCall(noCredential).execute(c); },
      [&](const YobjContextPtr& c) { YobjCopyDirInnerCall(noCredential).execute(c); },
      [&](const YobjContextPtr& c) { YobjRenamePathInnerCall(noCredential).execute(c); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    auto ctx = newCtx();
    calls[i](ctx);
    // The index printed on failure is the position in the list above, for example 3 for the
    // create-directory call.
    EXPECT_EQ(1001, ctxCode(ctx)) << i;
    EXPECT_EQ("Failed to get YobjHttpClient, please check your configuration.", ctxMsg(ctx)) << i;
  }
  EXPECT_TRUE(requests().empty());
}

// A probe asks for the key itself, then the key with a slash, then a listing below it, and stops
// at the first answer that decides. The cases fix how many requests each outcome may cost.
TEST_F(FsScriptedTest, ProbeRequestsPerOutcome) {
  route("{\"/bk/a%2Fb\": " + answer(200) + ", \"/bk/c\": " + answer(404) +
        ", \"/bk/c%2F\": " + answer(404) +
        ", \"/bk/\": " + answer(200, listPage({"c/x/y"}, false)) + ", \"/bk/e\": " + answer(403) +
        ", \"/bk/g\": " + answer(404) + ", \"/bk/g%2F\": " + answer(404) + "}");
  // The last field is the number of requests the probe may send; code is 0 for success, 3001 for
  // not found, and 6000 plus the HTTP status for a refusal.
  struct Case {
    const char* path;
    bool skipList;
    int32_t code;
    bool folder;
    const char* name;
    size_t sent;
  };
  // "c" costs 3: 404 for c, 404 for c/, then a listing that returns c/x/y, which makes c a folder
  // without a marker. "g" gets the same two 404s, but skipping the listing ends it at 2 with 3001.
  // A 403 on "e" is not "not found", so it ends the probe after 1. The root needs no request.
  for (const Case& c : {Case{"a/b", false, 0, false, "a/b", 1}, Case{"c", false, 0, true, "c", 3},
                        Case{"e", false, 6403, false, "", 1}, Case{"g", true, 3001, false, "", 2},
                        Case{"/", false, 0, true, "/", 0}}) {
    // The request log keeps growing through the test, so each case measures the difference from
    // its own start.
    const size_t before = requests().size();
    YobjGetFileStatusInnerCall call(options());
    call.setBucket(S("bk"));
    call.setPath(S(c.path));
    call.setSkipListCheck(c.skipList);
    auto ctx = newCtx();
    ctx->setErrCode(77);  // an earlier error the root probe clears
    call.execute(ctx);
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.path << " " << ctxMsg(ctx);
    const auto log = requests();
    EXPECT_EQ(c.sent, log.size() - before) << c.path;
    if (c.code != 0) continue;
    EXPECT_EQ(c.folder, call.getResponse()->getIsFolder()) << c.path;
    EXPECT_EQ(c.name, *call.getResponse()->getName()) << c.path;
    // The root case sends nothing, so log[before] would lie past the end of the log.
    if (c.sent > 0) {
      EXPECT_EQ("objectMeta", log[before].get<std::string>("query")) << c.path;
    }
  }
  // Index 3 counts through the cases above: 0 is the probe of a/b, 1 and 2 are the two probes of
  // c, and 3 is the listing for c.
  const auto log = requests();
  // The listing of "c": one key, no delimiter.
  const auto& listing = log[3];
  EXPECT_EQ("/bk/", listing.get<std::string>("path"));
  EXPECT_NE(std::string::npos, listing.get<std::string>("query").find("max-keys=1"));
  // With a "/" delimiter the key c/x/y would be folded into the common prefix c/x/ instead of
  // coming back as a key.
  EXPECT_EQ(std::string::npos, listing.get<std::string>("query").find("delimiter"));
  // The table compares codes only. This repeats the "g" probe to check that the message names both
  // the path and the bucket.
  auto ctx = newCtx();
  YobjGetFileStatusInnerCall missing(options());
  missing.setBucket(S("bk"));
  missing.setPath(S("g"));
  missing.setSkipListCheck(true);
  missing.execute(ctx);
  EXPECT_EQ("File not found: g in bucket bk", ctxMsg(ctx));
}

TEST_F(FsScriptedTest, BulkDeleteBatchesAndRetries) {
  // An empty 200 reply is full success here: a quiet delete reports failures only, and none are
  // listed.
  route("{\"/bk/\": " + answer(200) + "}");
  {
    YobjDeleteFilesInnerCall call(options());
    call.setBucket(S("bk"));
    // One key more than a single request may hold, so the split must give 1000 and 1.
    call.setObjects(summaries(numberedKeys("k", 1001)));
    auto ctx = newCtx();
    call.execute(ctx);
    ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
    std::vector<size_t> keysPerRequest;
    for (const auto& r : requests())
      keysPerRequest.push_back(occurrences(r.get<std::string>("body"), "<Key>"));
    // Sorted so that the check does not depend on which batch reached the server first.
    std::sort(keysPerRequest.begin(), keysPerRequest.end());
    EXPECT_EQ((std::vector<size_t>{1, 1000}), keysPerRequest);
    EXPECT_EQ(2u, countRequests(requests(), "POST", "/bk/", "delete"));
  }
  // Not quiet: the reply confirms 998 of 1000; the two others are deleted
  // one by one.
  const auto keys = numberedKeys("k", 1000);
  std::string confirmed = "<DeleteResult>";
  // Confirms k00000 to k00997. The two left out, k00998 and k00999, are the ones given routes of
  // their own for the single deletes.
  for (size_t i = 0; i < 998; ++i) confirmed += "<Deleted><Key>" + keys[i] + "</Key></Deleted>";
  confirmed += "</DeleteResult>";
  route("{\"/bk/\": " + answer(200, confirmed) + ", \"/bk/k00998\": " + answer(204) +
        ", \"/bk/k00999\": " + answer(204) + "}");
  {
    LogCapture log;
    // The two POSTs of the first block are still in the log, so the requests of this call start at
    // this offset.
    const size_t before = requests().size();
    YobjDeleteFilesInnerCall call(options());
    call.setBucket(S("bk"));
    call.setObjects(summaries(keys));
    // Without quiet mode a key counts as deleted only if the reply names it, so silence about a
    // key means a retry. In quiet mode silence means success.
    call.setQuiet(false);
    auto ctx = newCtx();
    call.execute(ctx);
    EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
    EXPECT_TRUE(log.contains(
        "the size of files to delete is: 1000 but 2 files failed to delete, will retry to "
        "delete them. quiet: 0"))
        << log.text();
    const std::vector<boost::property_tree::ptree> all = requests();
    const std::vector<boost::property_tree::ptree> sent(all.begin() + static_cast<long>(before),
                                                        all.end());
    // Only the two unconfirmed keys go out again; the 998 confirmed ones must not be deleted a
    // second time.
    EXPECT_EQ(2u, countRequests(sent, "DELETE"));
  }
  // Quiet: the reply's <Error> entries are retried; a retry that fails is
  // the outcome. Without deleteVersions no version is named anywhere.
  route("{\"/bk/\": " +
        answer(200,
               "<DeleteResult><Error><Key>q/2</Key><Code>AccessDenied</Code><Message>no</Message></"
               "Error>"
               "<Error><Key>q/3</Key><Code>InternalError</Code><Message>busy</Message></Error></"
               "DeleteResult>") +
        ", \"/bk/q%2F2\": " + answer(403) + ", \"/bk/q%2F3\": " + answer(204) + "}");
  {
    const size_t before = requests().size();
    auto objects = summaries({"q/1", "q/2", "q/3"});
    // Each object carries a version id, such as "v-q/1", so the later checks that no version is
    // sent show the ids being ignored rather than merely absent.
    for (auto& o : *objects) o->setVersionId(S("v-" + *o->getKey()));
    YobjDeleteFilesInnerCall call(options());
    call.setBucket(S("bk"));
    call.setObjects(objects);
    auto ctx = newCtx();
    call.execute(ctx);
    // The 403 on the retry of q/2 decides the outcome, although the bulk request returned 200 and
    // the retry of q/3 succeeds.
    EXPECT_EQ(6403, ctxCode(ctx)) << ctxMsg(ctx);
    const std::vector<boost::property_tree::ptree> all = requests();
    const std::vector<boost::property_tree::ptree> sent(all.begin() + static_cast<long>(before),
                                                        all.end());
    // One bulk POST and two single deletes. The POST must be first, since the retries are taken
    // from its reply; q/1 is not listed as an error and gets no retry.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(std::string::npos, sent[0].get<std::string>("body").find("VersionId"));
    EXPECT_EQ(1u, countRequests(sent, "DELETE", "/bk/q%2F2"));
    EXPECT_EQ(1u, countRequests(sent, "DELETE", "/bk/q%2F3"));
    for (const auto& r : sent)
      EXPECT_EQ(std::string::npos, r.get<std::string>("query").find("versionId"));
  }
}

// A pair counts as copied only when the reply lists it under Success. Pairs reported as failed and
// pairs not mentioned are both copied again, one PUT each.
TEST_F(FsScriptedTest, BatchCopyRetriesPairsTheReplyDoesNotConfirm) {
  const auto src = numberedKeys("s/", 250);
  // Every batch reply confirms all pairs but the first three (one listed as
  // failed, two left out).
  std::string reply = "<CopyResult><Success>";
  for (size_t i = 3; i < src.size(); ++i) {
    // substr(2) drops the "s/" prefix, so s/00003 is paired with d/00003.
    reply += "<Object><SourceKey>" + src[i] + "</SourceKey><TargetKey>d/" + src[i].substr(2) +
             "</TargetKey></Object>";
  }
  reply +=
      "</Success><Failed><Object><SourceKey>s/00000</SourceKey><TargetKey>d/00000</TargetKey>"
      "<ErrorStatus>InternalError</ErrorStatus></Object></Failed></CopyResult>";
  // The first request to /bk/ is the listing and takes the first answer. The three batch POSTs
  // that follow all get the second one, because the last answer in a list goes on being served.
  route("{\"/bk/\": [" + answer(200, listPage(src, false)) + ", " + answer(200, reply) +
        "], \"/bk/d%2F00000\": " + answer(200) + ", \"/bk/d%2F00001\": " + answer(200) +
        ", \"/bk/d%2F00002\": " + answer(200) + "}");
  LogCapture log;
  YobjCopyDirInnerCall call(options());
  call.setBucket(S("bk"));
  call.setSrcPath(S("s/"));
  call.setDstPath(S("d/"));
  // 250 keys in batches of 100 make 100, 100 and 50.
  call.setBatchSize(100);
  auto ctx = newCtx();
  call.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  // 247 confirmed pairs plus 3 retried ones. Each of the three replies names all 247, including
  // pairs of the other batches, so a result built by simply adding up the replies would be far too
  // long.
  EXPECT_EQ(250u, call.getResponse()->getCopyResultList()->size());
  const auto sent = requests();
  std::vector<size_t> pairsPerBatch;
  for (const auto& r : sent) {
    if (r.get<std::string>("method") == "POST") {
      pairsPerBatch.push_back(occurrences(r.get<std::string>("body"), "<SourceKey>"));
    }
  }
  std::sort(pairsPerBatch.begin(), pairsPerBatch.end());
  EXPECT_EQ((std::vector<size_t>{50, 100, 100}), pairsPerBatch);
  // One single-object copy for each of s/00000, s/00001 and s/00002.
  EXPECT_EQ(3u, countRequests(sent, "PUT"));
  EXPECT_TRUE(log.contains("files failed to copy, will retry to copy them.")) << log.text();
}

TEST_F(FsScriptedTest, RenameStoppedHalfWayLeavesSourcesAndReports) {
  // Directory s (marker) to t (absent; its parent is the root): one of two
  // copies fails, so nothing is deleted.
  route("{\"/bk/s\": " + answer(404) + ", \"/bk/s%2F\": " + answer(200) +
        ", \"/bk/t\": " + answer(404) + ", \"/bk/t%2F\": " + answer(404) + ", \"/bk/\": [" +
        answer(200, listPage({}, false)) + ", " + answer(200, listPage({"s/a", "s/b"}, false)) +
        "], \"/bk/t%2Fa\": " + answer(200) + ", \"/bk/t%2Fb\": " + answer(500) + "}");
  // The order of the two /bk/ answers matters. The empty page completes the probe of t, which is
  // absent only after t, t/ and the listing all find nothing; the second page then supplies the
  // source keys s/a and s/b to copy.
  YobjRenamePathInnerCall call(options());
  call.setBucket(S("bk"));
  call.setSrcPath(S("s"));
  call.setDstPath(S("t"));
  auto ctx = newCtx();
  call.execute(ctx);
  // The 500 for t/b comes back as 6000 + 500. The success of t/a does not hide it.
  EXPECT_EQ(6500, ctxCode(ctx)) << ctxMsg(ctx);
  // The copy that succeeded stays; no source is touched.
  EXPECT_EQ(1u, countRequests(requests(), "PUT", "/bk/t%2Fa"));
  EXPECT_EQ(0u, countRequests(requests(), "DELETE"));
  // A bulk delete would be a POST, so both forms of deletion have to be ruled out. Zero also means
  // the two copies went out as single PUTs, not as a batch.
  EXPECT_EQ(0u, countRequests(requests(), "POST"));
}

// File p/f to p/g: copied, but the source cannot be deleted. The parent
// marker exists and is not rewritten; the failed deletion is still reported.
TEST_F(FsScriptedTest, RenameReportsAFailedSourceDelete) {
  // Answers are consumed in the order of the rename. p/f answers 200 to the source probe and 403
  // to the final delete; p/g answers 404 to the destination probe and 200 to the copy. /bk/ first
  // returns the empty listing that shows p/g absent, then the bulk-delete reply that names p/f as
  // failed, which leads to the single delete that gets the 403.
  route("{\"/bk/p%2Ff\": [" + answer(200) + ", " + answer(403) + "], \"/bk/p%2Fg\": [" +
        answer(404) + ", " + answer(200) + "], \"/bk/p%2Fg%2F\": " + answer(404) +
        ", \"/bk/p\": " + answer(404) + ", \"/bk/p%2F\": " + answer(200) + ", \"/bk/\": [" +
        answer(200, listPage({}, false)) + ", " +
        answer(200,
               "<DeleteResult><Error><Key>p/f</Key><Code>AccessDenied</Code><Message>no</Message></"
               "Error>"
               "</DeleteResult>") +
        "]}");
  YobjRenamePathInnerCall call(options());
  call.setBucket(S("bk"));
  call.setSrcPath(S("p/f"));
  call.setDstPath(S("p/g"));
  auto ctx = newCtx();
  call.execute(ctx);
  // This is the status of the single retry, 6000 + 403, not of the bulk delete, which itself
  // returned 200.
  EXPECT_EQ(6403, ctxCode(ctx)) << ctxMsg(ctx);
  const auto sent = requests();
  EXPECT_EQ(1u, countRequests(sent, "PUT", "/bk/p%2Fg"));
  // The source delete starts as a bulk POST; this one DELETE is its retry.
  EXPECT_EQ(1u, countRequests(sent, "DELETE", "/bk/p%2Ff"));
  EXPECT_EQ(0u, countRequests(sent, "PUT", "/bk/p%2F"));
}

// Only "not found" clears the destination check: a refused probe ends the
// rename before anything is copied.
TEST_F(FsScriptedTest, RenameStopsOnAFailedDestinationProbe) {
  // p/h/ and the listing need no routes: a 403 on the first probe already ends the check, as in
  // the "e" case of the probe test.
  route("{\"/bk/p%2Ff\": " + answer(200) + ", \"/bk/p%2Fh\": " + answer(403) + "}");
  YobjRenamePathInnerCall call(options());
  call.setBucket(S("bk"));
  call.setSrcPath(S("p/f"));
  call.setDstPath(S("p/h"));
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_EQ(6403, ctxCode(ctx)) << ctxMsg(ctx);
  EXPECT_EQ(0u, countRequests(requests(), "PUT"));
}

// A parent marker is written again only when the head finds it missing:
// rewriting one that exists (or may exist) would drop its metadata.
TEST_F(FsScriptedTest, ParentMarkerIsWrittenOnlyWhenMissing) {
  // head is the status the marker's HEAD receives, puts the number of markers that may be written
  // after it.
  struct Case {
    int head;
    size_t puts;
    int32_t code;
  };
  int n = 0;
  for (const Case& c : {Case{200, 0, 0}, Case{404, 1, 0}, Case{403, 0, 6403}, Case{503, 0, 6503}}) {
    // Each round uses a new key, p1/ to p4/, so the answers scripted for one round cannot serve
    // another.
    const std::string key = "p" + std::to_string(++n) + "/";
    // A missing marker: 404 to the head, then 200 to the put.
    const std::string answers =
        c.head == 404 ? "[" + answer(404) + ", " + answer(200) + "]" : answer(c.head);
    route("{\"/bk/p" + std::to_string(n) + "%2F\": " + answers + "}");
    const size_t before = countRequests(requests(), "PUT");
    auto ctx = newCtx();
    // Called directly rather than through a rename, so the result depends on the head's answer
    // alone. 403 and 503 leave it open whether the marker exists, so they must surface as 6403 and
    // 6503 without a write.
    yobjfs::keepParentMarker(options(), S("bk"), S(key), ctx);
    EXPECT_EQ(c.code, ctxCode(ctx)) << c.head << " " << ctxMsg(ctx);
    EXPECT_EQ(c.puts, countRequests(requests(), "PUT") - before) << c.head;
  }
}

// Atomic (object-store lock): the copy forbids overwriting, so a
// destination planted after the checks fails the rename and the source
// stays.
TEST_F(FsScriptedTest, AtomicFileRenameNeverOverwrites) {
  // g answers 404 while the destination is checked and 409 once the copy is sent, which plays the
  // part of another writer creating g in between.
  route("{\"/bk/f\": " + answer(200) + ", \"/bk/g\": [" + answer(404) + ", " +
        answer(409, "<Error><Code>FileAlreadyExists</Code></Error>") + "], \"/bk/g%2F\": " +
        answer(404) + ", \"/bk/\": " + answer(200, listPage({}, false)) + "}");
  YobjRenamePathInnerCall call(options());
  call.setBucket(S("bk"));
  call.setSrcPath(S("f"));
  call.setDstPath(S("g"));
  call.setAtomic(true);
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_EQ(6409, ctxCode(ctx)) << ctxMsg(ctx);
  const auto sent = requests();
  // At least one PUT is required so that the loop below has something to check. The number is left
  // open because a copy may be sent more than once.
  ASSERT_LE(1u, countRequests(sent, "PUT", "/bk/g"));
  for (const auto& r : sent) {
    if (r.get<std::string>("method") == "PUT") {
      // Checked on each PUT, repeats included: a single one without the header could replace the
      // other writer's object.
      EXPECT_EQ("true", header(r, "x-nimbo-forbid-overwrite"));
    }
  }
  EXPECT_EQ(0u, countRequests(sent, "DELETE"));
  // The source must survive both ways of deleting it, the single DELETE and the bulk POST.
  EXPECT_EQ(0u, countRequests(sent, "POST"));
}

TEST_F(FsScriptedTest, TaggingObjectsAndDirectories) {
  // Two keys end in a slash: d/, the directory's own marker with zero bytes, and d/s/, which holds
  // 5 bytes. The first must be left out of the tagging and the second included.
  const std::string listing =
      "<ListBucketResult><IsTruncated>false</IsTruncated>"
      "<Contents><Key>d/</Key><Size>0</Size></Contents><Contents><Key>d/a</Key><Size>1</Size></"
      "Contents>"
      "<Contents><Key>d/s/</Key><Size>5</Size></Contents><Contents><Key>d/s/b</Key><Size>1</Size></"
      "Contents>"
      "</ListBucketResult>";
  route("{\"/bk/gone\": " + answer(404) + ", \"/bk/k\": " + answer(200) +
        ", \"/bk/\": " + answer(200, listing) + ", \"/bk/d%2Fa\": " + answer(200) +
        ", \"/bk/d%2Fs%2F\": " + answer(200) + ", \"/bk/d%2Fs%2Fb\": " + answer(200) + "}");
  // One tag has a value and one has none; the body check further down expects the second to be
  // dropped.
  auto tags = std::make_shared<YobjCopyMap>();
  (*tags)[S("team")] = S("blue");
  (*tags)[S("empty")] = S("");
  YobjPutObjectTaggingInnerCall missing(options());
  missing.setBucket(S("bk"));
  missing.setObject(S("gone"));
  missing.setTagPair(tags);
  auto missingCtx = newCtx();
  missing.execute(missingCtx);
  // A 404 from the store is turned into the library's own not-found code, 3001, not into 6404.
  EXPECT_EQ(3001, ctxCode(missingCtx));

  YobjPutObjectTaggingInnerCall one(options());
  one.setBucket(S("bk"));
  one.setObject(S("k"));
  one.setTagPair(tags);
  auto oneCtx = newCtx();
  one.execute(oneCtx);
  ASSERT_TRUE(oneCtx->isOk()) << ctxMsg(oneCtx);
  const std::string body = requests().back().get<std::string>("body");
  EXPECT_NE(std::string::npos, body.find("<Key>team</Key><Value>blue</Value>")) << body;
  // A tag with an empty value is left out altogether, not sent with an empty Value element.
  EXPECT_EQ(std::string::npos, body.find("empty")) << body;
  EXPECT_EQ("tagging", requests().back().get<std::string>("query"));

  const size_t before = requests().size();
  // The pointer is kept because the call changes the string it is given: "d" becomes "d/" in
  // place, and the caller sees it. Code that shares the path string with other calls must allow
  // for this.
  YdoStringPtr dir = S("d");
  YobjPutDirTaggingInnerCall all(options());
  all.setBucket(S("bk"));
  all.setObject(dir);
  all.setTagPair(tags);
  auto allCtx = newCtx();
  all.execute(allCtx);
  ASSERT_TRUE(allCtx->isOk()) << ctxMsg(allCtx);
  EXPECT_EQ("d/", *dir);
  const auto log = requests();
  const std::vector<boost::property_tree::ptree> sent(log.begin() + static_cast<long>(before),
                                                      log.end());
  // The three are d/a, d/s/ and d/s/b, one tagging request for each.
  EXPECT_EQ(3u, countRequests(sent, "PUT"));
  EXPECT_EQ(0u, countRequests(sent, "PUT", "/bk/d%2F"));
  EXPECT_EQ(1u, countRequests(sent, "PUT", "/bk/d%2Fs%2F"));
}

// A prefix move is one symlink request for the destination prefix; the
// call copies and deletes nothing itself.
TEST_F(FsScriptedTest, PrefixMoveIsOneLinkRequest) {
  // a/b is a directory by its marker. e/f is absent: 404 for e/f, 404 for e/f/ and an empty
  // listing. The second answer of e/f/ is for the link request itself, and the parent e/ exists,
  // so it needs no marker.
  route("{\"/bk/a%2Fb\": " + answer(404) + ", \"/bk/a%2Fb%2F\": " + answer(200) +
        ", \"/bk/e%2Ff\": " + answer(404) + ", \"/bk/e%2Ff%2F\": [" + answer(404) + ", " +
        answer(200) + "], \"/bk/\": " + answer(200, listPage({}, false)) +
        ", \"/bk/e\": " + answer(404) + ", \"/bk/e%2F\": " + answer(200) + "}");
  YobjRenamePathInnerCall call(options());
  call.setBucket(S("bk"));
  call.setSrcPath(S("a/b"));
  call.setDstPath(S("e/f"));
  call.setPrefixMove(true);
  auto ctx = newCtx();
  call.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  const auto sent = requests();
  // Counting the PUTs over all paths also rules out a rewritten parent marker.
  ASSERT_EQ(1u, countRequests(sent, "PUT"));
  EXPECT_EQ(1u, countRequests(sent, "PUT", "/bk/e%2Ff%2F", "symlink"));
  // The target is the source prefix with its closing slash, escaped as a key: "a/b" becomes
  // "a%2Fb%2F". Using the last request also shows that nothing follows the link.
  EXPECT_EQ("a%2Fb%2F", header(sent.back(), "x-nimbo-symlink-target"));
  EXPECT_EQ(0u, countRequests(sent, "DELETE"));
  EXPECT_EQ(0u, countRequests(sent, "POST"));
}

// The emptiness check reads two entries (the marker may be one of them),
// not the whole subtree; the inner directory delete refuses the root.
TEST_F(FsScriptedTest, EmptinessCheckReadsTwoEntriesAndRootIsRefused) {
  // The page is marked as truncated, so a call that wanted the whole subtree would go on to ask
  // for another page.
  route("{\"/bk/d\": " + answer(404) + ", \"/bk/d%2F\": " + answer(200) +
        ", \"/bk/\": " + answer(200, listPage({"d/", "d/x"}, true, "d/x")) + "}");
  YobjDeletePathInnerCall call(options());
  call.setBucket(S("bk"));
  call.setPath(S("d"));
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_EQ(4109, ctxCode(ctx));
  EXPECT_EQ("Dir is not empty but recursive is false: d", ctxMsg(ctx));
  const auto sent = requests();
  // Two probes (d and d/) and one listing. d/x is enough to prove the directory is not empty. With
  // max-keys=1 only d/ would come back, which looks the same for an empty directory.
  ASSERT_EQ(3u, sent.size());
  EXPECT_NE(std::string::npos, sent.back().get<std::string>("query").find("max-keys=2"));

  YobjDeleteDirInnerCall root(options());
  root.setBucket(S("bk"));
  root.setPath(S(""));
  auto rootCtx = newCtx();
  root.execute(rootCtx);
  EXPECT_EQ(4108, ctxCode(rootCtx));
  EXPECT_EQ("Cannot delete root directory ", ctxMsg(rootCtx));
  // Still the three requests of the first call: the root is refused before anything is sent.
  EXPECT_EQ(3u, requests().size());
}

// A retried key with dot segments is sent as it is (S3 kind: "/" kept).
TEST_F(FsScriptedTest, DotSegmentsInARetriedKeyAreSentLiterally) {
  // The route holds the path unescaped, dots included. A client that resolved the dot segments
  // would ask for /bk/h/b, which is a different key.
  route("{\"/bk/\": " +
        answer(200,
               "<DeleteResult><Error><Key>h/a/../b</Key><Code>InternalError</Code><Message>busy</"
               "Message>"
               "</Error></DeleteResult>") +
        ", \"/bk/h/a/../b\": " + answer(204) + "}");
  YobjDeleteFilesInnerCall call(options(OBJECT_STORE_S3));
  call.setBucket(S("bk"));
  call.setObjects(summaries({"h/a/../b"}));
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  // The dots are part of the key name. Resolving them would delete h/b and leave the intended
  // object in place.
  EXPECT_EQ(1u, countRequests(requests(), "DELETE", "/bk/h/a/../b"));
}

// A truncated version page that does not move the markers on ends the
// listing instead of asking for it again.
TEST_F(FsScriptedTest, ListingThatMakesNoProgressFails) {
  // The next marker equals the only key on the page, and no version marker is given. The same page
  // answers each request, so the position is v/a after the first reply and still v/a after the
  // second.
  const std::string page =
      "<ListVersionsResult><IsTruncated>true</IsTruncated><NextKeyMarker>v/a</NextKeyMarker>"
      "<Version><Key>v/a</Key><VersionId>1</VersionId></Version></ListVersionsResult>";
  route("{\"/bk/\": " + answer(200, page) + "}");
  YobjListDirInnerCall call(options());
  call.setBucket(S("bk"));
  call.setPath(S("v/"));
  call.setVersions(true);
  auto ctx = newCtx();
  call.execute(ctx);
  EXPECT_EQ(1001, ctxCode(ctx));
  EXPECT_EQ("listing made no progress", ctxMsg(ctx));
  // The first request starts without a marker, so its page counts as progress. Only the second can
  // show that the position did not move, and there must be no third.
  EXPECT_EQ(2u, requests().size());
}

}  // namespace
