/*
 * Starts and stops a crash-report client to match the number of live plugin instances, the opt-out
 * flag, the environment switch and the validation-host flag. Registering, releasing and changing
 * the opt-out edit the shared ClientState under its mutex and then run update, which decides
 * whether a client should exist. Events from the main-thread checks arrive through a sink
 * installed by the constructor, and events of the running client go through scrub_event before
 * they are sent. The session id and the runtime version are worked out once, outside the state
 * mutex.
 */
#include "orlenby_plugin_diagnostics/client.hpp"

#include <limits>

#include "foundation/log.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"

namespace orlenby_plugin_diagnostics {

namespace cr = crash_report;

namespace {

// close is asked to wait this long while the state mutex is held, so a larger value would also
// hold up other callers of the client.
constexpr auto kShutdownTimeout = std::chrono::milliseconds(200);

// Stops at the maximum instead of wrapping, because an instance count that wrapped to 0 would read
// as "no instances" and stop reporting.
void saturating_increment(std::uint64_t& value) {
  if (value != std::numeric_limits<std::uint64_t>::max()) value += 1;
}

// Accepts both separators, so "C:\a\b.dll" gives "b.dll" and "/usr/lib/x.so" gives "x.so". A path
// without a separator comes back whole.
std::string_view last_component(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Removes directories from frames, since they can reveal user or machine names. The file name has
// to be taken from abs_path before abs_path is cleared, or it would be lost.
void scrub_frames(cr::Stacktrace& trace) {
  for (cr::Frame& frame : trace.frames) {
    if (!frame.filename && frame.abs_path) frame.filename = std::string(last_component(*frame.abs_path));
    frame.abs_path.reset();
    if (frame.package) frame.package = std::string(last_component(*frame.package));
  }
}

}  // namespace

// Used for the session-wide scope as well as for single events, so both carry the same tag names.
void set_identity_tags(cr::Scope& scope, const ReportIdentity& identity) {
  scope.set_tag("host.name", identity.host);
  scope.set_tag("host.version", identity.host_version);
  scope.set_tag("plugin.format", identity.plugin_format);
  scope.set_tag("os.name", identity.os);
  scope.set_tag("os.version", identity.os_version);
  scope.set_tag("os.arch", identity.arch);
}

// The name is read from options_ because the parameter has already been moved from, so options_
// must be declared before main_thread_. The identity pointer must not be null.
DiagnosticsClient::DiagnosticsClient(Options options)
    : options_(std::move(options)), main_thread_(options_.identity->product_name) {
  main_thread_.set_event_sink([this](const client::MainThreadEvent& event) { send_main_thread_event(event); });
}

DiagnosticsClient::~DiagnosticsClient() {
  // Clears the sink first, as it captures this. The call takes the mutex under which the sink
  // runs, so an event already being delivered finishes before teardown goes on.
  main_thread_.set_event_sink(nullptr);
  auto guard = state_.lock_ignoring_poison();
  if (guard->client) shutdown(std::exchange(guard->client, nullptr));
}

// Logs a poisoned mutex and returns nullopt. The callers then leave the state alone, and
// is_reporting_suppressed answers true.
std::optional<DiagnosticsClient::Guard> DiagnosticsClient::lock() {
  auto guard = state_.lock();
  if (!guard) {
    JLOG_ERROR(kLogTarget, "{} Sentry state mutex poisoned", identity().product_name);
    return std::nullopt;
  }
  return std::move(*guard);
}

// Uses a once flag rather than the state mutex, so it can be called while that mutex is held, as
// register_instance does.
const std::string& DiagnosticsClient::session_id() {
  std::call_once(session_once_, [this] { session_id_ = make_session_id(identity()); });
  return session_id_;
}

// The newest instance wins: its host identity, validation flag and opt-out replace the earlier
// ones. The epoch rises only when the count leaves 0, so register, register, release, release,
// register raises it twice.
void DiagnosticsClient::register_instance(const HostIdentity& host, bool opted_out) {
  auto guard = lock();
  if (!guard) return;
  ClientState& state = **guard;
  state.validation_host = host.is_validation_host();
  // This only stores an atomic. Taking the main-thread mutex here could deadlock, because
  // send_main_thread_event takes the two mutexes in the opposite order.
  main_thread_.set_validation_host(state.validation_host);
  state.host_identity = host.clone();
  if (state.instance_count == 0) {
    saturating_increment(state.session_epoch);
    const ReportIdentity report = build_report_identity(host);
    JLOG_INFO(kLogTarget,
              "{} session_header product={} stack=jelt plugin_version={} host={} host_version={} plugin_format={} "
              "target_os={} target_arch={} os_version={} diagnostic_session_id={} session_epoch={}",
              identity().product_name, identity().product_slug, identity().version, log_safe(report.host),
              log_safe(report.host_version), report.plugin_format, report.os, report.arch, log_safe(report.os_version),
              session_id(), state.session_epoch);
  }
  saturating_increment(state.instance_count);
  state.opted_out = opted_out;
  // Must come last, since update reads the count, flags and host identity set above.
  update(state);
}

void DiagnosticsClient::release_instance() {
  auto guard = lock();
  if (!guard) return;
  ClientState& state = **guard;
  // A release without a matching register is logged and ignored; subtracting from 0 would wrap to
  // a huge count and keep the client alive.
  if (state.instance_count == 0) {
    JLOG_ERROR(kLogTarget, "{} Sentry diagnostics instance count underflow", identity().product_name);
    return;
  }
  state.instance_count -= 1;
  if (state.instance_count == 0) {
    state.host_identity.reset();
    JLOG_INFO(kLogTarget, "{} session_end status=normal diagnostic_session_id={} session_epoch={}",
              identity().product_name, session_id(), state.session_epoch);
  }
  update(state);
}

void DiagnosticsClient::set_opted_out(bool opted_out) {
  auto guard = lock();
  if (!guard) return;
  (*guard)->opted_out = opted_out;
  update(**guard);
}

// Needs the state mutex held by the caller. Calling it again without a state change is harmless:
// an unwanted client is stopped, a wanted one that exists is kept, and a missing one is started if
// the settings allow it.
void DiagnosticsClient::update(ClientState& state) {
  if (state.opted_out || state.instance_count == 0) {
    if (!state.client) return;
    // The exchange empties state.client before the shutdown, so the state never refers to a client
    // that is being closed.
    shutdown(std::exchange(state.client, nullptr));
    JLOG_INFO(kLogTarget, "{} Sentry diagnostics disabled", identity().product_name);
    return;
  }
  // An existing client is kept as it is, so the environment switch is read only when a client is
  // about to be started, and the session scope keeps the host of that start.
  if (state.client) return;
  if (identity().dsn.empty()) {
    // A build without an address has reporting off; that is not a fault.
    if (!std::exchange(state.unconfigured_noted, true)) {
      JLOG_INFO(kLogTarget, "{} crash reporting is not configured in this build", identity().product_name);
    }
    return;
  }
  if (crash_reporting_env_override(identity().switch_variable, identity().product_name, state.validation_host)) {
    return;
  }
  auto dsn = cr::Dsn::parse(identity().dsn);
  if (!dsn) {
    JLOG_ERROR(kLogTarget, "{} Sentry DSN is invalid", identity().product_name);
    return;
  }
  cr::ClientOptions options;
  options.dsn = std::move(*dsn);
  options.release = std::string(identity().release_slug) + "@" + std::string(identity().version);
  options.environment = "production";
  options.sample_rate = 1.0;
  options.max_breadcrumbs = 100;
  options.attach_stacktrace = true;
  options.shutdown_timeout = kShutdownTimeout;
  options.event_processors = {cr::attach_stacktrace_processor(), cr::debug_images_processor(), cr::contexts_processor(),
                              cr::frame_postprocessor()};
  options.before_send = [](cr::Event event) -> std::optional<cr::Event> { return scrub_event(std::move(event)); };
  options.transport = options_.transport;
  cr::ClientHandle started = cr::init(std::move(options));
  if (started->is_enabled()) {
    std::optional<ReportIdentity> report;
    if (state.host_identity) report = build_report_identity(*state.host_identity);
    configure_crash_report_scope(state.session_epoch, report);
    JLOG_INFO(kLogTarget, "{} Sentry diagnostics enabled", identity().product_name);
  }
  if (state.client) shutdown(std::exchange(state.client, nullptr));
  // Stored even if it is not enabled, so later updates stop at the check for an existing client
  // instead of initialising again.
  state.client = std::move(started);
}

// Owns the handle and unbinds it on each path, whether close succeeds, runs late or throws.
// Exceptions end here because the destructor also calls this, and one escaping from there would
// terminate the host process.
void DiagnosticsClient::shutdown(cr::ClientHandle handle) {
  bool in_time = false;
  try {
    in_time = handle->close(kShutdownTimeout);
  } catch (...) {
    JLOG_ERROR(kLogTarget, "{} Sentry diagnostics shutdown panicked", identity().product_name);
    cr::unbind(handle);
    return;
  }
  if (!in_time) {
    JLOG_WARN(kLogTarget, "{} Sentry diagnostics did not finish shutting down in time", identity().product_name);
  }
  cr::unbind(handle);
}

// Runs under the state mutex when called from update, so the epoch and identity are passed in
// rather than read through lock(), which would try to take that mutex again.
void DiagnosticsClient::configure_crash_report_scope(std::uint64_t epoch, const std::optional<ReportIdentity>& report) {
  const std::string session = session_id();
  cr::configure_scope([&](cr::Scope& scope) {
    scope.set_tag("product", std::string(identity().product_slug));
    scope.set_tag("stack", "jelt");
    scope.set_extra("diagnostic_session_id", session);
    scope.set_extra("session_epoch", epoch);
    if (report) set_identity_tags(scope, *report);
  });
}

bool DiagnosticsClient::is_reporting_suppressed() {
  auto guard = lock();
  if (!guard) return true;
  const ClientState& state = **guard;
  // The validation flag is tested separately because a validation host can register while a client
  // from an earlier instance is still running.
  return !(state.client && !state.opted_out && !state.validation_host);
}

bool DiagnosticsClient::client_running() {
  // Ignores poisoning, so the question can still be answered after another holder of the mutex has
  // failed.
  auto guard = state_.lock_ignoring_poison();
  return guard->client != nullptr;
}

GuiReportContext DiagnosticsClient::new_context(const HostIdentity& host) {
  const ReportIdentity report = build_report_identity(host);
  // Relaxed order is enough: the ids only have to differ, and they order no other data.
  const std::uint64_t instance_id = instance_counter_.fetch_add(1, std::memory_order_relaxed);
  DiagnosticContext context{
      .plugin_version = std::string(identity().version),
      .session_id = session_id(),
      .host = report.host,
      .host_version = report.host_version,
      .plugin_format = report.plugin_format,
      .os = report.os,
      .os_version = report.os_version,
      .arch = report.arch,
      .instance_id = instance_id,
  };
  JLOG_INFO(kGuiReportsLogTarget,
            "code=instance.created instance={} diagnostic_session_id={} host={} format={} plugin_version={}",
            instance_id, context.session_id, log_safe(context.host), context.plugin_format, context.plugin_version);
  return GuiReportContext{std::move(context), host.clone()};
}

// The lookup runs once per client object and its failure is remembered too, so later calls return
// nullopt without a new attempt or another warning.
std::optional<std::string> DiagnosticsClient::report_runtime_version() {
  std::call_once(runtime_once_, [this] {
    auto version = options_.runtime_version
                       ? options_.runtime_version()
                       : std::expected<std::string, std::string>(std::unexpect, "WebView2 runtime is not installed");
    if (!version) {
      JLOG_WARN(kGuiReportsLogTarget, "Could not get WebView2 runtime version: {}", log_safe(version.error()));
      return;
    }
    // Lets through only short strings of digits and dots, so "120.0.2210.91" is kept while "120.0
    // beta" is dropped.
    const bool well_formed = version->size() <= 40 && version->find_first_not_of("0123456789.") == std::string::npos;
    if (well_formed) runtime_version_ = std::move(*version);
  });
  return runtime_version_;
}

std::optional<std::string> DiagnosticsClient::report_main_thread_violation(std::string_view api,
                                                                           const HostIdentity& host) {
  // The identity is built only once a call from the wrong thread has been found. The lambda runs
  // before report_violation returns, so capturing host by reference is fine.
  return main_thread_.report_violation(api, [&] { return std::optional(build_report_identity(host)); });
}

// Runs with the MainThreadDiagnostics mutex held and may then take the state mutex. Code holding
// the state mutex must therefore not call main_thread_ methods that lock.
void DiagnosticsClient::send_main_thread_event(const client::MainThreadEvent& event) {
  std::optional<ReportIdentity> report = event.identity;
  if (!report) {
    // Attach and detach events carry no identity, so the registered host stands in. The guard ends
    // with this statement, before the event is captured.
    if (auto guard = lock(); guard && (*guard)->host_identity) report = build_report_identity(*(*guard)->host_identity);
  }
  cr::with_scope(
      [&](cr::Scope& scope) {
        scope.set_tag("code", std::string(event.code));
        scope.set_tag("api", event.api);
        if (report) set_identity_tags(scope, *report);
        // Groups by product and code only; thread ids differ between runs and would split one
        // problem into many groups.
        scope.set_fingerprint({std::string(identity().product_slug), std::string(event.code)});
        scope.set_extra("current_thread_id", std::to_string(event.current.value));
        scope.set_extra("expected_thread_id",
                        event.expected ? std::to_string(event.expected->value) : std::string("unset"));
      },
      [&] { cr::capture_message(event.message, cr::Level::error); });
}

// As the destructor never runs for this object, the client is closed by the last release_instance
// or by an opt-out.
DiagnosticsClient& diagnostics_client() {
  // Never destroyed: hosts may call in while the process exits.
  static auto* client = new DiagnosticsClient(DiagnosticsClient::Options{});
  return *client;
}

// True means reporting stays off. Unset gives the validation flag, "0" gives true, and another
// value such as "1" gives the validation flag again, so the variable cannot switch reporting on in
// a validation host.
bool crash_reporting_env_override(std::string_view variable, std::string_view product_name, bool validation_host) {
  const std::optional<std::string> value = foundation::env_var(variable);
  if (!value) return validation_host;
  if (!foundation::text::is_valid_utf8(*value)) {
    JLOG_ERROR(kLogTarget, "{} environment variable {} is not valid Unicode", product_name, variable);
    return validation_host;
  }
  return *value == "0" || validation_host;
}

// Events whose code starts with "gui.", such as "gui.creation_failed", lose their stacks, threads
// and images altogether. Other events keep them, with paths cut to the last component. Clearing
// comes first, so the loops below have nothing left to visit for "gui." events.
cr::Event scrub_event(cr::Event event) {
  const auto code = event.tags.find("code");
  if (code != event.tags.end() && code->second.size() >= 4 && code->second.starts_with("gui.")) {
    event.stacktrace.reset();
    event.exceptions.clear();
    event.threads.clear();
    event.debug_images.clear();
  }
  event.server_name.reset();
  if (event.device) event.device->name.reset();
  for (cr::DebugImage& image : event.debug_images) {
    image.code_file = std::string(last_component(image.code_file));
    if (image.debug_file) image.debug_file = std::string(last_component(*image.debug_file));
  }
  for (cr::Exception& exception : event.exceptions) {
    if (exception.stacktrace) scrub_frames(*exception.stacktrace);
  }
  for (cr::Thread& thread : event.threads) {
    if (thread.stacktrace) scrub_frames(*thread.stacktrace);
  }
  if (event.stacktrace) scrub_frames(*event.stacktrace);
  return event;
}

}  // namespace orlenby_plugin_diagnostics
