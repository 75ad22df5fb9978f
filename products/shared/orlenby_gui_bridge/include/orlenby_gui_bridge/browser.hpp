// The browser bridge: a WebSocket server on 127.0.0.1 that lets one ordinary
// browser at a time run the editor's browser commands. A random token in the
// request's query is the only admission rule; the URL with the token is
// published in a connection file and logged with the token redacted.
//
// Everything runs on the run-loop thread from a repeating 10 ms timer; every
// socket is non-blocking and each tick does bounded work: at most 32 reads,
// 32 task passes, the accepts of what waits in the listen queue (at most
// 512), the handshake steps of the pending handshakes, and the writes the
// socket takes. Handshakes never wait on each other: each has its own 5 s
// limit. Once the tick has read the requests that arrived, at most 64
// handshakes stay pending: the oldest of those that got least far with their
// request are dropped, so a connection that has sent its request never gives
// way to one that has sent nothing, and connections that send nothing or
// dribble cannot keep the browser with the token out. The connected browser
// hears something at least every second (a heartbeat when nothing else goes
// out), and one that sends nothing, not even the pong to the ping it gets
// halfway, within ServerLimits::idle_timeout is dropped, so a suspended tab
// or a half-open connection frees the place for the next browser. What a
// command asked to run when its connection ends runs once it has ended.
//
// Thread: start, poll and dropping on the run-loop thread. Channel sends of a
// connection may come from any thread. Ownership: the editor's GUI session
// owns the BrowserBridge; the bridge's timer owns the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "orlenby_gui_bridge/connection_file.hpp"
#include "orlenby_gui_bridge/transport.hpp"
#include "quor/unified.hpp"
#include "run_loop/run_loop.hpp"
#include "run_loop_timer/timer.hpp"

namespace orlenby_gui_bridge::browser {

inline constexpr std::chrono::milliseconds kTickInterval{10};
// One entry of the browser command table: the very command object the web
// view runs, and whether the bridge must open a channel for it.
struct BrowserCommand {
  std::shared_ptr<quor::UnifiedCommand> command;
  bool uses_channel = false;
};

// What the bridge reads for a connected browser: lookup by exact name.
class BrowserCommandTable {
 public:
  virtual ~BrowserCommandTable() = default;
  virtual std::optional<BrowserCommand> lookup(std::string_view name) const = 0;
};

// A table filled once, then read.
class MapCommandTable final : public BrowserCommandTable {
 public:
  // A later insert under the same name replaces the earlier one.
  void insert(std::string_view name, BrowserCommand command) {
    commands_.insert_or_assign(std::string(name), std::move(command));
  }
  std::optional<BrowserCommand> lookup(std::string_view name) const override {
    const auto it = commands_.find(name);
    if (it == commands_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, BrowserCommand, std::less<>> commands_;
};

// Called each time a browser becomes the connected client; the connection
// reads the returned table for as long as it lasts.
using CommandTableProvider = std::function<std::shared_ptr<const BrowserCommandTable>()>;

struct ServerOptions {
  ServerLimits limits;
  RandomSource random = system_random;
  // Where the connection file goes; none writes no file.
  std::optional<std::filesystem::path> connection_folder = connection_file::default_folder();
};

// The server state and its tick. Owned by the bridge's timer callback.
class BrowserServer {
 public:
  // Binds 127.0.0.1 on a port the system picks, makes the token, logs the
  // URL (token redacted) and writes the connection file. Fails on a socket
  // error or when no random bytes can be had for the token.
  static std::expected<std::unique_ptr<BrowserServer>, std::error_code> start(std::string plugin_id,
                                                                              CommandTableProvider provider,
                                                                              ServerOptions options = {});
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // One tick: the connected browser (read, run tasks, write), then the
  // handshakes, then the rejected connections, then a step of the stale sweep.
  void poll();
  // How the server asks for a tick before the next one is due, when a
  // command's task becomes ready or another thread queues a channel message:
  // `post` is called from any thread (at most once between two ticks) and
  // must make `poll` run soon on the loop thread. Set before the first
  // browser connects; without it the server waits for its ticks.
  void set_early_tick(std::function<void()> post);

  std::uint16_t port() const;
  // The full URL with the token. Never log it.
  const std::string& url() const;
  // The written connection file's path, if one was written.
  std::optional<std::filesystem::path> connection_file_path() const;

  // Observations for tests and benchmarks.
  bool has_client() const;
  bool handshake_pending() const;
  std::size_t pending_handshakes() const;
  std::size_t closing_count() const;
  std::size_t task_count() const;
  // Bytes waiting in the outgoing queue, the pending message and the write buffer.
  std::size_t outgoing_bytes() const;

  struct Impl;

 private:
  explicit BrowserServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The running bridge of one editor session. Dropping it stops the timer,
// which releases the server: every socket closes (the connected browser's
// without a close frame) and then the connection file is deleted.
class BrowserBridge {
 public:
  static std::expected<BrowserBridge, std::error_code> start(const std::shared_ptr<run_loop::RunLoop>& loop,
                                                             std::string plugin_id, CommandTableProvider provider,
                                                             ServerOptions options = {});

 private:
  explicit BrowserBridge(run_loop_timer::Timer timer) : timer_(std::move(timer)) {}
  run_loop_timer::Timer timer_;
};

}  // namespace orlenby_gui_bridge::browser
