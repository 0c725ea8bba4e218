// A trivial Java method (Integer.intValue) called through the bridge (the
// method found by the class information, the call and its result value
// through JavaObject::invoke) next to the same call made directly with JNI,
// in one run. The last line gives direct time / bridge time per call
// (medians; target: at least 0.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "jvm/java_box.h"
#include "jvm/java_class_info.h"
#include "jvm/java_options.h"
#include "jvm/java_value.h"
#include "jvm/jni_state.h"

namespace {

// Compares a direct CallIntMethod with JavaObject::invoke on the same boxed integer and the same
// method. The first benchmark to run starts the JVM through fixture(), and both cases then reuse
// that state. main adds flags for repeated, interleaved runs, and MedianReporter collects each
// case's median while still printing the usual table. The closing ratio is computed from those
// medians, and it is left out when either one is absent.
class BenchJavaOptions : public JavaOptions {
 public:
  BenchJavaOptions() { _javaHome = std::make_shared<std::string>(YELVO_JAVA_HOME); }
  bool checkAndProcess() override { return true; }
};

// The boxed value and the method, set up once on the benchmark thread.
struct Fixture {
  // A JNIEnv belongs to one thread, so the benchmarks have to run on the thread that first called
  // fixture().
  JNIEnv* env = nullptr;
  std::shared_ptr<JavaObject> box;
  std::shared_ptr<JavaMethodInfo> intValue;
};

Fixture& fixture() {
  // Never deleted, so the reference stays valid and box is not released during static destruction.
  // A failed setup returns a partly filled Fixture once and for all; callers detect it by a null
  // box or intValue.
  static Fixture* f = [] {
    auto* made = new Fixture;
    static std::shared_ptr<JniStateOwner> owner =
        JniStateOwner::createWithNewJvm(std::make_shared<BenchJavaOptions>());
    if (!owner) return made;
    setGlobalJniState(owner->getJniState());
    owner->getJniState()->prepareAfterInited(nullptr);
    made->env = checkAndGetJniEnv(nullptr);
    auto integerClass = JavaIntegerClass::theClass(made->env);
    if (!integerClass) return made;
    made->box = integerClass->wrap(jint{42}, made->env);
    made->intValue = integerClass->getClassInfo()->findMethod(
        std::make_shared<std::string>("intValue"));
    return made;
  }();
  return *f;
}

void BM_DirectJni(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.box || !f.intValue) {
    state.SkipWithError("no JVM");
    return;
  }
  // Both handles are fetched ahead of the loop, which leaves only the JNI call in the timing.
  jobject obj = f.box->getJavaValue();
  jmethodID id = f.intValue->jmethod();
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.env->CallIntMethod(obj, id));
  }
}
BENCHMARK(BM_DirectJni);

void BM_BridgeInvoke(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.box || !f.intValue) {
    state.SkipWithError("no JVM");
    return;
  }
  for (auto _ : state) {
    // The method was looked up once in fixture(), so the loop covers the call plus creating and
    // dropping its result value.
    JavaValuePtr value = f.box->invoke(f.env, f.intValue);
    benchmark::DoNotOptimize(value->prim().i);
  }
}
BENCHMARK(BM_BridgeInvoke);

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Repeated runs also yield other aggregates, such as the mean; only the median is kept,
      // under the plain function name that main searches for.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // Writable arrays, because Initialize takes char**. Without repetitions there would be no median
  // to report.
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args(argv, argv + argc);
  // Placed after the program name but ahead of the user's arguments, so a flag repeated on the
  // command line is parsed later and wins.
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto direct = reporter.medians.find("BM_DirectJni");
  const auto bridge = reporter.medians.find("BM_BridgeInvoke");
  // A filter or a skipped case can leave a median out. With 10 ns direct and 20 ns through the
  // bridge, the line shows 0.50.
  if (direct != reporter.medians.end() && bridge != reporter.medians.end() && bridge->second > 0) {
    std::printf("direct JNI / bridge time per call (medians) = %.2f\n",
                direct->second / bridge->second);
  }
  benchmark::Shutdown();
  return 0;
}
