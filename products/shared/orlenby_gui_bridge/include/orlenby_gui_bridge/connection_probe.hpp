// What the connection records ask of the system besides their files: the
// running process's id, whether a process still runs, and whether something
// answers at a loopback port, found out without waiting. One source per
// system (connection_probe_posix.cpp, connection_probe_windows.cpp).
// Any thread; a PortProbe is its owner's, who may move it to another thread.
#pragma once

#include <cstdint>
#include <utility>

namespace orlenby_gui_bridge::connection_file {

// The id a record of this process carries.
std::uint32_t current_process_id() noexcept;

// Whether process `pid` runs: one that exists but is not ours to signal (or,
// on Windows, to open) runs too. Never 0.
bool process_alive(std::uint32_t pid) noexcept;

// A TCP connection attempt to 127.0.0.1 at a port, made without waiting and
// closed as soon as it is decided.
class PortProbe {
 public:
  enum class State {
    Waiting,   // not decided yet: ask again later
    Answered,  // something listens there
    Refused,   // refused or failed
    Unknown,   // no socket could be had to ask with
  };

  explicit PortProbe(std::uint16_t port) noexcept;
  PortProbe(PortProbe&& other) noexcept : socket_(std::exchange(other.socket_, kNoSocket)), state_(other.state_) {}
  PortProbe& operator=(PortProbe&& other) noexcept {
    if (this != &other) {
      close();
      socket_ = std::exchange(other.socket_, kNoSocket);
      state_ = other.state_;
    }
    return *this;
  }
  PortProbe(const PortProbe&) = delete;
  PortProbe& operator=(const PortProbe&) = delete;
  ~PortProbe() { close(); }

  // Where the attempt stands; looks without waiting while it is Waiting.
  State state() noexcept;

 private:
  // The system's socket (a descriptor, or a SOCKET on Windows), or none.
  static constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};
  void close() noexcept;
  std::uintptr_t socket_ = kNoSocket;
  State state_ = State::Unknown;
};

}  // namespace orlenby_gui_bridge::connection_file
