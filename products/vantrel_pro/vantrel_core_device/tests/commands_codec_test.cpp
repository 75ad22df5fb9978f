// Typed payloads: identities, boxes destroyed exactly once, the decoders'
// three checks in order, and the builders' names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantrel_core_device/commands/request_codec.hpp"

namespace vantrel_pro_core_device::commands {
namespace {

// Flattens an id into a pair, since std::pair brings the ordering and equality that std::set needs
// to drop duplicates.
std::pair<std::uint64_t, std::uint64_t> key(PayloadTypeId id) { return {id.high, id.low}; }

TEST(PayloadTypeIdentity, EveryRequestAndReplyTypeHasItsOwn) {
  // The sets drop repeated ids, so their sizes count distinct types, not commands. 38 request ids
  // mean that many types with no two colliding, while the 17 reply ids are fewer because several
  // commands answer with the same reply type.
  std::set<std::pair<std::uint64_t, std::uint64_t>> requests, replies;
#define COLLECT(snake, Tag, RequestType, ResponseType) \
  requests.insert(key(payload_type_id<RequestType>));  \
  replies.insert(key(payload_type_id<ResponseType>));
  VANTREL_DEVICE_COMMANDS(COLLECT)
#undef COLLECT
  EXPECT_EQ(requests.size(), 38u);
  EXPECT_EQ(replies.size(), 17u);
  // No id may appear on both sides: a request type mistaken for a reply type would pass the type
  // check of a decoder.
  for (const auto& id : replies) EXPECT_FALSE(requests.contains(id));
  // Same fields, different types.
  EXPECT_NE(payload_type_id<ActivePresetState>, payload_type_id<ActivePresetReply>);
  EXPECT_NE(payload_type_id<ApplyPresetRequest>, payload_type_id<DeleteUserPresetRequest>);
  // The id ignores const, so a caller that names a const type still matches the box made from the
  // plain one.
  EXPECT_EQ(payload_type_id<const MonitorState>, payload_type_id<MonitorState>);
}

// Counts values: a move hands the value on, so only the destruction of a
// value that was not moved from counts.
struct Counted {
  // Shared by every Counted object in the program, so a test has to clear the counters before it
  // relies on them.
  static inline int live = 0;
  static inline int destroyed = 0;
  int value = 0;
  bool moved_from = false;
  explicit Counted(int v) : value(v) { ++live; }
  // Leaves live unchanged: Counted(7) moved three times still counts as one value. The source is
  // only flagged, and its destructor then returns early.
  Counted(Counted&& other) noexcept : value(other.value) { other.moved_from = true; }
  // With copying deleted, code that copied a payload would not compile, so a copy can never
  // distort the counts.
  Counted(const Counted&) = delete;
  ~Counted() {
    if (moved_from) return;
    --live;
    ++destroyed;
  }
};

// A command of this test, carrying Counted.
struct CountedCommand {
  // The decoder's messages and the requests built by make_request take the command's name from
  // here.
  static constexpr std::string_view name = "vantrel.test_counted";
  using Request = Counted;
  using Response = EmptyReply;
};

class BoxedPayload : public ::testing::Test {
 protected:
  // The counters outlive each test object, so a value left over from one test would otherwise show
  // up in the next.
  void SetUp() override { Counted::live = Counted::destroyed = 0; }
  // Runs after the locals of the test body are gone, so any value still live here was leaked by a
  // box.
  void TearDown() override { EXPECT_EQ(Counted::live, 0); }
};

TEST_F(BoxedPayload, IsDestroyedOnceWhenDropped) {
  {
    // The temporary is moved into the box and then dies as a moved-from shell, which is why live
    // is 1 and not 2 or 0.
    DevicePayload payload = DevicePayload::box(Counted(7));
    EXPECT_EQ(Counted::live, 1);
    DevicePayload moved = std::move(payload);
    DevicePayload again;
    again = std::move(moved);
    // The first payload must read as empty after the move. If it still owned the box, the scope's
    // end would destroy the value twice.
    EXPECT_FALSE(payload.has_value());
    EXPECT_TRUE(again.holds<Counted>());
    // Cleared just before the scope closes, so the count covers the three payloads dying together,
    // of which only the last one still holds the box.
    Counted::destroyed = 0;
  }
  EXPECT_EQ(Counted::destroyed, 1);
  DevicePayload reset = DevicePayload::box(Counted(1));
  Counted::destroyed = 0;
  reset.reset();
  // The second reset finds an empty payload and must do nothing, so the count below stays at 1.
  reset.reset();
  EXPECT_EQ(Counted::destroyed, 1);
  // An empty payload reports the default id, not the id of the type it held before.
  EXPECT_EQ(reset.type_id(), PayloadTypeId{});
}

TEST_F(BoxedPayload, TakeMovesTheValueOutAndFreesTheBox) {
  DevicePayload payload = DevicePayload::box(Counted(42));
  Counted::destroyed = 0;
  {
    // take needs an rvalue and moves the value out. The shell left in the box is destroyed as
    // moved-from, so destroyed stays 0 until the local itself goes out of scope.
    Counted value = std::move(payload).take<Counted>();
    EXPECT_EQ(value.value, 42);
    EXPECT_EQ(Counted::live, 1);
    EXPECT_EQ(Counted::destroyed, 0);
  }
  EXPECT_EQ(Counted::destroyed, 1);
  EXPECT_FALSE(payload.has_value());
}

TEST_F(BoxedPayload, DecodingReleasesTheRequestExactlyOnce) {
  // Failure: the payload is destroyed once, with the request.
  auto failed = decode_request<CountedCommand>(
      {"vantrel.test_counted", DevicePayload::box(Counted(1)), payload_type_id<MonitorState>});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Unexpected response type requested for vantrel.test_counted");
  // The result is still in scope here, so a live count of 0 shows that the error keeps no hold on
  // the payload.
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(Counted::destroyed, 1);

  // Success: the value lives on in the result.
  Counted::destroyed = 0;
  auto decoded = decode_request<CountedCommand>(make_request<CountedCommand>(Counted(5)));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->value, 5);
  // The one live value is the one inside the result; TearDown then checks that it dies with it.
  EXPECT_EQ(Counted::live, 1);
}

// The error of a decoder that must refuse.
template <auto Decoder>
CoreDeviceError refusal(DeviceRequest request) {
  auto decoded = Decoder(std::move(request));
  // An accepted request yields a Cancelled error, which cannot equal the Internal one expected, so
  // the case fails without reading the error of a successful result.
  if (decoded) return {"decoded", ErrorKind::Cancelled};
  return decoded.error();
}

TEST(RequestDecoders, CheckNameThenReplyTypeThenPayload) {
  struct Case {
    const char* what;
    CoreDeviceError (*decode)(DeviceRequest);
    DeviceRequest request;
    std::string message;
  };
  std::vector<Case> cases;
  // The name and payload are right here. The reply type differs from the proper one by identity
  // alone, since both have the same fields.
  cases.push_back(
      {"active preset expecting the apply reply",
       &refusal<decode_get_active_preset_request>,
       {"vantrel.get_active_preset", DevicePayload::box(GetActivePresetRequest{}), payload_type_id<ActivePresetReply>},
       "Unexpected response type requested for vantrel.get_active_preset"});
  cases.push_back({"another command's empty record",
                   &refusal<decode_get_phase_mode_request>,
                   {"vantrel.get_phase_mode", DevicePayload::box(GetMonitorRequest{}), payload_type_id<PhaseModeState>},
                   "Unexpected request payload for vantrel.get_phase_mode"});
  cases.push_back({"oversampling expecting the phase reply",
                   &refusal<decode_set_oversampling_request>,
                   {"vantrel.set_oversampling", DevicePayload::box(OversamplingSettingsRequest{"quality"}),
                    payload_type_id<PhaseModeState>},
                   "Unexpected response type requested for vantrel.set_oversampling"});
  cases.push_back({"frame rate carrying a meter scale",
                   &refusal<decode_set_frame_rate_request>,
                   {"vantrel.set_frame_rate", DevicePayload::box(SetMeterScaleRequest{}), payload_type_id<FrameRate>},
                   "Unexpected request payload for vantrel.set_frame_rate"});
  cases.push_back({"trailing blank",
                   &refusal<decode_set_frame_rate_request>,
                   {"vantrel.set_frame_rate ", DevicePayload::box(SetFrameRateRequest{}), payload_type_id<FrameRate>},
                   "Unexpected request id: expected vantrel.set_frame_rate, got vantrel.set_frame_rate "});
  // Name, payload and reply type are all wrong, and the message speaks of the id, so the name is
  // checked before the other two.
  cases.push_back({"everything wrong: only the id counts",
                   &refusal<decode_set_frame_rate_request>,
                   {"Vantrel.Set_Frame_Rate", DevicePayload::box(GetMonitorRequest{}), payload_type_id<MonitorState>},
                   "Unexpected request id: expected vantrel.set_frame_rate, got Vantrel.Set_Frame_Rate"});
  // Taken by non-const reference because the request is moved out of the case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.decode(std::move(c.request)), device_error(ErrorKind::Internal, c.message));
  }
}

