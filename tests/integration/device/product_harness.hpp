// What the integration tests of the shipped plug-in share: a scratch home for
// its settings, presets and log, and its saved state as keys and values.
#pragma once

#include <stdlib.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace product_harness {

// An empty folder of the test's own that HOME, APPDATA, LOCALAPPDATA and
// JELT_LOG_DIR point into while it lives; removed with everything in it. The
// caller's log filter JELT_LOG goes: the plug-in logs at its own level.
class ScratchHome {
 public:
  explicit ScratchHome(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    setenv("HOME", path_.c_str(), 1);
    setenv("APPDATA", (path_ / "Roaming").c_str(), 1);
    setenv("LOCALAPPDATA", (path_ / "Local").c_str(), 1);
    setenv("JELT_LOG_DIR", log_folder().c_str(), 1);
    unsetenv("JELT_LOG");
  }
  ~ScratchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path log_folder() const { return path_ / "Logs"; }

 private:
  std::filesystem::path path_;
};

// The scratch home of the whole program, made on first use: the plug-in's file
// logger outlives each load of the library, so every test logs into one folder.
inline const ScratchHome& program_home() {
  static const ScratchHome home("vantrel-device");
  return home;
}

// The plug-in's log file at `path`, read again until `done` holds for its
// text (its writer drains every 20 ms), for at most 5 s; the last text read.
template <typename Done>
std::string log_text_when(const std::filesystem::path& path, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string text;
  while (true) {
    std::ifstream file(path);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (done(text) || std::chrono::steady_clock::now() >= end) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The program's log so far: waits, boundedly, until `fragment` shows up, then
// answers the whole text.
inline std::string log_with(std::string_view fragment) {
  return log_text_when(program_home().log_folder() / "Vantrel Pro Latest.log",
                       [&](const std::string& text) { return text.find(fragment) != std::string::npos; });
}

// Ends the whole test program, with `what` on stderr, when it is still alive
// after `limit`: a call that hangs fails the test instead of stalling it.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : thread_([this, limit, what = std::move(what)] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "still waiting after %lld s: %s\n", static_cast<long long>(limit.count()),
                         what.c_str());
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

using Keys = std::map<std::string, std::string>;

// A saved state: parameter values by id and the custom keys' texts.
struct Blob {
  std::map<std::uint32_t, double> params;
  Keys keys;
};

inline Blob decode(const std::vector<std::uint8_t>& bytes) {
  const nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end());
  Blob blob;
  for (const auto& p : j.at("params")) {
    blob.params[p.at("param_id").get<std::uint32_t>()] = std::bit_cast<double>(p.at("value_bits").get<std::uint64_t>());
  }
  for (const auto& [key, value] : j.at("custom_properties").items()) {
    const auto raw = value.get<std::vector<std::uint8_t>>();
    blob.keys[key] = std::string(raw.begin(), raw.end());
  }
  return blob;
}

inline std::vector<std::uint8_t> encode(const Blob& blob) {
  nlohmann::json params = nlohmann::json::array();
  for (const auto& [id, value] : blob.params)
    params.push_back({{"param_id", id}, {"value_bits", std::bit_cast<std::uint64_t>(value)}});
  nlohmann::json keys = nlohmann::json::object();
  for (const auto& [key, text] : blob.keys) keys[key] = std::vector<std::uint8_t>(text.begin(), text.end());
  const nlohmann::json j = {
      {"format_version", 1}, {"device_state_version", 1}, {"params", params}, {"custom_properties", keys}};
  const std::string text = j.dump();
  return {text.begin(), text.end()};
}

}  // namespace product_harness
