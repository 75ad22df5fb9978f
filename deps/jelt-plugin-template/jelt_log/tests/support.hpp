// Shared helpers of the logger tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/seams.hpp"
#include "support_system.hpp"
#include "test_support/temp_dir.hpp"

namespace jelt_log::testing {

namespace fs = std::filesystem;

using test_support::read_text;
using test_support::TempDir;

// Binary mode stops Windows from turning "\n" into "\r\n", so the bytes on disk equal `text`. The
// temporary stream closes at the end of the statement, so the content is written out before the
// caller goes on.
inline void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline, and a final one adds no empty entry: "a\nb\n" gives two lines and
  // "" gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// 2026-12-12T20:16:30.123Z
inline foundation::WallTime fixed_time() { return foundation::WallTime(std::chrono::milliseconds(1'797'106'590'123)); }

// Environment seam answering from a table only.
inline foundation::Seams environment(std::map<std::string, std::string> values) {
  foundation::Seams seams;
  // The lambda owns the table, and a name missing from it reads as unset.
  seams.env_var = [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  // A frozen clock lets tests compare whole timestamps.
  seams.wall_now = [] { return fixed_time(); };
  return seams;
}

}  // namespace jelt_log::testing
