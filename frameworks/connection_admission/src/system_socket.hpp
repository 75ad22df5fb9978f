// What the admission rules ask of the system's sockets, one source per system
// (socket_posix.cpp, socket_windows.cpp): looking at the bytes that wait in
// a socket without taking them, and the sockets of a server kept its own
// (connection_admission/server_socket.hpp).
#pragma once

#include <cstddef>
#include <span>

#include "connection_admission/http_head_probe.hpp"

namespace connection_admission::detail {

// Copies the first of the bytes waiting in `socket` into `into` and leaves
// them there; never waits, even on a blocking socket. 0 when none wait or
// they cannot be looked at.
std::size_t peek_waiting(SocketHandle socket, std::span<char> into) noexcept;

}  // namespace connection_admission::detail
