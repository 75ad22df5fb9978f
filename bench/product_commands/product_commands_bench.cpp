// Page commands through the product command handler, as "execute_device_command"
// runs them: the standard commands decline, the dispatcher matches the name,
// reads the arguments, runs the device command and writes the reply record.
//   GetTelemetry: the page's 30-per-second poll with a whole two-channel
//     snapshot, the reply written as the page receives it.
//   ArgumentError / UnknownCommand: refusals that must not reach the device.
// Counter: allocs is the number of operator new calls per command, command
// object excluded (it is built before counting).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/async.hpp"
#include "foundation/json.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"
#include "vantrel_plugin/gui/command/product_command_handler.hpp"

#if VANTREL_COUNT_ALLOCATIONS
#include "test_support/realtime_counters.hpp"
#endif

namespace {

namespace async = foundation::async;
namespace device_ns = vantrel_pro_core_device::vantrel_device;
using Json = nlohmann::json;
using vantrel_pro_plugin::gui::command::ProductDeviceCommandHandler;

struct Bench {
  Bench() {
    device_ns::VantrelDeviceShared::Files files;
    files.user_preset_path = std::filesystem::temp_directory_path() / "vantrel-bench-absent" / "user_presets.json";
    files.initial_meter_scale = vantrel_settings::VantrelMeterScale::Dbfs;
    device = device_ns::VantrelDevice::create(nullptr, {}, files)->shared();
    device->telemetry()->set_visible(true);
    handler = std::make_unique<ProductDeviceCommandHandler>(device, device,
                                                            std::make_shared<device_ns::VantrelEditControl>(device));
  }

  // One command, polled once (these are ready at once); false when the outcome was not `expect_ok`.
  bool run(Json command, bool expect_ok) {
    auto task = handler->call(std::move(command));
    auto polled = task.poll(context);
    if (polled.is_pending() || polled.value().has_value() != expect_ok) return false;
    if (expect_ok) {
      benchmark::DoNotOptimize(foundation::json::write(Json{{"ok", true}, {"result", std::move(*polled.value())}}));
    } else {
      benchmark::DoNotOptimize(polled.value().error().message.data());
    }
    return true;
  }

  std::shared_ptr<device_ns::VantrelDeviceShared> device;
  std::unique_ptr<ProductDeviceCommandHandler> handler;
  async::Waker nothing;
  async::Context context{nothing};
};

void report_allocations(benchmark::State& state, Bench& bench, const Json& command, bool expect_ok) {
#if VANTREL_COUNT_ALLOCATIONS
  constexpr int kCommands = 64;
  std::vector<Json> commands(kCommands, command);
  test_support::RealtimeCounters counters;
  for (Json& c : commands) bench.run(std::move(c), expect_ok);
  state.counters["allocs"] = static_cast<double>(counters.stop().allocations) / kCommands;
#else
  (void)state, (void)bench, (void)command, (void)expect_ok;
#endif
}

void measure(benchmark::State& state, const Json& command, bool expect_ok) {
  Bench bench;
  for (auto _ : state) {
    if (!bench.run(command, expect_ok)) state.SkipWithError("unexpected outcome");
  }
  report_allocations(state, bench, command, expect_ok);
}

void BM_GetTelemetry(benchmark::State& state) {
  measure(state, Json{{"type", "vantrel.get_telemetry"}, {"after_seq", nullptr}}, true);
}
BENCHMARK(BM_GetTelemetry);

void BM_ArgumentError(benchmark::State& state) {
  measure(state, Json{{"type", "vantrel.set_phase_mode"}, {"phase_mode", 3}}, false);
}
BENCHMARK(BM_ArgumentError);

void BM_UnknownCommand(benchmark::State& state) { measure(state, Json{{"type", "vantrel.get_monitor "}}, false); }
BENCHMARK(BM_UnknownCommand);

}  // namespace

BENCHMARK_MAIN();
