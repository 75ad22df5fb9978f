// One browser connection of the page server: requests answered in turn while
// it keeps them alive, each within its time limits, and how far its peer got
// (connection_admission::PeerProgress) for the server's ranking under a flood.
// Runs on the server thread; its pending read or write owns it, and its place
// in the server's list while it is open.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include "connection_admission/admission.hpp"

namespace clap_host_tool::page_server {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

class PageConnection : public std::enable_shared_from_this<PageConnection> {
 public:
  using Clock = std::chrono::steady_clock;
  // Every open connection of a server, oldest first.
  using List = std::list<std::shared_ptr<PageConnection>>;
  // The server's answer to a request: refusals and errors too.
  using Answer = std::function<Response(const Request&)>;

  PageConnection(boost::asio::ip::tcp::socket socket, Answer answer, List& connections);

  // Takes its place at the end of `connections`, which it leaves as it closes.
  void enter();
  // Waits for its next request (within the idle limit), then answers it.
  void read();

  // How far the peer got with its current request. Bytes still in the
  // socket count: a request that arrived since the last read has been
  // sent as surely as one already read.
  connection_admission::PeerProgress progress(Clock::time_point now);

  // When the connection last moved: its answer's last write, else the
  // start of its current request.
  Clock::time_point last_moved() const { return last_moved_; }
  Clock::time_point accepted() const { return accepted_; }

  void close();

 private:
  void take_request();
  void on_request();
  void write();

  Answer answer_;
  List& connections_;
  boost::beast::tcp_stream stream_;
  boost::asio::steady_timer idle_;  // the wait for a request
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Response response_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>> serializer_;
  List::iterator place_;
  const Clock::time_point accepted_ = Clock::now();
  Clock::time_point last_moved_ = Clock::now();
  bool open_ = false;
  bool answering_ = false;
  bool answered_ = false;  // a request of it has been answered (or is being)
};

}  // namespace clap_host_tool::page_server
