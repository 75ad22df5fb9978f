// How far the peer on a socket got with an HTTP request head, counting the
// bytes that wait in the socket: a request that arrived since the server's
// last read has been sent as surely as one already read. Any thread; looks
// at the socket without taking from it or waiting.
#pragma once

#include <string_view>

#include "connection_admission/admission.hpp"

namespace connection_admission {

// The bytes already read are `buffered`; those waiting in `socket` are
// looked at without taking them, whether the socket blocks or not. Request
// once the head's blank line has come, Part once anything has, else Nothing.
PeerProgress http_head_progress(SocketHandle socket, std::string_view buffered);

}  // namespace connection_admission
