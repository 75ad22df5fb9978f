// The GUI controller behind the host's GUI callbacks for one plug-in
// instance, and the runtime creation by generation it schedules.
//
// Every session opened by `create` gets a new generation. Work that leaves the
// controller's lock (posted tasks, the factory, the lease, runtime operations)
// carries its generation and re-checks it afterwards; a mismatch means the
// session was destroyed or replaced, and the work is abandoned (its runtime,
// if any, destroyed). Runtimes are never built inside a host callback: they
// are built by a task on the GUI thread, one at a time, at least 500 ms after
// the last destroyed one. The task waits out that pause on a run-loop timer,
// never by blocking the thread: host callbacks and the host's messages run
// meanwhile, and a destroy of the session cancels the wait.
//
// Threads: the host calls the controller on its main thread, which is the GUI
// thread once the lease is taken; posted tasks run there later. One mutex
// guards the ControllerState; the size state's mutex is taken after it.
// Ownership: the product owns the controller; posted tasks share `Shared`
// and outlive a dropped controller.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/seams.hpp"
#include "jelt_clap_adapter/interface/gui.hpp"
#include "jelt_quor_gui/host_identity/host_identity.hpp"
#include "jelt_quor_gui/resize.hpp"
#include "jelt_quor_gui/runtime.hpp"

namespace jelt_quor_gui::controller {

inline constexpr std::string_view kLogTarget = "jelt_quor_gui::controller";
// The pause between destroying a web view and building the next one.
inline constexpr std::chrono::milliseconds kRecreateDelay{500};

namespace iface = jelt_clap_adapter::plugin_interface;
using host_identity::HostIdentity;
using iface::GuiConfig;
using iface::PluginError;
using iface::PluginStatus;
using resize::GuiResizeState;
using runtime::GuiRuntimeFactory;
using runtime::GuiThreadLease;
using runtime::ParentWindowHandle;

struct GuiSessionRecord {
  std::optional<std::uint64_t> runtime;
  std::optional<ParentWindowHandle> parent;
  std::optional<GuiThreadLease> parent_lease;
  std::uint64_t generation = 0;
  GuiConfig configuration;
  bool visible = true;
};

struct ControllerState {
  std::optional<std::uint64_t> creating_generation;
  std::optional<std::uint64_t> pending_generation;
  std::optional<GuiSessionRecord> session;
  std::optional<foundation::MonotonicTime> last_webview_destroy;
  // The timer of the creation in flight while it waits out the pause after
  // the last destroyed web view; dropping it cancels the wait.
  std::optional<run_loop::TimerCancelHandle> recreate_timer;
  std::uint64_t generation_counter = 0;
  bool creation_in_progress = false;
  bool destroy_deferred = false;

  // Whether the current session is the one of this generation.
  bool is_session(std::uint64_t generation) const { return session && session->generation == generation; }
};

// What the controller shares with its posted tasks.
struct ControllerShared {
  std::shared_ptr<GuiRuntimeFactory> factory;
  std::shared_ptr<GuiResizeState> size_state;
  std::mutex mutex;
  ControllerState state;
  HostIdentity identity;

  // Notes when the last web view was destroyed (creation waits a moment after it).
  void record_destroy_time();
};

// "GuiConfig { api: Win32, is_floating: false }"
std::string debug_text(const GuiConfig& config);

// Runtime creation by generation (posted to the GUI thread).
PluginStatus schedule_runtime_creation(const std::shared_ptr<ControllerShared>& shared, std::uint64_t generation);
void run_pending_runtime_creation(const std::shared_ptr<ControllerShared>& shared);

// The window's DPI / 96, when the platform knows it.
std::optional<double> window_scale_factor(const std::optional<ParentWindowHandle>& parent);

class QuorGuiController final : public iface::GuiExtension,
                                public iface::GuiApiSupport,
                                public iface::GuiSizing,
                                public iface::GuiLifecycle {
 public:
  QuorGuiController(HostIdentity identity, std::shared_ptr<GuiRuntimeFactory> factory,
                    std::shared_ptr<GuiResizeState> size_state);
  ~QuorGuiController() override;
  QuorGuiController(const QuorGuiController&) = delete;
  QuorGuiController& operator=(const QuorGuiController&) = delete;

  // GuiExtension
  iface::GuiApiSupport& api_support() override { return *this; }
  iface::GuiSizing& sizing() override { return *this; }
  iface::GuiLifecycle& lifecycle() override { return *this; }

  // GuiApiSupport
  bool is_api_supported(iface::GuiApi api, bool is_floating) override;

  // GuiSizing
  std::optional<std::pair<bool, iface::GuiApi>> get_preferred_api() override;
  iface::PluginResult<iface::GuiSize> get_size() override;
  bool can_resize() override;
  std::optional<iface::GuiResizeHints> get_resize_hints() override;
  iface::PluginResult<iface::GuiSize> adjust_size(std::uint32_t width, std::uint32_t height) override;

  // GuiLifecycle
  PluginStatus create(GuiConfig config) override;
  void destroy() override;
  PluginStatus set_scale(double scale) override;
  PluginStatus set_size(std::uint32_t width, std::uint32_t height) override;
  PluginStatus set_parent(iface::ParentWindow parent) override;
  PluginStatus show() override;
  PluginStatus hide() override;

  void destroy_gui_session();
  // The scale to use for a parent: the window's own scale in Cubase through
  // the VST3 wrapper, else the host's.
  double correct_cubase_scale(double scale, const std::optional<ParentWindowHandle>& parent) const;

  const std::shared_ptr<ControllerShared>& shared() const noexcept { return shared_; }

 private:
  bool is_cubase_vst3() const;
  void post_attached_scale_resize(std::uint64_t generation);

  std::shared_ptr<ControllerShared> shared_;
};

}  // namespace jelt_quor_gui::controller
