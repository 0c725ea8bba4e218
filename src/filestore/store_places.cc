/*
 * Maps an under-storage URL to the place it depends on, so that calls likely to hang together
 * share a key. Remote URLs are reduced to scheme, host and port by text alone, while local paths
 * are looked up in a parsed copy of the host's mount table. That copy is shared state: placeOf
 * replaces it under the lock once it is older than the refresh interval, then searches its own
 * reference after the lock is released.
 */
#include "filestore/store_places.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/str_util.h"
#include "filestore/local_roots.h"
#include "inode/path.h"

namespace {

constexpr int kHdfsDefaultPort = 8020;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A mountinfo field with its octal escapes (\040 for a space) decoded.
std::string unescape(std::string_view field) {
  // Takes the three digits as one byte in base 8: \040 is 0*64 + 4*8 + 0 = 32, a space. A
  // backslash without three octal digits after it is kept as it stands.
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digit = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
      if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
        out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                        (field[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// The views point into `line`, so its text must outlive them. Runs of spaces yield no empty
// fields.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t end = line.find(' ', at);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > at) fields.push_back(line.substr(at, stop - at));
    at = stop;
  }
  return fields;
}

bool isLocal(const YfsxPath& url) { return url.isLocalPath() || lower(url.getScheme()) == "local"; }

}  // namespace

YfsxMountTable YfsxMountTable::parse(std::string_view mountinfo) {
  YfsxMountTable table;
  size_t at = 0;
  while (at < mountinfo.size()) {
    size_t end = mountinfo.find('\n', at);
    if (end == std::string_view::npos) end = mountinfo.size();
    const auto fields = fieldsOf(mountinfo.substr(at, end - at));
    at = end + 1;
    // id parent major:minor root point options [optional...] - type source super
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 ||
        fields.end() - dash < 3 || fields[4].empty() || fields[4].front() != '/') {
      continue;
    }
    Mount mount;
    mount.device = std::string(fields[2]);
    mount.point = unescape(fields[4]);
    mount.type = unescape(*(dash + 1));
    mount.source = unescape(*(dash + 2));
    if (auto parts = YfsxLocalRoots::normalise(mount.point)) {
      mount.parts = std::move(*parts);
      mount.normal = true;
    }
    // The key holds only the device, so two mount points of one device share a place although
    // their names differ.
    mount.place = {"local:" + mount.device,
                   "the file system at " + mount.point + " (" + mount.type + " " + mount.source + ")"};
    table.mounts_.push_back(std::move(mount));
  }
  return table;
}

// With mounts on / and /mnt/data, the path /mnt/data/a matches both and gets the second, whose two
// components beat none. The pointer is into mounts_ and lives no longer than the table.
const YfsxMountTable::Mount* YfsxMountTable::mountOf(const std::string& path) const {
  if (path.empty() || path.front() != '/') return nullptr;
  const auto parts = YfsxLocalRoots::normalise(path);
  if (!parts) return nullptr;
  const Mount* best = nullptr;
  size_t bestDepth = 0;
  for (const Mount& mount : mounts_) {
    if (!mount.normal || !YfsxLocalRoots::isPrefix(mount.parts, *parts)) continue;
    // A later mount on the same point hides the earlier one.
    if (!best || mount.parts.size() >= bestDepth) {
      best = &mount;
      bestDepth = mount.parts.size();
    }
  }
  return best;
}

std::string YfsxStorePlaces::readMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {};
  std::ostringstream text;
  // Copies up to the end of the stream without asking for a size, which files under /proc report
  // as 0.
  text << in.rdbuf();
  return text.str();
}

YfsxStorePlaces::YfsxStorePlaces(Reader reader, std::chrono::milliseconds refresh, Clock clock)
    : reader_(std::move(reader)), refresh_(refresh), clock_(std::move(clock)) {}

YfsxStorePlace YfsxStorePlaces::placeOf(const std::string& url) {
  const YfsxPath path(YdoStrUtil::toPtr(url));
  if (!path.isValid()) return {"", "the under-storage"};
  if (!isLocal(path)) {
    const std::string scheme = lower(path.getScheme());
    // A name node's default port names the same name node as no port.
    const bool defaultPort = scheme == "hdfs" && path.getPort() == kHdfsDefaultPort;
    const std::string root =
        scheme + "://" + lower(path.getHost()) +
        (path.getPort() > 0 && !defaultPort ? ":" + std::to_string(path.getPort()) : "");
    return {root, root};
  }
  std::shared_ptr<const YfsxMountTable> table;
  {
    YcomMutexLock lock(mu_);
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    // read_ forces the first read, when readAt_ holds no real time yet. An empty result counts as
    // a read too, so it stays in use until the interval has passed.
    if (!read_ || now - readAt_ >= refresh_) {
      table_ = std::make_shared<const YfsxMountTable>(
          YfsxMountTable::parse(reader_ ? reader_() : std::string()));
      read_ = true;
      readAt_ = now;
    }
    // This reference keeps the table, and the mount found in it, alive if another thread swaps in
    // a new one meanwhile.
    table = table_;
  }
  const YfsxMountTable::Mount* mount = table->mountOf(path.getRawPath());
  if (!mount) return {"local:", "the local file system"};
  return mount->place;
}
