/*
 * Converts cache and uncache task rules between their wire records and rule objects, and answers
 * questions about a job from its record. A record's task type picks the concrete rule, which
 * unpacks its own arguments; a change is made on that temporary rule and encoded into a new
 * record, so the record passed in stays as it was. The checks on whether a job has ended combine
 * the record's state with the cache status and failure mark of the inode entry.
 */
#include "namespace/filelet/task_rule.h"

#include <algorithm>
#include <string>

#include "common/logging.h"
#include "inode/inode_info.h"
#include "inode/util.h"
#include "namespace/ns_utils.h"
#include "wire/yfsx_blocklet_task_proto.h"
#include "wire/yfsx_common_proto.h"

const char* yfsxTaskTypeName(YfsxTaskType type) {
  if (type < YfsxTaskType_MIN || type > YfsxTaskType_MAX) return "";
  return EnumNameYfsxTaskType(type);
}

std::string yfsxCachePolicyName(YfsxCachePolicy policy) {
  if (policy < YfsxCachePolicy_MIN || policy > YfsxCachePolicy_MAX) {
    return std::to_string(static_cast<int32_t>(policy));
  }
  return EnumNameYfsxCachePolicy(policy);
}

std::shared_ptr<YfsxTaskRuleProto> YfsxNsTaskRule::encode() {
  auto record = std::make_shared<YfsxTaskRuleProto>();
  // Name and operation stay unset in the record when null, while the type is written every time.
  if (name_) record->setName(name_);
  if (taskOp_) record->setTaskOp(taskOp_);
  record->setTaskType(taskType_);
  return record;
}

bool YfsxNsTaskRule::decode(const std::shared_ptr<YfsxTaskRuleProto>& record) {
  if (!record) return false;
  name_ = record->getName();
  taskOp_ = record->getTaskOp();
  taskType_ = record->getTaskType();
  return true;
}

void YfsxNsPathPolicyTaskRule::init(const YdoStringPtr& path, YfsxCachePolicy policy) {
  path_ = path;
  policy_ = policy;
}

std::shared_ptr<YfsxTaskRuleProto> YfsxNsPathPolicyTaskRule::encode() {
  auto record = YfsxNsTaskRule::encode();
  YfsxStringListProto args;
  // The order matters, since decode reads the arguments by position: path first, then policy.
  args.addString(path_);
  args.addString(YdoStrUtil::moveToPtr(std::to_string(static_cast<int32_t>(policy_))));
  record->setTaskOpArgsData(args.encode());
  // A rule that leaves nothing out writes no such field, and decode reads its absence as an empty
  // list.
  if (!leftOut_.empty()) {
    YfsxStringListProto leftOut;
    for (const auto& one : leftOut_) leftOut.addString(YdoStrUtil::toPtr(one));
    record->setLeftOutData(leftOut.encode());
  }
  return record;
}

bool YfsxNsPathPolicyTaskRule::decode(const std::shared_ptr<YfsxTaskRuleProto>& record) {
  // The base fields are overwritten before the arguments are checked, so a failed decode can leave
  // the rule half filled. decodeRule drops such a rule.
  if (!YfsxNsTaskRule::decode(record)) return false;
  auto args = record->getTaskOpArgs();
  auto strings = args ? args->getStrings() : nullptr;
  if (!strings || strings->size() != 2 || !(*strings)[0] || !(*strings)[1]) {
    LOG(WARNING) << word_ << " task rule parameter number should be 2";
    return false;
  }
  path_ = (*strings)[0];
  int32_t policy = -1;
  if (!YdoStrUtil::stoi((*strings)[1], policy)) policy = -1;
  policy_ = static_cast<YfsxCachePolicy>(policy);
  // Decoding into a used rule replaces the earlier entries instead of adding to them.
  leftOut_.clear();
  auto leftOut = record->getLeftOut();
  for (const auto& one :
       leftOut && leftOut->getStrings() ? *leftOut->getStrings() : YdoStringList()) {
    if (!YdoStrUtil::isEmpty(one)) leftOut_.push_back(*one);
  }
  return true;
}

std::shared_ptr<YfsxNsPathPolicyTaskRule> TaskRuleManipulator::create(YfsxTaskType type) {
  switch (type) {
    case YfsxTaskType_CACHE_TASK:
      return std::make_shared<CacheTaskRule>();
    case YfsxTaskType_UNCACHE_TASK:
      return std::make_shared<UncacheTaskRule>();
    default:
      LOG(WARNING) << "Unknown task type " << static_cast<int32_t>(type);
      return nullptr;
  }
}

