/*
 * Turns the host's GUI calls into changes of one session record and into work on the runtime that
 * shows the editor. A session starts in create without a window. set_parent gives it the window
 * and a lease and asks for a runtime, and show asks again if none is there yet. The methods read
 * or change the record under the mutex, let go of it for lease, runtime and host calls, then lock
 * again and compare generations before writing. Sizes and scales go through the shared size state,
 * which the host can query before a runtime exists.
 */
#include "jelt_quor_gui/controller.hpp"

#include <fmt/format.h>
#include <objbase.h>
#include <shellscalingapi.h>
#include <windows.h>

#include <cmath>
#include <mutex>

#include "foundation/log.hpp"

namespace jelt_quor_gui::controller {
namespace {

using runtime::GuiRuntimeHandle;
using Lock = std::unique_lock<std::mutex>;

std::string_view api_name(iface::GuiApi api) {
  switch (api) {
    case iface::GuiApi::Cocoa:
      return "Cocoa";
    case iface::GuiApi::Win32:
      return "Win32";
    case iface::GuiApi::X11:
      return "X11";
  }
  // Reached only by a value outside the enumerators; the text goes into log messages, so a
  // placeholder is enough.
  return "?";
}

// Tears one taken record down: the runtime before the lease. Whether a
// runtime was destroyed.
bool drop_session(std::optional<GuiSessionRecord> record) {
  if (!record) return false;
  JLOG_DEBUG(kLogTarget, "quor controller: drop_session start");
  const bool had_runtime = record->runtime.has_value();
  // destroy only posts the removal, so the runtime still exists when the next line gives up the
  // session's lease. The lease the runtime took for itself keeps the GUI thread claimed until that
  // job has run.
  if (record->runtime) GuiRuntimeHandle(*record->runtime).destroy();
  record->parent_lease.reset();
  JLOG_DEBUG(kLogTarget, "quor controller: drop_session completed");
  return had_runtime;
}

// Functions of newer Windows versions: no older SDK's header declares them.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);

// A null member means the running system lacks that function; callers test for it before calling.
struct DpiFunctions {
  GetDpiForWindowFn get_dpi_for_window = nullptr;
  GetDpiForMonitorFn get_dpi_for_monitor = nullptr;
};

// Looked up once per process, by name: either may be missing on older systems.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
const DpiFunctions& dpi_functions() {
  static const DpiFunctions functions = [] {
    DpiFunctions found;
    // The library reference is kept on purpose: the pointer is cached for the life of the process
    // and is valid only while the module stays loaded.
    if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
      found.get_dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(GetProcAddress(user32, "GetDpiForWindow"));
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
      found.get_dpi_for_monitor = reinterpret_cast<GetDpiForMonitorFn>(GetProcAddress(shcore, "GetDpiForMonitor"));
    }
    return found;
  }();
  return functions;
}
#pragma GCC diagnostic pop

}  // namespace

std::string debug_text(const GuiConfig& config) {
  return fmt::format("GuiConfig {{ api: {}, is_floating: {} }}", api_name(config.api), config.is_floating);
}

// Asks the window first and its nearest monitor second. A window at 144 DPI gives 144 / 96 = 1.5.
// An empty parent, another API, a zero handle or two failed lookups give nullopt, which leaves the
// choice of scale to the caller.
std::optional<double> window_scale_factor(const std::optional<ParentWindowHandle>& parent) {
  if (!parent || parent->api != iface::GuiApi::Win32 || parent->raw == 0) return std::nullopt;
  const HWND hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(parent->raw));
  const auto& functions = dpi_functions();
  if (functions.get_dpi_for_window != nullptr) {
    // GetDpiForWindow returns 0 for an invalid window, so 0 falls through to the monitor instead
    // of becoming a scale of 0.
    if (const UINT dpi = functions.get_dpi_for_window(hwnd); dpi != 0) return dpi / 96.0;
  }
  HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  if (monitor == nullptr || functions.get_dpi_for_monitor == nullptr) return std::nullopt;
  UINT dpi_x = 0, dpi_y = 0;
  if (functions.get_dpi_for_monitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) == S_OK && dpi_x != 0) {
    return dpi_x / 96.0;
  }
  return std::nullopt;
}

