#include "namespace/filelet/details/path_lock_table.h"

#include "common/logging.h"

std::vector<std::string> YfsxNsPathLockTable::prefixesOf(const YdoStringList& components) {
  std::vector<std::string> prefixes;
  prefixes.reserve(components.size());
  std::string prefix;
  for (const auto& c : components) {
    prefix.append("/").append(YdoStrUtil::toCStr(c));
    prefixes.push_back(prefix);
  }
  return prefixes;
}

YfsxNsInodeLockList YfsxNsPathLockTable::reference(const std::vector<std::string>& prefixes,
                                                   const YdoStringList& components, size_t last) {
  YfsxNsInodeLockList locks;
  YcomMutexLock l(mu_);
  for (size_t i = 0; i <= last && i < prefixes.size(); ++i) {
    auto& slot = table_[prefixes[i]];
    if (!slot) {
      VLOG(99) << "make YfsxNsInodeLock path " << YdoStrUtil::toPrint(components[i]);
      slot = std::make_shared<YfsxNsInodeLock>(components[i], options_);
    }
    slot->reference();
    locks.push_back(slot);
  }
  return locks;
}

void YfsxNsPathLockTable::dereference(const std::vector<std::string>& prefixes, const YfsxNsInodeLockList& locks) {
  YcomMutexLock l(mu_);
  for (size_t i = 0; i < prefixes.size() && i < locks.size(); ++i) {
    const bool unused = locks[i]->dereference() == 0;
    auto it = table_.find(prefixes[i]);
    if (it == table_.end() || it->second != locks[i]) {
      // Detached by a transition to active: nothing of ours in the table.
      LOG(WARNING) << "Cannot find path " << prefixes[i];
      continue;
    }
    if (unused) {
      VLOG(99) << "Erase lock path " << prefixes[i];
      table_.erase(it);
    }
  }
}

void YfsxNsPathLockTable::clear() {
  YcomMutexLock l(mu_);
  table_.clear();
}

size_t YfsxNsPathLockTable::size() const {
  YcomMutexLock l(mu_);
  return table_.size();
}

YfsxNsInodeLockPtr YfsxNsPathLockTable::find(const std::string& prefix) const {
  YcomMutexLock l(mu_);
  auto it = table_.find(prefix);
  return it == table_.end() ? nullptr : it->second;
}
