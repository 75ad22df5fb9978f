// Reply decoders, reply records and typed argument readers on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/json.hpp"
#include "vantrel_plugin/gui/command/reply_records.hpp"
#include "vantrel_plugin/gui/device_request/typed_requests.hpp"

namespace vantrel_pro_plugin::gui {
namespace {

using command::Json;
using foundation::json::write;
namespace dr = device_request;
namespace commands = vantrel_pro_core_device::commands;
using commands::DevicePayload;
using commands::DeviceResponse;

// Also requires the Internal kind, so each refusal checked through this helper pins kind and
// message together. EXPECT_EQ doesn't end the test, so the message is still returned and compared
// after a wrong kind.
std::string error_message(const vantrel_pro_core_device::CoreDeviceError& error) {
  EXPECT_EQ(error.kind, vantrel_pro_core_device::ErrorKind::Internal);
  return error.message;
}

// ---- Decoders ------------------------------------------------------------------------------

TEST(ReplyDecoders, CheckTheNameThenThePayloadType) {
  // Builds a fresh payload of the accepted type for each call, so in the next three refusals only
  // the name can be the cause.
  const auto edit_state = [] { return DevicePayload::box(commands::OversamplingEditState{}); };
  EXPECT_EQ(error_message(dr::decode_set_oversampling_response({"vantrel.get_oversampling", edit_state()}).error()),
            "Unexpected response request id: expected vantrel.set_oversampling, got vantrel.get_oversampling");
  // One character short here and one too many in the next check: a decoder that compared only a
  // prefix, in either direction, would let one of them through.
  EXPECT_EQ(error_message(dr::decode_set_oversampling_response({"vantrel.set_oversamplin", edit_state()}).error()),
            "Unexpected response request id: expected vantrel.set_oversampling, got vantrel.set_oversamplin");
  EXPECT_EQ(error_message(dr::decode_set_oversampling_response({"vantrel.set_oversampling2", edit_state()}).error()),
            "Unexpected response request id: expected vantrel.set_oversampling, got vantrel.set_oversampling2");
  // With the right name the payload type is judged next; the request's own type is refused, and
  // the message gives only the command name.
  EXPECT_EQ(error_message(dr::decode_set_oversampling_response(
                              {"vantrel.set_oversampling", DevicePayload::box(commands::SetOversamplingRequest{})})
                              .error()),
            "Unexpected response payload for vantrel.set_oversampling");
  EXPECT_TRUE(dr::decode_set_oversampling_response({"vantrel.set_oversampling", edit_state()}));
}

// Payloads are told apart by their C++ type, not by the fields they hold, so a look-alike record
// under the right name is still refused.
TEST(ReplyDecoders, TypesWithTheSameFieldsAreStillDifferent) {
  EXPECT_EQ(error_message(dr::decode_apply_preset_response(
                              {"vantrel.apply_preset", DevicePayload::box(commands::ActivePresetState{})})
                              .error()),
            "Unexpected response payload for vantrel.apply_preset");
  EXPECT_EQ(error_message(dr::decode_get_active_preset_response(
                              {"vantrel.get_active_preset", DevicePayload::box(commands::ActivePresetReply{})})
                              .error()),
            "Unexpected response payload for vantrel.get_active_preset");
  // The answer of the reading command doesn't pass for the setter's: the name is compared before
  // the payload type matters.
  EXPECT_EQ(error_message(dr::decode_set_monitor_mode_response(
                              {"vantrel.get_monitor", DevicePayload::box(commands::MonitorState{"off", true})})
                              .error()),
            "Unexpected response request id: expected vantrel.set_monitor_mode, got vantrel.get_monitor");
  // An empty reply is checked too, and gives nothing but success.
  EXPECT_TRUE(
      dr::decode_open_product_page_response({"vantrel.open_product_page", DevicePayload::box(commands::EmptyReply{})}));
  // Success carries no value here, yet a payload of another type must still fail rather than be
  // ignored.
  EXPECT_EQ(error_message(dr::decode_open_product_page_response(
                              {"vantrel.open_product_page", DevicePayload::box(commands::ClipBoundsLinkState{})})
                              .error()),
            "Unexpected response payload for vantrel.open_product_page");
}

TEST(ReplyDecoders, RequestsCarryTheNameAndTheExpectedReplyType) {
  const auto request = dr::rename_user_preset_request({"user:1", "Kit"});
  EXPECT_EQ(request.name, "vantrel.rename_user_preset");
  // Ties the request to the reply type expected for it: a rename is answered with the whole
  // presets state, not just the renamed entry.
  EXPECT_EQ(request.response_type, commands::payload_type_id<commands::UserPresetsState>);
  EXPECT_TRUE(request.payload.holds<commands::RenameUserPresetRequest>());
}

// ---- Records -------------------------------------------------------------------------------

TEST(ReplyRecords, NullsAndNumbersFollowTheWritingRules) {
  namespace params = vantrel_pro_core_device::params;
  namespace settings = vantrel_settings;
  // JSON has no NaN, so the number is written as null while the record stays valid. Keys come out
  // in alphabetical order, not in the order of the initialiser.
  EXPECT_EQ(write(command::reply_json(params::NamedParamValue{"Curve", "0", std::nan(""), 1})),
            R"({"active":true,"label":"Curve","normalized":null,"text":"0"})");
  // The float is widened to double before writing, so the digits are those of the nearest float to
  // -16.3. The next value is exact in binary and keeps its ".0", which marks it as a
  // floating-point number.
  EXPECT_EQ(write(command::reply_json(commands::LoudnessReferenceValue{-16.3f})), "-16.299999237060547");
  EXPECT_EQ(write(command::reply_json(commands::LoudnessReferenceValue{-14.0f})), "-14.0");
  EXPECT_EQ(write(command::reply_json(commands::LoudnessReferenceValue{})), "null");
  // Null means no answer has been given yet, which a reader must keep apart from the false of a
  // refusal on the next line.
  EXPECT_EQ(write(command::reply_json(commands::DiagnosticSettingsState{})), R"({"crash_reporting_consent":null})");
  EXPECT_EQ(write(command::reply_json(commands::DiagnosticSettingsState{settings::CrashReportingConsent::Refused})),
            R"({"crash_reporting_consent":false})");
  EXPECT_EQ(write(command::reply_json(commands::TelemetryState{})), R"({"telemetry":null,"visible":false})");
  EXPECT_EQ(write(command::reply_json(commands::EmptyReply{})), "null");
  // Written as a plain number of frames per second, the same form read_frame_rate takes below.
  EXPECT_EQ(write(command::reply_json(commands::FrameRate::Fps60)), "60");
  EXPECT_EQ(write(command::reply_json(commands::UserPresetsState{{}, {"p", "P", true}})),
            R"({"active":{"dirty":true,"name":"P","preset_id":"p"},"catalog":{"presets":[]}})");
}

TEST(ReplyRecords, TheRestoredStateListsItsFiveRecords) {
  vantrel_pro_core_device::vantrel_device::ProjectStateSnapshot snapshot;
  snapshot.phase_mode = {"minimum_phase", {}};
  snapshot.active_preset = {"initial-state", "Default Preset", false};
  snapshot.clip_bounds_link = true;
  snapshot.meter_scale = vantrel_settings::VantrelMeterScale::Lufs;
  const std::string text = write(command::reply_json(snapshot));
  // Sorted keys let the start pin the first three records and the end pin phase_mode; the
  // oversampling content between them is left open. The link flag is wrapped in an object, while
  // the meter scale is a bare string.
  EXPECT_TRUE(
      text.starts_with(R"({"active_preset":{"dirty":false,"name":"Default Preset","preset_id":"initial-state"},)"
                       R"("clip_bounds_link":{"linked":true},"meter_scale":"lufs","oversampling":{"metadata":)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("phase_mode":{"options":[],"value":"minimum_phase"}})")) << text;
}

// ---- Readers -------------------------------------------------------------------------------

TEST(ArgumentReaders, EnumerationsAcceptASpellingOrAOneMemberMap) {
  using vantrel_settings::VantrelMeterScale;
  EXPECT_EQ(command::read_meter_scale("lufs"), VantrelMeterScale::Lufs);
  EXPECT_EQ(command::read_meter_scale(Json{{"lufs", nullptr}}), VantrelMeterScale::Lufs);
  EXPECT_EQ(command::read_meter_scale("dbfs"), VantrelMeterScale::Dbfs);
  // Spaces and case are not forgiven, and the map form needs null as its member's value, so even
  // an empty object fails. The dump names the failing input.
  for (const Json& refused :
       {Json(" lufs"), Json("Lufs"), Json{{"lufs", Json::object()}}, Json(nullptr), Json(1), Json::array({"lufs"})}) {
    EXPECT_FALSE(command::read_meter_scale(refused)) << refused.dump();
  }
  EXPECT_EQ(command::read_hover_help(Json{{"shown", nullptr}}), vantrel_settings::VantrelHoverHelp::Shown);
}

TEST(ArgumentReaders, NumbersKeepTheirRanges) {
  // An integer is accepted as well as a floating-point number, and both give the same float.
  EXPECT_EQ(command::read_loudness_reference(-14).value(), std::optional<float>(-14.0f));
  EXPECT_EQ(command::read_loudness_reference(-14.0).value(), std::optional<float>(-14.0f));
  // As a double this lies below the -36 minimum, but floats near 36 are about 0.0000038 apart, so
  // it becomes exactly -36.0f. The range must therefore be checked after narrowing.
  EXPECT_EQ(command::read_loudness_reference(-36.0000001).value(),
            std::optional<float>(-36.0f));  // rounds onto the bound
  // Null is a successful read holding an empty optional, which differs from an error: value()
  // would throw on one.
  EXPECT_EQ(command::read_loudness_reference(nullptr).value(), std::optional<float>());
  EXPECT_EQ(command::read_telemetry_cursor(0).value(), std::optional<std::uint64_t>(0));
  // 18446744073709551615 must stay an unsigned integer all the way: a double would round it to
  // 2^64, and a signed 64-bit integer can't hold it.
  EXPECT_EQ(command::read_telemetry_cursor(std::numeric_limits<std::uint64_t>::max()).value(),
            std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(command::read_telemetry_cursor(nullptr).value(), std::optional<std::uint64_t>());
  EXPECT_EQ(command::read_frame_rate(60), commands::FrameRate::Fps60);
  // A negative integer is an invalid value, whereas the boolean below is an invalid type; both
  // texts are pinned word for word.
  EXPECT_EQ(command::read_frame_rate(-30).error(), "invalid value: integer `-30`, expected u32");
  EXPECT_EQ(command::read_frame_rate(true).error(), "invalid type: boolean `true`, expected u32");
}

}  // namespace
}  // namespace vantrel_pro_plugin::gui
