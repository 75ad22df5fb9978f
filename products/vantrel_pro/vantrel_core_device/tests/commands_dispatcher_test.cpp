// Every device command through VantrelEditControl::execute and the
// dispatcher, on a real device whose settings and preset files live in a
// scratch folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_data_support.hpp"
#include "foundation/async.hpp"
#include "foundation/launcher.hpp"
#include "foundation/log_capture.hpp"
#include "test_support/temp_dir.hpp"
#include "vantrel_core_device/commands/dispatcher.hpp"
#include "vantrel_core_device/commands/request_codec.hpp"
#include "vantrel_core_device/commands/settings_commands.hpp"
#include "vantrel_core_device/commands/support_jobs.hpp"
#include "vantrel_settings/global_settings.hpp"

namespace vantrel_pro_core_device::vantrel_device {
namespace {

namespace async = foundation::async;
namespace cmd = commands::command;
using namespace commands;
using N = jelt_core_device::notification_sink::DeviceNotification;
using Output = DeviceCommandFuture::Output;
using params::ParameterStore;
using test_support::read_text;
using test_support::write_text;

// Gives each test a fresh device, a scratch folder and an environment that points into that
// folder. Tests send requests through raw or call and then look at three things: the reply, the
// notifications the sink recorded, and the files on disk.
class DeviceCommandsTest : public ::testing::Test {
 protected:
  // The constructor body runs after the member initializers, so the scratch folder, environment
  // and sink that make_device uses already exist.
  DeviceCommandsTest() { device = make_device(); }

  // Each call builds a further instance on the same sink and preset file. Tests that need two
  // instances sharing their files call it again.
  std::shared_ptr<VantrelDeviceShared> make_device() {
    VantrelDeviceShared::Files files;
    files.user_preset_path = preset_path();
    // The scale an instance starts with, whatever the settings file says. The meter scale test
    // depends on it.
    files.initial_meter_scale = VantrelMeterScale::Dbfs;
    return VantrelDevice::create(sink, {}, files)->shared();
  }

  std::filesystem::path data_dir() const { return scratch.path() / "Roaming" / "Orlenby" / "Vantrel Pro"; }
  // Unlike the preset path, this one is not handed to the device. The device has to arrive at the
  // same file through the faked environment, so the folder names in data_dir must match its own.
  std::filesystem::path settings_path() const { return data_dir() / "settings.json"; }
  std::filesystem::path preset_path() const { return data_dir() / "user_presets.json"; }

  // Blocks until the command has finished, so the local control outlives the work it started. It
  // takes the instance as an argument and is static, so threads can use it on either instance.
  static Output run(const std::shared_ptr<VantrelDeviceShared>& on, DeviceRequest request) {
    VantrelEditControl control(on);
    return async::block_on(async::Future<Output>(control.execute(std::move(request))));
  }
  Output raw(DeviceRequest request) { return run(device, std::move(request)); }

  // Runs `Command` and checks the reply as the editor does: its name and type.
  template <typename Command>
  static CoreDeviceResult<typename Command::Response> call_on(const std::shared_ptr<VantrelDeviceShared>& on,
                                                              typename Command::Request request = {}) {
    // A refusal is passed back unchanged for the test to compare. On success the name and payload
    // type are checked before take moves the payload out. EXPECT is used because ASSERT cannot
    // appear in a function that returns a value.
    Output reply = run(on, make_request<Command>(std::move(request)));
    if (!reply) return std::unexpected(std::move(reply).error());
    EXPECT_EQ(reply->name, Command::name);
    EXPECT_TRUE(reply->payload.template holds<typename Command::Response>());
    return std::move(reply->payload).template take<typename Command::Response>();
  }
  // The default argument lets a command whose request has no fields be called with empty
  // parentheses.
  template <typename Command>
  CoreDeviceResult<typename Command::Response> call(typename Command::Request request = {}) {
    return call_on<Command>(device, std::move(request));
  }

