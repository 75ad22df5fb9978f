// The JSON the editor's page reads for the meters. Values sent to the page
// are written with their members sorted.
#pragma once

#include <string>

#include "foundation/json.hpp"
#include "vantrel_dsp/telemetry/atomic_telemetry.hpp"

namespace vantrel_pro_core_device::telemetry {

// An f32 reading widened to f64; null when it is not finite.
foundation::json::json json_number(float value);

foundation::json::json to_json(const LoudnessValue& value);
foundation::json::json to_json(const LevelTelemetry& level);
foundation::json::json to_json(const ClipTraceBucket& bucket);
foundation::json::json to_json(const TelemetrySnapshot& snapshot);
foundation::json::json to_json(const TelemetryState& state);

}  // namespace vantrel_pro_core_device::telemetry
