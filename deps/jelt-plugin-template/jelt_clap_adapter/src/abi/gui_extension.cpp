// The GUI extension: checks the host's pointers and window-API names and
// forwards to the core's GUI. Callbacks that change the editor hold the GUI
// callback lock (tried, never waited for) and run only on the GUI thread;
// queries take no lock.
#include <cstring>

#include "foundation/log.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/ffi.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_clap_adapter::abi {

namespace {

using jelt_log::Level;
using plugin_interface::GuiApi;
using plugin_interface::GuiExtension;
using plugin_interface::ParentWindow;

constexpr std::string_view kGuiTarget = "jelt_clap_adapter::abi::gui_extension";

// Gives nullopt both for a null name and for a name outside these three. The names are compared by
// content, since the host's string need not be the same pointer as the CLAP constant.
std::optional<GuiApi> api_of(const char* name) noexcept {
  if (name == nullptr) return std::nullopt;
  if (std::strcmp(name, CLAP_WINDOW_API_COCOA) == 0) return GuiApi::Cocoa;
  if (std::strcmp(name, CLAP_WINDOW_API_WIN32) == 0) return GuiApi::Win32;
  if (std::strcmp(name, CLAP_WINDOW_API_X11) == 0) return GuiApi::X11;
  return std::nullopt;
}

// The inverse of api_of. The X11 case leaves the switch and shares the final return, so each path
// yields a static string that the host may keep reading after the callback.
const char* api_name(GuiApi api) noexcept {
  switch (api) {
    case GuiApi::Cocoa:
      return CLAP_WINDOW_API_COCOA;
    case GuiApi::Win32:
      return CLAP_WINDOW_API_WIN32;
    case GuiApi::X11:
      break;
  }
  return CLAP_WINDOW_API_X11;
}

// Parses the API name first, because it decides which member of the window's union holds the
// handle. An unknown name, a null view or window handle and a zero X11 id give nullopt, so the
// core receives only handles that are set.
std::optional<ParentWindow> parent_of(const clap_window_t& window) noexcept {
  const std::optional<GuiApi> api = api_of(window.api);
  if (!api) return std::nullopt;
  switch (*api) {
    case GuiApi::Cocoa:
      if (window.cocoa == nullptr) return std::nullopt;
      return plugin_interface::CocoaView{window.cocoa};
    case GuiApi::Win32:
      if (window.win32 == nullptr) return std::nullopt;
      return plugin_interface::Win32Window{window.win32};
    case GuiApi::X11: {
      // The zero test comes after the narrowing to 32 bits: where the host's field is 64 bits
      // wide, a value of 0x1'0000'0000 becomes 0 here and is refused as well.
      const auto id = static_cast<std::uint32_t>(window.x11);
      if (id == 0) return std::nullopt;
      return plugin_interface::X11Window{id};
    }
  }
  return std::nullopt;
}

// A query: no lock, no thread check. The scope keeps the instance alive and
// the handle the GUI, until the callback returns.
template <typename R, typename Work>
R query(const clap_plugin_t* plugin, R neutral, Work&& work) noexcept {
  // The neutral value is the answer both for a missing instance and for a plug-in without a GUI,
  // so the host cannot tell the two apart except through the log.
  return guarded(neutral, [&]() -> R {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kGuiTarget, "gui.query: missing plugin instance");
      return neutral;
    }
    // Taken before the extension cache is read: once this callback is counted, request_destroy can
    // only mark the destroy as pending, and the last callback to leave does the teardown.
    GuiCallbackScope scope = GuiCallbackScope::enter_query(*instance);
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->gui) {
      JLOG_DEBUG(kGuiTarget, "gui.query: plugin has no GUI");
      return neutral;
    }
    // Declared after the scope, so this handle is dropped before the scope leaves. Leaving may
    // free the instance and its cache.
    const std::shared_ptr<GuiExtension> gui = cache->gui;
    return work(*gui);
  });
}

// A callback that changes the editor: holds the GUI callback lock for its
// whole run and runs only on the recorded GUI thread.
template <typename Work>
bool guarded_entry(const clap_plugin_t* plugin, std::string_view name, Work&& work) noexcept {
  return guarded(false, [&] {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kGuiTarget, "gui.{}: missing plugin instance", name);
      return false;
    }
    // A host that calls back from inside a callback, say set_size during show, would wait for
    // itself if this lock were waited for. The inner call gets false instead, and the outer one
    // carries on.
    std::optional<GuiCallbackScope> scope = GuiCallbackScope::enter_guarded(*instance);
    if (!scope) {
      JLOG_ERROR(kGuiTarget, "rejecting reentrant or concurrent CLAP GUI callback: {}", name);
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->gui) {
      JLOG_DEBUG(kGuiTarget, "gui.{}: plugin has no GUI", name);
      return false;
    }
    // Comes after the lock and the GUI check, so a refused callback or a plug-in without a GUI
    // records no thread. The first callback to get here records its own thread; later ones from
    // another thread are refused, and the mismatch is logged inside the claim.
    if (!instance->claim_gui_main_thread(name)) return false;
    const std::shared_ptr<GuiExtension> gui = cache->gui;
    return work(*gui, *instance);
  });
}

