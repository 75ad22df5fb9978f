// Test helpers of the settings and preset files: an environment that points
// the data folders into a scratch folder.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "foundation/seams.hpp"

namespace vantrel_pro_core_device::testing {

// Environment seam answering from `vars` only.
inline foundation::ScopedSeams fake_environment(std::map<std::string, std::string> vars) {
  foundation::Seams seams;
  seams.env_var = [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  return foundation::ScopedSeams(std::move(seams));
}

}  // namespace vantrel_pro_core_device::testing
