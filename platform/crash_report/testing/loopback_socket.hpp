// The sockets of the loopback server, one source per system
// (loopback_socket_posix.cpp, loopback_socket_windows.cpp). Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace crash_report::testing::net {

// A descriptor or a Winsock SOCKET; kNoSocket is neither.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1 at a port the system chose, written to
// `port`; throws std::runtime_error when none can be had.
Socket listen_on_loopback(std::uint16_t& port);
// The next connection, when one comes within `timeout`; kNoSocket otherwise.
Socket accept_within(Socket listener, std::chrono::milliseconds timeout);
// Up to `size` bytes, when some come within `timeout`; 0 at the end, on an
// error or when none came.
std::size_t receive_within(Socket socket, char* buffer, std::size_t size, std::chrono::milliseconds timeout);
bool send_all(Socket socket, std::string_view text);
void close_socket(Socket socket);

}  // namespace crash_report::testing::net
