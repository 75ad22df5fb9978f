// `clap_host edit`: the plug-in running live with its editor open, and the
// editor's page served to an ordinary browser through the plug-in's GUI
// bridge. The host loads and activates the plug-in, plays a looping signal
// through it on an audio thread in real time, opens the editor in a stand-in
// parent window, pumps the main thread, and serves the page archive on
// loopback. It prints one line to stdout, the page's address, and runs until
// SIGINT, SIGTERM, --seconds, or the end of standard input where that end is a
// request to stop (StdinWatch).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "clap_host/render.hpp"

namespace clap_host_tool {

// The page archive built with the plug-in (set by the build), used without --page.
extern const std::string_view kDefaultPageArchive;

struct EditOptions {
  std::filesystem::path plugin;
  std::optional<std::filesystem::path> input;  // looped; none: the built-in test signal
  std::filesystem::path page;                  // the page archive (web-interface.zip)
  // The folder the plug-in takes for APPDATA (its settings and presets); none:
  // a private temporary folder, removed at exit.
  std::optional<std::filesystem::path> app_data;
  std::uint16_t port = 0;  // the page server's port; 0: any free one
  std::uint32_t block_size = kDefaultBlockSize;
  double sample_rate = kDefaultSampleRate;  // of the built-in signal
  std::optional<double> seconds;            // stop after this long
  // After the address, one JSON line per parameter on stdout, then one per
  // change seen (params get_value on the main thread every 50 ms).
  bool report = false;
  // Standard input is never read, so its end never stops the host.
  bool ignore_stdin = false;
};

// Runs until told to stop; the error says what failed before or while starting.
std::expected<void, std::string> run_edit(const EditOptions& options);

}  // namespace clap_host_tool