  // Declaration order matters: the environment is built from this path, and members are destroyed
  // in reverse, so the fixture lets go of the device first and the folder last.
  test_support::TempDir scratch{"vantrel-commands"};
  foundation::ScopedSeams environment =
      testing::fake_environment({{"APPDATA", (scratch.path() / "Roaming").string()},
                                 {"LOCALAPPDATA", (scratch.path() / "Local").string()},
                                 {"XDG_RUNTIME_DIR", (scratch.path() / "run").string()}});
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<VantrelDeviceShared> device;
};

CoreDeviceError error(ErrorKind kind, std::string message) { return device_error(kind, std::move(message)); }

// ---- Names and decoding ---------------------------------------------------------------

TEST_F(DeviceCommandsTest, NamesOutsideTheTableAreUnsupported) {
  // Near misses of real names: changed case, one wrong letter, a blank on either side, a missing
  // prefix, a name cut short, and nothing at all. Lookup has to be exact, without trimming or case
  // folding.
  for (const std::string_view name : {"vantrel.Get_Telemetry", "vantrel.get_telemetrx", " vantrel.get_telemetry",
                                      "vantrel.get_telemetry ", "get_telemetry", "vantrel.set_monitor", ""}) {
    SCOPED_TRACE(name);
    // The payload and reply type are the right ones for get_telemetry, so the name alone can be
    // the cause of the refusal.
    auto reply = raw({name, DevicePayload::box(GetTelemetryRequest{}), payload_type_id<TelemetryState>});
    EXPECT_EQ(reply.error(), error(ErrorKind::Unimplemented, fmt::format("Device request {} is not supported by "
                                                                         "VantrelEditControl",
                                                                         name)));
  }
  // An empty name leaves two blanks in a row in the message.
  EXPECT_EQ(unsupported_request_message(""), "Device request  is not supported by VantrelEditControl");
  EXPECT_TRUE(sink->seen().empty());
}

TEST_F(DeviceCommandsTest, AMismatchedRequestRunsNoHandler) {
  auto wrong_payload = raw(
      {"vantrel.set_monitor_mode", DevicePayload::box(SetPhaseModeRequest{"delta"}), payload_type_id<MonitorState>});
  EXPECT_EQ(wrong_payload.error(),
            error(ErrorKind::Internal, "Unexpected request payload for vantrel.set_monitor_mode"));
  // "maximum" would show in the state if the handler ran. The mode read back below is still
  // "quality".
  auto wrong_reply = raw({"vantrel.set_oversampling", DevicePayload::box(OversamplingSettingsRequest{"maximum"}),
                          payload_type_id<PhaseModeState>});
  EXPECT_EQ(wrong_reply.error(),
            error(ErrorKind::Internal, "Unexpected response type requested for vantrel.set_oversampling"));
  EXPECT_EQ(device->store()->monitor_mode(), params::MonitorMode::Off);
  // Reads the setting through a command of its own, so the check also shows that a refused request
  // leaves the device answering.
  EXPECT_EQ(call<cmd::GetOversampling>()->state.mode, "quality");
  EXPECT_TRUE(sink->seen().empty());
}

TEST_F(DeviceCommandsTest, InlineCommandsAreReadyAtTheFirstPoll) {
  // This waker wakes nothing, so a command that waited for a job could not be completed here. One
  // poll has to be enough.
  const async::Waker nothing;
  async::Context context(nothing);
  VantrelEditControl control(device);
  std::vector<DeviceRequest> requests;
  requests.push_back(make_request<cmd::GetTelemetry>({}));
  requests.push_back(make_request<cmd::SetMonitorMode>({"bypass"}));
  requests.push_back(make_request<cmd::GetClipBoundsLink>({}));
  for (DeviceRequest& request : requests) {
    SCOPED_TRACE(request.name);
    DeviceCommandFuture command = control.execute(std::move(request));
    // A command that queues file work can be pending at its first poll, as those behind the held
    // job further down are. These three touch no file and finish within the call.
    auto polled = dispatch_device_command(command, context);
    ASSERT_TRUE(polled.is_ready());
    EXPECT_TRUE(polled.value().has_value());
    EXPECT_TRUE(command.is_finished());
  }
}

// ---- Telemetry -------------------------------------------------------------------------

TEST_F(DeviceCommandsTest, TelemetryVisibilityCountsChanges) {
  auto& telemetry = *device->telemetry();
  const std::uint64_t start = telemetry.visibility_counter();
  // The counter's parity follows visibility: even while hidden, odd while shown. The test starts
  // hidden, so hiding again moves nothing.
  ASSERT_EQ(start % 2, 0u);
  ASSERT_TRUE(call<cmd::SetTelemetryVisible>({false}));
  EXPECT_EQ(telemetry.visibility_counter(), start);
  ASSERT_TRUE(call<cmd::SetTelemetryVisible>({true}));
  ASSERT_TRUE(call<cmd::SetTelemetryVisible>({true}));
  // Two shows in a row count once. From start, showing gives start + 1 and the hide below gives
  // start + 2, which is even again.
  EXPECT_EQ(telemetry.visibility_counter(), start + 1);
  ASSERT_TRUE(call<cmd::SetTelemetryVisible>({false}));
  EXPECT_EQ(telemetry.visibility_counter(), start + 2);
  auto state = call<cmd::GetTelemetry>({});
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->visible);
}

TEST_F(DeviceCommandsTest, TelemetryResetsMoveTheirCounters) {
  auto& telemetry = *device->telemetry();
  // Taken before the commands, so the checks compare differences and do not depend on where the
  // counters begin.
  const std::uint64_t integrated = telemetry.integrated_reset_counter(), seq = telemetry.seq();
  const std::uint64_t maxima = telemetry.maxima_reset_counter();
  ASSERT_TRUE(call<cmd::ResetIntegratedLoudness>());
  EXPECT_EQ(telemetry.integrated_reset_counter(), integrated + 1);
  // seq advances on either kind of reset, while each reset counter moves only for its own kind.
  // After one of each, seq is 2 higher and both counters are 1 higher.
  EXPECT_EQ(telemetry.seq(), seq + 1);
  EXPECT_EQ(telemetry.maxima_reset_counter(), maxima);
  ASSERT_TRUE(call<cmd::ResetTelemetryMaxima>());
  EXPECT_EQ(telemetry.integrated_reset_counter(), integrated + 1);
  EXPECT_EQ(telemetry.maxima_reset_counter(), maxima + 1);
  EXPECT_EQ(telemetry.seq(), seq + 2);
  EXPECT_TRUE(sink->seen().empty());
}

// ---- Processing settings kept with the project --------------------------------------------

TEST_F(DeviceCommandsTest, PhaseOversamplingAndClipBounds) {
  auto phase = call<cmd::SetPhaseMode>({"minimum_phase"});
  ASSERT_TRUE(phase);
  EXPECT_EQ(phase->value, "minimum_phase");
  EXPECT_EQ(call<cmd::GetPhaseMode>()->value, "minimum_phase");
  // Mode names are matched with their case, so a capital letter makes the name unknown.
  EXPECT_EQ(call<cmd::SetPhaseMode>({"Linear_phase"}).error(),
            error(ErrorKind::InvalidArgument, "Unknown phase mode: Linear_phase"));

  auto oversampling = call<cmd::SetOversampling>({.mode = "maximum", .strict_ceiling = "hard_clip"});
  ASSERT_TRUE(oversampling);
  EXPECT_EQ(oversampling->state.mode, "maximum");
  EXPECT_EQ(oversampling->state.effective_factor, 64u);
  EXPECT_EQ(oversampling->state.strict_ceiling, "hard_clip");
  // Refused before anything is reported: the key list at the end holds oversampling once, from the
  // accepted request.
  EXPECT_EQ(call<cmd::SetOversampling>({.mode = "Quality"}).error(),
            error(ErrorKind::InvalidArgument, "Unknown oversampling mode: Quality"));

  // Sent twice on purpose. The second call changes nothing, so the link's key appears once in the
  // list below.
  EXPECT_TRUE(call<cmd::SetClipBoundsLink>({true})->linked);
  EXPECT_TRUE(call<cmd::SetClipBoundsLink>({true})->linked);
  EXPECT_TRUE(call<cmd::GetClipBoundsLink>()->linked);
  EXPECT_EQ(sink->custom_property_keys(),
            (std::vector<std::string>{"vantrel.phase-mode", "vantrel.oversampling", "vantrel.clip-bounds-link"}));
}

// Setting oversampling reports its key on every accepted request; the other
// setters only when the value changed. The latency is reported only when it moved.
TEST_F(DeviceCommandsTest, OnlyOversamplingReportsAnUnchangedValue) {
  ASSERT_TRUE(call<cmd::SetPhaseMode>({"minimum_phase"}));
  ASSERT_TRUE(call<cmd::SetOversampling>({.mode = "ultra"}));
  ASSERT_TRUE(call<cmd::SetClipBoundsLink>({true}));
  // Drops the notifications of the first round, so what follows comes only from requests that
  // repeat a value already set.
  sink->clear();
  ASSERT_TRUE(call<cmd::SetPhaseMode>({"minimum_phase"}));
  ASSERT_TRUE(call<cmd::SetOversampling>({.mode = "ultra"}));
  ASSERT_TRUE(call<cmd::SetClipBoundsLink>({true}));
  ASSERT_TRUE(call<cmd::SetOversampling>({.mode = "ultra"}));
  EXPECT_EQ(sink->custom_property_keys(), (std::vector<std::string>{"vantrel.oversampling", "vantrel.oversampling"}));
  // The mode stays at "ultra" through both repeats, so the latency does not move and is not
  // reported.
  EXPECT_TRUE(sink->of_kind<N::LatencyChanged>().empty());
  EXPECT_EQ(call<cmd::SetOversampling>({.mode = "Ultra"}).error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(sink->custom_property_keys().size(), 2u);  // a refused request reports nothing
}

// ---- Presets ----------------------------------------------------------------------------

TEST_F(DeviceCommandsTest, ApplyingAPresetSetsItsSevenParametersInGestures) {
  auto active = call<cmd::GetActivePreset>();
  ASSERT_TRUE(active);
  // The default preset is active before any is applied. The last field tells whether the
  // parameters have moved away from the preset, so it is false here.
  EXPECT_EQ(*active, (ActivePresetState{"initial-state", "Default Preset", false}));

  auto applied = call<cmd::ApplyPreset>({"mastering-gentle"});
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->active, (ActivePresetState{"mastering-gentle", "Mastering Gentle", false}));
  EXPECT_DOUBLE_EQ(device->store()->value(params::param_id::kCurve), 0.69);
  EXPECT_EQ(sink->custom_property_keys(), std::vector<std::string>{"vantrel.active-preset"});
  std::vector<std::uint32_t> order;
  for (const auto& n : sink->seen()) {
    // Keeps the ids of the gesture starts in the order they were sent, ignoring other
    // notifications.
    if (const auto* begin = std::get_if<N::ParamGestureBegin>(&n.kind)) order.push_back(begin->param_id);
  }
  using namespace params::param_id;
  // The order is part of what is checked, not just the set: a host recording the gestures sees
  // them in this sequence.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{kDryWet, kSoftClipEnable, kCurve, kCleanBelow, kInflateEnable, kInflate,
                                               kCeiling}));
  // With the seven starts above, seven values and seven ends make one full gesture for each
  // parameter.
  EXPECT_EQ(sink->of_kind<N::ParamValue>().size(), 7u);
  EXPECT_EQ(sink->of_kind<N::ParamGestureEnd>().size(), 7u);

  sink->clear();
  // Applying the preset that is already active sends the seven values again, but not the
  // active-preset key, because the active preset has not changed.
  ASSERT_TRUE(call<cmd::ApplyPreset>({"mastering-gentle"}));
  EXPECT_TRUE(sink->custom_property_keys().empty());
  EXPECT_EQ(sink->of_kind<N::ParamValue>().size(), 7u);

  // The start of a real id is not enough; ids are matched whole.
  EXPECT_EQ(call<cmd::ApplyPreset>({"mastering"}).error(),
            error(ErrorKind::InvalidArgument, "Unknown preset id: mastering"));
}

