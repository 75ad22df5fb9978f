// The HTTP transport's system side, as each system loads and calls its HTTP
// library (http_transport_posix.cpp: libcurl through dlopen;
// http_transport_windows.cpp: WinHTTP from the system's own folder). What
// the transport does with them, every system alike, is in http_transport.cpp.
// Any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "crash_report/crash_report.hpp"

namespace crash_report::os {

// The functions of a loaded HTTP library that the transport calls.
struct HttpApi;

// The files the process's HTTP library is loaded from, the first that loads.
std::vector<std::string> http_library_files();

// Loads `file` and finds the functions; why not, as the log says it, when it
// cannot. A file that loads stays loaded for the rest of the process.
std::expected<std::shared_ptr<const HttpApi>, std::string> load_http_api(const std::string& file);

// Where and how the envelopes of one DSN are posted, worked out once.
struct HttpPost;
std::shared_ptr<const HttpPost> http_post(const Dsn& dsn);

// Posts `envelope`; true when the server answered with a success (2xx).
bool post_envelope(const HttpApi& api, const HttpPost& post, const std::string& envelope);

}  // namespace crash_report::os
