// Speed of the 2x stages and the cascades: the widest vector kernels the processor runs, the
// 128-bit ones and the plain scalar kernels. Every figure is nanoseconds per base-rate sample;
// the table at the end compares the kernels of each configuration measured in this run, the
// ratio being scalar over widest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orlenby_oversampling/cascade.hpp"
#include "orlenby_oversampling/design.hpp"
#include "orlenby_oversampling/fir.hpp"
#include "orlenby_oversampling/iir.hpp"
#include "vantrel_dsp/oversampling/stage_bank.hpp"

namespace {

namespace os = orlenby_oversampling;
using os::Kernels;

constexpr std::size_t kBlock = 512;  // base-rate samples per call

// The generator starts from the same seed on each call, so all kernels of a configuration are
// measured on identical input. Values are drawn as double and then narrowed, which gives both
// precisions the same signal up to rounding.
template <class T>
std::vector<T> noise(std::size_t n) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<T> out(n);
  for (T& v : out) v = static_cast<T>(dist(rng));
  return out;
}

// A factory rather than a finished stage: the library may call a benchmark function several times
// while it looks for an iteration count, and each call then starts with a new stage.
template <class T>
using StageMaker = std::function<std::unique_ptr<os::HalfBandStage<T>>(Kernels)>;

// The names become part of the benchmark names. The fir107 maker holds a reference to the design
// table, so that table must still exist when the benchmarks run, long after this function has
// returned.
template <class T>
std::vector<std::pair<std::string, StageMaker<T>>> stage_kinds() {
  const auto& table = vantrel_pro_core_device::fir_design_table();
  return {
      {"fir107", [&table](Kernels k) { return os::make_polyphase_fir_stage<T>(table.base, table.compensated[0], k); }},
      {"hb4", [](Kernels k) { return os::make_halfband_fir_stage<T>(os::kaiser_halfband_with_beta(4, 7.30626), k); }},
      {"hb6", [](Kernels k) { return os::make_halfband_fir_stage<T>(os::kaiser_halfband_with_beta(6, 9.51026), k); }},
      {"hb12", [](Kernels k) { return os::make_halfband_fir_stage<T>(os::design_kaiser_halfband(12, 135.0), k); }},
      {"iir6", [](Kernels k) { return os::make_iir_stage<T>(6, k); }},
      {"iir8", [](Kernels k) { return os::make_iir_stage<T>(8, k); }},
      {"iir10", [](Kernels k) { return os::make_iir_stage<T>(10, k); }},
      {"iir12", [](Kernels k) { return os::make_iir_stage<T>(12, k); }},
  };
}

// These words end each benchmark name, and RatioReporter::Finalize searches for them to put a row
// together, so a change here needs the same change there.
const char* kernel_name(Kernels k) {
  switch (k) {
    case Kernels::Simd:
      return "simd";
    case Kernels::Simd128:
      return "simd128";
    case Kernels::Scalar:
      break;
  }
  return "scalar";
}

