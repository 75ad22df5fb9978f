// Forwards the device's note output of one sub-block to the host's output list.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "drovik_event/events.hpp"
#include "jelt_clap_adapter/interface/events.hpp"
#include "jelt_clap_adapter/interface/plugin_error.hpp"

namespace jelt_drovik_common::note_output {

inline constexpr std::string_view kLogTarget = "jelt_drovik_common::note_output";

// Pushes each record in order with `time_offset` added to its time. Raw SysEx
// records carry no payload and are skipped with a warning; a record the host
// refuses ends the call with "failed to push note output event". Audio thread.
jelt_clap_adapter::plugin_interface::PluginStatus push_note_output(
    const jelt_clap_adapter::plugin_interface::OutputEvents& output,
    std::span<const drovik_event::NoteOutputEvent> events, std::uint32_t time_offset = 0) noexcept;

}  // namespace jelt_drovik_common::note_output
