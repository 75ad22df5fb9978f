// What the connection records learn from the system besides their files, on
// every system: this process's id, which processes run, and which loopback
// ports answer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "orlenby_gui_bridge/connection_probe.hpp"

namespace {

namespace ip = boost::asio::ip;
using orlenby_gui_bridge::connection_file::current_process_id;
using orlenby_gui_bridge::connection_file::PortProbe;
using orlenby_gui_bridge::connection_file::process_alive;

TEST(ConnectionProbe, ThisProcessRunsAndNoProcessHasIdZeroOrTheLargest) {
  EXPECT_NE(current_process_id(), 0u);
  EXPECT_TRUE(process_alive(current_process_id()));
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(0xFFFFFFFCu));
}

// Asks until the probe has decided, at most 5 s.
PortProbe::State decided(PortProbe& probe) {
  for (int i = 0; i < 5000 && probe.state() == PortProbe::State::Waiting; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return probe.state();
}

TEST(ConnectionProbe, APortThatListensAnswersAndAClosedOneRefuses) {
  boost::asio::io_context io;
  ip::tcp::acceptor listening(io, ip::tcp::endpoint(ip::address_v4::loopback(), 0));
  PortProbe answered(listening.local_endpoint().port());
  EXPECT_EQ(decided(answered), PortProbe::State::Answered);

  // Bound, never listening: nothing answers there while the test holds it.
  ip::tcp::socket closed(io, ip::tcp::endpoint(ip::address_v4::loopback(), 0));
  PortProbe refused(closed.local_endpoint().port());
  EXPECT_EQ(decided(refused), PortProbe::State::Refused);

  // A moved probe carries on where it was.
  PortProbe moved = std::move(answered);
  EXPECT_EQ(moved.state(), PortProbe::State::Answered);
}

}  // namespace