// Registers 48 benchmarks per precision: 8 kinds, 3 kernels, 2 directions. The lambdas copy make
// because the vector it comes from is destroyed when the loop ends.
template <class T>
void register_stages(const char* precision) {
  for (const auto& [name, make] : stage_kinds<T>()) {
    for (const Kernels k : {Kernels::Simd, Kernels::Simd128, Kernels::Scalar}) {
      const std::string prefix = std::string("stage/") + precision + "/" + name;
      benchmark::RegisterBenchmark((prefix + "/up/" + kernel_name(k)).c_str(), [make, k](benchmark::State& state) {
        // Building the stage and the noise stays outside the timed loop, so only the filtering is
        // measured.
        auto stage = make(k);
        const auto in = noise<T>(kBlock);
        std::vector<T> out(2 * kBlock);
        for (auto _ : state) {
          stage->upsample(in, out);
          benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
      });
      benchmark::RegisterBenchmark((prefix + "/down/" + kernel_name(k)).c_str(), [make, k](benchmark::State& state) {
        auto stage = make(k);
        // Downsampling takes 1024 samples to give 512, yet the item count below stays at kBlock.
        // Both directions are thus stated per base-rate sample and can be compared.
        const auto in = noise<T>(2 * kBlock);
        std::vector<T> out(kBlock);
        for (auto _ : state) {
          stage->downsample(in, out);
          benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
      });
    }
  }
}

// Any kind but "linear" must be three letters followed by an order that iir_stages accepts:
// "iir12" loses its first three characters and gives order 12.
template <class T>
os::StageList<T> cascade_list(const std::string& kind, std::size_t count, Kernels k) {
  if (kind == "linear") return vantrel_pro_core_device::linear_phase_stages<T>(count, false, k);
  return std::move(*os::iir_stages<T>(static_cast<std::uint32_t>(std::stoi(kind.substr(3))), count, k));
}

template <class T>
void register_cascades(const char* precision) {
  for (const std::string kind : {"linear", "iir6", "iir8", "iir10", "iir12"}) {
    // s is the number of 2x stages, so the factor is 1 << s, from 2 to 64. The cascades below are
    // built for 64, which has to grow if this limit does.
    for (std::size_t s = 1; s <= 6; ++s) {
      for (const Kernels k : {Kernels::Simd, Kernels::Simd128, Kernels::Scalar}) {
        const std::string prefix =
            std::string("cascade/") + precision + "/" + kind + "/" + std::to_string(1u << s) + "x";
        benchmark::RegisterBenchmark((prefix + "/up/" + kernel_name(k)).c_str(), [kind, s, k](benchmark::State& state) {
          auto list = cascade_list<T>(kind, s, k);
          os::OversamplingCascade<T> cascade(kBlock, 64);
          const auto in = noise<T>(kBlock);
          for (auto _ : state) {
            // The input is copied into the cascade's block again on each pass, so the time
            // includes this copy.
            auto block = cascade.prepare(kBlock);
            std::copy(in.begin(), in.end(), block.begin());
            cascade.upsample(list, s);
            benchmark::DoNotOptimize(cascade.current().data());
          }
          state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
        });
        benchmark::RegisterBenchmark((prefix + "/down/" + kernel_name(k)).c_str(),
                                     [kind, s, k](benchmark::State& state) {
                                       auto list = cascade_list<T>(kind, s, k);
                                       os::OversamplingCascade<T> cascade(kBlock, 64);
                                       // The input is at the high rate: for s = 3 it is 512 << 3 =
                                       // 4096 samples, which three halvings bring back to 512. The
                                       // copy in the loop grows with the factor too.
                                       const auto in = noise<T>(kBlock << s);
                                       for (auto _ : state) {
                                         auto block = cascade.prepare(in.size());
                                         std::copy(in.begin(), in.end(), block.begin());
                                         cascade.downsample(list, s);
                                         benchmark::DoNotOptimize(cascade.current().data());
                                       }
                                       state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
                                     });
      }
    }
  }
}

// Console output plus a table of each kernel's time per configuration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregate rows such as mean or standard deviation are not measurements of their own and
      // would distort the minimum, so only plain iteration runs count.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // SetItemsProcessed supplies this counter as a rate: 2e8 items per second become 5 ns per
      // sample. Requiring a positive rate keeps the division below from dividing by zero.
      const auto items = run.counters.find("items_per_second");
      if (items == run.counters.end() || items->second.value <= 0.0) continue;
      // With repetitions, keep the fastest: the machine's other load only ever slows a run.
      const double ns = 1e9 / items->second.value;
      // Repetitions share one run name and so meet in one slot. Options that lengthen the name,
      // such as UseRealTime or Threads, would put text after the kernel word and Finalize would no
      // longer find it.
      auto [slot, fresh] = ns_per_sample_.try_emplace(run.run_name.str(), ns);
      if (!fresh) slot->second = std::min(slot->second, ns);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-40s %12s %12s %12s %8s\n", "configuration (ns per base-rate sample)", "widest", "128-bit",
                "scalar", "ratio");
    // Each row starts from a name ending in "/simd", which "/simd128" does not. The length test
    // comes first because the subtraction would wrap around for a shorter name.
    for (const auto& [name, simd] : ns_per_sample_) {
      const std::string suffix = "/simd";
      if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      // "stage/f32/hb4/up/simd" gives the base "stage/f32/hb4/up", under which the other two
      // kernels are looked up.
      const std::string base = name.substr(0, name.size() - suffix.size());
      const auto narrow = ns_per_sample_.find(base + "/simd128");
      const auto scalar = ns_per_sample_.find(base + "/scalar");
      // A command-line filter may leave out some kernels; a configuration without all three gets
      // no row.
      if (narrow == ns_per_sample_.end() || scalar == ns_per_sample_.end()) continue;
      // With 12 ns for scalar and 3 ns for the widest kernels the ratio prints as 4.00x.
      std::printf("%-40s %12.3f %12.3f %12.3f %7.2fx\n", base.c_str(), simd, narrow->second, scalar->second,
                  scalar->second / simd);
    }
  }

 private:
  std::map<std::string, double> ns_per_sample_;
};

}  // namespace

int main(int argc, char** argv) {
  // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered by
  // then.
  register_stages<float>("f32");
  register_stages<double>("f64");
  register_cascades<float>("f32");
  register_cascades<double>("f64");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