TEST_F(DeviceCommandsTest, SteppingWrapsAroundTheCatalog) {
  // "bass-density" is the last of the nine presets, so one step forward reaches the first and one
  // step back from there returns to the last.
  ASSERT_TRUE(call<cmd::ApplyPreset>({"bass-density"}));
  EXPECT_EQ(call<cmd::StepActivePreset>({PresetStep::Next})->active.preset_id, "initial-state");
  EXPECT_EQ(call<cmd::StepActivePreset>({PresetStep::Previous})->active.preset_id, "bass-density");
  EXPECT_EQ(call<cmd::StepActivePreset>({PresetStep::Previous})->active.preset_id, "club-kick-impact");

  auto catalog = call<cmd::ListPresets>();
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->presets.size(), 9u);
  EXPECT_EQ(catalog->presets[0].name, "Default Preset");
  // A listed preset shows five values, although applying one writes seven parameters.
  for (const auto& item : catalog->presets) EXPECT_EQ(item.values.size(), 5u);
}

// Freezes the wall clock so that preset ids can be predicted: the first save gets
// user:1700000000123. It also reads the preset file directly, which lets a test compare what is
// stored with what the device answers.
class UserPresetCommandsTest : public DeviceCommandsTest {
 protected:
  static constexpr std::uint64_t kNow = 1'700'000'000'123;
  // A member of the derived class, so it is installed after the base constructor has made the
  // first device. The commands the tests run see the frozen time.
  foundation::ScopedSeams clock = [] {
    foundation::Seams seams;
    seams.wall_now = [] { return foundation::WallTime(std::chrono::milliseconds(kNow)); };
    return foundation::ScopedSeams(std::move(seams));
  }();

  // Reads the file itself, in stored order, instead of asking a device that may keep its own list.
  std::vector<std::string> file_ids() {
    std::vector<std::string> ids;
    for (const auto& p : orlenby_user_presets::load_user_preset_file(preset_path(), device->user_presets()->product()))
      ids.push_back(p.id);
    return ids;
  }
};

