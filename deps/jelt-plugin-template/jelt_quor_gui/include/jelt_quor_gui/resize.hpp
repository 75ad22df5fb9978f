// The editor's size state: limits in logical pixels, the current size in
// physical pixels and in logical pixels, and the scale between them; and the
// page's resize commands over it.
//
// Threads: the controller on the host's main thread, its posted tasks and the
// page commands on the GUI thread (normally one thread). The mutex guards the
// logical size, scale and fit scale; the physical size is one 64-bit atomic
// and the change counter an atomic. When the controller's state is locked
// too, it is locked first. No host or web-view call is made with the lock held.
// Ownership: shared by the controller, its posted tasks and the resize
// commands of every web view of the instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "jelt_clap_adapter/host_proxy/host_proxies.hpp"
#include "jelt_clap_adapter/interface/plugin_error.hpp"
#include "quor/command.hpp"

namespace jelt_quor_gui::resize {

using jelt_clap_adapter::plugin_interface::PluginError;

struct GuiSizeLimits {
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
};

using PhysicalSize = std::pair<std::uint32_t, std::uint32_t>;

// round half away from zero, then clamp into 0..4294967295 (NaN gives 0).
std::uint32_t saturate_round(double value) noexcept;

class GuiResizeState {
 public:
  // Requires min <= max on both axes.
  GuiResizeState(std::uint32_t width, std::uint32_t height, GuiSizeLimits limits,
                 std::shared_ptr<jelt_clap_adapter::host_proxy::HostGui> host_gui);

  // Clamped into the limits at the smaller (minimum) and larger (maximum) of
  // the scale and the fit scale.
  PhysicalSize clamp(std::uint32_t width, std::uint32_t height);
  void store_size(std::uint32_t width, std::uint32_t height);
  double scale();
  void set_scale(double scale);
  // A size for the attached window after a scale change, when it is too small.
  std::optional<PhysicalSize> attached_scale_target();

  // The lock and the steps that need it held by the caller.
  class Locked {
   public:
    void rescale_to(double scale);
    void set_scale(double scale) { owner_->scale_ = scale; }
    double scale() const { return owner_->scale_; }

   private:
    friend class GuiResizeState;
    Locked(GuiResizeState* owner, std::unique_lock<std::mutex> lock) : owner_(owner), lock_(std::move(lock)) {}
    GuiResizeState* owner_;
    std::unique_lock<std::mutex> lock_;
  };
  Locked lock() { return Locked(this, std::unique_lock(mutex_)); }

  PhysicalSize size() const noexcept;
  std::uint64_t change_counter() const noexcept { return change_counter_.load(std::memory_order_acquire); }
  std::pair<double, double> logical_size();
  double fit_scale();
  bool resizable() const noexcept { return resizable_; }
  const GuiSizeLimits& limits() const noexcept { return limits_; }
  jelt_clap_adapter::host_proxy::HostGui& host_gui() const noexcept { return *host_gui_; }

 private:
  PhysicalSize scaled_min(double scale) const noexcept;
  PhysicalSize scaled_max(double scale) const noexcept;
  void store_physical(PhysicalSize size) noexcept;

  const GuiSizeLimits limits_;
  std::shared_ptr<jelt_clap_adapter::host_proxy::HostGui> host_gui_;
  std::atomic<std::uint64_t> size_;
  std::mutex mutex_;
  double logical_width_;
  double logical_height_;
  double scale_ = 1.0;
  double fit_scale_ = 1.0;
  std::atomic<std::uint64_t> change_counter_{0};
  const bool resizable_ = true;
};

// The body of "request_gui_resize": asks the host for the logical size at the
// current scale and sets the view's bounds; the applied logical size.
std::expected<std::pair<double, double>, PluginError> apply_gui_resize_request(GuiResizeState& state, double width,
                                                                               double height,
                                                                               const quor::WeakWebView& webview);

// "begin_gui_resize_drag", "end_gui_resize_drag" and "request_gui_resize".
void register_gui_resize_commands(quor::CommandHandler& handler, std::shared_ptr<GuiResizeState> state);

}  // namespace jelt_quor_gui::resize
