/*
 * Keeps the process-wide map from exposed name to variable, with one mutex around each access.
 * expose normalises the name and claims it, hide gives it up, and the static methods read the map.
 * Values are described under that mutex, so a variable cannot finish hiding while it is being
 * read, and a describe must not call back into the registry.
 */
#include "rpc/vars/variable.h"

#include <cctype>
#include <map>
#include <mutex>
#include <sstream>

#include "common/logging.h"

namespace yrpc::vars {
namespace {

struct Registry {
  std::mutex mu;
  // The pointers are not owned; a variable takes its own entry out in hide.
  std::map<std::string, Variable*> vars;  // ordered by bytes
};

Registry& GetRegistry() {
  // Never deleted, so variables with static storage can still hide during process exit.
  static Registry* r = new Registry();
  return *r;
}

// Greedy match that remembers just the latest '*'. On a mismatch it goes back there and lets the
// star take one more character: "*_qps" against "a_qps_qps" first matches the inner "_qps", finds
// text left over, and retries until the star covers "a_qps".
bool MatchOne(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool MatchWildcards(std::string_view patterns, std::string_view name) {
  size_t start = 0;
  // start may equal the size, which gives an empty last pattern; empty patterns are skipped and
  // match nothing.
  while (start <= patterns.size()) {
    size_t end = patterns.find_first_of(",;", start);
    if (end == std::string_view::npos) end = patterns.size();
    std::string_view p = patterns.substr(start, end - start);
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    if (!p.empty() && MatchOne(p, name)) return true;
    start = end + 1;
  }
  return false;
}

std::string to_underscored_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 8);
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isupper(c)) {
      // "ReadQps" becomes "read_qps", but "HTTPServer" becomes "httpserver", since a run of
      // capitals is not split.
      if (i != 0 && !std::isupper(static_cast<unsigned char>(name[i - 1])) &&
          (out.empty() || out.back() != '_')) {
        out.push_back('_');
      }
      out.push_back(static_cast<char>(std::tolower(c)));
    } else if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
  }
  return out;
}

// Only a backstop: describe is pure again by now, so derived classes hide in their own
// destructors.
Variable::~Variable() { hide(); }

std::string Variable::get_description() const {
  std::ostringstream os;
  describe(os, false);
  return os.str();
}

int Variable::expose(std::string_view name) {
  hide();
  std::string n = to_underscored_name(name);
  if (n.empty()) {
    LOG(WARNING) << "Refuse to expose a variable under an empty name";
    return -1;
  }
  Registry& r = GetRegistry();
  {
    std::lock_guard<std::mutex> l(r.mu);
    auto [it, inserted] = r.vars.emplace(n, this);
    if (inserted) {
      name_ = std::move(n);
      return 0;
    }
  }
  // Runs after the lock is released, because describe_exposed takes the same mutex. If the holder
  // has gone by then, the logged value is empty.
  std::ostringstream existing;
  describe_exposed(n, existing, false);
  LOG(WARNING) << "Already exposed `" << n << "' whose value is `" << existing.str() << "'";
  return -1;
}

int Variable::expose_as(std::string_view prefix, std::string_view name) {
  std::string full;
  if (!prefix.empty()) {
    full = to_underscored_name(prefix);
    // A prefix that normalises to nothing adds no separator.
    if (!full.empty() && full.back() != '_') full.push_back('_');
  }
  full += to_underscored_name(name);
  return expose(full);
}

bool Variable::hide() {
  if (name_.empty()) return false;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> l(r.mu);
  auto it = r.vars.find(name_);
  if (it != r.vars.end() && it->second == this) r.vars.erase(it);
  name_.clear();
  return true;
}

int Variable::dump_exposed(Dumper* dumper, const DumpOptions* options) {
  if (dumper == nullptr) return -1;
  DumpOptions defaults;
  const DumpOptions& opt = options != nullptr ? *options : defaults;
  // Names and values are copied out first, so the dumper runs without the lock and may be slow or
  // use the registry.
  std::vector<std::pair<std::string, std::string>> selected;
  {
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> l(r.mu);
    for (const auto& [name, var] : r.vars) {
      if (!opt.white_wildcards.empty() && !MatchWildcards(opt.white_wildcards, name)) continue;
      // Applied after the white list, so a name that matches both is left out.
      if (!opt.black_wildcards.empty() && MatchWildcards(opt.black_wildcards, name)) continue;
      std::ostringstream os;
      var->describe(os, opt.quote_string);
      selected.emplace_back(name, os.str());
    }
  }
  int n = 0;
  for (const auto& [name, value] : selected) {
    // The pair on which the dumper returns false is not counted.
    if (!dumper->dump(name, value)) break;
    ++n;
  }
  return n;
}

void Variable::list_exposed(std::vector<std::string>* names) {
  names->clear();
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> l(r.mu);
  for (const auto& [name, var] : r.vars) names->push_back(name);
}

size_t Variable::count_exposed() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> l(r.mu);
  return r.vars.size();
}

int Variable::describe_exposed(const std::string& name, std::ostream& os, bool quote_string) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> l(r.mu);
  auto it = r.vars.find(name);
  if (it == r.vars.end()) return -1;
  it->second->describe(os, quote_string);
  return 0;
}

}  // namespace yrpc::vars
