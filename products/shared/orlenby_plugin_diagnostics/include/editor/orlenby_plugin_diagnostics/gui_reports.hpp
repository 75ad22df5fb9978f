// Editor trouble reports: native failures while bringing the editor up, and
// page problems (script errors, a page that does not render in time). Every
// problem is logged; events are sent only while reporting is allowed and
// within fixed limits per plug-in load.
//
// Threads: any thread; the limits are atomic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orlenby_plugin_diagnostics/client.hpp"

namespace orlenby_plugin_diagnostics::gui_reports {

inline constexpr std::string_view kLogTarget = kGuiReportsLogTarget;

inline constexpr std::uint8_t kFrontendErrorLimit = 5;
inline constexpr std::uint8_t kPageLoadTimeoutLimit = 1;
inline constexpr std::uint8_t kPageLoadDelayedLimit = 1;

enum class PageLoadStage : std::uint8_t { webview_requested = 0, html_started = 1, script_started = 2, rendered = 3 };
std::string_view stage_name(PageLoadStage stage) noexcept;

// The web view's page-load state.
enum class PageLoadState : std::uint8_t { NotStarted, Started, Finished };
std::string_view page_load_state_name(std::optional<PageLoadState> state) noexcept;  // "none" for none

struct FrontendError {
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  std::optional<std::string> kind;
  std::optional<std::string> file;
};
struct PageLoadTimeout {
  std::optional<PageLoadState> state;
};
struct PageLoadDelayed {};
using PageProblem = std::variant<FrontendError, PageLoadTimeout, PageLoadDelayed>;

// `reason` is the failure's debug form (e.g. Message("...")). Reported once per code per load.
void report_gui_failure(DiagnosticsClient& client, const GuiReportContext& context, bool unsupported_threading,
                        std::string_view stage, std::string_view reason);
// The same, for the GUI entry points.
inline void report_gui_failure_from_callback(DiagnosticsClient& client, const GuiReportContext& context,
                                             bool unsupported_threading, std::string_view stage,
                                             std::string_view reason) {
  report_gui_failure(client, context, unsupported_threading, stage, reason);
}

void report_page_load_problem(DiagnosticsClient& client, const GuiReportContext& context, const PageProblem& problem,
                              PageLoadStage stage, std::uint64_t elapsed_ms);

// The name when it is "index.html" or one whole line of `known_assets`; none otherwise.
std::optional<std::string_view> known_asset_name(std::string_view known_assets, std::string_view file) noexcept;

// Sets the tags and extras of one instance's event.
void apply_diagnostic_context(crash_report::Scope& scope, const GuiReportContext& context);

}  // namespace orlenby_plugin_diagnostics::gui_reports
