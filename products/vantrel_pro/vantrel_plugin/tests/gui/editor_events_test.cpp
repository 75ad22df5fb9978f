// The product's editor events: what the encoder makes of each payload, the
// notice numbers, and the events a real device's changes produce.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "command_fixture.hpp"
#include "foundation/json.hpp"
#include "jelt_core_device/error_text.hpp"
#include "vantrel_core_device/commands/settings_commands.hpp"
#include "vantrel_plugin/gui/editor/editor_notices.hpp"
#include "vantrel_plugin/gui/runtime/custom_event_encoder.hpp"

namespace vantrel_pro_plugin::testing {
namespace {

namespace hi = jelt_quor_gui::host_identity;
using gui::runtime::CustomDeviceEventEncoder;
using gui::runtime::NoticeCounter;
using N = jelt_core_device::notification_sink::DeviceNotification;

// Sets just the format and the host kind and leaves the rest of the identity at its defaults, so
// the cases below differ in these two fields alone.
hi::HostIdentity host(hi::PluginFormat format, hi::HostKind kind) {
  hi::HostIdentity identity;
  identity.format = format;
  identity.host.kind = kind;
  return identity;
}

// Turns the encoder's optional answer into one comparable text: the event's JSON, or "none" when
// the encoder makes no event of the payload.
std::string encoded(const CustomDeviceEventEncoder& encoder,
                    const jelt_core_device::notification_sink::DeviceCustomEvent& payload) {
  auto event = encoder.encode_custom_device_event(payload);
  return event ? foundation::json::write(*event) : "none";
}

// A latency notice needs both halves to match. AU in Reaper has the right format and VST3 in Logic
// the right host, and neither is sent.
TEST(EditorEvents, LatencyNoticesOnlyForAuInGarageBandAndLogic) {
  struct Case {
    hi::PluginFormat format;
    hi::HostKind kind;
    bool sent;
  };
  const Case cases[] = {
      {hi::PluginFormat::au, hi::HostKind::apple_logic, true},
      {hi::PluginFormat::au, hi::HostKind::apple_garage_band, true},
      {hi::PluginFormat::au, hi::HostKind::reaper, false},
      {hi::PluginFormat::vst3, hi::HostKind::apple_logic, false},
      {hi::PluginFormat::unknown, hi::HostKind::apple_garage_band, false},
  };
  for (const Case& c : cases) {
    // A fresh counter for each case lets a sent notice be number 1 in every row. With one shared
    // counter the GarageBand row would read 2.
    auto counter = std::make_shared<NoticeCounter>();
    const CustomDeviceEventEncoder encoder(host(c.format, c.kind), counter);
    const device_ns::LatencyChangedEvent marker;
    EXPECT_EQ(encoded(encoder, marker), c.sent ? R"({"sequence":1,"type":"vantrel.latency_changed.v1"})" : "none");
    // A notice that is held back must not use up a number, or the page would see a gap in the
    // sequence.
    EXPECT_EQ(counter->current(), c.sent ? 1u : 0u);
  }
}

TEST(EditorEvents, PayloadKindsAreToldApart) {
  auto counter = std::make_shared<NoticeCounter>();
  const CustomDeviceEventEncoder encoder(host(hi::PluginFormat::vst3, hi::HostKind::unknown), counter);
  // A consent nobody has given yet is written as null and not left out, so the page can tell "not
  // asked" from a stored true or false.
  EXPECT_EQ(encoded(encoder, device_ns::DiagnosticSettingsEvent({})),
            R"({"settings":{"crash_reporting_consent":null},"type":"vantrel.diagnostic_settings.v1"})");
  // A JSON payload passes through with the number it brings: 7 stays 7 although the counter stands
  // at 0. The keys come out in alphabetical order, so "sequence" precedes "type" whatever the
  // order here.
  const gui::runtime::JsonDeviceEvent notice(Json{{"type", "vantrel.editor_shown.v1"}, {"sequence", 7}});
  EXPECT_EQ(encoded(encoder, notice), R"({"sequence":7,"type":"vantrel.editor_shown.v1"})");
  // A payload type the encoder does not know gives no event, so a new kind stays silent until the
  // encoder learns it.
  struct Unknown final : jelt_core_device::notification_sink::DeviceCustomEvent {};
  EXPECT_EQ(encoded(encoder, Unknown{}), "none");
  device_ns::ProjectStateSnapshot restored;
  // The state in the middle is long and belongs to the device, so the test pins just the two ends
  // of the event.
  EXPECT_TRUE(encoded(encoder, restored).starts_with(R"({"state":{"active_preset":)"));
  EXPECT_TRUE(encoded(encoder, restored).ends_with(R"(,"type":"vantrel.project_state_restored.v1"})"));
  // None of the payloads above took a number; for this host no latency notice was due either.
  EXPECT_EQ(counter->current(), 0u);
}

// Plays the notification hub: every custom notification goes through the encoder.
class EncodingSink final : public jelt_core_device::notification_sink::NotificationSink {
 public:
  explicit EncodingSink(std::shared_ptr<CustomDeviceEventEncoder> encoder) : encoder_(std::move(encoder)) {}
  // Other kinds of notification are dropped at once. Encoding runs before the lock is taken, so
  // the mutex guards the list alone and is not held while the encoder works.
  void notify(const N& notification) override {
    const auto* custom = std::get_if<N::CustomEvent>(&notification.kind);
    if (!custom) return;
    auto event = encoder_->encode_custom_device_event(*custom->payload);
    std::lock_guard lock(mutex_);
    if (event) events_.push_back(foundation::json::write(*event));
  }
  // Copies the list under the lock, so a test can compare it while another thread may still be
  // adding events.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::shared_ptr<CustomDeviceEventEncoder> encoder_;
  // Mutable because the const reader events() has to lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(EditorEvents, NoticesAreNumberedOnePerInstanceInOrder) {
  auto counter = std::make_shared<NoticeCounter>();
  // The sink's encoder and the sending helper share one counter. If both took a number for the
  // same notice, the sequence below would skip values instead of reading 1, 2, 3.
  EncodingSink sink(
      std::make_shared<CustomDeviceEventEncoder>(host(hi::PluginFormat::vst3, hi::HostKind::unknown), counter));
  gui::editor::notify_editor_event(sink, *counter, gui::editor::kEditorShownEvent);
  gui::editor::notify_editor_event(sink, *counter, gui::editor::kEditorHiddenEvent);
  gui::editor::notify_editor_event(sink, *counter, gui::editor::kEditorShownEvent);
  EXPECT_EQ(sink.events(), (std::vector<std::string>{R"({"sequence":1,"type":"vantrel.editor_shown.v1"})",
                                                     R"({"sequence":2,"type":"vantrel.editor_hidden.v1"})",
                                                     R"({"sequence":3,"type":"vantrel.editor_shown.v1"})"}));
  EXPECT_EQ(counter->current(), 3u);
}

TEST(EditorEvents, NumbersStayUniqueAcrossThreads) {
  NoticeCounter counter;
  std::vector<std::uint64_t> taken[4];
  std::vector<std::thread> threads;
  // Each thread appends to its own list, so the lists need no lock and the counter is the one
  // object the threads share.
  for (auto& list : taken)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) list.push_back(counter.take_next());
    });
  // The lists may be read once the threads are joined, not before.
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& list : taken) {
    // Within one thread the numbers must rise. A repeated neighbour would pass this check, but the
    // size of the set below would catch it.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  // Four threads take 1000 numbers each. 4000 distinct values with 4000 as the highest mean that,
  // counting from 1, none was given twice and none was skipped.
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(*all.rbegin(), 4000u);
}

