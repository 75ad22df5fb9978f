// Starting an opener (xdg-open and the like) on POSIX systems: the program is
// looked up on PATH and started without a shell, its standard input, output
// and error on /dev/null, and with none of the caller's other descriptors. An
// opener may start a browser that outlives the host: it must neither hold the
// host's output open (a log pipe, a terminal a script waits on) nor keep any
// file, socket or pipe the host left inheritable.
#pragma once

#include <sys/types.h>

namespace foundation {

// argv[0] is the program's name. Returns 0 with the child in `child`, or the
// error number of the failed start. Any thread.
int spawn_opener(pid_t& child, char* const argv[]);

}  // namespace foundation
