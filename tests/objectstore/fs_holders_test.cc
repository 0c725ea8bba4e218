/*
 * Pins down the starting state and the sharing rules of the request and response holders for
 * file-system style operations. Fresh holders are read through their getters, since callers depend
 * on whether an unset text is an empty string or null, and on the initial flags and counts.
 * Setters and getters pass shared pointers on, so a string or list changed in one place shows up
 * in the other; several tests rely on that. The last test adds to the summary counters from
 * several threads at once and reads the totals after joining them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/process_util.h"
#include "common/test_strings.h"
#include "objectstore/fs_requests.h"
#include "objectstore/fs_responses.h"

namespace {

// Every text of a fresh holder: a string of its own, or absent.
template <class H>
void expectTexts(const H& h, const std::vector<YdoStringPtr (*)(const H&)>& getters, bool absent) {
  // The getters are plain function pointers, so one loop can serve holders of unrelated types.
  for (auto get : getters) {
    const YdoStringPtr s = get(h);
    if (absent) {
      EXPECT_EQ(nullptr, s);
    } else {
      ASSERT_NE(nullptr, s);
      EXPECT_EQ("", *s);
    }
  }
}

// A lambda without captures converts to the function pointer that expectTexts takes. The return
// type is spelled out so that it matches even if a getter returns a reference.
#define TEXT(H, getter) [](const H& h) -> YdoStringPtr { return h.getter(); }

TEST(FsRequestHoldersTest, FreshTextsAreEmptyOrAbsent) {
  // The type has to be named because it cannot be deduced from {}, which makes a fresh holder. The
  // last argument picks the rule: false for empty strings, true for null. Which one applies
  // differs by holder, so code that reads an unset text must know its type.
  expectTexts<YobjArchiveDirRequest>(
      {}, {TEXT(YobjArchiveDirRequest, getPath), TEXT(YobjArchiveDirRequest, getEndpoint),
           TEXT(YobjArchiveDirRequest, getBucket), TEXT(YobjArchiveDirRequest, getStorageClass)},
      false);
  expectTexts<YobjUnarchiveFileInnerRequest>(
      {}, {TEXT(YobjUnarchiveFileInnerRequest, getPath), TEXT(YobjUnarchiveFileInnerRequest, getEndpoint),
           TEXT(YobjUnarchiveFileInnerRequest, getBucket), TEXT(YobjUnarchiveFileInnerRequest, getStorageClass)},
      true);
  expectTexts<YobjArchiveFileInnerRequest>({}, {TEXT(YobjArchiveFileInnerRequest, getPath)}, true);
  expectTexts<YobjRestoreDirInnerRequest>(
      {}, {TEXT(YobjRestoreDirInnerRequest, getPath), TEXT(YobjRestoreDirInnerRequest, getBucket)}, true);
  expectTexts<YobjRenamePathInnerRequest>(
      {}, {TEXT(YobjRenamePathInnerRequest, getSrcBucket), TEXT(YobjRenamePathInnerRequest, getDstBucket),
           TEXT(YobjRenamePathInnerRequest, getSrcPath), TEXT(YobjRenamePathInnerRequest, getDstPath)},
      false);
  expectTexts<YobjListDirIteratorInnerRequest>(
      {}, {TEXT(YobjListDirIteratorInnerRequest, getMarker), TEXT(YobjListDirIteratorInnerRequest, getDelimiter),
           TEXT(YobjListDirIteratorInnerRequest, getVersionIdMarker)},
      false);
  expectTexts<YobjCopyDirInnerRequest>(
      {}, {TEXT(YobjCopyDirInnerRequest, getSrcDir), TEXT(YobjCopyDirInnerRequest, getDstDir)}, false);

  // Two holders never share a string or a record.
  YobjRenamePathRequest a, b;
  // These compare pointers, not texts. If two holders shared one empty string, appending to it
  // through one would change the other.
  EXPECT_NE(a.getSrcPath(), b.getSrcPath());
  EXPECT_NE(a.getSrcPath(), a.getDstPath());
  EXPECT_NE(a.getAtomicRenameInfo(), b.getAtomicRenameInfo());
}

TEST(FsRequestHoldersTest, InitialFlagsAndCounts) {
  YobjRenamePathRequest outer;
  YobjRenamePathInnerRequest inner;
  EXPECT_FALSE(outer.isAtomic());
  // Quiet starts out true, against the other flags checked here.
  EXPECT_TRUE(outer.isQuiet());
  EXPECT_EQ(0, outer.getBatchSize());
  EXPECT_FALSE(outer.isPrefixMove());
  EXPECT_FALSE(outer.isIgnoreHidden());
  EXPECT_FALSE(outer.isAppendName());
  EXPECT_FALSE(inner.isForbidOverwrite());
  EXPECT_TRUE(inner.isQuiet());
  // The record exists from the start in the outer and the inner request, so its fields can be set
  // without creating it first; just the options inside it are null.
  for (const auto& info : {outer.getAtomicRenameInfo(), inner.getAtomicRenameInfo()}) {
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(0, info->getAtomicType());
    EXPECT_EQ(nullptr, info->getTvoOptions());
    EXPECT_EQ(100000, info->getLockTimeout());
  }

  YobjListDirRequest list;
  EXPECT_EQ(100, list.getMaxKeys());
  // Joined with ||, so one flag that is set makes this fail, without telling which.
  EXPECT_FALSE(list.isVersions() || list.isRecursive() || list.isDetail() || list.isIterative());
  EXPECT_EQ(100, YobjListPathRequest().getMaxKeys());
  EXPECT_EQ(100, YobjListDirInnerRequest().getMaxKeys());
  EXPECT_EQ("", *YobjListDirInnerRequest().getDelimiter());

  YobjGetContentSummaryRequest summary;
  // The summary works with batches of 1000, where the list requests above start at 100 keys.
  EXPECT_EQ(1000, summary.getBatchSize());
  EXPECT_FALSE(summary.isVersions());
  EXPECT_EQ(1, YobjRestoreDirRequest().getDays());
  EXPECT_EQ(1, YobjRestoreDirInnerRequest().getDays());
  YobjCreateDirInnerRequest create;
  EXPECT_TRUE(create.isCreateParent());
  EXPECT_EQ(nullptr, create.getMetaInfo());

  YobjDeletePathRequest del;
  EXPECT_TRUE(del.isQuiet());
  EXPECT_FALSE(del.isDeleteWithVersions() || del.isRecursive() || del.isIgnoreHidden());
  YobjDeleteFilesInnerRequest files;
  EXPECT_TRUE(files.isQuiet());
  EXPECT_FALSE(files.isDeleteVersions());
  // The object list of a request is null until it is set, unlike the lists in fresh responses,
  // which exist and are empty.
  EXPECT_EQ(nullptr, files.getObjects());
  EXPECT_TRUE(YobjDeleteDirInnerRequest().isQuiet());
  EXPECT_TRUE(YobjDeleteFilesWithPrefixRequest().isQuiet());

  YobjGetFileStatusInnerRequest status;
  EXPECT_FALSE(status.isVersions() || status.isLsExtended() || status.isSkipListCheck());
}

TEST(FsRequestHoldersTest, SettersShareWhatTheyAreGiven) {
  YobjDeletePathInnerRequest h;
  YdoStringPtr path = S("a/b");
  h.setPath(path);
  // Changes the string after it was handed over. The holder must show "a/b/c", which proves that
  // it keeps the pointer; a caller who goes on editing a string also edits the request.
  path->append("/c");
  EXPECT_EQ("a/b/c", *h.getPath());
  h.setBucket(nullptr);
  // Null is stored as given and not turned into an empty string.
  EXPECT_EQ(nullptr, h.getBucket());

  auto objects = std::make_shared<YobjSummaryList>();
  YobjDeleteFilesInnerRequest files;
  files.setObjects(objects);
  EXPECT_EQ(objects, files.getObjects());

  YobjGetFileStatusRequest status;
  status.setPath(S("p"));
  EXPECT_EQ("p", *status.getPath());
}

TEST(FsResponseHoldersTest, FreshValues) {
  YobjGetFileStatusResponse status;
  // -1 marks time and size as not filled in, which keeps them apart from a real size of 0.
  EXPECT_EQ(-1, status.getModifyTime());
  EXPECT_EQ(-1, status.getSize());
  EXPECT_FALSE(status.getIsFolder());
  EXPECT_EQ(0, status.getRestoreStatus());
  EXPECT_EQ(0, status.getObjectType());
  EXPECT_EQ("", *status.getName());
  EXPECT_EQ("", *status.getChecksumCrc64());
  // Metadata is the exception among these fields: it is null and needs a check.
  EXPECT_EQ(nullptr, status.getMetaInfo());

  YobjListDirResponse list;
  EXPECT_TRUE(list.getObjectList()->empty());
  EXPECT_FALSE(list.isTruncated());
  EXPECT_EQ("", *list.getNextMarker());
  EXPECT_EQ("", *list.getNextVersionIdMarker());

  YobjListDirIteratorInnerResponse page;
  ASSERT_NE(nullptr, page.getObjectList());
  ASSERT_NE(nullptr, page.getCommonPrefix());
  EXPECT_FALSE(page.getIsTruncated());
  EXPECT_EQ("", *page.getNextVersionIdMarker());

  YobjUnarchiveFileInnerResponse file;
  EXPECT_EQ("", *file.getUnarchiveResult());
  // A skip result is there even when nothing was skipped, so code 0 is the thing to test, not a
  // null pointer.
  EXPECT_EQ(0, file.getSkipResult()->getCode());
  EXPECT_EQ("", *file.getSkipResult()->getMessage());
  EXPECT_EQ("", *file.getSkipResult()->getPath());

  // The temporary holders live until the end of the whole expression, long enough for the
  // comparison.
  EXPECT_EQ("", *YobjCreateDirResponse().getEtag());
  EXPECT_TRUE(YobjCopyDirInnerResponse().getCopyResultList()->empty());
  EXPECT_TRUE(YobjRestoreDirInnerResponse().getSkipResultList()->empty());
}

// The outer restore and unarchive calls store the inner holder's lists in
// their own holder; the inner call appends to them.
TEST(FsResponseHoldersTest, ListsAreSharedThroughGetters) {
  YobjArchiveDirResponse outer;
  outer.getArchiveResultList()->push_back(S("a"));
  EXPECT_EQ(1u, outer.getArchiveResultList()->size());
  auto other = std::make_shared<YdoStringList>();
  // Setting a list replaces the pointer; the list holding "a" is dropped, not merged.
  outer.setArchiveResultList(other);
  EXPECT_EQ(other, outer.getArchiveResultList());

  YobjUnarchiveDirInnerResponse inner;
  YobjUnarchiveDirResponse shown;
  // The lists are linked before anything is added. Entries that go into the inner holder
  // afterwards must appear in the outer one, which would fail if the setter copied.
  shown.setUnarchiveResultList(inner.getUnarchiveResultList());
  shown.setSkipResultList(inner.getSkipResultList());
  inner.getUnarchiveResultList()->push_back(S("k"));
  inner.getSkipResultList()->push_back(std::make_shared<YdoOpErrorPath>(4001, S("not allowed"), S("k2")));
  EXPECT_EQ("k", *shown.getUnarchiveResultList()->at(0));
  EXPECT_EQ(4001, shown.getSkipResultList()->at(0)->getCode());

  YobjListDirInnerResponse level;
  // Objects and common prefixes are two separate lists, both ready to be filled through their
  // getters.
  level.getObjectList()->push_back(std::make_shared<YdoObjectSummary>());
  level.getCommonPrefix()->push_back(S("p/"));
  EXPECT_EQ(1u, level.getObjectList()->size());
  EXPECT_EQ(1u, level.getCommonPrefix()->size());
}

TEST(FsResponseHoldersTest, ContentSummaryCountersAddFromManyThreads) {
  YobjGetContentSummaryResponse summary;
  EXPECT_TRUE(summary.isOk());
  EXPECT_EQ("", *summary.getPathName());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads are running. summary is
    // captured by reference, which is fine as it outlives the threads joined below.
    threads.emplace_back([&summary, t] {
      YcomUtil::setThreadName("summary-add-" + std::to_string(t));
      for (int i = 0; i < 1000; ++i) {
        summary.addFileSize(5);
        summary.addFileCount(1);
        summary.addDirectoryCount(2);
      }
    });
  }
  // The totals may be read once all threads are done; before that they could still be growing.
  for (auto& t : threads) t.join();
  // 8 threads times 1000 rounds make 8000 additions: 8000 * 5 = 40000 bytes, 8000 files and 8000 *
  // 2 = 16000 directories. A lost update would leave a total lower.
  EXPECT_EQ(40000, summary.getFileSize());
  EXPECT_EQ(8000, summary.getFileCount());
  EXPECT_EQ(16000, summary.getDirectoryCount());
}

}  // namespace
