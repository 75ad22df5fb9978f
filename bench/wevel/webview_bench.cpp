// Main-thread time of web-view creation and teardown on the stand-in engine:
// the create call alone (it must not wait for WebView2), the full chain of
// completions delivered by the thread's message loop, and teardown.
#include <benchmark/benchmark.h>

#include "webview2_fake/testing.hpp"
#include "wevel/webview.hpp"
#include "win32_shim/desktop_testing.hpp"
#include "win32_shim/testing.hpp"

namespace {

// The static initializer runs once, so the benchmarks share one window and the class is registered
// a single time; a second RegisterClassW with the same name would fail.
HWND host_window() {
  static HWND host = [] {
    WNDCLASSW host_class{};
    host_class.lpfnWndProc = DefWindowProcW;
    host_class.lpszClassName = L"WevelBenchHost";
    RegisterClassW(&host_class);
    return CreateWindowExW(0, L"WevelBenchHost", L"host", WS_VISIBLE, 0, 0, 1200, 800, nullptr, nullptr, nullptr,
                           nullptr);
  }();
  return host;
}

// Makes a fresh builder for each create call. The handlers capture nothing, so they depend on no
// local that could end before the view does; both protocols answer at once with a default
// Response.
wevel::WevelWebViewBuilder product_builder(const wevel::WevelWebContext& context) {
  return wevel::WevelWebViewBuilder(context)
      .with_asynchronous_custom_protocol("quor-channel",
                                         [](std::string_view, wevel::http::Request, wevel::ProtocolResponder respond) {
                                           respond(wevel::http::Response{});
                                         })
      .with_custom_protocol("quor-plugin",
                            [](std::string_view, const wevel::http::Request&) { return wevel::http::Response{}; })
      .with_ipc_handler([](const wevel::http::Request&) {})
      .with_initialization_script("window.__boot = 1;", true)
      .with_on_page_load_handler([](wevel::PageLoadEvent, std::string_view) {})
      .with_url("quor-plugin://localhost/");
}

void BM_CreateCall(benchmark::State& state) {
  wevel::WevelWebContext context;
  HWND host = host_window();
  for (auto _ : state) {
    // The timed part is this statement, which includes configuring the builder passed to it.
    auto view = wevel::WevelWebView::create(product_builder(context), wevel::ParentWindow::win32(host));
    state.PauseTiming();
    if (!view) state.SkipWithError("create failed");
    // Delivers the completions still queued while the clock is stopped, so they count neither here
    // nor in the next iteration.
    win32_shim::pump_until_idle();
    // Empties the handle before timing resumes; otherwise its destructor would tear the view down
    // at the end of the scope, inside the timed part.
    view->reset();
    win32_shim::pump_until_idle();
    webview2_fake::testing::reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateCall);

void BM_CreateUntilReadyAndTearDown(benchmark::State& state) {
  wevel::WevelWebContext context;
  HWND host = host_window();
  for (auto _ : state) {
    auto view = wevel::WevelWebView::create(product_builder(context), wevel::ParentWindow::win32(host));
    win32_shim::pump_until_idle();
    // Readiness is checked only once the message loop is idle, because the completions arrive
    // through it.
    if (!view || !(*view)->is_ready()) state.SkipWithError("not ready");
    view->reset();
    win32_shim::pump_until_idle();
    state.PauseTiming();
    webview2_fake::testing::reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateUntilReadyAndTearDown);

void BM_TearDown(benchmark::State& state) {
  wevel::WevelWebContext context;
  HWND host = host_window();
  for (auto _ : state) {
    state.PauseTiming();
    auto view = wevel::WevelWebView::create(product_builder(context), wevel::ParentWindow::win32(host));
    win32_shim::pump_until_idle();
    state.ResumeTiming();
    view->reset();
    // Pumping before the clock stops counts teardown work done through messages as well as the
    // reset itself.
    win32_shim::pump_until_idle();
    state.PauseTiming();
    webview2_fake::testing::reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TearDown);

}  // namespace

BENCHMARK_MAIN();
