// What a loopback server does to its sockets, the same on every system:
// its port is its own, and so are its sockets.
//
// No other socket of this machine may bind the server's port while it
// listens, so no other program answers the server's clients in its place.
// POSIX gives this to every listening socket that does not share
// SO_REUSEPORT; Windows lets a socket with SO_REUSEADDR take a port over
// unless its first socket asked for SO_EXCLUSIVEADDRUSE.
//
// No process the host or the product starts (a browser, a file manager, a
// host's scanner) inherits the server's sockets: one that did would hold the
// port, and the connections on it, after the server closed them.
//
// Any thread; the caller owns the socket.
#pragma once

#include <system_error>

#include "connection_admission/admission.hpp"

namespace connection_admission {

// Asks, before `socket` is bound, that no other socket may bind its port.
std::error_code claim_port_alone(SocketHandle socket) noexcept;

// Keeps `socket` from the processes started from now on (close-on-exec;
// on Windows not inheritable).
std::error_code keep_from_children(SocketHandle socket) noexcept;

}  // namespace connection_admission
