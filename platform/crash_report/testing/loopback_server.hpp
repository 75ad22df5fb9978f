// A small HTTP/1.1 server on 127.0.0.1 for tests: answers every request with
// one status (200 unless told; a redirect to /moved on this server) and
// records it. One thread accepts and serves connections one by one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crash_report::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(int status = 200);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // Waits until at least `count` requests arrived or the time is up.
  std::vector<HttpRequest> wait_for(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<HttpRequest> requests();

 private:
  void serve();
  // A descriptor or a Winsock SOCKET (loopback_socket.hpp).
  void handle(std::intptr_t connection);

  std::intptr_t listener_ = -1;
  std::uint16_t port_ = 0;
  int status_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HttpRequest> requests_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace crash_report::testing
