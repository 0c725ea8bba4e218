// Storage-class changes against the scripted store: the archive and
// unarchive rule over every class, target and restore state, and the
// directory variants with their skip records.
#include <gtest/gtest.h>

#include <map>

#include "objfs/fs_peers.h"
#include "objfs/storage_class_calls.h"

namespace {

using StorageClassTest = ScriptedStore;

const char* const kClasses[] = {"Standard", "IA", "Archive", "ColdArchive"};
const char* const kRestoreHeaders[] = {"", "ongoing-request=\\\"true\\\"",
                                       "ongoing-request=\\\"false\\\", expiry-date=\\\"x\\\""};
const char* const kRestoreTexts[] = {"YDO_RESTORE_STATUS_UNKNOWN", "YDO_RESTORE_STATUS_RESTORING",
                                     "YDO_RESTORE_STATUS_COMPLETED"};
// [from][to]: 'c' copy, 'r' copy once restored, 'x' wrong direction.
const char* const kArchiveRule[] = {"xccc", "xxcc", "xxxr", "xxxx"};
const char* const kUnarchiveRule[] = {"xxxx", "cxxx", "rrxx", "rrrx"};

TEST_F(StorageClassTest, FileRuleOverEveryClassTargetAndRestoreState) {
  std::string routes = "{";
  int n = 0;
  for (int from = 0; from < 4; ++from) {
    for (int restore = 0; restore < 3; ++restore) {
      if (n > 0) routes += ", ";
      routes +=
          "\"/bk/o" + std::to_string(from) + std::to_string(restore) +
          "\": {\"status\": 200, \"headers\": {\"x-nimbo-storage-class\": \"" + kClasses[from] +
          "\"" +
          (restore > 0 ? std::string(", \"x-nimbo-restore\": \"") + kRestoreHeaders[restore] + "\""
                       : "") +
          "}}";
      ++n;
    }
  }
  route(routes + "}");
  for (bool archive : {true, false}) {
    for (int from = 0; from < 4; ++from) {
      for (int to = 0; to < 4; ++to) {
        for (int restore = 0; restore < 3; ++restore) {
          const std::string key = "o" + std::to_string(from) + std::to_string(restore);
          const char rule = (archive ? kArchiveRule : kUnarchiveRule)[from][to];
          const bool copies = rule == 'c' || (rule == 'r' && restore == 2);
          const size_t before = requests().size();
          auto ctx = newCtx();
          YdoStringPtr result;
          std::shared_ptr<YdoOpErrorPath> skip;
          if (archive) {
            YobjArchiveFileInnerCall call(options());
            call.setBucket(S("bk"));
            call.setPath(S(key));
            call.setStorageClass(S(kClasses[to]));
            call.execute(ctx);
            result = call.getResponse()->getArchiveResult();
            skip = call.getResponse()->getSkipResult();
          } else {
            YobjUnarchiveFileInnerCall call(options());
            call.setBucket(S("bk"));
            call.setPath(S(key));
            call.setStorageClass(S(kClasses[to]));
            call.execute(ctx);
            result = call.getResponse()->getUnarchiveResult();
            skip = call.getResponse()->getSkipResult();
          }
          const std::string what = std::string(archive ? "archive " : "unarchive ") +
                                   kClasses[from] + " -> " + kClasses[to] + " restore " +
                                   std::to_string(restore);
          const auto log = requests();
          if (copies) {
            EXPECT_TRUE(ctx->isOk()) << what << " " << ctxMsg(ctx);
            EXPECT_EQ(key, *result) << what;
            EXPECT_EQ(0, skip->getCode()) << what;
            ASSERT_EQ(before + 2, log.size()) << what;
            EXPECT_EQ("PUT", log.back().get<std::string>("method")) << what;
            EXPECT_EQ(kClasses[to], header(log.back(), "x-nimbo-storage-class")) << what;
            continue;
          }
          const std::string message = rule == 'x' ? std::string("not support storage class from ") +
                                                        kClasses[from] + " to " + kClasses[to]
                                                  : std::string("not support storage class ") +
                                                        kClasses[from] + " with restore status " +
                                                        kRestoreTexts[restore];
          const int32_t code = rule == 'x' ? 4001 : 4000;
          EXPECT_EQ(code, ctxCode(ctx)) << what;
          EXPECT_EQ(message, ctxMsg(ctx)) << what;
          EXPECT_EQ(code, skip->getCode()) << what;
          EXPECT_EQ(message, *skip->getMessage()) << what;
          EXPECT_EQ(key, *skip->getPath()) << what;
          EXPECT_TRUE(result->empty()) << what;
          EXPECT_EQ(before + 1, log.size()) << what;
        }
      }
    }
  }
}

std::string entry(const std::string& key, int64_t size, const char* cls,
                  const char* restore = nullptr) {
  std::string e = "<Contents><Key>" + key + "</Key><Size>" + std::to_string(size) + "</Size>";
  if (cls != nullptr) e += std::string("<StorageClass>") + cls + "</StorageClass>";
  if (restore != nullptr)
    e += std::string("<RestoreInfo>ongoing-request=&quot;") + restore + "&quot;</RestoreInfo>";
  return e + "</Contents>";
}

TEST_F(StorageClassTest, DirectoryVariantsSelectAndRecordSkips) {
  const std::string listing =
      "<ListBucketResult><IsTruncated>false</IsTruncated>" + entry("data/m/", 0, "Standard") +
      entry("data/s", 1, "Standard") + entry("data/i", 1, "IA") + entry("data/a", 1, "Archive") +
      entry("data/r", 1, "Archive", "false") + entry("data/c", 1, "ColdArchive") +
      entry("data/g", 1, "Archive", "true") + "</ListBucketResult>";
  route("{\"/bk/\": " + answer(200, listing) + ", \"/bk/data%2Fs\": " + answer(200) +
        ", \"/bk/data%2Fi\": " + answer(200) + ", \"/bk/data%2Fr\": " + answer(200) +
        ", \"/bk/data%2Fc\": " + answer(200) + "}");
  YdoStringPtr path = S("data");
  YobjArchiveDirInnerCall archive(options());
  archive.setBucket(S("bk"));
  archive.setPath(path);
  archive.setStorageClass(S("ColdArchive"));
  auto ctx = newCtx();
  archive.execute(ctx);
  ASSERT_TRUE(ctx->isOk()) << ctxMsg(ctx);
  EXPECT_EQ("data/", *path);
  std::vector<std::string> chosen;
  for (const auto& k : *archive.getResponse()->getArchiveResultList()) chosen.push_back(*k);
  EXPECT_EQ((std::vector<std::string>{"data/s", "data/i", "data/r"}), chosen);
  const auto& skips = *archive.getResponse()->getSkipResultList();
  ASSERT_EQ(3u, skips.size());
  EXPECT_EQ(4000, skips[0]->getCode());
  EXPECT_EQ("not support storage class Archive with restore status YDO_RESTORE_STATUS_UNKNOWN",
            *skips[0]->getMessage());
  EXPECT_EQ(4001, skips[1]->getCode());  // ColdArchive
  EXPECT_EQ("data/g", *skips[2]->getPath());
  EXPECT_EQ(3u, countRequests(requests(), "PUT"));

  // Everything skipped: OK, one record per object, no copy.
  const size_t before = requests().size();
  YobjArchiveDirInnerCall none(options());
  none.setBucket(S("bk"));
  none.setPath(S("data/"));
  none.setStorageClass(S("Standard"));
  auto noneCtx = newCtx();
  none.execute(noneCtx);
  EXPECT_TRUE(noneCtx->isOk()) << ctxMsg(noneCtx);
  EXPECT_EQ(6u, none.getResponse()->getSkipResultList()->size());
  EXPECT_EQ(before + 1, requests().size());

  route("{\"/bk/\": [" + answer(200, listing) + ", " + answer(200) +
        "], \"/bk/data%2Fa\": " + answer(200) + ", \"/bk/data%2Fc\": " + answer(200) + "}");
  YobjRestoreDirInnerCall restore(options());
  restore.setBucket(S("bk"));
  restore.setPath(S("data/"));
  auto restoreCtx = newCtx();
  restore.execute(restoreCtx);
  ASSERT_TRUE(restoreCtx->isOk()) << ctxMsg(restoreCtx);
  std::vector<std::string> restored;
  for (const auto& k : *restore.getResponse()->getRestoreResultList()) restored.push_back(*k);
  EXPECT_EQ((std::vector<std::string>{"data/a", "data/c"}), restored);
  std::map<std::string, std::string> skipped;
  for (const auto& s : *restore.getResponse()->getSkipResultList())
    skipped[*s->getPath()] = *s->getMessage();
  EXPECT_EQ("not support with storageClass Standard", skipped["data/s"]);
  EXPECT_EQ("not support with restoreStatus YDO_RESTORE_STATUS_RESTORING", skipped["data/g"]);
  EXPECT_EQ("not support with restoreStatus YDO_RESTORE_STATUS_COMPLETED", skipped["data/r"]);
  const auto log = requests();
  size_t restores = 0;
  for (const auto& r : log) {
    if (r.get<std::string>("method") == "POST" && r.get<std::string>("query") == "restore") {
      ++restores;
      EXPECT_NE(std::string::npos, r.get<std::string>("body").find("<Days>1</Days>"));
    }
  }
  EXPECT_EQ(2u, restores);
}

}  // namespace
