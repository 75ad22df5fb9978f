#include "page_connection.hpp"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "connection_admission/http_head_probe.hpp"

namespace clap_host_tool::page_server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using connection_admission::PeerProgress;

constexpr auto kIdleTimeout = std::chrono::seconds(30);
// The longest an answer may take to be read, whole.
constexpr auto kDrainLimit = std::chrono::seconds(10);
// An answer that has waited this long for its reader to take more is stalled.
constexpr auto kStallTime = std::chrono::seconds(1);
// Bytes read from a connection at a time.
constexpr std::size_t kReadChunk = 4096;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;

}  // namespace

PageConnection::PageConnection(tcp::socket socket, Answer answer, List& connections)
    : answer_(std::move(answer)), connections_(connections), stream_(std::move(socket)), idle_(stream_.get_executor()) {
  beast::error_code ignored;
  stream_.socket().non_blocking(true, ignored);
}

void PageConnection::enter() {
  place_ = connections_.insert(connections_.end(), shared_from_this());
  open_ = true;
}

void PageConnection::read() {
  answering_ = false;
  last_moved_ = Clock::now();
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  parser_->eager(true);
  idle_.expires_after(kIdleTimeout);
  idle_.async_wait([weak = weak_from_this()](beast::error_code error) {
    if (auto self = weak.lock(); self && !error) self->close();
  });
  take_request();
}

PeerProgress PageConnection::progress(Clock::time_point now) {
  if (answering_) return now - last_moved_ >= kStallTime ? PeerProgress::Stalled : PeerProgress::Answering;
  PeerProgress progress = PeerProgress::Part;  // in its body
  if (parser_ && parser_->is_done()) {
    progress = PeerProgress::Request;  // read whole, its answer not begun yet
  } else if (!parser_ || !parser_->is_header_done()) {
    const auto buffered = buffer_.cdata();
    progress = connection_admission::http_head_progress(
        stream_.socket().native_handle(), std::string_view(static_cast<const char*>(buffered.data()), buffered.size()));
  }
  // A connection asking again ranks with those being answered: one that
  // pipelines requests without reading the answers is no page loading.
  if (progress == PeerProgress::Request && answered_) return PeerProgress::Answering;
  return progress;
}

void PageConnection::close() {
  if (!open_) return;
  open_ = false;
  idle_.cancel();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
  connections_.erase(place_);  // may drop the last owner but one: the caller holds it
}

// Parses what was read and reads what the socket holds, without waiting;
// then waits until it holds more. A request's bytes are thus in the socket
// or in the buffer whenever progress() looks, never on their way between
// the two.
void PageConnection::take_request() {
  for (;;) {
    beast::error_code error;
    if (buffer_.size() > 0) {
      buffer_.consume(parser_->put(buffer_.data(), error));
      if (error && error != http::error::need_more) return close();
      if (parser_->is_done()) return on_request();
    }
    const std::size_t got = stream_.socket().read_some(buffer_.prepare(kReadChunk), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code waited) {
        if (waited || !self->open_) return self->close();
        self->take_request();
      });
      return;
    }
    if (error) return close();  // the end of the stream too
    buffer_.commit(got);
  }
}

void PageConnection::on_request() {
  idle_.cancel();
  answering_ = true;
  answered_ = true;
  last_moved_ = Clock::now();
  const Request& request = parser_->get();
  response_ = answer_(request);
  response_.keep_alive(request.keep_alive());
  response_.prepare_payload();
  serializer_.emplace(response_);
  // The whole answer within the drain limit, whatever the reader does.
  stream_.expires_after(kDrainLimit);
  write();
}

// Writes what the socket takes now; each write that moves on counts as
// progress, and the next waits until the reader made room.
void PageConnection::write() {
  http::async_write_some(stream_, *serializer_,
                         [self = shared_from_this()](beast::error_code write_error, std::size_t) {
                           self->last_moved_ = Clock::now();
                           if (write_error || !self->open_) {
                             self->close();
                           } else if (!self->serializer_->is_done()) {
                             self->write();
                           } else if (!self->response_.keep_alive()) {
                             self->close();
                           } else {
                             self->read();
                           }
                         });
}

}  // namespace clap_host_tool::page_server