std::shared_ptr<YfsxNsPathPolicyTaskRule> TaskRuleManipulator::decodeRule(
    const std::shared_ptr<YfsxTaskRuleProto>& record) {
  if (!record) return nullptr;
  // The type must be read first, because it decides which class decodes the rest.
  auto rule = create(record->getTaskType());
  if (!rule) return nullptr;
  if (!rule->decode(record)) {
    LOG(WARNING) << "Failed to decode "
                 << (record->getTaskType() == YfsxTaskType_CACHE_TASK ? "cache" : "uncache") << " task rule";
    return nullptr;
  }
  return rule;
}

YdoStringPtr TaskRuleManipulator::getPath(const std::shared_ptr<YfsxTaskRuleProto>& record) {
  auto rule = decodeRule(record);
  return rule ? rule->getPath() : nullptr;
}

YfsxCachePolicy TaskRuleManipulator::getCachePolicy(const std::shared_ptr<YfsxTaskRuleProto>& record) {
  auto rule = decodeRule(record);
  // NONE also stands for a record that cannot be decoded, so callers cannot tell that from a
  // stored NONE.
  return rule ? rule->getCachePolicy() : YfsxCachePolicy_NONE;
}

std::shared_ptr<YfsxTaskRuleProto> TaskRuleManipulator::setPath(const std::shared_ptr<YfsxTaskRuleProto>& record,
                                                                 const YdoStringPtr& path) {
  auto rule = decodeRule(record);
  if (!rule) return nullptr;
  // The left-out paths are relative and so move along: with "sub" left out, changing "/a" to "/b"
  // leaves out "/b/sub".
  rule->setPath(path);
  return rule->encode();
}

std::vector<std::string> TaskRuleManipulator::getLeftOut(
    const std::shared_ptr<YfsxTaskRuleProto>& record) {
  auto rule = decodeRule(record);
  return rule ? rule->getLeftOut() : std::vector<std::string>();
}

std::shared_ptr<YfsxTaskRuleProto> TaskRuleManipulator::addLeftOut(
    const std::shared_ptr<YfsxTaskRuleProto>& record, const YdoStringPtr& path) {
  auto rule = decodeRule(record);
  if (!rule || YdoStrUtil::isEmpty(path) || !YfsxUtil::isParent(path, rule->getPath()))
    return nullptr;
  // Trailing slashes go from both paths so that they compare evenly; a root of "/" becomes empty,
  // and "/a" below it still yields "a".
  std::string root = *rule->getPath();
  while (!root.empty() && root.back() == '/') root.pop_back();
  std::string below = *path;
  while (!below.empty() && below.back() == '/') below.pop_back();
  // The length test comes first and keeps the index below in range. The slash test stops a sibling
  // with the same prefix: for "/data", the path "/data2/x" has '2' at index 5 and is refused.
  if (below.size() <= root.size() + 1 || below.compare(0, root.size(), root) != 0 ||
      below[root.size()] != '/')
    return nullptr;
  std::string relative = below.substr(root.size());
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  if (relative.empty()) return nullptr;
  const auto& known = rule->getLeftOut();
  // A path already listed is not added twice; the caller still gets a new record, not null.
  if (std::find(known.begin(), known.end(), relative) == known.end())
    rule->addLeftOut(std::move(relative));
  return rule->encode();
}

bool TaskRuleManipulator::isSettled(YfsxTaskInfoProto& record, const YfsxInodeInfo& entry) {
  return record.getState() == YfsxTaskState_FAILED || endedAt(record, entry);
}

bool TaskRuleManipulator::endedAt(YfsxTaskInfoProto& record, const YfsxInodeInfo& entry) {
  // The policy is decoded from the rule on every call, and a rule that cannot be decoded is
  // compared as NONE.
  return YfsxNsUtils::reachesFinalState(entry.getCacheStatus(), getCachePolicy(record.getRule())) ||
         failedInJob(record, entry) || record.getState() == YfsxTaskState_FINISHED;
}

YdoStringPtr TaskRuleManipulator::jobName(YfsxTaskInfoProto& record) {
  std::string launched = YdoStrUtil::toStrAllowingEmtpy(record.getLaunchedTime());
  // The ctime text ends with a line break.
  while (!launched.empty() && (launched.back() == '\n' || launched.back() == ' ')) launched.pop_back();
  // Id "7" gives "7@" followed by the launch time, so a relaunch under the same id at another time
  // has another name. failedInJob compares the whole text, so any change of format stops earlier
  // recorded failures from matching.
  return std::make_shared<std::string>(YdoStrUtil::toStrAllowingEmtpy(record.getId()) + "@" + launched);
}

bool TaskRuleManipulator::failedInJob(YfsxTaskInfoProto& record, const YfsxInodeInfo& inode) {
  // A failure left by a different job does not count against this one.
  return inode.hasCacheFailure() && YdoStrUtil::equals(inode.getCacheErrJob(), jobName(record));
}
