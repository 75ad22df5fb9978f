// The system browser is started as an opener: none of the host's descriptors
// reach it, so a browser outliving the host holds neither its output nor a
// pipe it left inheritable.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"
#include "wevel/builder.hpp"

namespace wevel {
namespace {

TEST(SystemBrowser, TheOpenerGetsNoneOfTheHostsDescriptors) {
  const test_support::TempDir bin("wevel-opener");
  const auto said = bin.path() / "said";
  int host_pipe[2];
  ASSERT_EQ(::pipe(host_pipe), 0);  // inheritable, as hosts leave some
  const std::string fds = "/proc/$$/fd/";
  test_support::write_text(
      bin / "xdg-open", "#!/bin/sh\necho \"$(readlink " + fds + "0) $(readlink " + fds + "1) $(readlink " + fds +
                            "2) $([ -e " + fds + std::to_string(host_pipe[1]) + " ] && echo holds || echo free)\" > '" +
                            said.string() + ".tmp'\nmv '" + said.string() + ".tmp' '" + said.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path_before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.path().string() + ":" + path_before).c_str(), 1);
  open_in_system_browser("https://example.invalid/");
  ::setenv("PATH", path_before.c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(said) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(host_pipe[0]);
  ::close(host_pipe[1]);
  ASSERT_TRUE(std::filesystem::exists(said));
  EXPECT_EQ(test_support::read_text(said), "/dev/null /dev/null /dev/null free\n");
}

}  // namespace
}  // namespace wevel
