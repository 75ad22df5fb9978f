#include "foundation/fatal.hpp"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>

namespace foundation {

void fatal(std::string_view text) noexcept {
  // The process ends here whatever standard error does: the text goes out
  // only while standard error takes bytes now, never waiting on a full pipe
  // a host does not read, nor raising SIGPIPE on one whose reader is gone.
  pollfd out{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
    (void)::writev(STDERR_FILENO, parts, 2);
  }
  std::abort();
}

}  // namespace foundation
