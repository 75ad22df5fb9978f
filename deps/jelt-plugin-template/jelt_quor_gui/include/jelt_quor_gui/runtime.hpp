// The GUI thread lease and the runtime registry.
//
// GuiThreadLease: a process-wide counted claim on one thread as the GUI
// thread. The first claim initialises the run loop on the calling thread; a
// claim from another thread is refused while any is held; the last release
// releases the run loop. Any thread may acquire (and be refused) or drop a
// lease; the release itself always runs on the owner thread.
//
// The runtime registry: editor runtimes live in a map in the GUI thread's own
// storage, keyed by a process-wide number. Callers hold only the number
// (GuiRuntimeHandle); on the GUI thread most operations run at once, from any
// other thread they are posted and return at once. Nothing waits across
// threads.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "jelt_clap_adapter/interface/gui.hpp"
#include "jelt_clap_adapter/interface/plugin_error.hpp"
#include "run_loop/run_loop.hpp"

namespace jelt_quor_gui::runtime {

inline constexpr std::string_view kLogTarget = "jelt_quor_gui::runtime";

using jelt_clap_adapter::plugin_interface::GuiApi;
using jelt_clap_adapter::plugin_interface::GuiConfig;
using jelt_clap_adapter::plugin_interface::PluginError;
using jelt_clap_adapter::plugin_interface::PluginStatus;
using RunLoopHandle = std::shared_ptr<run_loop::RunLoop>;

// The host's parent window as the platform knows it.
struct ParentWindowHandle {
  GuiApi api = GuiApi::Win32;
  std::uint64_t raw = 0;  // HWND, NSView* or X11 window id
  bool operator==(const ParentWindowHandle&) const = default;
};

// One counted claim on the GUI thread. Movable; releases at most once.
class [[nodiscard]] GuiThreadLease {
 public:
  static std::expected<GuiThreadLease, PluginError> acquire();

  GuiThreadLease(GuiThreadLease&& other) noexcept : owner_(other.owner_), held_(std::exchange(other.held_, false)) {}
  GuiThreadLease& operator=(GuiThreadLease&& other) noexcept;
  ~GuiThreadLease() { drop(); }

  std::uint64_t owner() const noexcept { return owner_; }
  bool held() const noexcept { return held_; }

  // Releases now on the owner thread, else posts the release to it.
  void drop() noexcept;

 private:
  GuiThreadLease(std::uint64_t owner) noexcept : owner_(owner), held_(true) {}
  static void release() noexcept;

  std::uint64_t owner_ = 0;
  bool held_ = false;
};

// The lease state, for tests: (owner thread number, count).
std::pair<std::uint64_t, std::uint64_t> lease_state_for_tests();

// The product's editor runtime. GUI thread only, one call at a time; it never
// calls back into the registry.
class GuiWebViewRuntime {
 public:
  virtual ~GuiWebViewRuntime() = default;
  virtual PluginStatus set_scale(double scale) = 0;
  virtual PluginStatus set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual PluginStatus show(const RunLoopHandle& loop) = 0;
  virtual PluginStatus hide() = 0;
};

// Builds editor runtimes; borrowed by QuorGuiRuntime::create, may be called
// again for later runtimes. GUI thread only.
class GuiRuntimeFactory {
 public:
  virtual ~GuiRuntimeFactory() = default;
  virtual std::expected<std::unique_ptr<GuiWebViewRuntime>, PluginError> create(const RunLoopHandle& loop,
                                                                                GuiConfig config, std::uint32_t width,
                                                                                std::uint32_t height,
                                                                                ParentWindowHandle parent) = 0;
};

// The number of a registered runtime. A plain value: copying or dropping it
// does nothing; the runtime lives until the job `destroy` posts has run.
class GuiRuntimeHandle {
 public:
  explicit GuiRuntimeHandle(std::uint64_t id) noexcept : id_(id) {}
  std::uint64_t id() const noexcept { return id_; }

  PluginStatus show() const;
  PluginStatus hide() const;
  PluginStatus set_size(std::uint32_t width, std::uint32_t height) const;
  PluginStatus set_scale(double scale) const;
  // Always posted, also on the GUI thread.
  PluginStatus post_set_size(std::uint32_t width, std::uint32_t height) const;
  // Always posted; the removal happens later on the GUI thread.
  void destroy() const;

 private:
  std::uint64_t id_;
};

struct QuorGuiRuntime {
  // GUI thread: takes a lease of the runtime's own, builds it with the
  // factory and registers it.
  static std::expected<GuiRuntimeHandle, PluginError> create(GuiRuntimeFactory& factory, ParentWindowHandle parent,
                                                             GuiConfig config, std::uint32_t width,
                                                             std::uint32_t height, const RunLoopHandle& loop);
};

// Number of runtimes registered on the calling thread, for tests.
std::size_t registered_runtime_count();

// Posts a job to the run-loop thread; the job is dropped on the calling thread
// when it cannot be queued. Any thread.
std::expected<void, run_loop::RunLoopError> post_to_gui_thread(run_loop::Closure job);

}  // namespace jelt_quor_gui::runtime
