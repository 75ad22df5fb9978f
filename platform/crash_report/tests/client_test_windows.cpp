#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "crash_report/crash_report.hpp"
#include "foundation/log_capture.hpp"
#include "loopback_server.hpp"

namespace crash_report {
namespace {

// Not inlined, and not a tail call: its own frame is on the stack.
[[gnu::noinline]] bool report_from_here() { return capture_message("from here", Level::error).has_value(); }

std::uintptr_t function_start(std::uintptr_t address) {
  DWORD64 image_base = 0;
  const RUNTIME_FUNCTION* entry = RtlLookupFunctionEntry(address, &image_base, nullptr);
  return entry != nullptr ? static_cast<std::uintptr_t>(image_base + entry->BeginAddress) : 0;
}

// The product's modules carry no symbols DbgHelp reads, so the client's own
// frames are told by their functions' addresses; the system's modules name
// their exported functions.
TEST(WindowsStack, StartsAtTheClientsCallerAndNamesEachFramesModule) {
  auto transport = std::make_shared<MemoryTransport>();
  ClientOptions options;
  options.dsn = *Dsn::parse("https://k@h/1");
  options.transport = transport;
  options.event_processors = {attach_stacktrace_processor(), frame_postprocessor()};
  auto client = init(std::move(options));
  ASSERT_TRUE(report_from_here());
  ASSERT_TRUE(client->close(std::chrono::milliseconds(2000)));
  reset_hub_for_testing();
  const auto envelopes = transport->envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  const auto payload = envelopes[0].substr(envelopes[0].find('\n', envelopes[0].find('\n') + 1) + 1);
  const auto frames = nlohmann::json::parse(payload)["stacktrace"]["frames"];
  ASSERT_GE(frames.size(), 3u);
  const auto newest = std::stoull(frames.back()["instruction_addr"].get<std::string>(), nullptr, 16);
  EXPECT_EQ(function_start(newest - 1), reinterpret_cast<std::uintptr_t>(&report_from_here));
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::string program_path(static_cast<std::size_t>(length) * 3, '\0');
  program_path.resize(
      static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, program, static_cast<int>(length), program_path.data(),
                                                   static_cast<int>(program_path.size()), nullptr, nullptr)));
  EXPECT_EQ(frames.back()["package"], program_path);
  // The system's modules name their exported functions: the thread's start in kernel32 among them.
  EXPECT_TRUE(std::ranges::any_of(frames, [](const auto& frame) {
    return frame.value("function", std::string()) == "BaseThreadInitThunk";
  })) << frames.dump();
}

std::filesystem::path program_folder() {
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  return std::filesystem::path(std::wstring(program, length)).parent_path();
}

// A library file named without a folder is taken from the system's folder
// alone: one planted beside the program (where a host's folder is) is never
// loaded, though the system's default search would load it.
TEST(WindowsHttpLibrary, ANameIsNeverTakenFromTheProgramsFolder) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::filesystem::path planted = program_folder() / L"vantrel-planted-http.dll";
  struct Removed {
    const std::filesystem::path& file;
    ~Removed() {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  } removed{planted};
  ASSERT_TRUE(CopyFileW((std::filesystem::path(std::wstring(system, length)) / L"winhttp.dll").c_str(), planted.c_str(),
                        FALSE));
  const HMODULE found = LoadLibraryW(L"vantrel-planted-http.dll");
  EXPECT_NE(found, nullptr) << "the default search finds the planted library";
  if (found != nullptr) FreeLibrary(found);

  testing::LoopbackServer server;
  foundation::log::LogCapture capture;
  const auto transport = make_http_transport(*Dsn::parse("http://k@127.0.0.1:" + std::to_string(server.port()) + "/42"),
                                             {"vantrel-planted-http.dll"});
  EXPECT_FALSE(transport->send(event_envelope(Event{})));
  EXPECT_TRUE(
      capture.contains("crash reports are off: the HTTP library could not be loaded: "
                       "vantrel-planted-http.dll: cannot be loaded (system error 126)"));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace crash_report
