// The static C tables get_extension hands to the host, one per extension id.
#pragma once

#include "clap_abi/clap.hpp"

namespace jelt_clap_adapter::abi {

extern const clap_plugin_params_t kParamsExtension;
extern const clap_plugin_latency_t kLatencyExtension;
extern const clap_plugin_as_vst3_t kVst3InfoExtension;
extern const clap_plugin_state_t kStateExtension;
extern const clap_plugin_render_t kRenderExtension;
extern const clap_plugin_tail_t kTailExtension;
extern const clap_plugin_audio_ports_t kAudioPortsExtension;
extern const clap_plugin_note_ports_t kNotePortsExtension;
extern const clap_plugin_configurable_audio_ports_t kConfigurableAudioPortsExtension;
extern const clap_plugin_gui_t kGuiExtension;

// The params extension's flush: routes parameter events to the active or the
// inactive processor.
void params_flush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out) noexcept;

}  // namespace jelt_clap_adapter::abi