QuorGuiController::QuorGuiController(HostIdentity identity, std::shared_ptr<GuiRuntimeFactory> factory,
                                     std::shared_ptr<GuiResizeState> size_state)
    : shared_(std::make_shared<ControllerShared>()) {
  shared_->identity = std::move(identity);
  shared_->factory = std::move(factory);
  shared_->size_state = std::move(size_state);
}

// Also ends a creation that is still waiting. Posted tasks hold the shared state rather than the
// controller, so they can still run after this and then find no session.
QuorGuiController::~QuorGuiController() { destroy_gui_session(); }

// ---- Queries -------------------------------------------------------------------------

bool QuorGuiController::is_api_supported(iface::GuiApi api, bool is_floating) {
  return api == iface::GuiApi::Win32 && !is_floating;
}

std::optional<std::pair<bool, iface::GuiApi>> QuorGuiController::get_preferred_api() {
  // Must agree with is_api_supported and create, which accept only an embedded Win32 window.
  return std::pair{false, iface::GuiApi::Win32};
}

iface::PluginResult<iface::GuiSize> QuorGuiController::get_size() {
  const auto [w, h] = shared_->size_state->size();
  JLOG_DEBUG(kLogTarget, "quor controller: get_size called: width={}, height={}", w, h);
  return iface::GuiSize{w, h};
}

bool QuorGuiController::can_resize() { return shared_->size_state->resizable(); }

std::optional<iface::GuiResizeHints> QuorGuiController::get_resize_hints() {
  const bool resizable = shared_->size_state->resizable();
  return iface::GuiResizeHints{resizable, resizable, false, 0, 0};
}

iface::PluginResult<iface::GuiSize> QuorGuiController::adjust_size(std::uint32_t width, std::uint32_t height) {
  // Only answers the question; the size is stored by set_size, which clamps again for itself.
  return shared_->size_state->clamp(width, height);
}

// ---- Lifecycle -----------------------------------------------------------------------

PluginStatus QuorGuiController::create(GuiConfig config) {
  JLOG_DEBUG(kLogTarget, "quor controller: create called: configuration={}", debug_text(config));
  if (config.api != iface::GuiApi::Win32 || config.is_floating) {
    JLOG_DEBUG(kLogTarget, "quor controller: create rejected unsupported configuration");
    return std::unexpected(PluginError::static_message("unsupported GUI configuration"));
  }
  // Comes before the new record is made, so the old runtime and lease go through the normal
  // teardown and its destroy time is noted.
  destroy_gui_session();
  {
    // One lock spans reading the scale and using it, so another thread cannot change the scale in
    // between.
    auto locked = shared_->size_state->lock();
    locked.rescale_to(locked.scale());
  }
  std::optional<GuiSessionRecord> replaced;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared_->mutex);
    auto& s = shared_->state;
    // Incremented before use, so the first session has generation 1 and 0 belongs to no session;
    // set_scale uses 0 when there is none.
    generation = ++s.generation_counter;
    replaced = std::exchange(s.session, GuiSessionRecord{});
    s.session->generation = generation;
    s.session->configuration = config;
    s.session->visible = true;
  }
  replaced.reset();  // a lease the replaced record held is released outside the lock
  JLOG_DEBUG(kLogTarget, "quor controller: create completed: generation={}", generation);
  return {};
}

void QuorGuiController::destroy() {
  JLOG_DEBUG(kLogTarget, "quor controller: destroy called");
  destroy_gui_session();
  JLOG_DEBUG(kLogTarget, "quor controller: destroy completed");
}

// Three cases meet here. A creation still waiting on its timer is cancelled, and its flags are
// cleared so that the next one can start afresh. A creation already under way cannot be stopped,
// so it is marked as deferred. With no creation in flight, the record is simply torn down. In all
// three the session is taken out of the state at once.
void QuorGuiController::destroy_gui_session() {
  JLOG_DEBUG(kLogTarget, "quor controller: destroy_gui_session requested");
  Lock lock(shared_->mutex);
  auto& s = shared_->state;
  // A creation that waits out the recreate pause has built nothing yet: it
  // ends here instead of being deferred.
  auto waiting = std::exchange(s.recreate_timer, std::nullopt);
  if (waiting && s.creating_generation) {
    JLOG_DEBUG(kLogTarget, "quor controller: WebView recreate wait cancelled: generation={}", *s.creating_generation);
    s.creation_in_progress = false;
    s.creating_generation.reset();
    s.pending_generation.reset();
    s.destroy_deferred = false;
  }
  const bool deferred = s.creation_in_progress;
  if (deferred) {
    JLOG_DEBUG(kLogTarget, "quor controller: destroy_gui_session deferred during runtime creation");
    // Uses up a number: if session 3 is being built, the counter goes to 4 and the next create
    // gets 5. The builder still carries 3 and no longer matches a session.
    s.generation_counter += 1;
    s.destroy_deferred = true;
  }
  // Taken under the lock, so of two overlapping calls only one gets the record and tears it down.
  auto taken = std::exchange(s.session, std::nullopt);
  lock.unlock();
  waiting.reset();  // the waiting task is dropped unrun, outside the lock
  // The time is noted only if a runtime was there; closing an editor that never got one does not
  // start a new pause.
  if (drop_session(std::move(taken))) shared_->record_destroy_time();
  if (!deferred) JLOG_DEBUG(kLogTarget, "quor controller: destroy_gui_session completed");
}

