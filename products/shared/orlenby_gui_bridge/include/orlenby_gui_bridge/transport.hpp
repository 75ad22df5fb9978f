// What the browser bridge's WebSocket transport is told and tells: its
// limits, the random source of its token, and the texts and codes a browser
// meets. The transport itself (sockets, handshakes, framing) is Asio's and
// Beast's, behind src/websocket_transport.hpp; the system's random bytes come
// from one source per system (random_posix.cpp, random_windows.cpp).
// Any thread may call the functions here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace orlenby_gui_bridge::browser {

inline constexpr std::string_view kLogTarget = "orlenby_gui_bridge::browser";
inline constexpr std::string_view kRejectReason = "Another browser is already connected to this plugin GUI";
inline constexpr std::uint16_t kRejectCloseCode = 4001;
inline constexpr std::string_view kInvalidToken = "Invalid GUI token";
// What the connected browser gets when nothing else was sent for a while.
inline constexpr std::string_view kHeartbeatText = R"({"heartbeat":true})";

struct ServerLimits {
  std::size_t max_message = 1024 * 1024;
  std::size_t max_frame = 16 * 1024 * 1024;
  std::size_t write_buffer = 128 * 1024;
  std::size_t max_write_buffer = 2 * 1024 * 1024;
  // Replies and channel messages waiting for the write buffer; a browser that
  // lets more pile up is dropped.
  std::size_t max_outgoing_queue = 8 * 1024 * 1024;
  int reads_per_tick = 32;
  int task_passes_per_tick = 32;
  std::chrono::milliseconds handshake_timeout{5000};
  // Handshakes in progress at once.
  std::size_t max_pending_handshakes = 64;
  // Connections accepted per tick (open at once until the tick has read the
  // requests that arrived and dropped the excess): enough to empty the listen
  // queue each tick at 50,000 connections a second.
  std::size_t max_accepts_per_tick = 512;
  std::chrono::milliseconds closing_timeout{1000};
  // A connected browser that sends nothing for this long is pinged once
  // halfway, and dropped when not even the pong arrives: a suspended tab or
  // a half-open connection gives its place up to the next browser.
  std::chrono::milliseconds idle_timeout{4000};
  // After this long with nothing sent, the browser gets a heartbeat, so the
  // page can tell a silent link from a quiet plug-in.
  std::chrono::milliseconds heartbeat_interval{1000};
  // Refused upgrades are told in one warning per this long, with their
  // count, never one line each: a page guessing tokens makes hundreds a
  // second.
  std::chrono::milliseconds refusal_report_window{10000};
};

// Fills the span with unpredictable bytes, or fails.
using RandomSource = std::function<std::expected<void, std::error_code>(std::span<std::uint8_t>)>;
// The system's random bytes (getrandom(2), retried on interruption; on
// Windows BCryptGenRandom's system-preferred generator); never a weaker source.
std::expected<void, std::error_code> system_random(std::span<std::uint8_t> bytes);
// 36 characters, lower-case, version 4, RFC 4122 variant.
std::expected<std::string, std::error_code> make_uuid_v4(const RandomSource& random);
// The URL with the token's value replaced, for logs.
std::string redacted_url(std::string_view url);

}  // namespace orlenby_gui_bridge::browser