// Logs a failure the editor reported; true on success.
bool report(const plugin_interface::PluginStatus& status, std::string_view name) {
  if (status) return true;
  JLOG_WARN(kGuiTarget, "gui.{}: plugin {} failed: {}", name, name, status.error());
  return false;
}

// ---- callbacks ----

bool gui_is_api_supported(const clap_plugin_t* plugin, const char* api, bool is_floating) noexcept {
  // Takes the same steps as query, but reports through JRT_LOG instead of JLOG. The scope is held
  // until the core has answered, so the cache stays valid throughout.
  return guarded(false, [&] {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kGuiTarget, "gui.is_api_supported: missing plugin instance");
      return false;
    }
    GuiCallbackScope scope = GuiCallbackScope::enter_query(*instance);
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->gui) {
      JRT_LOG(Level::Debug, kGuiTarget, "gui.is_api_supported: plugin has no GUI");
      return false;
    }
    // A null name and an unknown one both end up as not parsed. Wayland is then answered with a
    // silent false, while the others leave a warning.
    const std::optional<GuiApi> parsed = api_of(api);
    if (!parsed) {
      // A window API of the CLAP set that this build has no editor for.
      if (api != nullptr && std::strcmp(api, CLAP_WINDOW_API_WAYLAND) == 0) return false;
      JRT_LOG(Level::Warn, kGuiTarget, "gui.is_api_supported: invalid API pointer");
      return false;
    }
    return cache->gui->api_support().is_api_supported(*parsed, is_floating);
  });
}

// Both outputs are checked before the instance is touched and are written together, only once the
// core has named a preference. On false the host's variables keep their old values.
bool gui_get_preferred_api(const clap_plugin_t* plugin, const char** api, bool* is_floating) noexcept {
  if (api == nullptr || is_floating == nullptr) {
    JLOG_WARN(kGuiTarget, "gui.get_preferred_api: invalid output pointers api_is_null={} floating_is_null={}",
              api == nullptr, is_floating == nullptr);
    return false;
  }
  return query(plugin, false, [&](GuiExtension& gui) {
    // The pair holds the floating flag first and the API second, the reverse of the order of the
    // callback's output parameters.
    const auto preferred = gui.sizing().get_preferred_api();
    if (!preferred) {
      JLOG_DEBUG(kGuiTarget, "gui.get_preferred_api: plugin has no preferred API");
      return false;
    }
    *is_floating = preferred->first;
    *api = api_name(preferred->second);
    return true;
  });
}

// The API name is parsed under the lock, after the thread claim. A create that fails therefore
// still leaves its thread recorded, and the callbacks that follow are held to that thread until
// gui_destroy clears it.
bool gui_create(const clap_plugin_t* plugin, const char* api, bool is_floating) noexcept {
  return guarded_entry(plugin, "create", [&](GuiExtension& gui, InstanceState&) {
    const std::optional<GuiApi> parsed = api_of(api);
    if (!parsed) {
      JLOG_WARN(kGuiTarget, "gui.create: invalid API pointer");
      return false;
    }
    return report(gui.lifecycle().create({.is_floating = is_floating, .api = *parsed}), "create");
  });
}

// CLAP gives this callback no result, so a refusal shows only in the log. When guarded_entry
// refuses, neither the editor nor the recorded thread is changed.
void gui_destroy(const clap_plugin_t* plugin) noexcept {
  guarded_entry(plugin, "destroy", [&](GuiExtension& gui, InstanceState& instance) {
    // The editor goes first, while its thread is still recorded and the lock is held, so no other
    // guarded callback can claim the GUI halfway through the teardown.
    gui.lifecycle().destroy();
    // The next guarded callback may come from any thread.
    instance.clear_gui_main_thread();
    return true;
  });
}

bool gui_set_scale(const clap_plugin_t* plugin, double scale) noexcept {
  return guarded_entry(plugin, "set_scale", [&](GuiExtension& gui, InstanceState&) {
    return report(gui.lifecycle().set_scale(scale), "set_scale");
  });
}

// Writes width and height only after the core has returned a size, so a failed call leaves both
// untouched.
bool gui_get_size(const clap_plugin_t* plugin, std::uint32_t* width, std::uint32_t* height) noexcept {
  if (width == nullptr || height == nullptr) {
    JLOG_WARN(kGuiTarget, "gui.get_size: invalid output pointers width_is_null={} height_is_null={}", width == nullptr,
              height == nullptr);
    return false;
  }
  return query(plugin, false, [&](GuiExtension& gui) {
    const plugin_interface::PluginResult<plugin_interface::GuiSize> size = gui.sizing().get_size();
    if (!size) {
      JLOG_WARN(kGuiTarget, "gui.get_size: plugin get_size failed: {}", size.error());
      return false;
    }
    *width = size->first;
    *height = size->second;
    return true;
  });
}

// Also false without an instance or a GUI, which a host reads as an editor of fixed size.
bool gui_can_resize(const clap_plugin_t* plugin) noexcept {
  return query(plugin, false, [](GuiExtension& gui) { return gui.sizing().can_resize(); });
}

