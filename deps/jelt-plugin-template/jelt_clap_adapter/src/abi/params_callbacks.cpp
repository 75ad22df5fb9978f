// The params extension's queries and conversions: parameter info, values and
// value texts written into the host's structures.
#include <fmt/format.h>

#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "foundation/thread_id.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/ffi.hpp"
#include "jelt_clap_adapter/abi/host_buffers.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_clap_adapter::abi {

namespace {

using foundation::text::escape_for_log;
using jelt_log::Level;
using jelt_quor_gui::host_identity::PluginFormat;

constexpr std::string_view kParamsTarget = "jelt_clap_adapter::abi::params_extension";
// The sign bit of a 32-bit id: set, it would make the id negative when read as signed.
constexpr clap_id kTopBit = 0x8000'0000u;

std::string thread_text() { return foundation::to_string(foundation::current_thread_id()); }

// VST3 parameter ids are signed 32-bit; the invalid id is never a parameter.
bool id_supported(clap_id id, PluginFormat format) noexcept {
  // The invalid id is refused in each format. An id of 0x8000'0001 is refused for VST3 but passes
  // for the other formats, and 0x7FFF'FFFF passes for all of them.
  if (id == CLAP_INVALID_ID) return false;
  return (id & kTopBit) == 0 || format != PluginFormat::vst3;
}

// A null cache means that set_extensions has not published one yet. The optional extensions are
// tested before use, but params is not, so each published cache must contain it.
std::uint32_t params_count(const clap_plugin_t* plugin) noexcept {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kParamsTarget, "params.count: missing plugin instance");
      return 0;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr) {
      JRT_LOG(Level::Warn, kParamsTarget, "params.count: plugin instance is not initialized");
      return 0;
    }
    const std::uint32_t count = cache->params->count();
    JRT_LOG(Level::Debug, kParamsTarget, "params.count: count={}", count);
    return count;
  });
}

// All checks come before the first write, so a false result leaves the host's structure as it was.
// An index past the end shows up as an empty result from the core.
bool params_get_info(const clap_plugin_t* plugin, std::uint32_t index, clap_param_info_t* out) noexcept {
  return guarded(false, [&] {
    if (out == nullptr) {
      JLOG_WARN(kParamsTarget, "params.get_info: null output pointer index={}", index);
      return false;
    }
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kParamsTarget, "params.get_info: missing plugin instance index={}", index);
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr) {
      JLOG_WARN(kParamsTarget, "params.get_info: plugin instance is not initialized index={}", index);
      return false;
    }
    const std::optional<plugin_interface::ParamInfo> info = cache->params->get_info(index);
    if (!info) {
      JLOG_WARN(kParamsTarget, "params.get_info: invalid index={}", index);
      return false;
    }
    const PluginFormat format = instance->host_identity().format;
    // The same parameter can be accepted in one format and refused in another, so the test needs
    // the format of the host this instance runs under.
    if (!id_supported(info->id, format)) {
      JLOG_ERROR(kParamsTarget, "params.get_info: rejecting unsupported parameter id index={} id={} format={}", index,
                 info->id, jelt_quor_gui::host_identity::format_name(format));
      return false;
    }
    const std::uint32_t flags = info->flags.bits();
    // The name comes from the plug-in and is escaped for the log only. The host's structure below
    // receives the text without that escaping.
    JLOG_DEBUG(kParamsTarget, "params.get_info: index={} id={} name={} flags={} thread={}", index, info->id,
               escape_for_log(info->name), flags, thread_text());
    out->id = info->id;
    out->flags = flags;
    // With no cookie handed out, the queries here find a parameter by its id alone.
    out->cookie = nullptr;
    copy_text_field(out->name, info->name);
    copy_text_field(out->module, info->module);
    out->min_value = info->min_value;
    out->max_value = info->max_value;
    out->default_value = info->default_value;
    return true;
  });
}

