// Builds a ZIP archive in memory for tests and benchmarks.
#pragma once

#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace quor_test {

struct ZipEntry {
  std::string name;  // ending in '/' for a directory
  std::string content;
  bool deflate = true;
  bool encrypted = false;
};

// Goes through a temporary file because zip_open works on a path, then returns the file's bytes.
// Any libzip step checked here throws on failure.
inline std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  test_support::TempDir dir("quor-zip");
  const std::string path = (dir / "archive.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& entry : entries) {
    // Directories carry no data, so `content`, `deflate` and `encrypted` are ignored for them.
    if (entry.name.ends_with('/')) {
      zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // libzip does not copy this buffer, and the final 0 leaves its ownership with `entry`. The
    // data is read at zip_close, so `entries` must stay unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             0);
    if (entry.encrypted) zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret");
  }
  // The archive is written to disk only here, so the file can be read back only afterwards.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  const std::string bytes = test_support::read_text(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace quor_test
