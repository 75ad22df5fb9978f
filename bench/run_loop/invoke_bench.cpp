// One invoke round trip: the page's message is received, posted, parsed and
// run as a task; the command answers and the reply script reaches the view.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "quor/gui_commands.hpp"
#include "quor/invoke.hpp"
#include "quor/webview.hpp"
#include "quor_testing/counting_webview.hpp"
#include "run_loop/run_loop.hpp"
#include "win32_shim/testing.hpp"
#ifdef VANTREL_COUNT_ALLOCATIONS
#include "test_support/realtime_counters.hpp"
#endif

namespace {

using CountingView = quor_testing::CountingWebView;

// Drives one command through the whole message path on a single thread: receive_ipc_message takes
// the raw JSON, and pumping the loop until it is idle runs the command and delivers its reply. The
// resize callback returns the size it was given, so the time is that of the plumbing. The script
// count is compared with the iterations at the end.
void BM_InvokeRoundTrip(benchmark::State& state) {
  auto loop = run_loop::RunLoop::init().value();
  // Declared outside the block because the view is handed this counter and must not outlive it.
  std::size_t scripts = 0;
  {
    auto view =
        quor::WebView::create(std::make_unique<CountingView>(scripts), quor::new_page_load_state_cell()).value();
    auto handler = quor::CommandHandler::create();
    handler->set_webview(view.downgrade());
    quor::register_gui_resize_commands(
        *handler,
        [](double w, double h, const quor::WeakWebView&) -> std::expected<std::pair<double, double>, std::string> {
          return std::pair{w, h};
        });
    const std::string message =
        R"({"cmd":"request_gui_resize","callback":41,"error":42,"inner":{"request":{"width":900,"height":600}}})";
    std::size_t allocations = 0;
    for (auto _ : state) {
#ifdef VANTREL_COUNT_ALLOCATIONS
      // A fresh counter per iteration, read after the pump, covers both the receipt and the reply.
      test_support::RealtimeCounters counters;
#endif
      quor::receive_ipc_message(handler, message);
      win32_shim::pump_until_idle();
#ifdef VANTREL_COUNT_ALLOCATIONS
      allocations += counters.allocations();
#endif
    }
    if (scripts != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a reply was missing");
    // The sum is divided by the iterations; without VANTREL_COUNT_ALLOCATIONS it stays 0.
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  }
  run_loop::RunLoop::release();
}
BENCHMARK(BM_InvokeRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
