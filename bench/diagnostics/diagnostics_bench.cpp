// Costs of the support actions' file work and of filing one report: hashing
// the help bundle, an open of the guide whose files are all in place, and a
// page report captured through the client with an in-memory transport.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "orlenby_help_document/help_document.hpp"
#include "orlenby_plugin_diagnostics/gui_reports.hpp"
#include "orlenby_support_file/host_diagnostic_reports.hpp"

namespace {

namespace fs = std::filesystem;

class DiscardingTransport final : public crash_report::Transport {
 public:
  bool send(const std::string&) override { return true; }
};

void BM_HelpBundleHash(benchmark::State& state) {
  const auto& bundle = orlenby_help_document::vantrel_help_document();
  std::size_t bytes = 0;
  for (const auto& file : bundle.files) bytes += file.content.size();
  for (auto _ : state) benchmark::DoNotOptimize(orlenby_help_document::bundle_hash(bundle));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_HelpBundleHash)->Unit(benchmark::kMillisecond);

// Every file already written: hash, read and compare only.
void BM_HelpDocumentReopen(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "vantrel-help-bench-XXXXXX").string();
  const fs::path base = ::mkdtemp(pattern.data());
  ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
  const auto& bundle = orlenby_help_document::vantrel_help_document();
  if (!orlenby_help_document::prepare_help_document(bundle, "en.html", "faq-adaa"))
    state.SkipWithError("prepare failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(orlenby_help_document::prepare_help_document(bundle, "en.html", "faq-adaa"));
  }
  fs::remove_all(base);
}
BENCHMARK(BM_HelpDocumentReopen)->Unit(benchmark::kMillisecond);

void BM_DumpHostMatch(benchmark::State& state) {
  const char* names[] = {"Ableton Live 12 Suite_2025-01-31_120000.dmp", "Delivery.dmp", "Cubase 13.exe.12345.dmp",
                         "explorer.exe.4711.dmp"};
  for (auto _ : state) {
    for (const char* name : names) benchmark::DoNotOptimize(orlenby_support_file::dump_host(name));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::size(names)));
}
BENCHMARK(BM_DumpHostMatch);

// One frontend-error report, filed while reporting runs (limits reset each time).
void BM_PageReportCaptured(benchmark::State& state) {
  using namespace orlenby_plugin_diagnostics;
  DiagnosticsIdentity identity = vantrel_identity();
  identity.dsn = "https://0123456789abcdef0123456789abcdef@reports.invalid/42";
  ::setenv("VANTREL_SENTRY", "1", 1);
  DiagnosticsClient client(DiagnosticsClient::Options{
      .identity = &identity, .transport = std::make_shared<DiscardingTransport>(), .runtime_version = {}});
  HostIdentity host;
  client.register_instance(host, false);
  const GuiReportContext context = client.new_context(host);
  const gui_reports::FrontendError error{.line = 12, .column = 5, .kind = "TypeError", .file = "index-Ce8Auh8K.js"};
  for (auto _ : state) {
    client.limits().frontend_errors.store(0);
    gui_reports::report_page_load_problem(client, context, error, gui_reports::PageLoadStage::rendered, 1200);
  }
  client.release_instance();
}
BENCHMARK(BM_PageReportCaptured)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
