// The descriptors the caller handed the host, told apart from the host's own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clap_host_tool {

// Notes which descriptors the caller left open, then opens /dev/null on
// each of standard input, output and error that is closed, so that no
// descriptor the host makes later lands there (a pipe of its own on number 1
// would carry its output into itself). Call first in main(), before any other
// descriptor is made. Thread: the main thread, before any other starts.
void take_standard_streams();

// Whether `fd` was open when the host started, as the caller passed it: a
// descriptor the host made itself (its log filter's, the plug-in's) or the
// /dev/null put in place of a closed one is not the caller's.
// Thread: any, after take_standard_streams().
bool passed_by_caller(int fd);

// The descriptor a path names through this process's descriptor folder
// (/dev/fd/N, /proc/self/fd/N, /dev/stdin, /dev/stdout, /dev/stderr), or none.
std::optional<int> named_descriptor(const std::filesystem::path& path);

// "-" as the user names standard input (`fd` 0, for what is read) or
// standard output (1, for what is written), as other audio tools take it:
// /dev/stdin or /dev/stdout; any other path as it is. Messages keep "-".
std::filesystem::path standard_stream_path(const std::filesystem::path& path, int fd);

// Why a path cannot be used when it names a descriptor the caller did not
// pass ("descriptor N is not open"); none for any other path.
std::optional<std::string> host_descriptor_named(const std::filesystem::path& path);

// Every signal whose default action ends the process, apart from SIGPIPE
// and the crash signals: the real-time ones included.
std::vector<int> ending_signals();

// "SIGTERM", "SIGRTMIN+3".
std::string signal_name(int signal);

}  // namespace clap_host_tool