// A real device whose sink is the encoding hub: events appear exactly on device changes.
class DeviceEvents : public CommandFixture {
 public:
  // Replaces the fixture's device, edit control and handler with ones built around the hub. The
  // order matters: the edit control needs the device and the handler needs both. The hub and
  // counter are ready here because member initializers run before this body.
  DeviceEvents() {
    device_ns::VantrelDeviceShared::Files files;
    files.user_preset_path = data_dir() / "user_presets.json";
    files.initial_meter_scale = vantrel_settings::VantrelMeterScale::Dbfs;
    device = device_ns::VantrelDevice::create(hub, {}, files)->shared();
    edit_control = std::make_shared<device_ns::VantrelEditControl>(device);
    handler = std::make_shared<gui::command::ProductDeviceCommandHandler>(device, device, edit_control);
  }
  // Gives a reply as JSON text and an error as its display text, which begins with a code in
  // brackets. That is why the tests below take a leading '[' as failure; it works because none of
  // their commands answers with an array.
  std::string run(Json command) {
    auto reply = async::block_on(handler->call(std::move(command)));
    return reply ? foundation::json::write(*reply) : jelt_core_device::display_text(reply.error());
  }

  // Must stay declared before the hub, whose initializer hands this counter to the encoder.
  std::shared_ptr<NoticeCounter> counter = std::make_shared<NoticeCounter>();
  // AU in Logic is one of the pairs that get latency notices, so they can be seen in these tests.
  std::shared_ptr<EncodingSink> hub = std::make_shared<EncodingSink>(
      std::make_shared<CustomDeviceEventEncoder>(host(hi::PluginFormat::au, hi::HostKind::apple_logic), counter));
};

