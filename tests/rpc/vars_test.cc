/*
 * Tests the metric variables: how names are normalised, exposed and dumped, and what the counters,
 * averages, windows and latency statistics report. Exposed variables sit in one process-wide
 * registry, so the tests pick distinct names and read values back by name. Windowed values depend
 * on samples, which the tests take by calling take_sample themselves rather than waiting for time
 * to pass.
 */
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rpc/vars/latency_recorder.h"
#include "rpc/vars/passive_status.h"
#include "rpc/vars/reducer.h"
#include "rpc/vars/status.h"
#include "rpc/vars/window.h"

namespace yrpc::vars {
namespace {

// Keeps the pairs in the order they are dumped, so tests can check order as well as content.
class Collect : public Dumper {
 public:
  bool dump(const std::string& name, std::string_view value) override {
    got.emplace_back(name, std::string(value));
    return true;
  }
  std::vector<std::pair<std::string, std::string>> got;
};

// A capital after a lower-case letter starts a new word, so getAttr splits into get_attr, while
// the run in ABCdef gives abcdef. Separators become single underscores and leading ones are
// dropped.
TEST(VarsTest, UnderscoredNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"dist_getAttrOpNum_total", "dist_get_attr_op_num_total"},
      {"yelvofsx_ns", "yelvofsx_ns"},
      {"ABCdef", "abcdef"},
      {"a.b-c d", "a_b_c_d"},
      {"..x", "x"},
      {"x__Y", "x_y"},
      {"CamelCase9", "camel_case9"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_underscored_name(c.in), c.out) << c.in;
  Status<int64_t> s;
  ASSERT_EQ(s.expose_as("yelvofsx_ns", "dist_getAttrOpNum_total"), 0);
  EXPECT_EQ(s.name(), "yelvofsx_ns_dist_get_attr_op_num_total");
  Status<int64_t> t;
  // The prefix already ends in an underscore and no second one is added: vt_prefix_ and X give
  // vt_prefix_x.
  ASSERT_EQ(t.expose_as("vt_prefix_", "X"), 0);
  EXPECT_EQ(t.name(), "vt_prefix_x");
}

TEST(VarsTest, ExposeHideAndDuplicates) {
  // A baseline, because other variables may be exposed in the same process.
  const size_t before = Variable::count_exposed();
  {
    Status<int64_t> a("vt_dup", 1);
    Status<int64_t> b;
    EXPECT_EQ(b.expose("vt_dup"), -1);  // taken: stays unexposed but usable
    EXPECT_FALSE(b.is_exposed());
    b.set_value(5);
    EXPECT_EQ(b.get_value(), 5);
    std::ostringstream os;
    EXPECT_EQ(Variable::describe_exposed("vt_dup", os), 0);
    // Still a's value: the refused expose of b did not replace it.
    EXPECT_EQ(os.str(), "1");
    EXPECT_EQ(Variable::count_exposed(), before + 1);
    EXPECT_TRUE(a.hide());
    EXPECT_EQ(b.expose("vt_dup"), 0);
  }
  EXPECT_EQ(Variable::count_exposed(), before);  // destruction hides
  std::ostringstream os;
  EXPECT_EQ(Variable::describe_exposed("vt_dup", os), -1);
  Status<int64_t> empty;
  // A name made only of separators leaves nothing to register.
  EXPECT_EQ(empty.expose("..."), -1);
}

TEST(VarsTest, DumpSelectsByWildcardInByteOrder) {
  Status<int64_t> a("yelvofsx_ns_backend_read_bytes_total", 7);
  Status<int64_t> b("yelvofsx_ns_backend_read_bytes_time_total_window", -3);
  Status<std::string> s("yelvofsx_ns_version", "1.0");
  Adder<int64_t> c("yelvofsx_a_counter");
  Status<int64_t> other("yfsx_cache_size", 9);
  c << 2 << 3;
  Collect col;
  DumpOptions opt;
  opt.white_wildcards = "yelvofsx*";
  // Four of the five match; yfsx_cache_size lacks the prefix. Output is sorted by name, not by
  // creation: time_total_window comes before total because i sorts before o.
  EXPECT_EQ(Variable::dump_exposed(&col, &opt), 4);
  std::vector<std::pair<std::string, std::string>> want = {
      {"yelvofsx_a_counter", "5"},
      {"yelvofsx_ns_backend_read_bytes_time_total_window", "-3"},
      {"yelvofsx_ns_backend_read_bytes_total", "7"},
      {"yelvofsx_ns_version", "\"1.0\""},
  };
  EXPECT_EQ(col.got, want);
  Collect col2;
  opt.white_wildcards = "yelvofsx_ns_backend*;yfsx_?ache*";
  // Exclusion wins over inclusion: the backend pattern picks two names, this removes the one
  // ending in window, and yfsx_cache_size makes two again.
  opt.black_wildcards = "*window";
  opt.quote_string = false;
  EXPECT_EQ(Variable::dump_exposed(&col2, &opt), 2);
  ASSERT_EQ(col2.got.size(), 2u);
  EXPECT_EQ(col2.got[0].first, "yelvofsx_ns_backend_read_bytes_total");
  EXPECT_EQ(col2.got[1].first, "yfsx_cache_size");
  EXPECT_TRUE(MatchWildcards("a*b*c", "axxbyyc"));
  EXPECT_FALSE(MatchWildcards("a*b*c", "axxbyy"));
  EXPECT_TRUE(MatchWildcards("*", ""));
}

TEST(VarsTest, AdderAndMaxerUnderConcurrency) {
  Adder<int64_t> adder;
  Maxer<int64_t> maxer;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10000; ++i) {
        adder << 3;
        adder << -1;
        maxer << (t * 10000 + i);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each round adds 3 - 1 = 2, so 8 threads of 10000 rounds give 160000; the largest sample is
  // 79999, from thread 7.
  EXPECT_EQ(adder.get_value(), 8 * 10000 * 2);
  EXPECT_EQ(maxer.get_value(), 7 * 10000 + 9999);
  // reset hands back the total it clears.
  EXPECT_EQ(adder.reset(), 160000);
  EXPECT_EQ(adder.get_value(), 0);
  adder << -5;
  EXPECT_EQ(adder.get_description(), "-5");
  Maxer<int64_t> none;
  EXPECT_EQ(none.get_value(), 0);
}

TEST(VarsTest, IntRecorderAveragesAcrossThreads) {
  IntRecorder rec;
  EXPECT_EQ(rec.get_value(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Four threads record 100 and four 300, so the mean is (4000 * 100 + 4000 * 300) / 8000 =
      // 200.
      for (int i = 0; i < 1000; ++i) rec << (t % 2 == 0 ? 100 : 300);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rec.count(), 8000);
  EXPECT_EQ(rec.get_value(), 200);
  EXPECT_EQ(rec.get_description(), "200");
  rec.reset();
  rec << 7;
  EXPECT_EQ(rec.get_value(), 7);
}

TEST(VarsTest, WindowForgetsWhatLeftTheWindow) {
  Adder<int64_t> adder;
  Window<Adder<int64_t>> win("vt_window", &adder, 5);
  PerSecond<Adder<int64_t>> rate(&adder, 5);
  adder << 10;
  EXPECT_EQ(win.get_value(), 10);
  EXPECT_EQ(win.get_description(), "10");
  // Ticks (driven here; the sampler thread may add more) push it out.
  for (int i = 0; i < 6; ++i) win.take_sample();
  // Six ticks outnumber the five the window spans, so the 10 is no longer inside it.
  EXPECT_EQ(win.get_value(), 0);
  adder << 4;
  EXPECT_EQ(win.get_value(), 4);
  EXPECT_GE(rate.get_value(), 0.0);
}

TEST(VarsTest, LatencyRecorderStatistics) {
  LatencyRecorder rec("vt_rpc", 10);
  for (int i = 1; i <= 1000; ++i) rec << i;
  rec << -5;  // counts as 0
  EXPECT_EQ(rec.count(), 1001);
  EXPECT_EQ(rec.max_latency(), 1000);
  // The samples sum to 500500 over 1001 values, a mean of 500. Percentiles are estimates and get 7
  // percent either way, 465 to 535 for the median.
  EXPECT_NEAR(rec.latency(), 500, 1);
  EXPECT_NEAR(rec.latency_percentile(0.5), 500, 500 * 0.07);
  EXPECT_NEAR(rec.latency_percentile(0.99), 990, 990 * 0.07);
  EXPECT_LE(rec.latency_percentile(1.0), 1000);
  EXPECT_GT(rec.qps(), 0);
  std::ostringstream os;
  ASSERT_EQ(Variable::describe_exposed("vt_rpc_count", os), 0);
  EXPECT_EQ(os.str(), "1001");
  std::vector<std::string> names;
  Variable::list_exposed(&names);
  for (const char* n : {"vt_rpc_latency", "vt_rpc_max_latency", "vt_rpc_qps", "vt_rpc_latency_99",
                        "vt_rpc_latency_999"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  }
  // After the window the statistics start over; the total count stays.
  for (int i = 0; i < 11; ++i) rec.take_sample();
  // Eleven ticks pass the window of ten.
  EXPECT_EQ(rec.max_latency(), 0);
  EXPECT_EQ(rec.latency_percentile(0.99), 0);
  EXPECT_EQ(rec.count(), 1001);
  rec << 7;
  EXPECT_EQ(rec.max_latency(), 7);
  // Very large values land in the last bucket without overflow.
  rec << (int64_t{1} << 50);
  EXPECT_EQ(rec.max_latency(), int64_t{1} << 50);
  rec.hide();
  EXPECT_EQ(Variable::describe_exposed("vt_rpc_count", os), -1);
}

TEST(VarsTest, PassiveStatusAndStringStatus) {
  int calls = 0;
  PassiveStatus<int64_t> p("vt_passive", [&] { return ++calls; });
  // Reading the description is what runs the callback; the result 1 shows that exposing it had
  // not.
  EXPECT_EQ(p.get_description(), "1");
  Status<std::string> s;
  s.set_value("x y");
  std::ostringstream q;
  s.describe(q, true);
  EXPECT_EQ(q.str(), "\"x y\"");
  Status<double> d(1.5);
  EXPECT_EQ(d.get_description(), "1.5");
}

}  // namespace
}  // namespace yrpc::vars
