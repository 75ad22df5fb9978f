#include "foundation/fatal.hpp"

#include <io.h>
#include <windows.h>

#include <cstdlib>

namespace foundation {

void fatal(std::string_view text) noexcept {
  // The process ends here whatever standard error does: on a pipe the text
  // goes out only while the pipe takes bytes now (the handle is switched to
  // non-blocking writes first), never waiting on a full pipe a host does not
  // read; a pipe whose reader is gone only fails the write.
  const auto error = reinterpret_cast<HANDLE>(_get_osfhandle(2));
  if (error != INVALID_HANDLE_VALUE && error != nullptr) {
    DWORD no_wait = PIPE_NOWAIT;
    if (GetFileType(error) != FILE_TYPE_PIPE || SetNamedPipeHandleState(error, &no_wait, nullptr, nullptr)) {
      DWORD written = 0;
      (void)WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      (void)WriteFile(error, "\n", 1, &written, nullptr);
    }
  }
  std::abort();
}

}  // namespace foundation
