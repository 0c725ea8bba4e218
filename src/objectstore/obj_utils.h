// YobjUtils: the shared helpers of the object-store client (those of
// YobjNimboUtils, with its own percent-encoding and decoding) and the text
// rules of the file-system view over a store's flat keys: a path maps to a
// key by dropping its leading "/", the root "/" is the bucket itself and a
// directory is a key ending in "/". Only "/" separates; "." and ".." are
// ordinary names here (the file-system calls refuse them).
#pragma once

#include "common/str_util.h"
#include "objectstore/nimbo_utils.h"

using YobjUploadList = std::vector<std::shared_ptr<YdoObjectListUploadInfo>>;
using YobjUploadListPtr = std::shared_ptr<YobjUploadList>;
using YobjDeleteResultList = std::vector<std::shared_ptr<YdoObjectDeleteResult>>;
using YobjDeleteResultListPtr = std::shared_ptr<YobjDeleteResultList>;

// One <Error> entry of a multi-object delete reply.
struct YobjDeleteError {
  YdoStringPtr key;
  YdoStringPtr code;
  YdoStringPtr message;
};

// Byte-wise key order (an absent key sorts as "").
bool compareObjectDeleteResultByKey(const std::shared_ptr<YdoObjectDeleteResult>& a,
                                    const std::shared_ptr<YdoObjectDeleteResult>& b);
bool compareYdoObjectSummaryByKey(const std::shared_ptr<YdoObjectSummary>& a,
                                  const std::shared_ptr<YdoObjectSummary>& b);

class YobjUtils : public YobjNimboUtils {
 public:
  // Reply readers; a null node changes nothing.
  // Replaces list by one entry per "Upload" child.
  static void getUploadList(rapidxml::xml_node<char>* node, YobjUploadListPtr& list);
  // The "Object" entries of the root's "Success" or "Failed" section.
  static void getBatchCopySuccessList(rapidxml::xml_node<char>* root, std::vector<YdoObjectBatchCopySummary>& list);
  static void getBatchCopyFailedList(rapidxml::xml_node<char>* root, std::vector<YdoObjectBatchCopySummary>& list);
  static void parseBatchCopyList(rapidxml::xml_node<char>* section, std::vector<YdoObjectBatchCopySummary>& list,
                                 bool success);
  // One result per "Deleted" child.
  static void getDeleteResult(rapidxml::xml_node<char>* node, const YobjDeleteResultListPtr& list);
  // One entry per "Error" child (Key, Code, Message).
  static void getDeleteErrors(rapidxml::xml_node<char>* node, std::vector<YobjDeleteError>& errors);
  // Replaces tags by the URL-decoded Key/Value pairs of "TagSet" (first
  // value of a key wins; undecodable or incomplete tags are dropped).
  static void getObjectTaggingList(rapidxml::xml_node<char>* node, YobjCopyMapPtr& tags);
  // 1 and 2 stay, anything else is 0.
  static int32_t nimboConvert2RestoreStatus(int32_t state);
  // The requested summaries that a multi-object delete did not remove:
  // those the reply reports as errors, and, unless quiet (quiet replies
  // report errors only), those it does not report as deleted. Each key
  // once, in key order; both lists are left sorted by key.
  static YobjSummaryListPtr getFailedDeleteResult(const YobjSummaryListPtr& requested,
                                                  const YobjDeleteResultListPtr& deleted, bool quiet,
                                                  const std::vector<YobjDeleteError>& errors = {});

  using YobjNimboUtils::urlEncode;
  // The whole text percent-encoded, "/" included.
  static YdoStringPtr urlEncode(const YdoStringPtr& text);
  // Like YobjNimboUtils::urlDecode, but answers the number of decoded bytes
  // (-1 for a malformed escape).
  static int32_t urlDecode(const char* in, char* out);
  // 0 with out replaced by the decoded bytes, or -1 (out untouched).
  static int32_t urlDecode(const YdoStringPtr& in, YdoStringPtr& out);

  // "" for "/"; the path without one leading "/"; otherwise a copy.
  static YdoStringPtr pathToNimboPath(const YdoStringPtr& path);
  // The key split at "/", pieces trimmed of blanks, empty ones dropped.
  static YdoStringListPtr getComponents(const YdoStringPtr& path);
  // Whether name matches a glob component whose last character is the
  // wildcard: the name starts with everything before it (empty: any name).
  static bool acceptPath(const YdoStringPtr& name, const YdoStringPtr& pattern);
  // Without trailing slashes ("/" stays "/"); "" for an absent path.
  static YdoStringPtr pathToLegalPath(const YdoStringPtr& path);
  // One "/" appended when missing; "" for an absent or empty path.
  static YdoStringPtr maybeAddTrailingSlash(const YdoStringPtr& path);
  // True for a path ending in "/", and for an absent or empty one.
  static bool hasTrailingSlash(const YdoStringPtr& path);
  // "/" for "/", for a top-level path and for an absent one.
  static YdoStringPtr getParent(const YdoStringPtr& path);
  // The last component; strips the trailing slashes of path itself (every
  // holder sees it). "" for "/"; a key without any "/" is its own name.
  static YdoStringPtr getLastSection(const YdoStringPtr& path);
};

// The same rules for the URL parser, readers and writers.
class YobjUtil {
 public:
  static YdoStringPtr pathToObjectPath(const YdoStringPtr& path) { return YobjUtils::pathToNimboPath(path); }
  static YdoStringListPtr getComponents(const YdoStringPtr& path) { return YobjUtils::getComponents(path); }
  static YdoStringPtr maybeAddTrailingSlash(const YdoStringPtr& path) {
    return YobjUtils::maybeAddTrailingSlash(path);
  }
};
