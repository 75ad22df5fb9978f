// Winsock's header comes before the rest of Win32's.
#include <winsock2.h>

#include <windows.h>

#include "orlenby_gui_bridge/connection_probe.hpp"

namespace orlenby_gui_bridge::connection_file {

std::uint32_t current_process_id() noexcept { return ::GetCurrentProcessId(); }

// A process object outlives its process while anyone holds a handle to it:
// it runs while waiting on it would wait.
bool process_alive(std::uint32_t pid) noexcept {
  if (pid == 0) return false;
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// Each probe holds its own use of Winsock while it holds its socket, so the
// host's use of Winsock is left as it was.
PortProbe::PortProbe(std::uint16_t port) noexcept {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  // Not inherited by the processes the host starts, as on POSIX.
  const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    ::WSACleanup();
    return;
  }
  socket_ = static_cast<std::uintptr_t>(socket);
  u_long non_blocking = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
    state_ = State::Unknown;
  } else if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    state_ = State::Answered;
  } else {
    state_ = ::WSAGetLastError() == WSAEWOULDBLOCK ? State::Waiting : State::Refused;
  }
  if (state_ != State::Waiting) close();
}

// Winsock tells a connection that failed in the exception set, not the
// write set.
PortProbe::State PortProbe::state() noexcept {
  if (state_ != State::Waiting) return state_;
  const auto socket = static_cast<SOCKET>(socket_);
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval now{0, 0};
  if (::select(0, nullptr, &writable, &failed, &now) <= 0) return state_;
  int error = 0;
  int length = sizeof error;
  ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
  state_ = error == 0 && !FD_ISSET(socket, &failed) ? State::Answered : State::Refused;
  close();
  return state_;
}

void PortProbe::close() noexcept {
  if (socket_ == kNoSocket) return;
  ::closesocket(static_cast<SOCKET>(socket_));
  ::WSACleanup();
  socket_ = kNoSocket;
}

}  // namespace orlenby_gui_bridge::connection_file
