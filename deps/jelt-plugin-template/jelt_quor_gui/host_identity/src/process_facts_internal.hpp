/*
 * Declares the executable path lookup that goes through the replaceable process facts.
 */
#pragma once

#include <optional>
#include <string>

namespace jelt_quor_gui::host_identity::detail {

std::optional<std::string> executable_path();

}  // namespace jelt_quor_gui::host_identity::detail
