/*
 * Writes GUI creation failures and page-load problems to the log and sends a limited number of
 * them as crash-report events. Both report functions log first, then stop if the client suppresses
 * reporting, and only then use up a limit kept in the client's shared ReportLimits. Page-supplied
 * values are checked against fixed lists and ranges before they enter an event.
 */
#include "orlenby_plugin_diagnostics/gui_reports.hpp"

#include <algorithm>
#include <array>

#include "foundation/log.hpp"

namespace orlenby_plugin_diagnostics::gui_reports {

namespace cr = crash_report;

namespace {

// Flags in the shared gui_failures mask. They must be distinct powers of two, or sending one
// failure code would also mark the other as sent.
constexpr std::uint8_t kCreationFailedBit = 1;
constexpr std::uint8_t kUnsupportedThreadingBit = 2;
constexpr std::size_t kReasonBytes = 1024;

// A kind not listed here is sent as "unknown", which keeps free text from the page out of the tag
// and the fingerprint.
constexpr std::array<std::string_view, 9> kKnownKinds = {"Error",          "EvalError",      "RangeError",
                                                         "ReferenceError", "SyntaxError",    "TypeError",
                                                         "URIError",       "resource_error", "unhandled_rejection"};

constexpr std::uint64_t kMaxLineOrColumn = 10'000'000;

// Takes one unit of a limited counter; false once the limit is reached.
bool take_unit(std::atomic<std::uint8_t>& counter, std::uint8_t limit) {
  // A failed exchange reloads current, so the limit is checked again. With limit 3 and a count of
  // 2, one of two racing threads gets the unit and the other sees 3 and returns false. A plain
  // increment could pass the limit.
  std::uint8_t current = counter.load(std::memory_order_relaxed);
  while (current < limit) {
    if (counter.compare_exchange_weak(current, static_cast<std::uint8_t>(current + 1), std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Depends on the order of the alternatives in PageProblem; reordering them would attach the wrong
// codes without a compile error.
std::string_view problem_code(const PageProblem& problem) {
  switch (problem.index()) {
    case 0:
      return "gui.frontend_error";
    case 1:
      return "gui.page_load_timeout";
    default:
      return "gui.page_load_delayed";
  }
}

}  // namespace

std::string_view stage_name(PageLoadStage stage) noexcept {
  switch (stage) {
    case PageLoadStage::webview_requested:
      return "webview_requested";
    case PageLoadStage::html_started:
      return "html_started";
    case PageLoadStage::script_started:
      return "script_started";
    case PageLoadStage::rendered:
      return "rendered";
  }
  return "webview_requested";
}

std::string_view page_load_state_name(std::optional<PageLoadState> state) noexcept {
  if (!state) return "none";
  switch (*state) {
    case PageLoadState::NotStarted:
      return "not_started";
    case PageLoadState::Started:
      return "started";
    case PageLoadState::Finished:
      return "finished";
  }
  return "none";
}

// Compares whole lines, so with "a.js\r\nb.js" the name "b.js" matches and "b" does not;
// index.html needs no entry. The returned view points into file, so the caller must keep that text
// alive.
std::optional<std::string_view> known_asset_name(std::string_view known_assets, std::string_view file) noexcept {
  if (file == "index.html") return file;
  while (!known_assets.empty()) {
    const auto end = known_assets.find('\n');
    std::string_view line = known_assets.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && line == file) return file;
    if (end == std::string_view::npos) break;
    known_assets.remove_prefix(end + 1);
  }
  return std::nullopt;
}

void apply_diagnostic_context(cr::Scope& scope, const GuiReportContext& context) {
  set_identity_tags(scope, build_report_identity(context.host_identity));
  scope.set_extra("instance_id", context.context.instance_id);
  scope.set_extra("diagnostic_session_id", context.context.session_id);
}

void report_gui_failure(DiagnosticsClient& client, const GuiReportContext& context, bool unsupported_threading,
                        std::string_view stage, std::string_view reason) {
  const std::string_view code = unsupported_threading ? "gui.unsupported_host_threading" : "gui.creation_failed";
  JLOG_ERROR(kLogTarget, "code={} stage={} instance={} diagnostic_session_id={} reason={}", code, log_safe(stage),
             context.context.instance_id, context.context.session_id, log_safe(reason, kReasonBytes));
  // Checked before the bit is set, so a failure met while reporting is suppressed does not use up
  // the single report for its code.
  if (client.is_reporting_suppressed()) return;
  const std::uint8_t bit = unsupported_threading ? kUnsupportedThreadingBit : kCreationFailedBit;
  // fetch_or returns the mask from before the call. The first creation failure sees 0 and goes on;
  // the next sees bit 1 set and stops, even if it comes from another thread or instance.
  if ((client.limits().gui_failures.fetch_or(bit, std::memory_order_relaxed) & bit) != 0) return;
  const std::string slug(client.identity().product_slug);
  cr::with_scope(
      [&](cr::Scope& scope) {
        scope.set_tag("code", std::string(code));
        scope.set_tag("stage", std::string(stage));
        apply_diagnostic_context(scope, context);
        scope.set_fingerprint({slug, std::string(code)});
      },
      [&] { cr::capture_message(code, cr::Level::error); });
}

void report_page_load_problem(DiagnosticsClient& client, const GuiReportContext& context, const PageProblem& problem,
                              PageLoadStage stage, std::uint64_t elapsed_ms) {
  const std::string_view code = problem_code(problem);
  const auto* timeout = std::get_if<PageLoadTimeout>(&problem);
  // Only a timeout carries a page-load state; the other problems log "none" and send no such tag.
  const std::optional<PageLoadState> load_state = timeout ? timeout->state : std::nullopt;
  JLOG_INFO(kLogTarget, "code={} stage={} page_load={} instance={} diagnostic_session_id={} elapsed_ms={}", code,
            stage_name(stage), page_load_state_name(load_state), context.context.instance_id,
            context.context.session_id, elapsed_ms);
  if (client.is_reporting_suppressed()) return;
  ReportLimits& limits = client.limits();
  // Each problem type has its own counter, so a burst of frontend errors cannot use up the reports
  // for timeouts or delays.
  const bool taken = std::visit(
      [&]<typename P>(const P&) {
        if constexpr (std::is_same_v<P, FrontendError>) return take_unit(limits.frontend_errors, kFrontendErrorLimit);
        if constexpr (std::is_same_v<P, PageLoadTimeout>) {
          return take_unit(limits.page_load_timeouts, kPageLoadTimeoutLimit);
        }
        if constexpr (std::is_same_v<P, PageLoadDelayed>)
          return take_unit(limits.page_load_delays, kPageLoadDelayedLimit);
      },
      problem);
  if (!taken) return;

  std::string kind = "unknown";
  std::optional<std::string_view> asset;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  if (const auto* error = std::get_if<FrontendError>(&problem)) {
    if (error->kind && std::ranges::find(kKnownKinds, *error->kind) != kKnownKinds.end()) kind = *error->kind;
    // The view refers to the string inside problem, which outlives the capture below.
    if (error->file) asset = known_asset_name(client.identity().known_page_assets, *error->file);
    // Lines and columns count from 1, so 0 is dropped, as are values above 10,000,000.
    auto valid = [](std::optional<std::uint64_t> n) {
      return n && *n >= 1 && *n <= kMaxLineOrColumn ? n : std::nullopt;
    };
    // A position means something only together with a known asset, so without one both stay unset.
    if (asset) {
      line = valid(error->line);
      column = valid(error->column);
    }
  }
  // Looked up after the limit check, so dropped problems never trigger the runtime query.
  const std::optional<std::string> runtime_version = client.report_runtime_version();
  const std::string slug(client.identity().product_slug);
  cr::with_scope(
      [&](cr::Scope& scope) {
        scope.set_tag("code", std::string(code));
        scope.set_tag("stage", std::string(stage_name(stage)));
        scope.set_tag("error.kind", kind);
        apply_diagnostic_context(scope, context);
        scope.set_extra("elapsed_ms", elapsed_ms);
        if (load_state) scope.set_tag("webview.page_load", std::string(page_load_state_name(load_state)));
        if (runtime_version) scope.set_extra("webview2_runtime_version", *runtime_version);
        if (asset) {
          scope.set_extra("asset", std::string(*asset));
          if (line) scope.set_extra("line", *line);
          if (column) scope.set_extra("column", *column);
        }
        scope.set_fingerprint({slug, std::string(code), kind, asset ? std::string(*asset) : "unknown",
                               line ? std::to_string(*line) : "unknown", column ? std::to_string(*column) : "unknown"});
      },
      [&] { cr::capture_message(code, cr::Level::error); });
}

}  // namespace orlenby_plugin_diagnostics::gui_reports