PluginStatus QuorGuiController::set_parent(iface::ParentWindow window) {
  JLOG_DEBUG(kLogTarget, "quor controller: set_parent called");
  ParentWindowHandle parent;
  if (auto* win32 = std::get_if<iface::Win32Window>(&window)) {
    parent = {iface::GuiApi::Win32, reinterpret_cast<std::uintptr_t>(win32->hwnd)};
  } else if (auto* cocoa = std::get_if<iface::CocoaView>(&window)) {
    parent = {iface::GuiApi::Cocoa, reinterpret_cast<std::uintptr_t>(cocoa->view)};
  } else {
    parent = {iface::GuiApi::X11, std::get<iface::X11Window>(window).window};
  }

  std::uint64_t g = 0;
  bool needs_parent_lease = false;
  {
    std::lock_guard lock(shared_->mutex);
    auto& s = shared_->state;
    if (!s.session) return std::unexpected(PluginError::invalid_state());
    // The first parent may arrive on a thread that is not yet the GUI thread, since acquiring the
    // lease below decides that. Once a parent is set, the thread is fixed and a change must come
    // from it.
    if (s.session->parent && !run_loop::RunLoop::is_loop_thread()) {
      JLOG_DEBUG(kLogTarget, "quor controller: set_parent rejected non-GUI thread reparent.");
      return std::unexpected(PluginError::unsupported_host_gui_threading_model());
    }
    g = s.session->generation;
    // One parent lease serves the whole session, so a later change of parent keeps the lease it
    // has.
    needs_parent_lease = !s.session->parent;
  }
  JLOG_DEBUG(kLogTarget, "quor controller: set_parent needs_parent_lease={}, generation={}", needs_parent_lease, g);
  std::optional<GuiThreadLease> lease;
  if (needs_parent_lease) {
    // Taken without the mutex, because the first claim sets up the run loop. On refusal the record
    // is unchanged and still has no parent.
    auto acquired = GuiThreadLease::acquire();
    if (!acquired) return std::unexpected(acquired.error());
    lease.emplace(std::move(*acquired));
  }
  JLOG_DEBUG(kLogTarget, "quor controller: set_parent parent lease acquired");

  std::optional<std::uint64_t> old_runtime;
  {
    std::lock_guard lock(shared_->mutex);
    auto& s = shared_->state;
    if (!s.is_session(g)) return std::unexpected(PluginError::invalid_state());  // the new lease goes on return
    // The number leaves the record before the runtime is destroyed, so a concurrent show or
    // set_size cannot pick up a runtime that is going away.
    old_runtime = std::exchange(s.session->runtime, std::nullopt);
  }
  if (old_runtime) {
    JLOG_DEBUG(kLogTarget, "quor controller: set_parent destroying old runtime before reparent");
    GuiRuntimeHandle(*old_runtime).destroy();
    shared_->record_destroy_time();
    JLOG_DEBUG(kLogTarget, "quor controller: set_parent old runtime destroyed");
  }

  std::optional<GuiThreadLease> replaced_lease;
  {
    std::lock_guard lock(shared_->mutex);
    auto& s = shared_->state;
    // The lock was open since the last check, so the session may be gone. On this return the inner
    // lock is released before the local lease, which is declared outside the block.
    if (!s.is_session(g)) return std::unexpected(PluginError::invalid_state());
    s.session->parent = parent;
    // Only the scale changes here. The window now belongs to the host, so a size that has become
    // too small is put right by the request posted at the end.
    const double corrected = correct_cubase_scale(shared_->size_state->scale(), parent);
    shared_->size_state->set_scale(corrected);
    if (lease) {
      // Two overlapping first calls can each bring a lease; the earlier one is moved out and
      // released after the lock.
      replaced_lease = std::move(s.session->parent_lease);
      s.session->parent_lease = std::move(lease);
    }
  }
  replaced_lease.reset();

  // If this fails, the parent and lease stay in the record, so a later show can schedule the
  // creation again.
  if (auto scheduled = schedule_runtime_creation(shared_, g); !scheduled) return scheduled;
  post_attached_scale_resize(g);
  JLOG_DEBUG(kLogTarget, "quor controller: set_parent completed");
  return {};
}

