// Rules of cache and uncache tasks. A rule record (YfsxTaskRule) names the
// task type and carries the job's two arguments, the path and the cache
// policy as decimal text, in an encoded YfsxStringList. The rule objects pack
// and unpack those arguments; TaskRuleManipulator reads or rewrites a rule
// record without the caller knowing its type.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "wire/yfsx_blocklet_task_generated.h"
#include "wire/yfsx_inode_generated.h"

class YfsxInodeInfo;
class YfsxTaskInfoProto;
class YfsxTaskRuleProto;

class YfsxNsTaskRule {
 public:
  explicit YfsxNsTaskRule(YfsxTaskType type) : taskType_(type) {}
  YfsxNsTaskRule(const YfsxNsTaskRule&) = delete;
  YfsxNsTaskRule& operator=(const YfsxNsTaskRule&) = delete;
  virtual ~YfsxNsTaskRule() = default;

  virtual void init(const YdoStringPtr& /*path*/, YfsxCachePolicy /*policy*/) {}
  // A new rule record carrying this rule.
  virtual std::shared_ptr<YfsxTaskRuleProto> encode();
  // Fills this rule from `record`; false for a missing record.
  [[nodiscard]] virtual bool decode(const std::shared_ptr<YfsxTaskRuleProto>& record);

  YfsxTaskType getTaskType() const { return taskType_; }

 private:
  YdoStringPtr name_;
  YdoStringPtr taskOp_;
  YfsxTaskType taskType_;
};

// The path and policy arguments shared by the cache and uncache rules.
class YfsxNsPathPolicyTaskRule : public YfsxNsTaskRule {
 public:
  YfsxNsPathPolicyTaskRule(YfsxTaskType type, const char* word) : YfsxNsTaskRule(type), word_(word) {}

  void init(const YdoStringPtr& path, YfsxCachePolicy policy) override;
  std::shared_ptr<YfsxTaskRuleProto> encode() override;
  // Also false (with a warning) when the arguments are missing or not two;
  // a policy that is not a number reads as -1.
  [[nodiscard]] bool decode(const std::shared_ptr<YfsxTaskRuleProto>& record) override;

  const YdoStringPtr& getPath() const { return path_; }
  void setPath(YdoStringPtr path) { path_ = std::move(path); }
  YfsxCachePolicy getCachePolicy() const { return policy_; }
  // Paths below the rule's path, relative to it, that the job leaves out;
  // kept in their own field of the rule record.
  const std::vector<std::string>& getLeftOut() const { return leftOut_; }
  void addLeftOut(std::string relative) { leftOut_.push_back(std::move(relative)); }

 private:
  // "Cache" or "Uncache", for the messages.
  const char* word_;
  YdoStringPtr path_;
  YfsxCachePolicy policy_ = YfsxCachePolicy_NONE;
  std::vector<std::string> leftOut_;
};

class CacheTaskRule : public YfsxNsPathPolicyTaskRule {
 public:
  CacheTaskRule() : YfsxNsPathPolicyTaskRule(YfsxTaskType_CACHE_TASK, "Cache") {}
};

class UncacheTaskRule : public YfsxNsPathPolicyTaskRule {
 public:
  UncacheTaskRule() : YfsxNsPathPolicyTaskRule(YfsxTaskType_UNCACHE_TASK, "Uncache") {}
};

using YfsxNsTaskRulePtr = std::shared_ptr<YfsxNsTaskRule>;

// Stateless; every call decodes the record afresh. Failures are warnings
// and the empty result (null rule, null path, NONE, null record).
class TaskRuleManipulator {
 public:
  // A new rule of `type`; null (warning "Unknown task type N") for a type
  // without rules.
  static std::shared_ptr<YfsxNsPathPolicyTaskRule> create(YfsxTaskType type);
  static YdoStringPtr getPath(const std::shared_ptr<YfsxTaskRuleProto>& record);
  static YfsxCachePolicy getCachePolicy(const std::shared_ptr<YfsxTaskRuleProto>& record);
  // A new record equal to `record` with the path replaced.
  static std::shared_ptr<YfsxTaskRuleProto> setPath(const std::shared_ptr<YfsxTaskRuleProto>& record,
                                                    const YdoStringPtr& path);
  // The paths the job of `record` leaves out, relative to its path
  // ("sub/dir"); none for a record without them.
  static std::vector<std::string> getLeftOut(const std::shared_ptr<YfsxTaskRuleProto>& record);
  // A new record equal to `record` that also leaves out `path`, an entry
  // strictly below the job's path (YfsxUtil::isParent); null when the rule
  // cannot be decoded or `path` does not lie below it.
  static std::shared_ptr<YfsxTaskRuleProto> addLeftOut(
      const std::shared_ptr<YfsxTaskRuleProto>& record, const YdoStringPtr& path);
  // Whether the job of `record` has nothing left to do: it failed (the
  // task scan never takes it up again) or has ended at `entry`, the entry
  // of its path (the record only waits for the next reload to remove it).
  static bool isSettled(YfsxTaskInfoProto& record, const YfsxInodeInfo& entry);
  // Whether the job of `record` has ended at `entry`, the entry of its
  // path: the entry holds the final status of the job's policy (or its
  // pinned form, YfsxNsUtils::reachesFinalState), or is a file the job
  // gave up on, or the job was marked FINISHED (its path read its end
  // once: what the path reads since, a loss of copies or what the job left
  // out, does not bring it back).
  static bool endedAt(YfsxTaskInfoProto& record, const YfsxInodeInfo& entry);
  // The name a cache failure records for the job of `record`: its id and
  // launch time.
  static YdoStringPtr jobName(YfsxTaskInfoProto& record);
  // Whether `inode` is a file the job of `record` gave up on.
  static bool failedInJob(YfsxTaskInfoProto& record, const YfsxInodeInfo& inode);

 private:
  // The decoded rule of `record`; null (logged) when it cannot be decoded.
  static std::shared_ptr<YfsxNsPathPolicyTaskRule> decodeRule(const std::shared_ptr<YfsxTaskRuleProto>& record);
};

// The printable name of a task type; "" outside the table.
const char* yfsxTaskTypeName(YfsxTaskType type);
// The printable name of a cache policy, or its number when it has none.
std::string yfsxCachePolicyName(YfsxCachePolicy policy);
