// A loopback server's port is its own: no other socket of this machine may
// bind it while the server listens, so no other program answers the
// server's clients in its place. POSIX gives this to every listening socket
// that does not share SO_REUSEPORT; Windows lets a socket with SO_REUSEADDR
// take a port over unless its first socket asked for SO_EXCLUSIVEADDRUSE.
// Any thread; the caller owns the socket.
#pragma once

#include <system_error>

#include "connection_admission/admission.hpp"

namespace connection_admission {

// Asks, before `socket` is bound, that no other socket may bind its port.
std::error_code claim_port_alone(SocketHandle socket) noexcept;

}  // namespace connection_admission
