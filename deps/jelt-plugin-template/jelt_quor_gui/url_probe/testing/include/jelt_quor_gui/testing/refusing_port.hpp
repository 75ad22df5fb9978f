// A loopback port that refuses connections while the test holds it: bound on
// 127.0.0.1 and, where the machine has it, on ::1, and never listening. A
// fixed port may be another program's on the machine running the tests.
// Asio's sockets, so it holds the port on every system. Thread: the test's.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace jelt_quor_gui::testing {

class RefusingPort {
 public:
  RefusingPort() {
    namespace ip = boost::asio::ip;
    for (int attempt = 0; attempt < 100 && port_ == 0; ++attempt) {
      boost::system::error_code ec;
      v4_.open(ip::tcp::v4(), ec);
      if (!ec) v4_.bind(ip::tcp::endpoint(ip::address_v4::loopback(), 0), ec);
      const std::uint16_t port = ec ? 0 : v4_.local_endpoint(ec).port();
      if (ec) break;
      v6_.open(ip::tcp::v6(), ec);
      if (!ec) v6_.set_option(ip::v6_only(true), ec);
      if (!ec) v6_.bind(ip::tcp::endpoint(ip::address_v6::loopback(), port), ec);
      if (ec == boost::asio::error::address_in_use) {
        close_both();  // another program's on ::1: try another port
        continue;
      }
      port_ = port;
    }
    EXPECT_NE(port_, 0) << "no loopback port to hold";
  }
  ~RefusingPort() { close_both(); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::string text() const { return std::to_string(port_); }

 private:
  void close_both() {
    boost::system::error_code ignored;
    v4_.close(ignored);
    v6_.close(ignored);
  }

  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::socket v4_{io_};
  boost::asio::ip::tcp::socket v6_{io_};
  std::uint16_t port_ = 0;
};

}  // namespace jelt_quor_gui::testing
