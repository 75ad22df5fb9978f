#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/fatal.hpp"

namespace foundation {
namespace {

// A host may leave standard error a pipe nobody reads: the process still ends
// at once, by abort() (exit code 3; a watchdog ends it with 2 otherwise).
TEST(FatalDeathTest, AbortsAtOnceWhenStandardErrorIsAFullPipeNobodyReads) {
  EXPECT_EXIT(
      {
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, nullptr, 4096)) std::_Exit(2);
        DWORD mode = PIPE_NOWAIT;
        if (!SetNamedPipeHandleState(write_end, &mode, nullptr, nullptr)) std::_Exit(2);
        const std::string chunk(4096, 'x');
        DWORD written = 0;
        while (WriteFile(write_end, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) && written > 0) {
        }
        while (WriteFile(write_end, chunk.data(), 1, &written, nullptr) && written > 0) {
        }
        mode = PIPE_WAIT;
        if (!SetNamedPipeHandleState(write_end, &mode, nullptr, nullptr)) std::_Exit(2);
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY);
        if (fd < 0 || _dup2(fd, 2) != 0) std::_Exit(2);
        std::thread([] {
          Sleep(60'000);
          std::_Exit(2);
        }).detach();
        fatal("assertion failed: max_factor.is_power_of_two()");
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace foundation