PluginStatus QuorGuiController::show() {
  JLOG_DEBUG(kLogTarget, "quor controller: show called");
  Lock lock(shared_->mutex);
  auto& s = shared_->state;
  if (!s.session) return std::unexpected(PluginError::invalid_state());
  const std::uint64_t g = s.session->generation;
  if (auto id = s.session->runtime) {
    // The call may reach the web view at once on this thread, so it runs without the mutex; only
    // the copied number is used.
    lock.unlock();
    JLOG_DEBUG(kLogTarget, "quor controller: show existing runtime");
    if (auto shown = GuiRuntimeHandle(*id).show(); !shown) return shown;
    lock.lock();
    // The session may have been replaced during the call; without this check the flag would land
    // on a newer session.
    if (s.is_session(g)) s.session->visible = true;
    lock.unlock();
    JLOG_DEBUG(kLogTarget, "quor controller: show completed on existing runtime");
    return {};
  }
  // Without a parent there is no window to build a runtime in, so show before set_parent is
  // refused.
  if (!s.session->parent) return std::unexpected(PluginError::invalid_state());
  lock.unlock();
  JLOG_DEBUG(kLogTarget, "quor controller: show scheduling runtime creation");
  if (auto scheduled = schedule_runtime_creation(shared_, g); !scheduled) return scheduled;
  lock.lock();
  if (s.is_session(g)) s.session->visible = true;
  lock.unlock();
  JLOG_DEBUG(kLogTarget, "quor controller: show completed by scheduled runtime creation");
  return {};
}

PluginStatus QuorGuiController::hide() {
  JLOG_DEBUG(kLogTarget, "quor controller: hide called");
  Lock lock(shared_->mutex);
  auto& s = shared_->state;
  if (!s.session) return std::unexpected(PluginError::invalid_state());
  const auto runtime = s.session->runtime;
  const std::uint64_t g = s.session->generation;
  lock.unlock();
  if (runtime) {
    // Returns before the flag is touched, so a failed hide leaves the session marked visible.
    // Without a runtime only the flag changes.
    if (auto hidden = GuiRuntimeHandle(*runtime).hide(); !hidden) return hidden;
  }
  lock.lock();
  if (s.is_session(g)) s.session->visible = false;
  lock.unlock();
  JLOG_DEBUG(kLogTarget, "quor controller: hide completed");
  return {};
}

PluginStatus QuorGuiController::set_scale(double scale) {
  JLOG_DEBUG(kLogTarget, "quor controller: set_scale called: scale={}", scale);
  // Refuses zero, negative, infinite and NaN scales before they reach the size calculations.
  if (!std::isfinite(scale) || !(scale > 0.0)) {
    return std::unexpected(PluginError::static_message("invalid GUI scale"));
  }
  Lock lock(shared_->mutex);
  auto& s = shared_->state;
  const auto parent = s.session ? s.session->parent : std::nullopt;
  const double corrected = correct_cubase_scale(scale, parent);
  {
    auto locked = shared_->size_state->lock();
    locked.set_scale(corrected);
    // With no window attached, the size can follow the scale directly. With one, the host must
    // agree first, so the resize is requested further down.
    if (!parent) locked.rescale_to(corrected);
  }
  const auto runtime = s.session ? s.session->runtime : std::nullopt;
  const std::uint64_t g = s.session ? s.session->generation : 0;
  lock.unlock();
  if (runtime) {
    if (auto scaled = GuiRuntimeHandle(*runtime).set_scale(corrected); !scaled) return scaled;
  }
  if (parent) post_attached_scale_resize(g);
  JLOG_DEBUG(kLogTarget, "quor controller: set_scale completed");
  return {};
}

