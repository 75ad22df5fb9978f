// The dynamic symbols a shared library defines and exports.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace entry_integration {

struct ExportedSymbol {
  std::string name;
  bool is_data = false;
};

std::expected<std::vector<ExportedSymbol>, std::string> exported_symbols(const std::string& path);

}  // namespace entry_integration
