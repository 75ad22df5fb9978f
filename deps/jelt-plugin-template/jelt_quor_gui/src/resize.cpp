/*
 * Tracks a GUI's size in physical pixels and in logical units, and carries out resize requests
 * coming from the web view. The physical size sits in one atomic that can be read without the
 * lock, while the logical size and the two scales are guarded by a mutex. A request is scaled to
 * pixels, clamped to the limits, offered to the host, applied to the web view and only then
 * stored.
 */
#include "jelt_quor_gui/resize.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/fatal.hpp"
#include "quor/gui_commands.hpp"

namespace jelt_quor_gui::resize {
namespace {

// Width takes the high 32 bits and height the low 32, so one atomic load always yields a matching
// pair.
std::uint64_t pack(PhysicalSize size) noexcept { return (std::uint64_t{size.first} << 32) | size.second; }
PhysicalSize unpack(std::uint64_t packed) noexcept {
  return {static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
}

std::uint32_t saturate_floor(double value) noexcept {
  // Written as a negation so that NaN also gives 0; casting NaN or an out-of-range double to an
  // integer is undefined.
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::floor(value));
}

std::uint32_t clamp_u32(std::uint32_t value, std::uint32_t lo, std::uint32_t hi) noexcept {
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

}  // namespace

std::uint32_t saturate_round(double value) noexcept {
  const double rounded = std::round(value);  // halves away from zero
  if (!(rounded > 0.0)) return 0;
  if (rounded >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

GuiResizeState::GuiResizeState(std::uint32_t width, std::uint32_t height, GuiSizeLimits limits,
                               std::shared_ptr<jelt_clap_adapter::host_proxy::HostGui> host_gui)
    : limits_(limits), host_gui_(std::move(host_gui)) {
  // Ordered limits keep each scaled minimum at or below its scaled maximum.
  FOUNDATION_ASSERT(limits.min_width <= limits.max_width && limits.min_height <= limits.max_height);
  const PhysicalSize size{clamp_u32(width, limits.min_width, limits.max_width),
                          clamp_u32(height, limits.min_height, limits.max_height)};
  size_.store(pack(size));
  logical_width_ = size.first;
  logical_height_ = size.second;
}

PhysicalSize GuiResizeState::scaled_min(double scale) const noexcept {
  return {saturate_round(limits_.min_width * scale), saturate_round(limits_.min_height * scale)};
}

PhysicalSize GuiResizeState::scaled_max(double scale) const noexcept {
  return {saturate_round(limits_.max_width * scale), saturate_round(limits_.max_height * scale)};
}

PhysicalSize GuiResizeState::size() const noexcept { return unpack(size_.load(std::memory_order_acquire)); }

void GuiResizeState::store_physical(PhysicalSize size) noexcept { size_.store(pack(size), std::memory_order_release); }

// The range spans both scales: the minimum comes from the smaller, the maximum from the larger.
// With scale 2, fit scale 1 and width limits 400 to 1000, widths 400 to 2000 pass. A NaN fit scale
// is ignored.
PhysicalSize GuiResizeState::clamp(std::uint32_t width, std::uint32_t height) {
  double s = 1.0;
  double f = 1.0;
  {
    std::lock_guard lock(mutex_);
    s = scale_;
    f = fit_scale_;
  }
  double lo = std::min(s, f);
  double hi = std::max(s, f);
  if (std::isnan(f)) lo = hi = s;
  const auto minimum = scaled_min(lo);
  const auto maximum = scaled_max(hi);
  return {clamp_u32(width, minimum.first, maximum.first), clamp_u32(height, minimum.second, maximum.second)};
}

void GuiResizeState::store_size(std::uint32_t width, std::uint32_t height) {
  const PhysicalSize next{width, height};
  // Storing the same size again must not recompute the logical size, or rounding would creep in:
  // 333 at scale 1.5 is stored as 500 pixels, and 500 / 1.5 would turn 333 into 333.33.
  if (next != size()) {
    std::lock_guard lock(mutex_);
    logical_width_ = width / scale_;
    logical_height_ = height / scale_;
    const auto minimum = scaled_min(scale_);
    // A size below the current scale's minimum keeps the old fit scale, so clamp() goes on using
    // it.
    if (width >= minimum.first && height >= minimum.second) fit_scale_ = scale_;
  }
  store_physical(next);
  // Counts unchanged sizes too; apply_gui_resize_request relies on this to notice a size stored
  // during its host call.
  change_counter_.fetch_add(1, std::memory_order_acq_rel);
}

double GuiResizeState::scale() {
  std::lock_guard lock(mutex_);
  return scale_;
}

// Changes the factor alone; the stored sizes and the fit scale stay as they are.
void GuiResizeState::set_scale(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

std::pair<double, double> GuiResizeState::logical_size() {
  std::lock_guard lock(mutex_);
  return {logical_width_, logical_height_};
}

double GuiResizeState::fit_scale() {
  std::lock_guard lock(mutex_);
  return fit_scale_;
}

// Takes no lock here, so the mutex must already be held. The logical size is left untouched, so
// repeated scale changes start from the same numbers and don't add up rounding errors.
void GuiResizeState::Locked::rescale_to(double scale) {
  auto& s = *owner_;
  s.fit_scale_ = scale;
  const auto minimum = s.scaled_min(scale);
  const auto maximum = s.scaled_max(scale);
  s.store_physical({clamp_u32(saturate_round(s.logical_width_ * scale), minimum.first, maximum.first),
                    clamp_u32(saturate_round(s.logical_height_ * scale), minimum.second, maximum.second)});
}

std::optional<PhysicalSize> GuiResizeState::attached_scale_target() {
  std::lock_guard lock(mutex_);
  const double s = scale_;
  const auto [w, h] = size();
  // The test rounds down while the target rounds to nearest, so a size one pixel short through
  // rounding is left alone: a minimum of 333 at 1.5 is 499.5, and 499 passes.
  if (w >= saturate_floor(limits_.min_width * s) && h >= saturate_floor(limits_.min_height * s)) return std::nullopt;
  const auto minimum = scaled_min(s);
  const auto maximum = scaled_max(s);
  return PhysicalSize{clamp_u32(saturate_round(logical_width_ * s), minimum.first, maximum.first),
                      clamp_u32(saturate_round(logical_height_ * s), minimum.second, maximum.second)};
}

std::expected<std::pair<double, double>, PluginError> apply_gui_resize_request(GuiResizeState& state, double width,
                                                                               double height,
                                                                               const quor::WeakWebView& webview) {
  const double s = state.scale();
  // Uses the current scale only, unlike clamp(), which also admits sizes from the fit scale.
  const auto minimum =
      PhysicalSize{saturate_round(state.limits().min_width * s), saturate_round(state.limits().min_height * s)};
  const auto maximum =
      PhysicalSize{saturate_round(state.limits().max_width * s), saturate_round(state.limits().max_height * s)};
  const std::uint32_t w = clamp_u32(saturate_round(width * s), minimum.first, maximum.first);
  const std::uint32_t h = clamp_u32(saturate_round(height * s), minimum.second, maximum.second);
  // Read before the host call, so that a store_size made during it shows as a changed count. That
  // case is checked ahead of the host's error, and the size already stored is returned.
  const std::uint64_t counter = state.change_counter();
  auto requested = state.host_gui().request_resize(w, h);
  if (state.change_counter() != counter) {
    // The host applied a size from inside its resize request.
    const auto [cw, ch] = state.size();
    return std::pair{cw / s, ch / s};
  }
  if (!requested) return std::unexpected(requested.error());
  // Comes before store_size, so a failure here leaves the stored size as it was.
  if (!webview.set_bounds(wevel::ViewRect{wevel::LogicalPosition{0.0, 0.0}, wevel::PhysicalSize{w, h}})) {
    return std::unexpected(PluginError::static_message("failed to resize webview"));
  }
  state.store_size(w, h);
  // Reports what was applied, not what was asked: a width of 100 with a minimum of 200 at scale 2
  // becomes 400 pixels and returns 200.
  return std::pair{w / s, h / s};
}

// The handler's callback shares ownership of the state, and errors reach the command as display
// text.
void register_gui_resize_commands(quor::CommandHandler& handler, std::shared_ptr<GuiResizeState> state) {
  quor::register_gui_resize_commands(
      handler,
      [state = std::move(state)](double width, double height, const quor::WeakWebView& webview)
          -> std::expected<std::pair<double, double>, std::string> {
        auto applied = apply_gui_resize_request(*state, width, height, webview);
        if (!applied) return std::unexpected(std::string(applied.error().display()));
        return *applied;
      });
}

}  // namespace jelt_quor_gui::resize
