// Helpers of the lock and mount tests: a clock the test moves, a backend
// with a hook after listings, and the stored records read back with ldb and
// decoded with flatc, independently of the service's own reader.
#pragma once

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "namespace/filelet/filelet_test_util.h"

// Milliseconds the test sets.
struct TestClock {
  std::atomic<int64_t> nowMs{1700000000000};
  std::function<int64_t()> fn() {
    return [this] { return nowMs.load(); };
  }
};

// Runs |afterList| once after the next listAll.
class HookedBackend : public FlakyBackend {
 public:
  using FlakyBackend::FlakyBackend;
  std::function<void()> afterList;
  std::atomic<bool> failRemoves{false};
  void listAll(const YdoMetaCtx& ctx, const YdoStringPtr& cf, YdoStringList& k, YdoStringList& v) override {
    FlakyBackend::listAll(ctx, cf, k, v);
    if (afterList) {
      auto hook = std::move(afterList);
      afterList = nullptr;
      hook();
    }
  }
  void remove(const YdoMetaCtx& ctx, const YdoStringPtr& cf, const YdoStringPtr& k) override {
    if (failRemoves) return ctx->setError(-1, "injected remove failure");
    FlakyBackend::remove(ctx, cf, k);
  }
};

inline bool haveFlatc() { return !runCommand("command -v flatc").empty(); }

// The JSON flatc makes of |bytes| as a |root| table of schema file |fbs|.
inline std::string flatcJson(const std::string& dir, const std::string& root, const std::string& fbs,
                             const std::string& bytes) {
  const std::string schema = std::string(YELVO_SOURCE_DIR) + "/src/wire/schema";
  std::string bin = dir + "/" + root + ".bin";
  std::ofstream(bin, std::ios::binary) << bytes;
  runCommand("cd '" + dir + "' && flatc --json --raw-binary --strict-json -I '" + schema + "' --root-type " +
             root + " '" + schema + "/" + fbs + "' -- '" + bin + "' 2>&1");
  std::ifstream in(dir + "/" + root + ".json");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
