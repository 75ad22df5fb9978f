/*
 * One thread, started by the constructor, accepts a connection, reads its request, answers and
 * adds the request to a list that callers get as a copy. The mutex guards that list and the stop
 * flag; the listener and the port are set before the thread starts. The destructor raises the
 * flag, joins the thread and only then closes the listener the thread was using.
 */
#include "loopback_server.hpp"

#include <algorithm>
#include <cctype>

#include "loopback_socket.hpp"

namespace crash_report::testing {

LoopbackServer::LoopbackServer(int status) : status_(status) {
  listener_ = net::listen_on_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  thread_.join();
  net::close_socket(listener_);
}

void LoopbackServer::serve() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // The short wait bounds how long an idle loop goes without looking at stopping_, and so how
    // long the destructor's join takes.
    const net::Socket connection = net::accept_within(listener_, std::chrono::milliseconds(20));
    if (connection == net::kNoSocket) continue;
    handle(connection);
    net::close_socket(connection);
  }
}

void LoopbackServer::handle(std::intptr_t connection) {
  std::string data;
  char buffer[8192];
  auto read_more = [&] {
    const std::size_t n = net::receive_within(connection, buffer, sizeof buffer, std::chrono::milliseconds(5000));
    if (n == 0) return false;
    data.append(buffer, n);
    return true;
  };
  std::size_t header_end;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }
  HttpRequest request;
  const std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto space1 = request_line.find(' ');
  // For "POST /x HTTP/1.1" the spaces are at 4 and 7, so the target is the 2 characters from 5:
  // "/x".
  const auto space2 = request_line.find(' ', space1 + 1);
  request.method = request_line.substr(0, space1);
  request.target = request_line.substr(space1 + 1, space2 - space1 - 1);
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers[name] = value;
  }
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
  // A client that sends Expect may hold its body back until this interim answer, so it goes out
  // before the body is read.
  if (auto it = request.headers.find("expect"); it != request.headers.end()) {
    net::send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  // The reads for the header may already have brought part of the body; only the rest is waited
  // for.
  while (data.size() - (header_end + 4) < length) {
    if (!read_more()) return;
  }
  request.body = data.substr(header_end + 4, length);
  // A redirect leads back to this server.
  const std::string location = status_ >= 300 && status_ < 400 ? "Location: /moved\r\n" : "";
  net::send_all(connection, "HTTP/1.1 " + std::to_string(status_) + " Status\r\n" + location +
                                "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  // The request is recorded after the answer went out, so a client can have its answer before the
  // list shows the request; wait_for covers that gap.
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

std::vector<HttpRequest> LoopbackServer::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  return requests_;
}

std::vector<HttpRequest> LoopbackServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace crash_report::testing