TEST_F(UserPresetCommandsTest, SaveRenameOverwriteDelete) {
  // The blanks around the name are trimmed before it is stored; the reply shows "Drums".
  auto saved = call<cmd::SaveUserPreset>({"  Drums  "});
  ASSERT_TRUE(saved);
  // With the clock frozen, the second save finds the first id taken and gets the next number, so
  // the ids end in 123 and 124.
  const std::string first = fmt::format("user:{}", kNow), second = fmt::format("user:{}", kNow + 1);
  // Nine factory presets plus the saved one. User presets come after the factory ones, so the new
  // one is at the back.
  ASSERT_EQ(saved->catalog.presets.size(), 10u);
  EXPECT_EQ(saved->catalog.presets.back().id, first);
  EXPECT_EQ(saved->catalog.presets.back().name, "Drums");
  EXPECT_EQ(saved->active, (ActivePresetState{first, "Drums", false}));
  EXPECT_NE(read_text(preset_path()).find("\"schema_version\": 2"), std::string::npos);

  ASSERT_TRUE(call<cmd::SaveUserPreset>({"Bus"}));
  EXPECT_EQ(file_ids(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(call<cmd::GetActivePreset>()->preset_id, second);

  // Renaming another preset leaves the active one alone.
  sink->clear();
  auto renamed = call<cmd::RenameUserPreset>({first, "Kit"});
  ASSERT_TRUE(renamed);
  // Index 9 is the first place after the nine factory presets, which is where the oldest user
  // preset stands.
  EXPECT_EQ(renamed->catalog.presets[9].name, "Kit");
  EXPECT_EQ(renamed->active.preset_id, second);
  EXPECT_TRUE(sink->custom_property_keys().empty());
  // Renaming the active one keeps its values and signals it.
  device->store()->set_value(params::param_id::kCeiling, 0.25);
  renamed = call<cmd::RenameUserPreset>({second, "Mix Bus"});
  EXPECT_EQ(renamed->active, (ActivePresetState{second, "Mix Bus", true}));
  EXPECT_EQ(sink->custom_property_keys(), std::vector<std::string>{"vantrel.active-preset"});

  // Overwriting takes the current values and makes the preset active.
  auto overwritten = call<cmd::OverwriteUserPreset>({first});
  // The flag is false again because the preset now holds the very values the device has.
  EXPECT_EQ(overwritten->active, (ActivePresetState{first, "Kit", false}));

  auto deleted = call<cmd::DeleteUserPreset>({first});
  ASSERT_TRUE(deleted);
  // Eleven presets before the delete, ten after: nine factory ones and "Mix Bus".
  EXPECT_EQ(deleted->catalog.presets.size(), 10u);
  // The deleted preset is no longer active: the default preset is, the sound unchanged.
  EXPECT_EQ(deleted->active.preset_id, "initial-state");
  // Stepping starts from the default preset that took over, so Next reaches the second entry of
  // the catalog.
  EXPECT_EQ(call<cmd::StepActivePreset>({PresetStep::Next})->active.preset_id, "mastering-gentle");
  EXPECT_EQ(file_ids(), std::vector<std::string>{second});
}

TEST_F(UserPresetCommandsTest, RefusalsWriteNothing) {
  ASSERT_TRUE(call<cmd::SaveUserPreset>({"Keep"}));
  const std::string before = read_text(preset_path());
  // One character over the limit of 64.
  const std::string long_name(65, 'x');
  struct Case {
    Output reply;
    CoreDeviceError expected;
  };
  std::vector<Case> cases;
  auto refuse = [&](DeviceRequest request, std::string message) {
    // The request runs here, when the case is added; the comparisons come later. The file is read
    // again only after every refusal has happened.
    cases.push_back({raw(std::move(request)), error(ErrorKind::InvalidArgument, std::move(message))});
  };
  // U+3000 is the ideographic space. It counts as blank like the ordinary space and the tab, so
  // nothing is left of this name after trimming.
  refuse(make_request<cmd::SaveUserPreset>({" \u3000\t"}), "Preset name must not be empty");
  refuse(make_request<cmd::SaveUserPreset>({long_name}), "Preset name must be 64 characters or fewer");
  refuse(make_request<cmd::OverwriteUserPreset>({"initial-state"}),
         "Factory presets cannot be modified: initial-state");
  // Both the id and the name are unacceptable. The answer names the factory preset, so the id is
  // judged before the name.
  refuse(make_request<cmd::RenameUserPreset>({"initial-state", ""}),
         "Factory presets cannot be modified: initial-state");
  refuse(make_request<cmd::DeleteUserPreset>({"user:999"}), "Unknown user preset id: user:999");
  // The id belongs to the preset saved above, so this request gets past the id check and fails on
  // the blank name.
  refuse(make_request<cmd::RenameUserPreset>({fmt::format("user:{}", kNow), "  "}), "Preset name must not be empty");
  for (const Case& c : cases) EXPECT_EQ(c.reply.error(), c.expected);
  // The file has to be the same byte for byte, not merely hold the same presets.
  EXPECT_EQ(read_text(preset_path()), before);

  std::string japanese;
  // Each of these characters takes three bytes in UTF-8, so the name is 64 characters and 192
  // bytes long. It is accepted because the limit counts characters.
  for (int i = 0; i < 64; ++i) japanese += "\u97f3";
  EXPECT_TRUE(call<cmd::SaveUserPreset>({japanese}));
}

TEST_F(UserPresetCommandsTest, ConcurrentCommandsLoseNoPreset) {
  // Two instances share the file; every save and a rename overlap.
  ASSERT_TRUE(call<cmd::SaveUserPreset>({"First"}));
  const std::string first = fmt::format("user:{}", kNow);
  // A second instance on the same file, with its own list in memory. A lock held inside one
  // instance would not be enough to protect the file.
  auto other = make_device();
  constexpr int kThreads = 4, kEach = 6;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads use the first instance and odd ones the second, so saves overlap both within
      // an instance and between the two.
      const auto& on = t % 2 == 0 ? device : other;
      for (int i = 0; i < kEach; ++i) {
        if (!call_on<cmd::SaveUserPreset>(on, {fmt::format("T{} #{}", t, i)})) ++failures;
        // One rename in the middle of the first thread's saves. If another save wrote back a list
        // read before it, the old name would return.
        if (t == 0 && i == 2 && !call_on<cmd::RenameUserPreset>(on, {first, "Renamed"})) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  const auto presets = orlenby_user_presets::load_user_preset_file(preset_path(), device->user_presets()->product());
  // One preset from the start and 4 x 6 = 24 from the threads make 25.
  ASSERT_EQ(presets.size(), 1u + kThreads * kEach);
  std::set<std::string> ids, names;
  for (const auto& p : presets) {
    ids.insert(p.id);
    names.insert(p.name);
  }
  // The clock is frozen, so every save begins from the same number. Unique ids show that each save
  // saw the ids already taken, including those written by the other instance.
  EXPECT_EQ(ids.size(), presets.size());
  EXPECT_TRUE(names.contains("Renamed"));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(names.contains(fmt::format("T{} #{}", t, i)));
  // The next listing in either instance shows them all.
  EXPECT_EQ(call_on<cmd::ListPresets>(other)->presets.size(), 9u + presets.size());
}

// Two saves in one instance whose replies are taken in the opposite order to
// their writes: the list the instance keeps is the later write's, so the
// reply and the next command see both presets.
TEST_F(UserPresetCommandsTest, RepliesTakenOutOfOrderKeepTheLaterList) {
  VantrelEditControl control(device);
  async::Future<Output> first(control.execute(make_request<cmd::SaveUserPreset>({"First"})));
  async::Future<Output> second(control.execute(make_request<cmd::SaveUserPreset>({"Second"})));
  // One poll each starts both writes, as the editor's run loop does.
  const async::Waker no_wake;
  async::Context cx(no_wake);
  // The first poll queues the write and returns without its result. A reply taken here would
  // defeat the purpose, which is to choose later which one is taken first.
  ASSERT_TRUE(first.poll(cx).is_pending());
  ASSERT_TRUE(second.poll(cx).is_pending());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Watches the file, not the commands, because polling them would take their replies. The
  // deadline turns a write that never happens into a failed check below instead of a hang.
  while (file_ids().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto presets = orlenby_user_presets::load_user_preset_file(preset_path(), device->user_presets()->product());
  ASSERT_EQ(presets.size(), 2u);
  // The file lists presets in the order they were written.
  const bool first_written_first = presets[0].name == "First";
  // Which write came first is up to the pool, so the roles are read from the file. If "Second" was
  // written first, the future called first is the one awaited first.
  auto& written_last = first_written_first ? second : first;
  auto& written_first = first_written_first ? first : second;
  // Taking this reply gives the instance the list with both presets. The reply taken next belongs
  // to a write that saw just one, and must not put the shorter list back.
  ASSERT_TRUE(async::block_on(std::move(written_last)));
  Output earlier = async::block_on(std::move(written_first));
  ASSERT_TRUE(earlier);
  const auto reply = std::move(earlier->payload).take<cmd::SaveUserPreset::Response>();
  // Nine factory presets and both saved ones, although this command's own write had only its own
  // preset to see.
  EXPECT_EQ(reply.catalog.presets.size(), 9u + 2u);
  // Applies the preset of the later write. With the shorter list in place its id would be unknown.
  EXPECT_TRUE(call<cmd::ApplyPreset>({presets[1].id})) << presets[1].id;
}

// Commands started back to back (the editor starts each as its request
// arrives, without waiting for the one before) take effect in the order
// started, whatever the pool does: a job of the instance's file work is held,
// the commands start behind it, and once the pool has nothing left to run but
// the held job, none of them may have run. Let go, each reads what the one
// before it wrote, and the files keep the last change.
TEST_F(UserPresetCommandsTest, CommandsSentBackToBackTakeEffectInTheOrderSent) {
  // Held here, the shared pool is the one every job of this test runs on.
  const auto pool = drovik_worker_pool::shared_pool();
  // True when nothing is queued and exactly the given number of started workers are occupied. With
  // three workers started and one busy, two must be idle.
  const auto every_worker_is_idle = [&](std::size_t busy) {
    return pool->queued_jobs() == 0 && pool->started_workers() == pool->idle_workers() + busy;
  };
  // Waits up to ten seconds and then asks once more, so a timeout returns false and the caller's
  // ASSERT stops the test.
  const auto wait_until_busy = [&](std::size_t busy) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!every_worker_is_idle(busy) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return every_worker_is_idle(busy);
  };
  ASSERT_TRUE(call<cmd::SaveUserPreset>({"mine"}));
  // The save's own job has to be over before the next step, or it would be counted as a busy
  // worker later.
  const std::string mine = fmt::format("user:{}", kNow);
  // The work of the commands before (the save's run of the file work) has ended.
  ASSERT_TRUE(wait_until_busy(0));
  std::promise<void> gate;
  // Occupies the instance's file work until the gate opens. Jobs of the same instance queue behind
  // it, while other workers of the pool stay free to run anything that bypassed that queue.
  auto held = drovik_worker_pool::spawn_in(device->file_jobs(), [opened = gate.get_future()] {
    opened.wait();
    return true;
  });
  VantrelEditControl control(device);
  std::vector<std::pair<std::string, async::Future<Output>>> commands;
  // Creates the command and keeps it in starting order. The work itself is queued by the first
  // poll, in the loop below.
  const auto start = [&](std::string label, DeviceRequest request) {
    commands.emplace_back(std::move(label), async::Future<Output>(control.execute(std::move(request))));
  };
  // The two settings alternate so that a swap shows: if the 30 ran last, the file would hold 30,
  // and if the renames changed places, the preset would end as "A".
  start("frame rate 60", make_request<cmd::SetFrameRate>({FrameRate::Fps60}));
  start("rename to A", make_request<cmd::RenameUserPreset>({mine, "A"}));
  start("frame rate 30", make_request<cmd::SetFrameRate>({FrameRate::Fps30}));
  start("rename to B", make_request<cmd::RenameUserPreset>({mine, "B"}));
  start("frame rate 60 again", make_request<cmd::SetFrameRate>({FrameRate::Fps60}));
  start("save", make_request<cmd::SaveUserPreset>({"saved"}));
  // Placed after the renames and the save, so the reply shows whether they had taken effect by
  // then. The frame rate is read last for the same reason.
  start("list", make_request<cmd::ListPresets>({}));
  start("read the frame rate", make_request<cmd::GetFrameRate>({}));
  const async::Waker no_wake;
  async::Context cx(no_wake);
  for (auto& [label, command] : commands) ASSERT_TRUE(command.poll(cx).is_pending()) << label;
  // Everything the commands queued on the pool has been taken and has ended:
  // only the held job runs.
  ASSERT_TRUE(wait_until_busy(1));
  for (auto& [label, command] : commands)
    EXPECT_TRUE(command.poll(cx).is_pending()) << label << ": took effect before the work started before it";
  // Opens the gate; the queued commands can now run one after another.
  gate.set_value();
  // Waits for the held job and passes on its result, which is true. await_job is a poll function,
  // so poll_fn turns it into a future that block_on can drive.
  EXPECT_TRUE(async::block_on(async::Future<bool>(
      async::poll_fn([&](async::Context& context) { return drovik_worker_pool::await_job(held, context); }))));
  std::vector<Output> replies;
  for (auto& [label, command] : commands) {
    // Replies are taken in starting order, so their indexes match the start calls above.
    replies.push_back(async::block_on(std::move(command)));
    ASSERT_TRUE(replies.back()) << label << ": " << replies.back().error().message;
  }
  // Index 7 is the frame rate read and index 6 the listing. The read must see the last of the
  // three changes.
  EXPECT_EQ(std::move(replies[7]->payload).take<cmd::GetFrameRate::Response>(), FrameRate::Fps60);
  const auto listed = std::move(replies[6]->payload).take<cmd::ListPresets::Response>().presets;
  ASSERT_EQ(listed.size(), 9u + 2u);
  // The renamed preset keeps its place at index 9, and the one saved after it follows at 10.
  EXPECT_EQ(listed[9].name, "B");
  EXPECT_EQ(listed[10].name, "saved");
  EXPECT_NE(read_text(settings_path()).find("\"frame_rate\": 60"), std::string::npos) << read_text(settings_path());
  const auto presets = orlenby_user_presets::load_user_preset_file(preset_path(), device->user_presets()->product());
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0].name, "B");
}

TEST_F(UserPresetCommandsTest, ADamagedFileIsSetAsideBeforeTheSave) {
  // JSON that breaks off in the middle of the list, so it cannot be parsed.
  write_text(preset_path(), "{\"schema_version\": 2, \"presets\": [");
  foundation::log::LogCapture logs;
  ASSERT_TRUE(call<cmd::SaveUserPreset>({"Fresh"}));
  EXPECT_EQ(file_ids().size(), 1u);
  // The suffix is the frozen time in milliseconds, so the name ends in corrupted-1700000000123.
  const auto aside = data_dir() / fmt::format("user_presets.json.corrupted-{}", kNow);
  // The unreadable text is kept as it was, so the save does not cost the user what was in the old
  // file.
  EXPECT_EQ(read_text(aside), "{\"schema_version\": 2, \"presets\": [");
  EXPECT_TRUE(logs.contains_fragment("set aside unreadable Vantrel Pro user preset file"));
}

// ---- Settings --------------------------------------------------------------------------

TEST_F(DeviceCommandsTest, GettersAnswerTheDefaultsWithoutAFile) {
  EXPECT_EQ(*call<cmd::GetFrameRate>(), FrameRate::Fps30);
  EXPECT_EQ(*call<cmd::GetHoverHelp>(), VantrelHoverHelp::Shown);
  auto language = call<cmd::GetLanguageSettings>();
  EXPECT_EQ(language->language, VantrelLanguage::System);
  EXPECT_EQ(language->supported_languages.size(), 7u);
  EXPECT_EQ(language->supported_languages.back(), VantrelLanguage::ZhHans);
  EXPECT_EQ(call<cmd::GetLoudnessReference>()->lufs, -14.0f);
  EXPECT_EQ(call<cmd::GetDiagnosticSettings>()->crash_reporting_consent, CrashReportingConsent::NotAsked);
  EXPECT_TRUE(call<cmd::GetPresetChangeSnapAdjust>()->preset_change_snap_adjust_enabled);
  EXPECT_EQ(*call<cmd::GetMeterScale>(), VantrelMeterScale::Dbfs);
  EXPECT_EQ(*call<cmd::GetMonitor>(), (MonitorState{"off", true}));
  // Reading answers from the defaults and must not create a settings file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(DeviceCommandsTest, SettersChangeTheirFieldAndReplyWithIt) {
  EXPECT_EQ(*call<cmd::SetHoverHelp>({VantrelHoverHelp::Hidden}), VantrelHoverHelp::Hidden);
  EXPECT_EQ(*call<cmd::SetFrameRate>({FrameRate::Fps60}), FrameRate::Fps60);
  EXPECT_EQ(call<cmd::SetLanguageSettings>({"zh-Hans"})->language, VantrelLanguage::ZhHans);
  // Having no reference is a value of its own, not a missing setting. It has to be stored as null
  // and read back as empty, not as the default of -14.
  EXPECT_FALSE(call<cmd::SetLoudnessReference>({std::nullopt})->lufs.has_value());
  EXPECT_FALSE(call<cmd::SetPresetChangeSnapAdjustSettings>({false})->preset_change_snap_adjust_enabled);

  auto file = vantrel_settings::decode_global_settings(read_text(settings_path()));
  ASSERT_TRUE(file);
  // Starts from the defaults and changes just the five fields set above, so the comparison also
  // shows that no setter touched a field of another.
  vantrel_settings::VantrelGlobalSettings expected;
  expected.hover_help = VantrelHoverHelp::Hidden;
  expected.frame_rate = FrameRate::Fps60;
  expected.language = VantrelLanguage::ZhHans;
  expected.loudness_reference = std::nullopt;
  expected.preset_change_snap_adjust_enabled = false;
  EXPECT_EQ(*file, expected);
  EXPECT_NE(read_text(settings_path()).find("\"loudness_reference\": null"), std::string::npos);
  EXPECT_FALSE(call<cmd::GetLoudnessReference>()->lufs.has_value());
  // These settings belong to the user and not to the project, so the host is told nothing.
  EXPECT_TRUE(sink->seen().empty());
}

TEST_F(DeviceCommandsTest, ConcurrentSettersLoseNoChange) {
  // Each setter reads the file, changes one field and writes the whole file back. If two of them
  // overlapped, the later write would restore the other's old value, and one of the checks below
  // would fail.
  std::vector<std::thread> threads;
  threads.emplace_back([&] { EXPECT_TRUE(call<cmd::SetHoverHelp>({VantrelHoverHelp::Hidden})); });
  threads.emplace_back([&] { EXPECT_TRUE(call<cmd::SetFrameRate>({FrameRate::Fps60})); });
  threads.emplace_back([&] { EXPECT_TRUE(call<cmd::SetLanguageSettings>({"ja"})); });
  threads.emplace_back([&] { EXPECT_TRUE(call<cmd::SetMonitorLoudnessMatch>({false})); });
  threads.emplace_back([&] { EXPECT_TRUE(call<cmd::SetMeterScale>({VantrelMeterScale::Lufs})); });
  for (auto& thread : threads) thread.join();
  auto file = vantrel_settings::decode_global_settings(read_text(settings_path()));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->hover_help, VantrelHoverHelp::Hidden);
  EXPECT_EQ(file->frame_rate, FrameRate::Fps60);
  EXPECT_EQ(file->language, VantrelLanguage::Ja);
  EXPECT_FALSE(file->monitor_loudness_match_enabled);
  EXPECT_EQ(file->meter_scale, VantrelMeterScale::Lufs);
}

