/*
 * Turns telemetry snapshots into JSON objects, working from the whole state down through levels,
 * loudness and clip trace buckets. Measured values pass through number or json_number, which
 * replace anything not finite with null. Numeric codes for status, activity and loudness state
 * become fixed strings, with a fallback for codes that are not recognised. The field names and
 * strings are what a consumer reads, so renaming one here changes the format.
 */
#include "vantrel_core_device/telemetry/telemetry_json.hpp"

#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel_pro_core_device::telemetry {
namespace {

using foundation::json::json;

// Codes other than 1 and 2 read as "none", so a new activity code stays invisible to consumers
// until it gets a case here.
std::string_view activity_name(std::uint8_t code) {
  switch (code) {
    case 1:
      return "soft_clip";
    case 2:
      return "ceiling";
    default:
      return "none";
  }
}

std::string_view status_name(std::uint32_t status) {
  switch (status) {
    case kStatusActive:
      return "active";
    case kStatusBypassed:
      return "bypassed";
    default:
      return "inactive";
  }
}

// JSON has no form for NaN or infinity. A level of minus infinity, as a dB conversion of zero
// gives, therefore goes out as null, and consumers must accept null in these fields.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// Shared by the overall level and its channels, so a field added here appears in both.
template <class Level>
void write_level_fields(json& out, const Level& level) {
  out["peak_db"] = json_number(level.peak_db);
  out["rms_db"] = json_number(level.rms_db);
  out["max_peak_db"] = json_number(level.max_peak_db);
  out["max_rms_db"] = json_number(level.max_rms_db);
  out["over_dbfs"] = level.over_dbfs;
  out["true_peak_db"] = json_number(level.true_peak_db);
  out["max_true_peak_db"] = json_number(level.max_true_peak_db);
  out["over_true_peak"] = level.over_true_peak;
}

json side_loudness(const SideLoudnessTelemetry& side) {
  return json{{"momentary", to_json(side.momentary)},
              {"short_term", to_json(side.short_term)},
              {"integrated", to_json(side.integrated)}};
}

}  // namespace

// Widening to double keeps the float's exact value, so 0.1f is written as about 0.1000000015 and
// not as 0.1.
json json_number(float value) { return number(static_cast<double>(value)); }

// The "lufs" number is present only in the "lufs" state, so a reader has to look at "state" first.
// An unrecognised state is reported as "unmeasured".
json to_json(const LoudnessValue& value) {
  switch (value.state) {
    case LoudnessValue::kSilent:
      return json{{"state", "silent"}};
    case LoudnessValue::kNoGatedAudio:
      return json{{"state", "no_gated_audio"}};
    case LoudnessValue::kLufs:
      return json{{"state", "lufs"}, {"lufs", json_number(value.value)}};
    default:
      return json{{"state", "unmeasured"}};
  }
}

json to_json(const LevelTelemetry& level) {
  json out = json::object();
  write_level_fields(out, level);
  json channels = json::array();
  for (const ChannelLevelTelemetry& channel : level.channels) {
    json c = json::object();
    c["name"] = channel.name;
    write_level_fields(c, channel);
    channels.push_back(std::move(c));
  }
  out["channels"] = std::move(channels);
  return out;
}

json to_json(const ClipTraceBucket& bucket) {
  return json{{"bucket_index", bucket.bucket_index},
              {"original_db", json_number(bucket.original_db)},
              {"gain_reduction_db", json_number(bucket.gain_reduction_db)},
              {"hard_gain_reduction_db", json_number(bucket.hard_gain_reduction_db)},
              {"soft_gain_reduction_limit_db", json_number(bucket.soft_gain_reduction_limit_db)},
              {"activity", activity_name(bucket.activity)}};
}

json to_json(const TelemetrySnapshot& s) {
  json out = json::object();
  out["seq"] = s.seq;
  out["sample_rate"] = number(s.sample_rate);
  out["processing"] = json{{"state", status_name(s.processing.status)}, {"session_id", s.processing.session_id}};
  out["input"] = to_json(s.input);
  out["output"] = to_json(s.output);
  out["loudness"] = json{{"input", side_loudness(s.loudness.input)}, {"output", side_loudness(s.loudness.output)}};
  out["clip_output"] = to_json(s.clip_output);

  // Built before the gain_reduction object so that the finished array can be moved into it.
  json gr_channels = json::array();
  for (const GainReductionChannel& c : s.gain_reduction.channels) {
    gr_channels.push_back(json{{"name", c.name}, {"db", json_number(c.db)}, {"max_db", json_number(c.max_db)}});
  }
  out["gain_reduction"] = json{{"db", json_number(s.gain_reduction.db)},
                               {"max_db", json_number(s.gain_reduction.max_db)},
                               {"channels", std::move(gr_channels)}};

  // Always two entries, one for each of the first two channels' codes.
  out["clip_activity"] = json::array({activity_name(s.clip_activity[0]), activity_name(s.clip_activity[1])});

  json trace_channels = json::array();
  // Each channel keeps its place in the outer array; one without buckets contributes an empty
  // array.
  for (const auto& list : s.clip_trace.channels) {
    json buckets = json::array();
    for (const ClipTraceBucket& b : list) buckets.push_back(to_json(b));
    trace_channels.push_back(std::move(buckets));
  }
  out["clip_trace"] = json{{"bucket_hz", number(s.clip_trace.bucket_hz)}, {"channels", std::move(trace_channels)}};

  out["curve_params"] = json{{"curve", json_number(s.curve_params.curve)},
                             {"ceiling_db", json_number(s.curve_params.ceiling_db)},
                             {"clean_below_db", json_number(s.curve_params.clean_below_db)}};
  out["curve_marker"] = json{{"input_peak_db", json_number(s.curve_marker_input_peak_db)}};
  // Null covers two cases: no match value is set, or the value is not finite.
  out["monitor"] = json{{"loudness_match_db", s.loudness_match_db ? json_number(*s.loudness_match_db) : json(nullptr)}};
  return out;
}

json to_json(const TelemetryState& state) {
  // With no snapshot, "telemetry" is null but "visible" is still sent, so both fields are present
  // either way.
  return json{{"visible", state.visible}, {"telemetry", state.telemetry ? to_json(*state.telemetry) : json(nullptr)}};
}

}  // namespace vantrel_pro_core_device::telemetry
