/*
 * Checks the three parts of a session id against a replaced wall clock: the prefix, the
 * milliseconds since 1970, and the real process id. The process part is compared between cases
 * rather than with a system call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/log_capture.hpp"
#include "foundation/seams.hpp"
#include "orlenby_plugin_diagnostics/context.hpp"

namespace orlenby_plugin_diagnostics {
namespace {

using namespace std::chrono;

// Empty text must fail, or an id that ends after the dash would pass.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<prefix>-<milliseconds>-<process id>": the time from the wall-clock seam,
// the process id from the system.
TEST(SessionId, NamesThePrefixTheMillisecondAndTheProcess) {
  DiagnosticsIdentity identity{};
  identity.session_prefix = "vantrel-pro";
  const struct {
    foundation::WallTime now;
    const char* millis;
    bool logs_error;
  } cases[] = {
      {foundation::WallTime{}, "0", false},
      {sys_days{2026y / 12 / 17} + 10h + 21min + 5s + 42ms, "1797502865042", false},
      {foundation::WallTime{} - 1s, "0", true},  // a clock before 1970
  };
  std::string process_part;
  for (const auto& c : cases) {
    foundation::Seams clock;
    // The lambda refers to c, which is valid because the seams end with this pass.
    clock.wall_now = [&] { return c.now; };
    foundation::ScopedSeams seams{std::move(clock)};
    // One capture per case, so an error line counts only for the clock that caused it.
    foundation::log::LogCapture capture;
    const std::string id = make_session_id(identity);
    const std::string head = std::string("vantrel-pro-") + c.millis + "-";
    ASSERT_TRUE(id.starts_with(head)) << id;
    const std::string process = id.substr(head.size());
    EXPECT_TRUE(all_digits(process)) << id;
    EXPECT_NE(process, "0") << id;
    // The first case sets the value that the later ones must repeat.
    if (process_part.empty()) process_part = process;
    EXPECT_EQ(process, process_part) << "one process, one id";
    EXPECT_EQ(capture.contains("System clock predates Unix epoch: second time provided was later than self"),
              c.logs_error);
  }
}

}  // namespace
}  // namespace orlenby_plugin_diagnostics
