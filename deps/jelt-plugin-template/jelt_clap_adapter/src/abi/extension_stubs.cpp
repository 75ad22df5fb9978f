// The per-plug-in VST3 information extension of the wrapper kit.
#include "jelt_clap_adapter/abi/extension_tables.hpp"

namespace jelt_clap_adapter::abi {

namespace {
std::uint32_t one_midi_channel(const clap_plugin_t*, std::uint32_t) noexcept { return 1; }
std::uint32_t no_note_expressions(const clap_plugin_t*) noexcept { return 0; }
}  // namespace

const clap_plugin_as_vst3_t kVst3InfoExtension{
    .getNumMIDIChannels = one_midi_channel,
    .supportedNoteExpressions = no_note_expressions,
};

}  // namespace jelt_clap_adapter::abi
