// JSON helpers of the command framework.
#pragma once

#include <nlohmann/json.hpp>

#include "foundation/json.hpp"

namespace quor {

// A parsed tree as a JSON value; where an object repeats a key, the later value is kept.
nlohmann::json to_json_last_wins(const foundation::json::Value& value);

}  // namespace quor
