/*
 * Checks the audio port, note port and configurable port callbacks against fake cores. The first
 * two groups copy port descriptions into the host's structures and refuse an index at or beyond
 * the count without writing to them. The configurable group converts a host's request list and
 * passes it to the core, but only while neither the processor nor the lifecycle is in use; hooks
 * in the script call back from inside a flush or an apply to create exactly those moments. What
 * the fake core recorded in asked and applied shows whether a refused call got through to it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "extension_kit.hpp"
#include "foundation/log_capture.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/testing/fake_audio.hpp"
#include "jelt_clap_adapter/testing/fake_events.hpp"

namespace cabi = jelt_clap_adapter::abi;
namespace ext = jelt_clap_adapter::testing::ext;
namespace kit = jelt_clap_adapter::testing;
using foundation::log::LogCapture;
using jelt_clap_adapter::plugin_interface::AudioPortConfigurationRequest;
using jelt_clap_adapter::plugin_interface::AudioPortInfo;
using jelt_clap_adapter::plugin_interface::AudioPortType;
using jelt_clap_adapter::plugin_interface::NotePortInfo;

namespace {

TEST(AudioPorts, FillsTheHostsPortInfo) {
  ext::Script script;
  script.audio_ports = std::make_shared<ext::FakeAudioPorts>();
  // Sets three of the four flags and leaves prefers_64bits off, so the flag check below also shows
  // that supporting 64 bits does not imply preferring them.
  AudioPortInfo main{.id = 2,
                     .name = "Main In",
                     .channel_count = 2,
                     .is_main = true,
                     .supports_64bits = true,
                     .prefers_64bits = false,
                     .requires_common_sample_size = true,
                     .port_type = AudioPortType::Stereo,
                     .in_place_pair = 5};
  AudioPortInfo side{.id = 3,
                     .name = std::string(300, 's'),
                     .channel_count = 1,
                     .port_type = AudioPortType::Mono,
                     .in_place_pair = std::nullopt};
  // The name is 254 + 3 = 257 bytes long and the host's field holds 255 plus the terminator. One
  // byte of the three-byte character would still fit, so this catches a cut in its middle.
  AudioPortInfo odd{.id = 4,
                    .name = std::string(254, 'o') + "\xE2\x82\xAC",
                    .channel_count = 6,
                    .port_type = AudioPortType::Unspecified,
                    .in_place_pair = std::nullopt};
  script.audio_ports->inputs = {main, side, odd};
  script.audio_ports->outputs = {main};
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  const auto& ports = ext::table<clap_plugin_audio_ports_t>(plugin, CLAP_EXT_AUDIO_PORTS);

  EXPECT_EQ(ports.count(plugin, true), 3u);
  EXPECT_EQ(ports.count(plugin, false), 1u);
  clap_audio_port_info_t info;
  ASSERT_TRUE(ports.get(plugin, 0, true, &info));
  EXPECT_EQ(info.id, 2u);
  EXPECT_STREQ(info.name, "Main In");
  EXPECT_EQ(info.flags,
            CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS | CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE);
  EXPECT_EQ(info.channel_count, 2u);
  EXPECT_STREQ(info.port_type, "stereo");
  EXPECT_EQ(info.in_place_pair, 5u);

  // Junk from here on, so that the zero flags and the missing pair below must have been written
  // and cannot be left over from the first port.
  std::memset(&info, 0xCD, sizeof info);
  ASSERT_TRUE(ports.get(plugin, 1, true, &info));
  EXPECT_EQ(std::string(info.name), std::string(255, 's'));
  EXPECT_EQ(info.flags, 0u);
  EXPECT_STREQ(info.port_type, "mono");
  // A port without an in-place partner is reported with CLAP's invalid id, the largest 32-bit
  // value, because 0 could be a real port id.
  EXPECT_EQ(info.in_place_pair, 4294967295u);

  ASSERT_TRUE(ports.get(plugin, 2, true, &info));
  EXPECT_EQ(std::string(info.name), std::string(254, 'o'));  // the euro sign does not fit whole
  // An unspecified type becomes a null pointer and not an empty string.
  EXPECT_EQ(info.port_type, nullptr);

  // A marker value: index 3 of three inputs and index 1 of one output are the first out of range,
  // and neither call may write to the structure.
  info.id = 77;
  EXPECT_FALSE(ports.get(plugin, 3, true, &info));
  EXPECT_FALSE(ports.get(plugin, 1, false, &info));
  EXPECT_EQ(info.id, 77u);
}

TEST(AudioPorts, NeutralWithoutPortsOrInstance) {
  ext::Script script;
  ext::Instance instance(script);
  clap_audio_port_info_t info{};
  // Uses the table directly, because get_extension returns null for this plug-in. A caller that
  // holds the table anyway must get zero or false.
  const clap_plugin_audio_ports_t& ports = cabi::kAudioPortsExtension;
  EXPECT_EQ(instance.plugin()->get_extension(instance.plugin(), CLAP_EXT_AUDIO_PORTS), nullptr);
  EXPECT_EQ(ports.count(instance.plugin(), true), 0u);
  EXPECT_FALSE(ports.get(instance.plugin(), 0, true, &info));
  EXPECT_EQ(ports.count(nullptr, false), 0u);
  EXPECT_FALSE(ports.get(ext::orphan_plugin(), 0, false, &info));
  EXPECT_FALSE(ports.get(instance.plugin(), 0, false, nullptr));
}

TEST(NotePorts, AnswerExactlyThePortsTheCountAnnounces) {
  ext::Script script;
  script.note_ports = std::make_shared<ext::FakeNotePorts>();
  // One output and no input, so a mix-up of the two directions would show in the counts.
  script.note_ports->outputs = {NotePortInfo{.id = 9,
                                             .supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI,
                                             .preferred_dialect = CLAP_NOTE_DIALECT_CLAP,
                                             .name = std::string(400, 'n')}};
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  const auto& ports = ext::table<clap_plugin_note_ports_t>(plugin, CLAP_EXT_NOTE_PORTS);

  EXPECT_EQ(ports.count(plugin, false), 1u);
  clap_note_port_info_t info{};
  ASSERT_TRUE(ports.get(plugin, 0, false, &info));
  EXPECT_EQ(info.id, 9u);
  EXPECT_EQ(info.supported_dialects, CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI);
  EXPECT_EQ(info.preferred_dialect, CLAP_NOTE_DIALECT_CLAP);
  // The 400 bytes are cut to 255, which leaves room for the terminator in the host's 256.
  EXPECT_EQ(std::strlen(info.name), 255u);

  // No input port is counted, so none is answered, whatever the host process is called.
  EXPECT_EQ(ports.count(plugin, true), 0u);
  // A marker value that shows the refused call wrote nothing.
  info.id = 1;
  EXPECT_FALSE(ports.get(plugin, 0, true, &info));
  EXPECT_EQ(info.id, 1u);
}

TEST(NotePorts, NeutralWithoutNotePorts) {
  ext::Script script;
  ext::Instance instance(script);
  clap_note_port_info_t info{};
  EXPECT_EQ(instance.plugin()->get_extension(instance.plugin(), CLAP_EXT_NOTE_PORTS), nullptr);
  LogCapture capture;
  EXPECT_EQ(cabi::kNotePortsExtension.count(instance.plugin(), true), 0u);
  EXPECT_FALSE(cabi::kNotePortsExtension.get(instance.plugin(), 0, true, &info));
  EXPECT_FALSE(cabi::kNotePortsExtension.get(instance.plugin(), 0, true, nullptr));
  EXPECT_EQ(cabi::kNotePortsExtension.count(nullptr, true), 0u);
  EXPECT_TRUE(capture.records().empty());  // nothing through the facade
}

// The constructor adds the fake support before a test builds its Instance, so the extension is
// offered from the start. The table is also held directly, for calls on plug-ins that do not offer
// it.
struct ConfigurablePorts : ::testing::Test {
  ext::Script script;
  const clap_plugin_configurable_audio_ports_t& configurable = cabi::kConfigurableAudioPortsExtension;
  ConfigurablePorts() { script.configurable = std::make_shared<ext::FakeConfigurablePorts>(); }

  // Takes the direction first and then index, channels and type. The type pointer is passed on as
  // it is, so it may be null and has to outlive the request; the tests use literals.
  static clap_audio_port_configuration_request request(bool is_input, std::uint32_t index, std::uint32_t channels,
                                                       const char* type) {
    return {.is_input = is_input,
            .port_index = index,
            .channel_count = channels,
            .port_type = type,
            .port_details = nullptr};
  }
};

// Compares the four fields that the conversion fills from a host request.
bool same(const AudioPortConfigurationRequest& a, const AudioPortConfigurationRequest& b) {
  return a.port_index == b.port_index && a.channel_count == b.channel_count && a.port_type == b.port_type &&
         a.is_input == b.is_input;
}

TEST_F(ConfigurablePorts, ConvertsRequestsInOrder) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  EXPECT_EQ(&ext::table<clap_plugin_configurable_audio_ports_t>(plugin, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS),
            &configurable);
  // Covers both known types and two that match neither: "Stereo" differs from "stereo" by its
  // capital letter, and the last has no type at all. Both become Unspecified and do not make the
  // list fail.
  const clap_audio_port_configuration_request requests[] = {request(true, 0, 2, CLAP_PORT_STEREO),
                                                            request(false, 1, 1, "mono"), request(true, 2, 2, "Stereo"),
                                                            request(false, 3, 8, nullptr)};
  // The order here is index, channels, type, is_input, unlike request(), which takes is_input
  // first.
  const std::vector<AudioPortConfigurationRequest> expected = {{0, 2, AudioPortType::Stereo, true},
                                                               {1, 1, AudioPortType::Mono, false},
                                                               {2, 2, AudioPortType::Unspecified, true},
                                                               {3, 8, AudioPortType::Unspecified, false}};

  LogCapture capture;
  EXPECT_TRUE(configurable.can_apply_configuration(plugin, requests, 4));
  EXPECT_TRUE(capture.contains("configurable_audio_ports.can_apply: request_count=4 result=true"));
  EXPECT_TRUE(configurable.apply_configuration(plugin, requests, 4));
  EXPECT_TRUE(capture.contains("configurable_audio_ports.apply: applied request_count=4"));
  // One entry in each list after both calls: apply goes straight to the core and does not ask
  // first whether the layout can be applied.
  ASSERT_EQ(script.configurable->asked.size(), 1u);
  ASSERT_EQ(script.configurable->applied.size(), 1u);
  for (const auto* seen : {&script.configurable->asked[0], &script.configurable->applied[0]}) {
    ASSERT_EQ(seen->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(same((*seen)[i], expected[i])) << i;
  }

  // An empty request list reaches the core as an empty list.
  script.configurable->can_apply = false;
  // A null pointer is valid as long as the count is 0; OtherRefusals covers null with a count
  // above 0.
  EXPECT_FALSE(configurable.can_apply_configuration(plugin, nullptr, 0));
  EXPECT_TRUE(script.configurable->asked.back().empty());
  EXPECT_TRUE(capture.contains("configurable_audio_ports.can_apply: request_count=0 result=false"));
}

TEST_F(ConfigurablePorts, RefusedWhileTheProcessorIsActiveOrBusy) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  const clap_audio_port_configuration_request requests[] = {request(true, 0, 1, "mono")};
  // An active processor was prepared for the present port layout, so questions and changes are
  // both refused until deactivate().
  ASSERT_TRUE(plugin->activate(plugin, 48000, 32, 256));
  LogCapture capture;
  EXPECT_FALSE(configurable.can_apply_configuration(plugin, requests, 1));
  EXPECT_TRUE(capture.contains("configurable_audio_ports.can_apply: rejected while processor/lifecycle is busy"));
  EXPECT_FALSE(configurable.apply_configuration(plugin, requests, 1));
  EXPECT_TRUE(capture.contains("configurable_audio_ports.apply: rejected while processor is busy"));
  // The refusals happen in the adapter: the core saw neither call.
  EXPECT_TRUE(script.configurable->asked.empty());
  EXPECT_TRUE(script.configurable->applied.empty());
  // A guard left behind here would make later calls fail as busy even after deactivation.
  EXPECT_FALSE(instance.state().lifecycle_busy());  // the refusal released the guard
  // Needed for the next part: with the plug-in inactive, the flush alone is what keeps the
  // processor busy.
  plugin->deactivate(plugin);

  // While the audio thread holds the processor (here: inside a parameter flush).
  std::optional<bool> can, applied;
  // Both calls come from within the flush on the same thread, so they must return at once; waiting
  // for the processor would never end.
  script.inside_flush = [&] {
    can = configurable.can_apply_configuration(plugin, requests, 1);
    applied = configurable.apply_configuration(plugin, requests, 1);
  };
  kit::FakeInputEvents in;
  kit::FakeOutputEvents out;
  cabi::kParamsExtension.flush(plugin, in.list(), out.list());
  // Comparing with an engaged optional also proves that the hook ran, since an empty one is not
  // equal to false.
  EXPECT_EQ(can, std::optional<bool>(false));
  EXPECT_EQ(applied, std::optional<bool>(false));
  EXPECT_TRUE(script.configurable->applied.empty());

  // Removes the hook, then applies the same request again to show that the flush gave the
  // processor back.
  script.inside_flush = nullptr;
  EXPECT_TRUE(configurable.apply_configuration(plugin, requests, 1));
}

TEST_F(ConfigurablePorts, RefusedWhileTheLifecycleIsBusy) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  std::optional<bool> can, nested;
  // The outer apply holds the lifecycle while the core runs this hook, so the nested calls find it
  // busy. They pass an empty list, which is valid, so that only the busy state can be the reason
  // for the refusal.
  script.configurable->inside_apply = [&] {
    can = configurable.can_apply_configuration(plugin, nullptr, 0);
    nested = configurable.apply_configuration(plugin, nullptr, 0);
  };
  LogCapture capture;
  // The refused inner calls do not spoil the outer one: it still succeeds, and applied ends with
  // one entry because the nested apply never reached the core.
  EXPECT_TRUE(configurable.apply_configuration(plugin, nullptr, 0));
  EXPECT_EQ(can, std::optional<bool>(false));
  EXPECT_EQ(nested, std::optional<bool>(false));
  EXPECT_TRUE(capture.contains("configurable_audio_ports.can_apply: rejected while processor/lifecycle is busy"));
  EXPECT_TRUE(capture.contains("configurable_audio_ports.apply: rejected while lifecycle is busy"));
  EXPECT_EQ(script.configurable->applied.size(), 1u);
}

TEST_F(ConfigurablePorts, OtherRefusals) {
  ext::Instance instance(script);
  const clap_plugin_t* plugin = instance.plugin();
  LogCapture capture;
  // Null with a count above 0 is refused before anything is read through the pointer. The counts 2
  // and 3 make the two messages easy to tell apart.
  EXPECT_FALSE(configurable.can_apply_configuration(plugin, nullptr, 2));
  EXPECT_FALSE(configurable.apply_configuration(plugin, nullptr, 3));
  EXPECT_FALSE(configurable.can_apply_configuration(nullptr, nullptr, 0));
  EXPECT_FALSE(configurable.apply_configuration(ext::orphan_plugin(), nullptr, 0));
  script.configurable->apply_fails = true;
  EXPECT_FALSE(configurable.apply_configuration(plugin, nullptr, 0));
  // A failed apply has to release the lifecycle too, or every later apply would be refused as
  // busy.
  EXPECT_FALSE(instance.state().lifecycle_busy());
  script.configurable->inside_apply = [] { throw std::runtime_error("port layout broke"); };
  EXPECT_FALSE(configurable.apply_configuration(plugin, nullptr, 0));
  EXPECT_FALSE(instance.state().lifecycle_busy());

  ext::Script fixed;
  ext::Instance without(fixed);
  EXPECT_EQ(without.plugin()->get_extension(without.plugin(), CLAP_EXT_CONFIGURABLE_AUDIO_PORTS), nullptr);
  // The extension is not offered here, but the table can still be called with this plug-in and has
  // to refuse by itself.
  EXPECT_FALSE(configurable.can_apply_configuration(without.plugin(), nullptr, 0));
  EXPECT_FALSE(configurable.apply_configuration(without.plugin(), nullptr, 0));
  // Each message names the callback and the reason, so a refusal for the wrong reason fails here
  // although the returned false looks the same.
  for (const char* message : {
           "configurable_audio_ports.can_apply: invalid request pointer count=2",
           "configurable_audio_ports.apply: invalid request pointer count=3",
           "configurable_audio_ports.can_apply: missing plugin instance",
           "configurable_audio_ports.apply: missing plugin instance",
           "configurable_audio_ports.apply: rejected by plugin: layout not offered",
           "configurable_audio_ports.can_apply: plugin has no configurable audio ports",
           "configurable_audio_ports.apply: plugin has no configurable audio ports",
       }) {
    EXPECT_TRUE(capture.contains(message)) << message;
  }
}

}  // namespace
