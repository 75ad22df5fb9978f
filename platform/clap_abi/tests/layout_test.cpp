// Compares the project's ABI declarations with the published 1.1.1
// headers: every struct both declare must have the same size, alignment
// and member offsets; the structs they lack are held to their written-out
// x86-64 layout. Everything is checked at compile time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "clap_abi/clap.hpp"

namespace reference {
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
}  // namespace reference

#define SAME_SHAPE(type)                                                   \
  static_assert(sizeof(::type) == sizeof(reference::type), #type " size"); \
  static_assert(alignof(::type) == alignof(reference::type), #type " alignment")

#define SAME_MEMBER(type, member)                                                                            \
  static_assert(offsetof(::type, member) == offsetof(reference::type, member), #type "." #member " offset"); \
  static_assert(sizeof(::type::member) == sizeof(reference::type::member), #type "." #member " size")

SAME_SHAPE(clap_version);
SAME_MEMBER(clap_version, major);
SAME_MEMBER(clap_version, minor);
SAME_MEMBER(clap_version, revision);

SAME_SHAPE(clap_plugin_entry);
SAME_MEMBER(clap_plugin_entry, clap_version);
SAME_MEMBER(clap_plugin_entry, init);
SAME_MEMBER(clap_plugin_entry, deinit);
SAME_MEMBER(clap_plugin_entry, get_factory);

SAME_SHAPE(clap_plugin_factory);
SAME_MEMBER(clap_plugin_factory, get_plugin_count);
SAME_MEMBER(clap_plugin_factory, get_plugin_descriptor);
SAME_MEMBER(clap_plugin_factory, create_plugin);

SAME_SHAPE(clap_plugin_descriptor);
SAME_MEMBER(clap_plugin_descriptor, clap_version);
SAME_MEMBER(clap_plugin_descriptor, id);
SAME_MEMBER(clap_plugin_descriptor, name);
SAME_MEMBER(clap_plugin_descriptor, vendor);
SAME_MEMBER(clap_plugin_descriptor, url);
SAME_MEMBER(clap_plugin_descriptor, manual_url);
SAME_MEMBER(clap_plugin_descriptor, support_url);
SAME_MEMBER(clap_plugin_descriptor, version);
SAME_MEMBER(clap_plugin_descriptor, description);
SAME_MEMBER(clap_plugin_descriptor, features);

SAME_SHAPE(clap_host);
SAME_MEMBER(clap_host, clap_version);
SAME_MEMBER(clap_host, host_data);
SAME_MEMBER(clap_host, name);
SAME_MEMBER(clap_host, vendor);
SAME_MEMBER(clap_host, url);
SAME_MEMBER(clap_host, version);
SAME_MEMBER(clap_host, get_extension);
SAME_MEMBER(clap_host, request_restart);
SAME_MEMBER(clap_host, request_process);
SAME_MEMBER(clap_host, request_callback);

SAME_SHAPE(clap_plugin);
SAME_MEMBER(clap_plugin, desc);
SAME_MEMBER(clap_plugin, plugin_data);
SAME_MEMBER(clap_plugin, init);
SAME_MEMBER(clap_plugin, destroy);
SAME_MEMBER(clap_plugin, activate);
SAME_MEMBER(clap_plugin, deactivate);
SAME_MEMBER(clap_plugin, start_processing);
SAME_MEMBER(clap_plugin, stop_processing);
SAME_MEMBER(clap_plugin, reset);
SAME_MEMBER(clap_plugin, process);
SAME_MEMBER(clap_plugin, get_extension);
SAME_MEMBER(clap_plugin, on_main_thread);

SAME_SHAPE(clap_audio_buffer);
SAME_MEMBER(clap_audio_buffer, data32);
SAME_MEMBER(clap_audio_buffer, data64);
SAME_MEMBER(clap_audio_buffer, channel_count);
SAME_MEMBER(clap_audio_buffer, latency);
SAME_MEMBER(clap_audio_buffer, constant_mask);

SAME_SHAPE(clap_process);
SAME_MEMBER(clap_process, steady_time);
SAME_MEMBER(clap_process, frames_count);
SAME_MEMBER(clap_process, transport);
SAME_MEMBER(clap_process, audio_inputs);
SAME_MEMBER(clap_process, audio_outputs);
SAME_MEMBER(clap_process, audio_inputs_count);
SAME_MEMBER(clap_process, audio_outputs_count);
SAME_MEMBER(clap_process, in_events);
SAME_MEMBER(clap_process, out_events);

SAME_SHAPE(clap_event_header);
SAME_MEMBER(clap_event_header, size);
SAME_MEMBER(clap_event_header, time);
SAME_MEMBER(clap_event_header, space_id);
SAME_MEMBER(clap_event_header, type);
SAME_MEMBER(clap_event_header, flags);

SAME_SHAPE(clap_event_note);
SAME_MEMBER(clap_event_note, header);
SAME_MEMBER(clap_event_note, note_id);
SAME_MEMBER(clap_event_note, port_index);
SAME_MEMBER(clap_event_note, channel);
SAME_MEMBER(clap_event_note, key);
SAME_MEMBER(clap_event_note, velocity);

SAME_SHAPE(clap_event_note_expression);
SAME_MEMBER(clap_event_note_expression, header);
SAME_MEMBER(clap_event_note_expression, expression_id);
SAME_MEMBER(clap_event_note_expression, note_id);
SAME_MEMBER(clap_event_note_expression, port_index);
SAME_MEMBER(clap_event_note_expression, channel);
SAME_MEMBER(clap_event_note_expression, key);
SAME_MEMBER(clap_event_note_expression, value);

SAME_SHAPE(clap_event_param_value);
SAME_MEMBER(clap_event_param_value, header);
SAME_MEMBER(clap_event_param_value, param_id);
SAME_MEMBER(clap_event_param_value, cookie);
SAME_MEMBER(clap_event_param_value, note_id);
SAME_MEMBER(clap_event_param_value, port_index);
SAME_MEMBER(clap_event_param_value, channel);
SAME_MEMBER(clap_event_param_value, key);
SAME_MEMBER(clap_event_param_value, value);

SAME_SHAPE(clap_event_param_mod);
SAME_MEMBER(clap_event_param_mod, header);
SAME_MEMBER(clap_event_param_mod, param_id);
SAME_MEMBER(clap_event_param_mod, cookie);
SAME_MEMBER(clap_event_param_mod, note_id);
SAME_MEMBER(clap_event_param_mod, port_index);
SAME_MEMBER(clap_event_param_mod, channel);
SAME_MEMBER(clap_event_param_mod, key);
SAME_MEMBER(clap_event_param_mod, amount);

SAME_SHAPE(clap_event_param_gesture);
SAME_MEMBER(clap_event_param_gesture, header);
SAME_MEMBER(clap_event_param_gesture, param_id);

SAME_SHAPE(clap_event_transport);
SAME_MEMBER(clap_event_transport, header);
SAME_MEMBER(clap_event_transport, flags);
SAME_MEMBER(clap_event_transport, song_pos_beats);
SAME_MEMBER(clap_event_transport, song_pos_seconds);
SAME_MEMBER(clap_event_transport, tempo);
SAME_MEMBER(clap_event_transport, tempo_inc);
SAME_MEMBER(clap_event_transport, loop_start_beats);
SAME_MEMBER(clap_event_transport, loop_end_beats);
SAME_MEMBER(clap_event_transport, loop_start_seconds);
SAME_MEMBER(clap_event_transport, loop_end_seconds);
SAME_MEMBER(clap_event_transport, bar_start);
SAME_MEMBER(clap_event_transport, bar_number);
SAME_MEMBER(clap_event_transport, tsig_num);
SAME_MEMBER(clap_event_transport, tsig_denom);

SAME_SHAPE(clap_event_midi);
SAME_MEMBER(clap_event_midi, header);
SAME_MEMBER(clap_event_midi, port_index);
SAME_MEMBER(clap_event_midi, data);

SAME_SHAPE(clap_event_midi_sysex);
SAME_MEMBER(clap_event_midi_sysex, header);
SAME_MEMBER(clap_event_midi_sysex, port_index);
SAME_MEMBER(clap_event_midi_sysex, buffer);
SAME_MEMBER(clap_event_midi_sysex, size);

SAME_SHAPE(clap_event_midi2);
SAME_MEMBER(clap_event_midi2, header);
SAME_MEMBER(clap_event_midi2, port_index);
SAME_MEMBER(clap_event_midi2, data);

SAME_SHAPE(clap_input_events);
SAME_MEMBER(clap_input_events, ctx);
SAME_MEMBER(clap_input_events, size);
SAME_MEMBER(clap_input_events, get);

SAME_SHAPE(clap_output_events);
SAME_MEMBER(clap_output_events, ctx);
SAME_MEMBER(clap_output_events, try_push);

SAME_SHAPE(clap_istream);
SAME_MEMBER(clap_istream, ctx);
SAME_MEMBER(clap_istream, read);

SAME_SHAPE(clap_ostream);
SAME_MEMBER(clap_ostream, ctx);
SAME_MEMBER(clap_ostream, write);

SAME_SHAPE(clap_param_info);
SAME_MEMBER(clap_param_info, id);
SAME_MEMBER(clap_param_info, flags);
SAME_MEMBER(clap_param_info, cookie);
SAME_MEMBER(clap_param_info, name);
SAME_MEMBER(clap_param_info, module);
SAME_MEMBER(clap_param_info, min_value);
SAME_MEMBER(clap_param_info, max_value);
SAME_MEMBER(clap_param_info, default_value);

SAME_SHAPE(clap_plugin_params);
SAME_MEMBER(clap_plugin_params, count);
SAME_MEMBER(clap_plugin_params, get_info);
SAME_MEMBER(clap_plugin_params, get_value);
SAME_MEMBER(clap_plugin_params, value_to_text);
SAME_MEMBER(clap_plugin_params, text_to_value);
SAME_MEMBER(clap_plugin_params, flush);

SAME_SHAPE(clap_host_params);
SAME_MEMBER(clap_host_params, rescan);
SAME_MEMBER(clap_host_params, clear);
SAME_MEMBER(clap_host_params, request_flush);

SAME_SHAPE(clap_plugin_state);
SAME_MEMBER(clap_plugin_state, save);
SAME_MEMBER(clap_plugin_state, load);

SAME_SHAPE(clap_host_state);
SAME_MEMBER(clap_host_state, mark_dirty);

SAME_SHAPE(clap_audio_port_info);
SAME_MEMBER(clap_audio_port_info, id);
SAME_MEMBER(clap_audio_port_info, name);
SAME_MEMBER(clap_audio_port_info, flags);
SAME_MEMBER(clap_audio_port_info, channel_count);
SAME_MEMBER(clap_audio_port_info, port_type);
SAME_MEMBER(clap_audio_port_info, in_place_pair);

SAME_SHAPE(clap_plugin_audio_ports);
SAME_MEMBER(clap_plugin_audio_ports, count);
SAME_MEMBER(clap_plugin_audio_ports, get);

SAME_SHAPE(clap_host_audio_ports);
SAME_MEMBER(clap_host_audio_ports, is_rescan_flag_supported);
SAME_MEMBER(clap_host_audio_ports, rescan);

SAME_SHAPE(clap_note_port_info);
SAME_MEMBER(clap_note_port_info, id);
SAME_MEMBER(clap_note_port_info, supported_dialects);
SAME_MEMBER(clap_note_port_info, preferred_dialect);
SAME_MEMBER(clap_note_port_info, name);

SAME_SHAPE(clap_plugin_note_ports);
SAME_MEMBER(clap_plugin_note_ports, count);
SAME_MEMBER(clap_plugin_note_ports, get);

SAME_SHAPE(clap_host_note_ports);
SAME_MEMBER(clap_host_note_ports, supported_dialects);
SAME_MEMBER(clap_host_note_ports, rescan);

SAME_SHAPE(clap_plugin_latency);
SAME_MEMBER(clap_plugin_latency, get);

SAME_SHAPE(clap_host_latency);
SAME_MEMBER(clap_host_latency, changed);

SAME_SHAPE(clap_window);
SAME_MEMBER(clap_window, api);
SAME_MEMBER(clap_window, cocoa);
SAME_MEMBER(clap_window, x11);
SAME_MEMBER(clap_window, win32);
SAME_MEMBER(clap_window, ptr);

SAME_SHAPE(clap_gui_resize_hints);
SAME_MEMBER(clap_gui_resize_hints, can_resize_horizontally);
SAME_MEMBER(clap_gui_resize_hints, can_resize_vertically);
SAME_MEMBER(clap_gui_resize_hints, preserve_aspect_ratio);
SAME_MEMBER(clap_gui_resize_hints, aspect_ratio_width);
SAME_MEMBER(clap_gui_resize_hints, aspect_ratio_height);

SAME_SHAPE(clap_plugin_gui);
SAME_MEMBER(clap_plugin_gui, is_api_supported);
SAME_MEMBER(clap_plugin_gui, get_preferred_api);
SAME_MEMBER(clap_plugin_gui, create);
SAME_MEMBER(clap_plugin_gui, destroy);
SAME_MEMBER(clap_plugin_gui, set_scale);
SAME_MEMBER(clap_plugin_gui, get_size);
SAME_MEMBER(clap_plugin_gui, can_resize);
SAME_MEMBER(clap_plugin_gui, get_resize_hints);
SAME_MEMBER(clap_plugin_gui, adjust_size);
SAME_MEMBER(clap_plugin_gui, set_size);
SAME_MEMBER(clap_plugin_gui, set_parent);
SAME_MEMBER(clap_plugin_gui, set_transient);
SAME_MEMBER(clap_plugin_gui, suggest_title);
SAME_MEMBER(clap_plugin_gui, show);
SAME_MEMBER(clap_plugin_gui, hide);

SAME_SHAPE(clap_host_gui);
SAME_MEMBER(clap_host_gui, resize_hints_changed);
SAME_MEMBER(clap_host_gui, request_resize);
SAME_MEMBER(clap_host_gui, request_show);
SAME_MEMBER(clap_host_gui, request_hide);
SAME_MEMBER(clap_host_gui, closed);

SAME_SHAPE(clap_host_thread_check);
SAME_MEMBER(clap_host_thread_check, is_main_thread);
SAME_MEMBER(clap_host_thread_check, is_audio_thread);

SAME_SHAPE(clap_plugin_timer_support);
SAME_MEMBER(clap_plugin_timer_support, on_timer);

SAME_SHAPE(clap_host_timer_support);
SAME_MEMBER(clap_host_timer_support, register_timer);
SAME_MEMBER(clap_host_timer_support, unregister_timer);

// Values both sides define.
#define SAME_VALUE(name) static_assert(static_cast<long long>(name) == static_cast<long long>(reference::name), #name)
SAME_VALUE(CLAP_EVENT_MIDI2);
SAME_VALUE(CLAP_EVENT_TRANSPORT);
SAME_VALUE(CLAP_PARAM_REQUIRES_PROCESS);
SAME_VALUE(CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE);
SAME_VALUE(CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL);
SAME_VALUE(CLAP_PROCESS_SLEEP);
SAME_VALUE(CLAP_NOTE_DIALECT_MIDI2);
static_assert(kClapNameSize == reference::CLAP_NAME_SIZE);
static_assert(kClapPathSize == reference::CLAP_PATH_SIZE);
static_assert(kClapInvalidId == reference::CLAP_INVALID_ID);
static_assert(CLAP_BEATTIME_FACTOR == reference::CLAP_BEATTIME_FACTOR);

// Layouts the reference headers do not declare (the render, tail, log and
// configurable audio ports extensions, and the format wrappers' info
// structures): the offsets and sizes the x86-64 System V ABI gives the C
// declarations, written out.
#define FIXED_SHAPE(type, size, alignment)              \
  static_assert(sizeof(type) == (size), #type " size"); \
  static_assert(alignof(type) == (alignment), #type " alignment")

#define FIXED_MEMBER(type, member, offset, size)                                  \
  static_assert(offsetof(type, member) == (offset), #type "." #member " offset"); \
  static_assert(sizeof(type::member) == (size), #type "." #member " size")

static_assert(sizeof(void*) == 8 && alignof(std::uint64_t) == 8, "the layouts below are the x86-64 ones");

FIXED_SHAPE(clap_plugin_render, 16, 8);
FIXED_MEMBER(clap_plugin_render, has_hard_realtime_requirement, 0, 8);
FIXED_MEMBER(clap_plugin_render, set, 8, 8);

FIXED_SHAPE(clap_plugin_tail, 8, 8);
FIXED_MEMBER(clap_plugin_tail, get, 0, 8);

FIXED_SHAPE(clap_host_tail, 8, 8);
FIXED_MEMBER(clap_host_tail, changed, 0, 8);

FIXED_SHAPE(clap_host_log, 8, 8);
FIXED_MEMBER(clap_host_log, log, 0, 8);

FIXED_SHAPE(clap_audio_port_configuration_request, 32, 8);
FIXED_MEMBER(clap_audio_port_configuration_request, is_input, 0, 1);
FIXED_MEMBER(clap_audio_port_configuration_request, port_index, 4, 4);
FIXED_MEMBER(clap_audio_port_configuration_request, channel_count, 8, 4);
FIXED_MEMBER(clap_audio_port_configuration_request, port_type, 16, 8);
FIXED_MEMBER(clap_audio_port_configuration_request, port_details, 24, 8);

FIXED_SHAPE(clap_plugin_configurable_audio_ports, 16, 8);
FIXED_MEMBER(clap_plugin_configurable_audio_ports, can_apply_configuration, 0, 8);
FIXED_MEMBER(clap_plugin_configurable_audio_ports, apply_configuration, 8, 8);

FIXED_SHAPE(clap_plugin_info_as_vst3, 24, 8);
FIXED_MEMBER(clap_plugin_info_as_vst3, vendor, 0, 8);
FIXED_MEMBER(clap_plugin_info_as_vst3, componentId, 8, 8);
FIXED_MEMBER(clap_plugin_info_as_vst3, features, 16, 8);

FIXED_SHAPE(clap_plugin_factory_as_vst3, 32, 8);
FIXED_MEMBER(clap_plugin_factory_as_vst3, vendor, 0, 8);
FIXED_MEMBER(clap_plugin_factory_as_vst3, vendor_url, 8, 8);
FIXED_MEMBER(clap_plugin_factory_as_vst3, email_contact, 16, 8);
FIXED_MEMBER(clap_plugin_factory_as_vst3, get_vst3_info, 24, 8);

FIXED_SHAPE(clap_plugin_as_vst3, 16, 8);
FIXED_MEMBER(clap_plugin_as_vst3, getNumMIDIChannels, 0, 8);
FIXED_MEMBER(clap_plugin_as_vst3, supportedNoteExpressions, 8, 8);

FIXED_SHAPE(clap_plugin_info_as_auv2, 10, 1);
FIXED_MEMBER(clap_plugin_info_as_auv2, au_type, 0, 5);
FIXED_MEMBER(clap_plugin_info_as_auv2, au_subt, 5, 5);

FIXED_SHAPE(clap_plugin_factory_as_auv2, 24, 8);
FIXED_MEMBER(clap_plugin_factory_as_auv2, manufacturer_code, 0, 8);
FIXED_MEMBER(clap_plugin_factory_as_auv2, manufacturer_name, 8, 8);
FIXED_MEMBER(clap_plugin_factory_as_auv2, get_auv2_info, 16, 8);

FIXED_SHAPE(clap_aax_port_configuration, 24, 8);
FIXED_MEMBER(clap_aax_port_configuration, name, 0, 8);
FIXED_MEMBER(clap_aax_port_configuration, input_channel_count, 8, 2);
FIXED_MEMBER(clap_aax_port_configuration, input_layout, 10, 2);
FIXED_MEMBER(clap_aax_port_configuration, output_channel_count, 12, 2);
FIXED_MEMBER(clap_aax_port_configuration, output_layout, 14, 2);
FIXED_MEMBER(clap_aax_port_configuration, type_id, 16, 4);

FIXED_SHAPE(clap_plugin_info_as_aax, 56, 8);
FIXED_MEMBER(clap_plugin_info_as_aax, category, 0, 4);
FIXED_MEMBER(clap_plugin_info_as_aax, manufacturer_id, 4, 4);
FIXED_MEMBER(clap_plugin_info_as_aax, product_id, 8, 4);
FIXED_MEMBER(clap_plugin_info_as_aax, extra_text, 16, 8);
FIXED_MEMBER(clap_plugin_info_as_aax, reserved0, 24, 8);
FIXED_MEMBER(clap_plugin_info_as_aax, extra_marker, 32, 4);
FIXED_MEMBER(clap_plugin_info_as_aax, reserved1, 36, 4);
FIXED_MEMBER(clap_plugin_info_as_aax, port_configuration_count, 40, 8);
FIXED_MEMBER(clap_plugin_info_as_aax, port_configuration, 48, 8);

FIXED_SHAPE(clap_plugin_factory_as_aax, 40, 8);
FIXED_MEMBER(clap_plugin_factory_as_aax, name, 0, 8);
FIXED_MEMBER(clap_plugin_factory_as_aax, vendor, 8, 8);
FIXED_MEMBER(clap_plugin_factory_as_aax, packed_version, 16, 4);
FIXED_MEMBER(clap_plugin_factory_as_aax, get_aax_info, 24, 8);
FIXED_MEMBER(clap_plugin_factory_as_aax, reserved, 32, 8);

TEST(ClapAbiLayout, ExtensionIdsMatchThePublishedOnes) {
  EXPECT_STREQ(CLAP_PLUGIN_FACTORY_ID, reference::CLAP_PLUGIN_FACTORY_ID);
  EXPECT_STREQ(CLAP_EXT_PARAMS, reference::CLAP_EXT_PARAMS);
  EXPECT_STREQ(CLAP_EXT_STATE, reference::CLAP_EXT_STATE);
  EXPECT_STREQ(CLAP_EXT_AUDIO_PORTS, reference::CLAP_EXT_AUDIO_PORTS);
  EXPECT_STREQ(CLAP_EXT_NOTE_PORTS, reference::CLAP_EXT_NOTE_PORTS);
  EXPECT_STREQ(CLAP_EXT_LATENCY, reference::CLAP_EXT_LATENCY);
  EXPECT_STREQ(CLAP_EXT_GUI, reference::CLAP_EXT_GUI);
  EXPECT_STREQ(CLAP_EXT_THREAD_CHECK, reference::CLAP_EXT_THREAD_CHECK);
  EXPECT_STREQ(CLAP_PORT_STEREO, reference::CLAP_PORT_STEREO);
  EXPECT_STREQ(CLAP_WINDOW_API_WIN32, reference::CLAP_WINDOW_API_WIN32);
}

TEST(ClapAbiLayout, AaxStemFormatsReadAsPackedWords) {
  const clap_aax_port_configuration stereo{"Stereo", 2, 1, 2, 1, 0};
  std::uint32_t input = 0;
  std::memcpy(&input, &stereo.input_channel_count, sizeof input);
  EXPECT_EQ(input, 65538u);
}
