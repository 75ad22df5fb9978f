#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "crash_report/crash_report.hpp"

namespace crash_report {
namespace {

// Not inlined, and not a tail call: its own frame is on the stack.
[[gnu::noinline]] bool report_from_here() { return capture_message("from here", Level::error).has_value(); }

std::uintptr_t function_start(std::uintptr_t address) {
  DWORD64 image_base = 0;
  const RUNTIME_FUNCTION* entry = RtlLookupFunctionEntry(address, &image_base, nullptr);
  return entry != nullptr ? static_cast<std::uintptr_t>(image_base + entry->BeginAddress) : 0;
}

// The modules carry no symbols DbgHelp reads, so the client's own frames are
// told by their functions' addresses.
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
  const std::string program_path(program, program + length);  // the build tree's path is ASCII
  EXPECT_EQ(frames.back()["package"], program_path);
}

}  // namespace
}  // namespace crash_report