// The hints are copied field by field from the core's own type, and only when it has some.
// Otherwise the host's structure is left as it was.
bool gui_get_resize_hints(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints) noexcept {
  if (hints == nullptr) {
    JLOG_WARN(kGuiTarget, "gui.get_resize_hints: null output pointer");
    return false;
  }
  return query(plugin, false, [&](GuiExtension& gui) {
    const std::optional<plugin_interface::GuiResizeHints> found = gui.sizing().get_resize_hints();
    if (!found) {
      JLOG_DEBUG(kGuiTarget, "gui.get_resize_hints: plugin has no resize hints");
      return false;
    }
    hints->can_resize_horizontally = found->can_resize_horizontally;
    hints->can_resize_vertically = found->can_resize_vertically;
    hints->preserve_aspect_ratio = found->preserve_aspect_ratio;
    hints->aspect_ratio_width = found->aspect_ratio_width;
    hints->aspect_ratio_height = found->aspect_ratio_height;
    return true;
  });
}

// Width and height are input and output at once: the host's proposal is read from them, and the
// size the core settles on replaces it. After a failure they still hold the proposal. The editor
// itself is not resized here, so this runs as a query and may overlap a guarded callback.
bool gui_adjust_size(const clap_plugin_t* plugin, std::uint32_t* width, std::uint32_t* height) noexcept {
  if (width == nullptr || height == nullptr) {
    JLOG_WARN(kGuiTarget, "gui.adjust_size: invalid size pointers width_is_null={} height_is_null={}", width == nullptr,
              height == nullptr);
    return false;
  }
  return query(plugin, false, [&](GuiExtension& gui) {
    const plugin_interface::PluginResult<plugin_interface::GuiSize> size = gui.sizing().adjust_size(*width, *height);
    if (!size) {
      JLOG_WARN(kGuiTarget, "gui.adjust_size: plugin adjust_size failed: {}", size.error());
      return false;
    }
    *width = size->first;
    *height = size->second;
    return true;
  });
}

// Unlike gui_adjust_size this changes the editor, so it needs the lock and the GUI thread.
bool gui_set_size(const clap_plugin_t* plugin, std::uint32_t width, std::uint32_t height) noexcept {
  return guarded_entry(plugin, "set_size", [&](GuiExtension& gui, InstanceState&) {
    return report(gui.lifecycle().set_size(width, height), "set_size");
  });
}

// The null test comes before guarded_entry, so such a call neither takes the lock nor claims the
// thread. The window structure is read only during the callback; the core gets the handle taken
// out of it.
bool gui_set_parent(const clap_plugin_t* plugin, const clap_window_t* window) noexcept {
  if (window == nullptr) {
    JLOG_WARN(kGuiTarget, "gui.set_parent: null window pointer");
    return false;
  }
  return guarded_entry(plugin, "set_parent", [&](GuiExtension& gui, InstanceState&) {
    const std::optional<ParentWindow> parent = parent_of(*window);
    if (!parent) {
      JLOG_WARN(kGuiTarget, "gui.set_parent: unsupported or invalid window API");
      return false;
    }
    return report(gui.lifecycle().set_parent(*parent), "set_parent");
  });
}

// Refuses in each case and ignores the window. The query runs only for its instance and GUI
// checks, which log what is missing.
bool gui_set_transient(const clap_plugin_t* plugin, const clap_window_t*) noexcept {
  query(plugin, false, [](GuiExtension&) { return false; });
  return false;
}

// The title is dropped. As in gui_set_transient, the query is there for its checks and their log
// lines.
void gui_suggest_title(const clap_plugin_t* plugin, const char*) noexcept {
  query(plugin, false, [](GuiExtension&) { return false; });
}

bool gui_show(const clap_plugin_t* plugin) noexcept {
  return guarded_entry(plugin, "show",
                       [](GuiExtension& gui, InstanceState&) { return report(gui.lifecycle().show(), "show"); });
}

bool gui_hide(const clap_plugin_t* plugin) noexcept {
  return guarded_entry(plugin, "hide",
                       [](GuiExtension& gui, InstanceState&) { return report(gui.lifecycle().hide(), "hide"); });
}

}  // namespace

// Designated initializers must follow the order in which clap_plugin_gui_t declares its fields, so
// a new entry has to go in at its declared place.
const clap_plugin_gui_t kGuiExtension{
    .is_api_supported = gui_is_api_supported,
    .get_preferred_api = gui_get_preferred_api,
    .create = gui_create,
    .destroy = gui_destroy,
    .set_scale = gui_set_scale,
    .get_size = gui_get_size,
    .can_resize = gui_can_resize,
    .get_resize_hints = gui_get_resize_hints,
    .adjust_size = gui_adjust_size,
    .set_size = gui_set_size,
    .set_parent = gui_set_parent,
    .set_transient = gui_set_transient,
    .suggest_title = gui_suggest_title,
    .show = gui_show,
    .hide = gui_hide,
};

}  // namespace jelt_clap_adapter::abi
