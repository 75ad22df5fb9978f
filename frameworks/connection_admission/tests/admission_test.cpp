/*
 * Checks which connections give way over a limit, how refusals are tallied, and how far a peer got
 * with its request head. The first two are pure computation on made-up values and times, so
 * nothing there sleeps or reads a real clock. The probe is run against real loopback connections,
 * because what it must see is data still waiting in a socket.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "connection_admission/admission.hpp"
#include "connection_admission/http_head_probe.hpp"

namespace connection_admission {
namespace {

using P = PeerProgress;

TEST(OverLimit, ClosesTheOldestOfTheLeastFarFirst) {
  struct Case {
    std::vector<P> entries;  // oldest first
    std::size_t limit;
    std::vector<bool> close;
  };
  // For the five entries with limit 2 the excess is 3, so Stalled, Nothing and Part go, wherever
  // they stand in the list. Age decides only between equals: of three Requests with limit 1, the
  // first two go.
  const Case cases[] = {
      {{P::Nothing, P::Part}, 2, {false, false}},
      {{}, 0, {}},
      {{P::Request, P::Nothing, P::Nothing}, 1, {false, true, true}},
      {{P::Part, P::Nothing, P::Part, P::Nothing}, 3, {false, true, false, false}},
      {{P::Request, P::Answering, P::Part, P::Stalled, P::Nothing}, 2, {false, false, true, true, true}},
      {{P::Answering, P::Request, P::Answering}, 1, {true, false, true}},
      {{P::Request, P::Request, P::Request}, 1, {true, true, false}},
      {{P::Part, P::Request}, 0, {true, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(over_limit(c.entries, c.limit, [](P p) { return p; }), c.close) << c.entries.size() << "/" << c.limit;
  }
}

TEST(Descriptors, AQuarterMakesRoomWhenTheyRunOut) {
  EXPECT_TRUE(out_of_descriptors(EMFILE));
  EXPECT_TRUE(out_of_descriptors(ENFILE));
  EXPECT_FALSE(out_of_descriptors(ECONNABORTED));
  // A quarter is rounded down but is at least one: 65 gives up 16 and keeps 49, while 3 gives up 1
  // and keeps 2. With none open nothing is given up, so the subtraction cannot wrap below 0.
  const std::pair<std::size_t, std::size_t> kept[] = {{0, 0}, {1, 0}, {3, 2}, {4, 3}, {8, 6}, {64, 48}, {65, 49}};
  for (const auto& [open, keep] : kept) EXPECT_EQ(kept_when_out_of_descriptors(open), keep) << open;
}

TEST(RefusalTally, CountsAWindowFromItsFirstRefusalAndStartsAgainWhenTaken) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start{std::chrono::seconds(100)};
  RefusalTally<2> tally;
  int clock_reads = 0;
  // Makes a clock that reports `start` plus `after` and counts its reads, to show when the tally
  // asks for the time.
  const auto at = [&](Clock::duration after) {
    return [&, after] {
      ++clock_reads;
      return start + after;
    };
  };
  EXPECT_FALSE(tally.take(start));
  // An empty tally is not due, however much time has passed.
  EXPECT_FALSE(tally.due(start + std::chrono::hours(1), std::chrono::seconds(10)));
  EXPECT_TRUE(tally.count(1, at(std::chrono::seconds(0))));
  EXPECT_FALSE(tally.count(0, at(std::chrono::seconds(3))));
  EXPECT_FALSE(tally.count(1, at(std::chrono::seconds(4))));
  EXPECT_EQ(clock_reads, 1);  // only the window's first refusal reads the clock
  // The window is inclusive: not due at 9.999 s, due at exactly 10 s.
  EXPECT_FALSE(tally.due(start + std::chrono::milliseconds(9999), std::chrono::seconds(10)));
  EXPECT_TRUE(tally.due(start + std::chrono::seconds(10), std::chrono::seconds(10)));
  // take does not ask whether the window has passed: at 2.5 s it hands over all three refusals,
  // with the time since the first one.
  const auto report = tally.take(start + std::chrono::milliseconds(2500));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->counts[0], 1u);
  EXPECT_EQ(report->counts[1], 2u);
  EXPECT_EQ(report->total, 3u);
  EXPECT_DOUBLE_EQ(report->elapsed.count(), 2.5);
  // The take above cleared the counts, so there is nothing to report until another refusal comes.
  EXPECT_FALSE(tally.take(start + std::chrono::seconds(20)));
  EXPECT_TRUE(tally.count(0, at(std::chrono::seconds(30))));  // a new window
  // Measured from the refusal at 30 s that opened this window, not from the first window at 0 s.
  EXPECT_EQ(tally.take(start + std::chrono::seconds(31))->elapsed.count(), 1.0);
}

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Both ends of a loopback TCP connection; blocking sockets, as a server's
// may be.
struct SocketPair {
  // Declared before the sockets, which are built on it and must be destroyed before it.
  asio::io_context io;
  tcp::socket server{io};
  tcp::socket client{io};
  SocketPair() {
    // Port 0 lets the system choose a free port, which local_endpoint then tells the client.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // The connection completes against the listening socket's queue, so one thread can connect
    // first and accept afterwards without blocking for good.
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  // Waits (at most 5 s) until `bytes` are there to read at the server's end.
  bool arrived(std::size_t bytes) {
    for (int i = 0; i < 5000 && server.available() < bytes; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server.available() >= bytes;
  }
};

// The probe looks at what waits in the socket without taking it, and joins
// it to the end of what was read: the blank line may straddle the two. It
// never waits, though the socket blocks.
TEST(HttpHeadProgress, CountsWhatWaitsInTheSocketWithoutTakingIt) {
  struct Case {
    std::string buffered;
    std::string waiting;
    P progress;
  };
  // In the fifth case the last three bytes read, "\r\n\r", join the waiting "\n" to make the blank
  // line. In the last case the "x" between the two line ends keeps them from forming one.
  const Case cases[] = {
      {"", "", P::Nothing},
      {"GET", "", P::Part},
      {"", "GET / HTTP/1.1\r\n", P::Part},
      {"", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", P::Request},
      {"GET / HTTP/1.1\r\n\r", "\n", P::Request},
      {"GET / HTTP/1.1\r\n", "\r\n", P::Request},
      {"GET / HTTP/1.1\r\n\r\n", "", P::Request},
      {"\r\n", "x\r\n", P::Part},
  };
  for (const auto& c : cases) {
    SocketPair pair;
    asio::write(pair.client, asio::buffer(c.waiting));
    // Written bytes take a moment to cross even the loopback, and a probe made too early would see
    // fewer of them. With nothing to wait for this is true at once.
    ASSERT_TRUE(pair.arrived(c.waiting.size()));
    EXPECT_EQ(http_head_progress(pair.server.native_handle(), c.buffered), c.progress)
        << c.buffered << "|" << c.waiting;
    // Reading the socket empty afterwards must give exactly what was sent, which shows that the
    // probe took nothing.
    std::string kept(pair.server.available(), '\0');
    asio::read(pair.server, asio::buffer(kept));
    EXPECT_EQ(kept, c.waiting);
  }
}

}  // namespace
}  // namespace connection_admission