// Logs through JRT_LOG, as params_count does, while the calls that build texts use JLOG. The
// output is written only when the core knows the id, so a failed call leaves the host's variable
// unchanged.
bool params_get_value(const clap_plugin_t* plugin, clap_id param_id, double* out) noexcept {
  return guarded(false, [&] {
    if (out == nullptr) {
      JRT_LOG(Level::Warn, kParamsTarget, "params.get_value: null output pointer param_id={}", param_id);
      return false;
    }
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kParamsTarget, "params.get_value: missing plugin instance param_id={}", param_id);
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr) {
      JRT_LOG(Level::Warn, kParamsTarget, "params.get_value: plugin instance is not initialized param_id={}", param_id);
      return false;
    }
    const plugin_interface::PluginResult<double> value = cache->params->get_value(param_id);
    if (!value) {
      JRT_LOG(Level::Warn, kParamsTarget, "params.get_value: invalid param_id={}", param_id);
      return false;
    }
    *out = *value;
    JRT_LOG(Level::Debug, kParamsTarget, "params.get_value: param_id={} value={}", param_id, *value);
    return true;
  });
}

// The host's buffer is checked last, in write_c_str_buffer, so a null buffer or zero capacity
// gives false after the text has already been built. A short buffer still gives true: with
// capacity 4 the text "-12.0 dB" arrives as "-12".
bool params_value_to_text(const clap_plugin_t* plugin, clap_id param_id, double value, char* buffer,
                          std::uint32_t capacity) noexcept {
  return guarded(false, [&] {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kParamsTarget, "params.value_to_text: missing plugin instance param_id={}", param_id);
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr) {
      JLOG_WARN(kParamsTarget, "params.value_to_text: plugin instance is not initialized param_id={}", param_id);
      return false;
    }
    const plugin_interface::PluginResult<std::string> text = cache->params->value_to_text(param_id, value);
    if (!text) {
      JLOG_WARN(kParamsTarget, "params.value_to_text: invalid param_id={} value={}", param_id, value);
      return false;
    }
    JLOG_DEBUG(kParamsTarget, "params.value_to_text: param_id={} value={} text={} thread={}", param_id, value,
               escape_for_log(*text), thread_text());
    return write_c_str_buffer(buffer, capacity, *text);
  });
}

// The reverse of params_value_to_text. Both pointers are tested first, because the text is
// measured up to its terminator as soon as the view is made.
bool params_text_to_value(const clap_plugin_t* plugin, clap_id param_id, const char* text, double* out) noexcept {
  return guarded(false, [&] {
    if (text == nullptr || out == nullptr) {
      JLOG_WARN(kParamsTarget, "params.text_to_value: null pointer param_id={}", param_id);
      return false;
    }
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kParamsTarget, "params.text_to_value: missing plugin instance param_id={}", param_id);
      return false;
    }
    const std::string_view view(text);
    // Checked before the text reaches the core or the log, so the code behind this point can rely
    // on well-formed UTF-8. An empty text passes and is left for the core to judge.
    if (!foundation::text::is_valid_utf8(view)) {
      JLOG_WARN(kParamsTarget, "params.text_to_value: invalid utf8 param_id={}", param_id);
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr) {
      JLOG_WARN(kParamsTarget, "params.text_to_value: plugin instance is not initialized param_id={}", param_id);
      return false;
    }
    // The view points into the host's string and copies nothing, so it must not be kept beyond
    // this callback.
    const plugin_interface::PluginResult<double> value = cache->params->text_to_value(param_id, view);
    if (!value) {
      JLOG_WARN(kParamsTarget, "params.text_to_value: invalid param_id={} text={}", param_id, escape_for_log(view));
      return false;
    }
    JLOG_DEBUG(kParamsTarget, "params.text_to_value: param_id={} text={} value={} thread={}", param_id,
               escape_for_log(view), *value, thread_text());
    *out = *value;
    return true;
  });
}

}  // namespace

// The entries must stay in the order in which clap_plugin_params_t declares them. The flush
// callback belongs to the same table but is not one of the queries defined above.
const clap_plugin_params_t kParamsExtension{
    .count = params_count,
    .get_info = params_get_info,
    .get_value = params_get_value,
    .value_to_text = params_value_to_text,
    .text_to_value = params_text_to_value,
    .flush = params_flush,
};

}  // namespace jelt_clap_adapter::abi