PluginStatus QuorGuiController::set_size(std::uint32_t width, std::uint32_t height) {
  const auto [w, h] = shared_->size_state->clamp(width, height);
  // Compared after clamping, so a request beyond the limits counts as unchanged when the editor is
  // already at the limit.
  const bool changed = shared_->size_state->size() != resize::PhysicalSize{w, h};
  std::optional<std::uint64_t> runtime;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->state.session) runtime = shared_->state.session->runtime;
  }
  if (runtime) {
    const GuiRuntimeHandle handle(*runtime);
    if (changed) {
      if (auto sized = handle.set_size(w, h); !sized) return sized;
    }
    if (is_cubase_vst3()) {
      JLOG_DEBUG(kLogTarget, "quor controller: scheduling Cubase VST3 async bounds resync: width={}, height={}", w, h);
      // Posted even when the size is unchanged, so the bounds are applied again after this host
      // call.
      if (auto posted = handle.post_set_size(w, h); !posted) return posted;
    }
  }
  // Stored last: if the runtime refuses the size, get_size keeps reporting the old one.
  shared_->size_state->store_size(w, h);
  return {};
}

// ---- Host-specific scale --------------------------------------------------------------

bool QuorGuiController::is_cubase_vst3() const {
  return shared_->identity.current().kind == host_identity::HostKind::steinberg_cubase &&
         shared_->identity.format == host_identity::PluginFormat::vst3;
}

double QuorGuiController::correct_cubase_scale(double scale, const std::optional<ParentWindowHandle>& parent) const {
  if (!is_cubase_vst3()) return scale;
  // If the host says 1.0 and the window is at 144 DPI, the result is 1.5. With no parent, or no
  // known DPI, the host's value stands.
  const double corrected = window_scale_factor(parent).value_or(scale);
  // The threshold, the spacing of doubles just above 1.0, decides only whether the change is
  // logged.
  if (std::fabs(corrected - scale) > 0x1p-52) {
    JLOG_INFO(kLogTarget, "quor controller: corrected Cubase VST3 host scale from {} to {}", scale, corrected);
  }
  return corrected;
}

void QuorGuiController::post_attached_scale_resize(std::uint64_t generation) {
  if (!shared_->size_state->attached_scale_target()) return;
  // Posted so that the host is not asked to resize from within its own set_parent or set_scale
  // call. The task captures the shared state, not the controller, which may be gone by then.
  auto posted = runtime::post_to_gui_thread([shared = shared_, g = generation] {
    if (!run_loop::RunLoop::current()) return;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->state.is_session(g) || !shared->state.session->parent) return;
    }
    // Computed again, because the scale or size may have changed since posting; nothing is left to
    // do if the editor is now large enough.
    auto target = shared->size_state->attached_scale_target();
    if (!target) return;
    const auto [width, height] = *target;
    JLOG_DEBUG(kLogTarget, "quor controller: requesting host resize for attached scale: width={}, height={}", width,
               height);
    // The host may call set_size before request_resize returns, which is also why no lock is held
    // here. If the counter has moved, the size state was changed meanwhile, and writing this older
    // target would undo that.
    const std::uint64_t counter = shared->size_state->change_counter();
    auto requested = shared->size_state->host_gui().request_resize(width, height);
    if (shared->size_state->change_counter() != counter) return;
    PluginStatus result = requested;
    if (result) {
      std::optional<std::uint64_t> runtime;
      {
        std::lock_guard lock(shared->mutex);
        const auto& s = shared->state;
        if (!s.is_session(g) || !s.session->parent) {
          result = std::unexpected(PluginError::invalid_state());
        } else {
          runtime = s.session->runtime;
        }
      }
      // The runtime comes first and the stored size second, so a refused size is not recorded.
      // With no runtime yet, only the size state is updated.
      if (result && runtime) result = GuiRuntimeHandle(*runtime).set_size(width, height);
      if (result) shared->size_state->store_size(width, height);
    }
    // The host call that led here has already returned, so a failure can only be logged.
    if (!result) {
      JLOG_DEBUG(kLogTarget, "quor controller: attached scale resize was not applied: {}", result.error().diagnostic());
    }
  });
  if (!posted) JLOG_WARN(kLogTarget, "quor controller: attached scale resize could not be posted");
}

}  // namespace jelt_quor_gui::controller
