// Reads a ZIP archive with Python's zipfile module, so tests check archives
// with a reader other than the writer's library.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_support_file::testing {

namespace fs = std::filesystem;
using test_support::write_text;

struct ZipEntry {
  std::string name;
  int compress_type = -1;
  std::string date_time;
  std::size_t size = 0;
};

struct ZipListing {
  std::vector<ZipEntry> entries;
  std::string manifest;
  std::map<std::string, std::string> tails;  // the last 16 bytes of each entry
};

// Reads the archive with Python's zipfile, not with the writer's library.
inline ZipListing python_listing(const fs::path& archive) {
  const std::string script = fs::temp_directory_path() / ("vantrel-zip-list-" + std::to_string(::getpid()) + ".py");
  write_text(script, R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        data = z.read(i.filename)
        print("E", i.filename, i.compress_type, "-".join(str(x) for x in i.date_time), len(data), data[-16:].hex(), sep="\t")
    sys.stdout.write(z.read("manifest.txt").decode("utf-8"))
)");
  ZipListing listing;
  // The system's interpreter when there is one: version-manager shims start slowly.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const auto run = test_support::run_program({python, script, archive.string()}, {.merge_standard_error = false});
  const std::string& out = run.output;
  EXPECT_TRUE(run.exited_with(0)) << out;
  fs::remove(script);
  std::size_t pos = 0;
  while (out.compare(pos, 2, "E\t") == 0) {
    const std::size_t end = out.find('\n', pos);
    std::vector<std::string> fields;
    std::size_t start = pos + 2;
    for (std::size_t tab; (tab = out.find('\t', start)) < end; start = tab + 1)
      fields.push_back(out.substr(start, tab - start));
    fields.push_back(out.substr(start, end - start));
    listing.entries.push_back({fields[0], std::stoi(fields[1]), fields[2], std::stoul(fields[3])});
    listing.tails[fields[0]] = fields[4];
    pos = end + 1;
  }
  listing.manifest = out.substr(pos);
  return listing;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace orlenby_support_file::testing
