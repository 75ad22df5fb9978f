// The GUI host's costs: one parameter snapshot tick for ten parameters up to
// the reply script, with nothing new and with every value changed; a burst of
// parameter notifications from a worker with 0, 1 and 2 page subscribers (the
// notifier never waits for the GUI thread); and the main thread's blocked time
// across closing and reopening the editor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "jelt_core_device/gui_notification_hub.hpp"
#include "jelt_quor_gui/controller.hpp"
#include "jelt_quor_gui/testing/fake_host_gui.hpp"
#include "quor/channel.hpp"
#include "quor/webview.hpp"
#include "quor_testing/counting_webview.hpp"
#include "run_loop/run_loop.hpp"
#include "win32_shim/testing.hpp"
#ifdef VANTREL_COUNT_ALLOCATIONS
#include "test_support/realtime_counters.hpp"
#endif

namespace {

namespace hub_ns = jelt_core_device::gui_notification_hub;
using Json = nlohmann::json;

using CountingView = quor_testing::CountingWebView;

// Ten parameters; their values move by `shift`.
class TenParams final : public jelt_core_device::DeviceRealtimeInfo, public jelt_core_device::sync_device::Device {
 public:
  TenParams() {
    for (std::uint32_t id = 0; id < 10; ++id) {
      jelt_core_device::DeviceParamInfo info;
      info.id = id;
      info.name = fmt::format("Param {}", id);
      infos_.push_back(info);
    }
  }
  std::uint32_t audio_port_count(jelt_core_device::PortDirection) override { return 1; }
  std::optional<std::uint32_t> audio_port_channels(std::uint32_t, jelt_core_device::PortDirection) override {
    return 2;
  }
  std::uint32_t note_port_count(jelt_core_device::PortDirection) override { return 0; }
  std::uint32_t param_count() override { return 10; }
  double shift = 0.0;
  jelt_core_device::DeviceResult<double> param_value(std::uint32_t id) override { return (id + shift) / 20.0; }
  jelt_core_device::DeviceTail tail() override { return {}; }
  jelt_core_device::CoreDeviceResult<std::vector<jelt_core_device::DeviceParamInfo>> param_infos() override {
    return infos_;
  }
  jelt_core_device::CoreDeviceResult<jelt_core_device::DeviceAudioPortInfo> audio_port_info(
      std::uint32_t, jelt_core_device::PortDirection) override {
    return {};
  }
  jelt_core_device::CoreDeviceResult<jelt_core_device::DeviceNotePortInfo> note_port_info(
      std::uint32_t, jelt_core_device::PortDirection) override {
    return {};
  }
  jelt_core_device::CoreDeviceResult<std::string> value_to_text(std::uint32_t, double) override { return ""; }
  jelt_core_device::CoreDeviceResult<double> text_to_value(std::uint32_t, std::string_view) override { return 0.0; }
  jelt_core_device::CoreDeviceStatus set_param_normalized(std::uint32_t, double) override { return {}; }
  jelt_core_device::CoreDeviceResult<jelt_core_device::PersistentDeviceState> save_state() override {
    return jelt_core_device::PersistentDeviceState{};
  }

 private:
  std::vector<jelt_core_device::DeviceParamInfo> infos_;
};

// A page view on the loop with `count` channel subscriptions to the hub.
struct Pages {
  std::size_t scripts = 0;
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  std::vector<std::shared_ptr<int>> others;
  std::optional<quor::WebView> view;