TEST_F(DeviceCommandsTest, LanguagesMatchExactly) {
  // A language's own name, a code in capitals, a tag with the wrong case, and an empty text. The
  // accepted forms are exact, such as "zh-Hans" and "ja".
  for (const char* text : {"Deutsch", "EN", "zh-hans", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(call<cmd::SetLanguageSettings>({text}).error(),
              error(ErrorKind::InvalidArgument, fmt::format("Unsupported Vantrel language: {}", text)));
  }
  // The text is judged before the file is written, so the refusals leave no settings file behind.
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(DeviceCommandsTest, MeterScaleLivesInTheInstanceAndTheFile) {
  // The instance already shows Dbfs, so the host hears nothing, but the choice is still written to
  // the file.
  ASSERT_TRUE(call<cmd::SetMeterScale>({VantrelMeterScale::Dbfs}));
  EXPECT_TRUE(sink->seen().empty());
  EXPECT_TRUE(std::filesystem::exists(settings_path()));

  EXPECT_EQ(*call<cmd::SetMeterScale>({VantrelMeterScale::Lufs}), VantrelMeterScale::Lufs);
  EXPECT_EQ(sink->custom_property_keys(), std::vector<std::string>{"vantrel.meter-scale"});
  EXPECT_EQ(vantrel_settings::decode_global_settings(read_text(settings_path()))->meter_scale, VantrelMeterScale::Lufs);

  // Another instance, which last saw the file hold dbfs, takes the scale
  // set there since.
  auto other = make_device();
  // The new instance was started with Dbfs, yet it answers with the Lufs that the file holds.
  EXPECT_EQ(*call_on<cmd::GetMeterScale>(other), VantrelMeterScale::Lufs);
  // From here on the instance's own copy of the scale cannot be used, and both the getter and the
  // setter report that with their own message.
  device->poison_meter_scale_for_testing();
  EXPECT_EQ(call<cmd::GetMeterScale>().error(), error(ErrorKind::Internal, "Failed to read meter scale"));
  EXPECT_EQ(call<cmd::SetMeterScale>({VantrelMeterScale::Dbfs}).error(),
            error(ErrorKind::Internal, "Failed to update meter scale"));
}

TEST_F(DeviceCommandsTest, DiagnosticSettingsAreAnnouncedOnEveryCall) {
  // Collects the consent carried by each diagnostics event in the order sent. The cast gives null
  // for custom events of another type, which are skipped.
  auto consents = [&] {
    std::vector<CrashReportingConsent> seen;
    for (const auto& event : sink->of_kind<N::CustomEvent>()) {
      const auto* diagnostics = dynamic_cast<const DiagnosticSettingsEvent*>(event.payload.get());
      if (diagnostics) seen.push_back(diagnostics->settings.crash_reporting_consent);
    }
    return seen;
  };
  // Reading announces the settings as well, and the second read announces them again although
  // nothing changed.
  ASSERT_TRUE(call<cmd::GetDiagnosticSettings>());
  ASSERT_TRUE(call<cmd::GetDiagnosticSettings>());
  EXPECT_EQ(call<cmd::SetDiagnosticSettings>({CrashReportingConsent::Granted})->crash_reporting_consent,
            CrashReportingConsent::Granted);
  EXPECT_EQ(call<cmd::SetDiagnosticSettings>({CrashReportingConsent::NotAsked})->crash_reporting_consent,
            CrashReportingConsent::NotAsked);
  // Four calls give four events: two reads before any choice, then the grant, then the return to
  // NotAsked.
  EXPECT_EQ(consents(),
            (std::vector<CrashReportingConsent>{CrashReportingConsent::NotAsked, CrashReportingConsent::NotAsked,
                                                CrashReportingConsent::Granted, CrashReportingConsent::NotAsked}));
  // NotAsked is written as null rather than left out or given a name.
  EXPECT_NE(read_text(settings_path()).find("\"crash_reporting_consent\": null"), std::string::npos);
}

TEST_F(DeviceCommandsTest, ANewerSettingsFileIsNeverReplaced) {
  // A schema version above the one this program understands. Rewriting the file could lose
  // settings it does not know of.
  const std::string newer = R"({"schema_version": 6, "frame_rate": 60})";
  write_text(settings_path(), newer);
  auto refused = call<cmd::SetHoverHelp>({VantrelHoverHelp::Hidden});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Internal);
  EXPECT_TRUE(refused.error().message.starts_with("Failed to read Vantrel global settings: "));
  EXPECT_FALSE(call<cmd::SetMonitorLoudnessMatch>({false}));
  // The refused change must not reach the running device either: loudness match is still on, in
  // step with the file.
  EXPECT_TRUE(device->store()->loudness_match_enabled());
  EXPECT_EQ(read_text(settings_path()), newer);
  // The newer file says 60, but a reader does not use any part of it and answers with the default
  // of 30.
  EXPECT_EQ(*call<cmd::GetFrameRate>(), FrameRate::Fps30);  // readers fall back to the defaults
}

TEST_F(DeviceCommandsTest, AnUnresolvableDataFolderFailsEveryFileCommand) {
  // Replaces the fixture's environment until the end of the test. With no variables set, there is
  // no folder to derive.
  auto nowhere = testing::fake_environment({});
  const CoreDeviceError unresolved = error(ErrorKind::Internal, "The user settings directory cannot be resolved");
  EXPECT_EQ(call<cmd::GetFrameRate>().error(), unresolved);
  // "Deutsch" would be refused as a language too. The folder error comes back instead, so the
  // folder is resolved before the text is checked.
  EXPECT_EQ(call<cmd::SetLanguageSettings>({"Deutsch"}).error(), unresolved);
  EXPECT_EQ(call<cmd::GetMonitor>().error(), unresolved);
  EXPECT_EQ(call<cmd::SetMeterScale>({VantrelMeterScale::Lufs}).error(), unresolved);
  EXPECT_EQ(call<cmd::GetMeterScale>().error(), unresolved);
}

// ---- Monitoring ------------------------------------------------------------------------

TEST_F(DeviceCommandsTest, MonitorModeAndLoudnessMatch) {
  EXPECT_EQ(call<cmd::SetMonitorMode>({"Delta"}).error(),
            error(ErrorKind::InvalidArgument, "Unknown monitor mode: Delta"));
  // The reply carries both halves of the monitoring state, so setting the mode also shows the
  // loudness match.
  EXPECT_EQ(*call<cmd::SetMonitorMode>({"bypass"}), (MonitorState{"bypass", true}));
  EXPECT_EQ(device->store()->monitor_mode(), params::MonitorMode::Bypass);

  // Another instance turns loudness match off in the file; a read applies it here.
  auto other = make_device();
  // The second instance answers "off" because the monitor mode belongs to each instance, while
  // loudness match is shared through the file.
  EXPECT_EQ(*call_on<cmd::SetMonitorLoudnessMatch>(other, {false}), (MonitorState{"off", false}));
  // The first instance does not notice the change in the file by itself; it takes the new value
  // when the read below happens.
  EXPECT_TRUE(device->store()->loudness_match_enabled());
  EXPECT_EQ(*call<cmd::GetMonitor>(), (MonitorState{"bypass", false}));
  EXPECT_FALSE(device->store()->loudness_match_enabled());
  // Changing the mode keeps the loudness match taken from the file and does not switch it back on.
  EXPECT_EQ(*call<cmd::SetMonitorMode>({"delta"}), (MonitorState{"delta", false}));
  EXPECT_TRUE(sink->seen().empty());
}

// ---- Support actions -----------------------------------------------------------------------

TEST_F(DeviceCommandsTest, SupportCommandsAwaitTheirJobs) {
  std::mutex mutex;
  std::vector<std::string> opened;
  // Stands in for the system launcher: it records each target and opens nothing. The lock is there
  // because a job may call it from another thread than the test's.
  const foundation::ScopedLauncher launcher{[&](std::string_view target) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex);
    opened.emplace_back(target);
    return {};
  }};
  EXPECT_TRUE(call<cmd::OpenProductPage>());
  // This program records a live log before its tests (support_actions_test.cpp).
  EXPECT_TRUE(call<cmd::GenerateSupportFile>());
  EXPECT_TRUE(call<cmd::OpenHelpDocument>({"ja-JP", "Clip-bounds_2"}));
  EXPECT_TRUE(call<cmd::OpenHelpDocument>({"en", std::nullopt}));
  // No lock is needed to read the list, as each call above returned only after its job had ended.
  // The four entries are the product page, the support folder and the two help documents.
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0], "https://www.orlenby.com/products/vantrel-pro");
  EXPECT_EQ(std::filesystem::path(opened[1]), scratch.path() / "Local" / "Orlenby" / "Vantrel Pro" / "Support");
  EXPECT_NE(opened[2].find("Clip-bounds_2"), std::string::npos) << opened[2];
  // Without a section the target ends at the document's name, with nothing appended.
  EXPECT_TRUE(opened[3].ends_with("en.html")) << opened[3];

  // The refused sections are empty, one character too long at 65, or contain a blank, a dot or a
  // letter outside ASCII. The accepted one above mixes letters, a digit, a hyphen and an
  // underscore.
  for (const std::string& section :
       {std::string(), std::string(65, 'a'), std::string("a b"), std::string("a.b"), std::string("caf\u00e9")}) {
    SCOPED_TRACE(section);
    EXPECT_EQ(call<cmd::OpenHelpDocument>({"en", section}).error(),
              error(ErrorKind::InvalidArgument, "Invalid help document section: " + section));
  }
  // Still four: a refused section opens nothing, not even the document without it.
  EXPECT_EQ(opened.size(), 4u);
}

TEST_F(DeviceCommandsTest, DroppingACommandMidwayIsSafe) {
  const async::Waker nothing;
  async::Context context(nothing);
  VantrelEditControl control(device);
  // Each round polls a command once and then drops it, whether its job is still queued, running or
  // already done. Repeating this lets the drop fall at different moments.
  for (int i = 0; i < 20; ++i) {
    DeviceCommandFuture command = control.execute(make_request<cmd::SetFrameRate>({FrameRate::Fps60}));
    (void)dispatch_device_command(command, context);
  }
  // Whatever ran, the file is whole and the next command works.
  EXPECT_TRUE(call<cmd::GetFrameRate>());
}

}  // namespace
}  // namespace vantrel_pro_core_device::vantrel_device
