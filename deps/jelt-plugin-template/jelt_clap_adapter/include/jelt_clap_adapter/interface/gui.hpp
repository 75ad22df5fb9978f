// The GUI side of a plug-in core: API support, sizing and lifecycle.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "jelt_clap_adapter/interface/plugin_error.hpp"

namespace jelt_clap_adapter::plugin_interface {

// Splits a plug-in's window handling into three abstract views, reached by reference through one
// root object. A caller settles the API and floating mode first, passes both to create as a
// GuiConfig, then sizes, parents and shows the window until destroy. Failures come back as
// PluginResult or PluginStatus values.
enum class GuiApi : std::uint8_t { Cocoa = 0, Win32 = 1, X11 = 2 };

struct GuiConfig {
  bool is_floating = false;
  GuiApi api = GuiApi::Win32;
};

struct CocoaView {
  void* view = nullptr;
};
struct Win32Window {
  void* hwnd = nullptr;
};
// X11 names a window by an integer id, not a pointer, so the unset value is 0.
struct X11Window {
  std::uint32_t window = 0;
};
using ParentWindow = std::variant<CocoaView, Win32Window, X11Window>;

// The two aspect numbers form a ratio, not a size: 16 and 9 describe the same shape as 32 and 18.
struct GuiResizeHints {
  bool can_resize_horizontally = false;
  bool can_resize_vertically = false;
  bool preserve_aspect_ratio = false;
  std::uint32_t aspect_ratio_width = 0;
  std::uint32_t aspect_ratio_height = 0;
};

// Width and height in physical pixels.
using GuiSize = std::pair<std::uint32_t, std::uint32_t>;

class GuiApiSupport {
 public:
  virtual ~GuiApiSupport() = default;
  // Takes the API first, the reverse of the pair that get_preferred_api returns.
  virtual bool is_api_supported(GuiApi api, bool is_floating) = 0;
};

class GuiSizing {
 public:
  virtual ~GuiSizing() = default;
  // (is_floating, api), or none.
  virtual std::optional<std::pair<bool, GuiApi>> get_preferred_api() = 0;
  virtual PluginResult<GuiSize> get_size() = 0;
  virtual bool can_resize() = 0;
  virtual std::optional<GuiResizeHints> get_resize_hints() = 0;
  virtual PluginResult<GuiSize> adjust_size(std::uint32_t width, std::uint32_t height) = 0;
};

class GuiLifecycle {
 public:
  virtual ~GuiLifecycle() = default;
  virtual PluginStatus create(GuiConfig config) = 0;
  virtual void destroy() = 0;
  virtual PluginStatus set_scale(double scale) = 0;
  virtual PluginStatus set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual PluginStatus set_parent(ParentWindow parent) = 0;
  virtual PluginStatus show() = 0;
  virtual PluginStatus hide() = 0;
};

// The root GUI interface a core offers; the three views are usually one object.
class GuiExtension {
 public:
  virtual ~GuiExtension() = default;
  // A reference cannot be null, so an implementation must supply all three views.
  virtual GuiApiSupport& api_support() = 0;
  virtual GuiSizing& sizing() = 0;
  virtual GuiLifecycle& lifecycle() = 0;
};

}  // namespace jelt_clap_adapter::plugin_interface