TEST(RequestDecoders, HandOverTheTypedRecord) {
  auto rename = decode_rename_user_preset_request(
      make_request<command::RenameUserPreset>({.preset_id = "user:1", .name = "Drums"}));
  // Stops the test on a refusal, since reading through a result that holds an error is undefined.
  ASSERT_TRUE(rename.has_value());
  EXPECT_EQ(rename->preset_id, "user:1");
  EXPECT_EQ(rename->name, "Drums");
  EXPECT_TRUE(decode_open_product_page_request(make_request<command::OpenProductPage>({})).has_value());
}

TEST(ReplyBuilders, StampTheCommandsOwnName) {
  const DeviceResponse saved = save_user_preset_response(UserPresetsState{});
  // Both replies carry the same payload type, so the name is the one thing that tells a save from
  // a delete.
  const DeviceResponse deleted = delete_user_preset_response(UserPresetsState{});
  EXPECT_EQ(saved.name, "vantrel.save_user_preset");
  EXPECT_EQ(deleted.name, "vantrel.delete_user_preset");
  EXPECT_TRUE(saved.payload.holds<UserPresetsState>());
  const DeviceResponse monitor = set_monitor_loudness_match_response(MonitorState{"delta", false});
  EXPECT_EQ(monitor.name, "vantrel.set_monitor_loudness_match");
  EXPECT_TRUE(monitor.payload.holds<MonitorState>());
}

}  // namespace
}  // namespace vantrel_pro_core_device::commands
