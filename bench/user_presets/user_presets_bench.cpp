// A user's preset library at the sizes it grows to: encoding and decoding the
// file, reading a file that has not changed, and one read-change-write.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "orlenby_user_presets/file.hpp"
#include "test_keys.hpp"

namespace {

using orlenby_user_presets::UserPreset;
using orlenby_user_presets::UserPresetProduct;

using orlenby_user_presets::testing::kKeys;

// Built on the first call and kept until exit. The file benchmarks first call it for the save
// ahead of their loops, so its construction is not timed.
const UserPresetProduct& product() {
  static const UserPresetProduct p{"Bench", 2, kKeys};
  return p;
}

// Gives the same presets for the same count, since ids, names and values derive only from the
// index. Index 107 yields id "user:1700000000107", name "Mix 107" (107 % 6 is 5) and 0.07 as the
// fifth value.
std::vector<UserPreset> library(std::int64_t count) {
  static const std::array<const char*, 6> kWords{"Kick", "Bass Ωμέγα", "Плотный", "ドラム", "👩‍🎤 lead", "Mix"};
  std::vector<UserPreset> presets;
  presets.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::array<double, 7> v{1.0, 1.0, 0.5, 0.875, static_cast<double>(i % 100) / 100.0, 0.0, 0.0};
    presets.push_back({fmt::format("user:{}", 1700000000000 + i), fmt::format("{} {}", kWords[i % kWords.size()], i),
                       orlenby_user_presets::NormalizedPresetValues(kKeys, v)});
  }
  return presets;
}

// A private folder for one benchmark's file, removed at the end.
struct Folder {
  std::filesystem::path path;
  Folder() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
    // that ends with them.
    std::string pattern = (std::filesystem::temp_directory_path() / "user-presets-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    // With an error_code a failed removal is reported there instead of thrown; an exception
    // leaving this destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void BM_EncodeLibrary(benchmark::State& state) {
  // Built ahead of the loop, so the timing covers encoding and not the making of the presets.
  const orlenby_user_presets::UserPresetFile file{2, library(state.range(0))};
  for (auto _ : state) benchmark::DoNotOptimize(orlenby_user_presets::encode_user_preset_file(file));
}
BENCHMARK(BM_EncodeLibrary)->ArgName("presets")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DecodeLibrary(benchmark::State& state) {
  const std::string text = orlenby_user_presets::encode_user_preset_file({2, library(state.range(0))});
  for (auto _ : state) benchmark::DoNotOptimize(orlenby_user_presets::decode_user_preset_file(text, kKeys));
}
BENCHMARK(BM_DecodeLibrary)->ArgName("presets")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A file this process wrote and has not changed since: a step or a load reads it first.
void BM_ReadUnchangedLibrary(benchmark::State& state) {
  Folder folder;
  const auto path = folder.path / "user_presets.json";
  // The save is not timed. When it fails, SkipWithError makes the loop below run no iterations, so
  // nothing is read.
  if (!orlenby_user_presets::save_user_preset_file(path, product(), library(state.range(0))))
    state.SkipWithError("save failed");
  for (auto _ : state) benchmark::DoNotOptimize(orlenby_user_presets::read_user_preset_file(path, product()));
}
BENCHMARK(BM_ReadUnchangedLibrary)->ArgName("presets")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One rename through the file's read-change-write, as the editor's rename does.
void BM_RenameInLibrary(benchmark::State& state) {
  Folder folder;
  const auto path = folder.path / "user_presets.json";
  if (!orlenby_user_presets::save_user_preset_file(path, product(), library(state.range(0))))
    state.SkipWithError("save failed");
  // Counts across iterations so that successive renames ask for different names: "Renamed 0", then
  // "Renamed 1".
  std::int64_t round = 0;
  for (auto _ : state) {
    const std::string name = fmt::format("Renamed {}", round++);
    auto updated = orlenby_user_presets::update_user_preset_file(path, product(), [&](std::vector<UserPreset>& list) {
      // Renames whichever preset is last; back() needs a non-empty list, which the registered
      // sizes of 1000 and 10000 provide.
      return orlenby_user_presets::rename_user_preset_entry(list, list.back().id, name);
    });
    if (!updated) state.SkipWithError("update failed");
  }
}
BENCHMARK(BM_RenameInLibrary)->ArgName("presets")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
