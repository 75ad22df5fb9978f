#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "foundation/fatal.hpp"

namespace foundation {
namespace {

// A host may leave standard error a pipe nobody reads: the process still ends
// at once (an alarm ends it otherwise).
TEST(FatalDeathTest, AbortsAtOnceWhenStandardErrorIsAFullPipeNobodyReads) {
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK) != 0) std::_Exit(2);
        const std::string chunk(4096, 'x');
        while (::write(ends[1], chunk.data(), chunk.size()) > 0) {
        }
        while (::write(ends[1], chunk.data(), 1) > 0) {
        }
        ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
        ::dup2(ends[1], STDERR_FILENO);
        ::alarm(60);
        fatal("assertion failed: max_factor.is_power_of_two()");
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace foundation