TEST_F(DeviceEvents, DiagnosticSettingsCommandsAnnounceTheStoredConsent) {
  // A null consent is refused, and the refused command must not announce anything.
  EXPECT_EQ(run({{"type", "vantrel.set_diagnostic_settings"}, {"crash_reporting_consent", nullptr}}),
            "[INVALID_ARGUMENT] Diagnostic crash reporting consent flag is required");
  EXPECT_TRUE(hub->events().empty());
  EXPECT_EQ(run({{"type", "vantrel.set_diagnostic_settings"}, {"crash_reporting_consent", true}}),
            R"({"crash_reporting_consent":true})");
  EXPECT_EQ(run({{"type", "vantrel.get_diagnostic_settings"}}), R"({"crash_reporting_consent":true})");
  EXPECT_EQ(run({{"type", "vantrel.get_diagnostic_settings"}}), R"({"crash_reporting_consent":true})");
  const std::string event = R"({"settings":{"crash_reporting_consent":true},"type":"vantrel.diagnostic_settings.v1"})";
  // One set and two reads give three equal events: reading the consent announces it as well, not
  // just changing it.
  EXPECT_EQ(hub->events(), (std::vector<std::string>{event, event, event}));
  EXPECT_EQ(counter->current(), 0u);
}

TEST_F(DeviceEvents, OtherCommandsAnnounceNothing) {
  for (const Json& command : {Json{{"type", "vantrel.set_phase_mode"}, {"phase_mode", "minimum_phase"}},
                              Json{{"type", "vantrel.set_oversampling"}, {"mode", "maximum"}},
                              Json{{"type", "vantrel.apply_preset"}, {"preset_id", "bass-density"}},
                              Json{{"type", "vantrel.set_hover_help"}, {"hover_help", "hidden"}}}) {
    // The reply itself does not matter here, but a refused command would make the empty list below
    // prove nothing.
    EXPECT_NE(run(command).front(), '[') << command.dump();  // not an error
  }
  EXPECT_TRUE(hub->events().empty());  // never activated: no latency notice yet
}

TEST_F(DeviceEvents, LatencyNoticesFollowRealLatencyChanges) {
  // One activation gives the device a latency to compare with. The processor is handed back before
  // the mode changes, so the notice comes although the device is inactive by then.
  auto active = device->activate({512, 48000.0, false});
  ASSERT_TRUE(active);
  ASSERT_TRUE(device->deactivate(std::move(active->processor)));
  const std::string latency_event = R"({"sequence":1,"type":"vantrel.latency_changed.v1"})";
  EXPECT_NE(run({{"type", "vantrel.set_oversampling"}, {"mode", "maximum"}}).front(), '[');
  EXPECT_EQ(hub->events(), std::vector<std::string>{latency_event});
  EXPECT_NE(run({{"type", "vantrel.set_oversampling"}, {"mode", "maximum"}}).front(), '[');  // same latency
  // A setting that leaves the latency alone sends no notice, so the list still holds the single
  // event and the counter stays at 1.
  EXPECT_NE(run({{"type", "vantrel.set_clip_bounds_link"}, {"linked", true}}).front(), '[');
  EXPECT_EQ(hub->events(), std::vector<std::string>{latency_event});
  EXPECT_EQ(counter->current(), 1u);
}

TEST_F(DeviceEvents, ARestoredStateIsAnnouncedWithoutANumber) {
  auto saved = device->save_state();
  ASSERT_TRUE(saved);
  // Loads the state that was just saved. Nothing differs from before, yet the load is announced,
  // exactly once.
  ASSERT_TRUE(device->load_state(*saved));
  const auto events = hub->events();
  ASSERT_EQ(events.size(), 1u);
  // The text starts with the default preset, the unlinked clip bounds and the meter scale given in
  // the constructor, which shows that the whole state is sent and not just a marker.
  EXPECT_TRUE(events[0].starts_with(R"({"state":{"active_preset":{"dirty":false,"name":"Default Preset",)"
                                    R"("preset_id":"initial-state"},"clip_bounds_link":{"linked":false},)"
                                    R"("meter_scale":"dbfs","oversampling":{"metadata":)"))
      << events[0];
  EXPECT_EQ(counter->current(), 0u);
}

}  // namespace
}  // namespace vantrel_pro_plugin::testing
