// One telemetry command through the device dispatcher, as the editor polls it
// about 30 times a second: build the request, execute, poll once, check and
// take the reply. after_seq:0 asks for a whole snapshot, after_seq:1 for the
// changes since the newest one. The visibility command shows the dispatcher's
// cost without a snapshot.
// Counter: allocs is the number of operator new calls per command (the
// request's box and the reply's box).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/async.hpp"
#include "vantrel_core_device/commands/dispatcher.hpp"
#include "vantrel_core_device/commands/request_codec.hpp"

#if VANTREL_COUNT_ALLOCATIONS
#include "test_support/realtime_counters.hpp"
#endif

namespace {

using namespace vantrel_pro_core_device;
using namespace vantrel_pro_core_device::commands;
namespace async = foundation::async;

std::shared_ptr<vantrel_device::VantrelDeviceShared> make_device() {
  vantrel_device::VantrelDeviceShared::Files files;
  files.user_preset_path = std::filesystem::temp_directory_path() / "vantrel-bench-absent" / "user_presets.json";
  files.initial_meter_scale = vantrel_settings::VantrelMeterScale::Dbfs;
  return vantrel_device::VantrelDevice::create(nullptr, {}, files)->shared();
}

// One command, polled once; inline commands are ready at once.
template <typename Command>
bool run_once(vantrel_device::VantrelEditControl& control, async::Context& context, typename Command::Request request) {
  vantrel_device::DeviceCommandFuture command = control.execute(make_request<Command>(std::move(request)));
  auto polled = command.poll(context);
  if (polled.is_pending() || !polled.value()) return false;
  auto reply = std::move(*polled.value());
  if (reply.name != Command::name || !reply.payload.template holds<typename Command::Response>()) return false;
  auto value = std::move(reply.payload).template take<typename Command::Response>();
  benchmark::DoNotOptimize(value);
  return true;
}

template <typename Command>
void report_allocations(benchmark::State& state, vantrel_device::VantrelEditControl& control, async::Context& context,
                        typename Command::Request request) {
#if VANTREL_COUNT_ALLOCATIONS
  constexpr int kCommands = 256;
  test_support::RealtimeCounters counters;
  for (int i = 0; i < kCommands; ++i) run_once<Command>(control, context, request);
  state.counters["allocs"] = static_cast<double>(counters.stop().allocations) / kCommands;
#else
  (void)state, (void)control, (void)context, (void)request;
#endif
}

void BM_GetTelemetry(benchmark::State& state) {
  auto device = make_device();
  device->telemetry()->set_visible(true);
  vantrel_device::VantrelEditControl control(device);
  const async::Waker nothing;
  async::Context context(nothing);
  const bool since_last = state.range(0) != 0;
  std::optional<std::uint64_t> after;
  for (auto _ : state) {
    if (since_last) after = device->telemetry()->seq();
    if (!run_once<command::GetTelemetry>(control, context, {after})) state.SkipWithError("command failed");
  }
  report_allocations<command::GetTelemetry>(state, control, context, {after});
}
BENCHMARK(BM_GetTelemetry)->ArgName("after_seq")->Arg(0)->Arg(1);

void BM_SetTelemetryVisible(benchmark::State& state) {
  auto device = make_device();
  vantrel_device::VantrelEditControl control(device);
  const async::Waker nothing;
  async::Context context(nothing);
  for (auto _ : state) {
    if (!run_once<command::SetTelemetryVisible>(control, context, {true})) state.SkipWithError("command failed");
  }
  report_allocations<command::SetTelemetryVisible>(state, control, context, {true});
}
BENCHMARK(BM_SetTelemetryVisible);

}  // namespace

BENCHMARK_MAIN();
