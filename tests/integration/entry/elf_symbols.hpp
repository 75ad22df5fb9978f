// What a shared library's dynamic section says: the symbols it defines and
// exports, and the libraries it needs.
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

// The DT_NEEDED names, in their order.
std::expected<std::vector<std::string>, std::string> needed_libraries(const std::string& path);

}  // namespace entry_integration