  Pages(hub_ns::GuiNotificationHub& hub, int count) {
    view.emplace(
        quor::WebView::create(std::make_unique<CountingView>(scripts), quor::new_page_load_state_cell()).value());
    for (int i = 0; i < count; ++i) {
      auto page = std::make_shared<int>(i);
      others.push_back(page);
      quor::ChannelSubscriber subscriber{page, quor::ChannelMessageSender(quor::Channel(view->downgrade(), 10 + i)),
                                         static_cast<std::uint32_t>(10 + i)};
      (void)hub.subscribe_device_events(hub_ns::GuiSubscriber::from_channel(std::move(subscriber)));
    }
  }
};

// Argument 0: nothing changes, so a tick reads the values and sends nothing
// (the keep-alive aside); 1: every value changes before each tick, which
// sends them all.
void BM_SnapshotTickTenParams(benchmark::State& state) {
  auto loop = run_loop::RunLoop::init().value();
  {
    auto parts = hub_ns::GuiNotificationHub::create(nullptr, true);
    TenParams device;
    Pages pages(*parts.hub, 1);
    parts.hub->param_snapshot_tick(device, device);  // the page's first, whole snapshot
    const bool changing = state.range(0) != 0;
    std::size_t allocations = 0;
    for (auto _ : state) {
      if (changing) device.shift = device.shift == 0.0 ? 1.0 : 0.0;
#ifdef VANTREL_COUNT_ALLOCATIONS
      test_support::RealtimeCounters counters;
#endif
      parts.hub->param_snapshot_tick(device, device);
#ifdef VANTREL_COUNT_ALLOCATIONS
      allocations += counters.allocations();
#endif
    }
    const auto ticks = static_cast<std::size_t>(state.iterations());
    const auto expected = 1 + (changing ? ticks : (ticks + 1) / hub_ns::kSnapshotKeepAliveTicks);
    if (pages.scripts != expected) state.SkipWithError("a snapshot was missing or too many were sent");
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    parts.hub->clear_gui_channels();
  }
  win32_shim::pump_until_idle();
  run_loop::RunLoop::release();
}
BENCHMARK(BM_SnapshotTickTenParams)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 10,000 value notifications from a worker; the GUI thread is not pumping
// meanwhile, so a notifier that waited for it would never finish.
void BM_ParamNotificationBurst(benchmark::State& state) {
  auto loop = run_loop::RunLoop::init().value();
  {
    auto parts = hub_ns::GuiNotificationHub::create(nullptr, true);
    Pages pages(*parts.hub, static_cast<int>(state.range(0)));
    for (auto _ : state) {
      std::thread worker([&] {
        for (int i = 0; i < 10000; ++i) {
          jelt_core_device::notification_sink::DeviceNotification::ParamValue value;
          value.param_id = static_cast<std::uint32_t>(i % 10);
          value.value = 0.5;
          parts.sink->notify({value});
        }
      });
      worker.join();
      state.PauseTiming();
      win32_shim::pump_until_idle();
      state.ResumeTiming();
    }
    state.counters["notifications/s"] =
        benchmark::Counter(10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    parts.hub->clear_gui_channels();
  }
  win32_shim::pump_until_idle();
  run_loop::RunLoop::release();
}
BENCHMARK(BM_ParamNotificationBurst)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

class NullRuntime final : public jelt_quor_gui::runtime::GuiWebViewRuntime {
 public:
  jelt_quor_gui::runtime::PluginStatus set_scale(double) override { return {}; }
  jelt_quor_gui::runtime::PluginStatus set_size(std::uint32_t, std::uint32_t) override { return {}; }
  jelt_quor_gui::runtime::PluginStatus show(const jelt_quor_gui::runtime::RunLoopHandle&) override { return {}; }
  jelt_quor_gui::runtime::PluginStatus hide() override { return {}; }
};

class NullFactory final : public jelt_quor_gui::runtime::GuiRuntimeFactory {
 public:
  std::expected<std::unique_ptr<jelt_quor_gui::runtime::GuiWebViewRuntime>, jelt_quor_gui::runtime::PluginError> create(
      const jelt_quor_gui::runtime::RunLoopHandle&, jelt_quor_gui::runtime::GuiConfig, std::uint32_t, std::uint32_t,
      jelt_quor_gui::runtime::ParentWindowHandle) override {
    return std::make_unique<NullRuntime>();
  }
};

// Close and reopen in the host's order, pumping until the new editor is
// installed (about 500 ms of pause on a timer). `in_calls_ms` is the time the
// host's thread spends inside the GUI calls themselves; the pause is waited
// out in the message loop, never inside a call.
void BM_CloseAndReopenMainThreadTime(benchmark::State& state) {
  namespace ctl = jelt_quor_gui::controller;
  auto size = std::make_shared<jelt_quor_gui::resize::GuiResizeState>(
      1151, 658, jelt_quor_gui::resize::GuiSizeLimits{750, 500, 2760, 1260},
      std::make_shared<jelt_quor_gui::testing_support::FakeHostGui>());
  ctl::QuorGuiController controller({}, std::make_shared<NullFactory>(), size);
  const jelt_clap_adapter::plugin_interface::Win32Window parent{reinterpret_cast<void*>(std::uintptr_t{0x1234})};
  auto installed = [&] {
    std::lock_guard lock(controller.shared()->mutex);
    return controller.shared()->state.session && controller.shared()->state.session->runtime.has_value();
  };
  (void)controller.create({false, jelt_clap_adapter::plugin_interface::GuiApi::Win32});
  (void)controller.set_parent(parent);
  win32_shim::pump_until(installed);
  std::chrono::nanoseconds in_calls{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    controller.destroy();
    (void)controller.create({false, jelt_clap_adapter::plugin_interface::GuiApi::Win32});
    (void)controller.set_parent(parent);
    in_calls += std::chrono::steady_clock::now() - start;
    win32_shim::pump_until(installed);
  }
  state.counters["in_calls_ms"] = benchmark::Counter(std::chrono::duration<double, std::milli>(in_calls).count(),
                                                     benchmark::Counter::kAvgIterations);
  controller.destroy();
  win32_shim::pump_until_idle();
}
BENCHMARK(BM_CloseAndReopenMainThreadTime)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
