// Extension tables whose callbacks are not implemented yet: every callback
// gives its neutral answer, so a host that asks sees a harmless plug-in.
#include "jelt_clap_adapter/abi/extension_tables.hpp"

namespace jelt_clap_adapter::abi {

namespace {
template <typename R, typename... Args>
R neutral(Args...) noexcept {
  return R{};
}
std::uint32_t one_midi_channel(const clap_plugin_t*, std::uint32_t) noexcept { return 1; }
std::uint32_t no_note_expressions(const clap_plugin_t*) noexcept { return 0; }
}  // namespace

const clap_plugin_as_vst3_t kVst3InfoExtension{
    .getNumMIDIChannels = one_midi_channel,
    .supportedNoteExpressions = no_note_expressions,
};

const clap_plugin_latency_t kLatencyExtension{.get = neutral<std::uint32_t, const clap_plugin_t*>};
const clap_plugin_tail_t kTailExtension{.get = neutral<std::uint32_t, const clap_plugin_t*>};
const clap_plugin_state_t kStateExtension{
    .save = neutral<bool, const clap_plugin_t*, const clap_ostream_t*>,
    .load = neutral<bool, const clap_plugin_t*, const clap_istream_t*>,
};
const clap_plugin_render_t kRenderExtension{
    .has_hard_realtime_requirement = neutral<bool, const clap_plugin_t*>,
    .set = neutral<bool, const clap_plugin_t*, clap_plugin_render_mode>,
};
const clap_plugin_audio_ports_t kAudioPortsExtension{
    .count = neutral<std::uint32_t, const clap_plugin_t*, bool>,
    .get = neutral<bool, const clap_plugin_t*, std::uint32_t, bool, clap_audio_port_info_t*>,
};
const clap_plugin_note_ports_t kNotePortsExtension{
    .count = neutral<std::uint32_t, const clap_plugin_t*, bool>,
    .get = neutral<bool, const clap_plugin_t*, std::uint32_t, bool, clap_note_port_info_t*>,
};
const clap_plugin_configurable_audio_ports_t kConfigurableAudioPortsExtension{
    .can_apply_configuration =
        neutral<bool, const clap_plugin_t*, const clap_audio_port_configuration_request*, std::uint32_t>,
    .apply_configuration =
        neutral<bool, const clap_plugin_t*, const clap_audio_port_configuration_request*, std::uint32_t>,
};
const clap_plugin_gui_t kGuiExtension{
    .is_api_supported = neutral<bool, const clap_plugin_t*, const char*, bool>,
    .get_preferred_api = neutral<bool, const clap_plugin_t*, const char**, bool*>,
    .create = neutral<bool, const clap_plugin_t*, const char*, bool>,
    .destroy = neutral<void, const clap_plugin_t*>,
    .set_scale = neutral<bool, const clap_plugin_t*, double>,
    .get_size = neutral<bool, const clap_plugin_t*, std::uint32_t*, std::uint32_t*>,
    .can_resize = neutral<bool, const clap_plugin_t*>,
    .get_resize_hints = neutral<bool, const clap_plugin_t*, clap_gui_resize_hints_t*>,
    .adjust_size = neutral<bool, const clap_plugin_t*, std::uint32_t*, std::uint32_t*>,
    .set_size = neutral<bool, const clap_plugin_t*, std::uint32_t, std::uint32_t>,
    .set_parent = neutral<bool, const clap_plugin_t*, const clap_window_t*>,
    .set_transient = neutral<bool, const clap_plugin_t*, const clap_window_t*>,
    .suggest_title = neutral<void, const clap_plugin_t*, const char*>,
    .show = neutral<bool, const clap_plugin_t*>,
    .hide = neutral<bool, const clap_plugin_t*>,
};

}  // namespace jelt_clap_adapter::abi
