/*
 * Keeps header values grouped by name, checks a request's text before it is used, and turns status
 * codes into reason phrases. The header map's methods search its entries from the front with one
 * shared comparison, so names differing only in ASCII case always meet in the same entry. Request
 * checking runs the method, the URI and then each header through small byte-by-byte predicates and
 * stops at the first failure. The predicates and the phrase lookup hold no state.
 */
#include "wevel/http.hpp"

#include <algorithm>

namespace wevel::http {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Only A to Z are folded, by adding 32: 'A' (65) becomes 'a' (97), whatever the locale. Names of
  // different length are unequal, and bytes above 0x7F match only themselves.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
  });
}

// RFC 9110 token characters.
bool is_token(std::string_view text) {
  // all_of is true for an empty range, so empty text has to be refused separately.
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](unsigned char c) {
    // "X-Id" passes, while "X Id" and "X:Id" fail on the space and the colon. Non-ASCII bytes fail
    // too.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Visible bytes, spaces, tabs and obs-text; no other control byte.
bool is_header_value(std::string_view text) {
  // An empty value passes. CR and LF lie below 0x20 and are refused, so a value cannot break into
  // a second header line. The unsigned parameter keeps bytes from 0x80 up positive, and thus
  // accepted.
  return std::ranges::all_of(text, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); });
}

// Looks at single bytes only and does not parse the URI: "a b" fails on the space, "a%20b" passes,
// and so does a '%' without hex digits after it. Non-ASCII text must arrive percent-encoded.
bool is_uri(std::string_view text) {
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](unsigned char c) {
    return c > 0x20 && c != 0x7F && c < 0x80 && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' &&
           c != '{' && c != '|' && c != '}';
  });
}

}  // namespace

// The first spelling of a name stays: appending "Accept" and then "accept" leaves one entry,
// "Accept", with two values in the order added.
void HeaderMap::append(std::string_view name, std::string_view value) {
  for (auto& entry : entries_) {
    if (equals_ignoring_case(entry.name, name)) {
      entry.values.emplace_back(value);
      return;
    }
  }
  // A new entry starts with one value and no method removes the last one, which is what lets `get`
  // call front() unchecked.
  entries_.push_back(Entry{std::string(name), {std::string(value)}});
}

void HeaderMap::insert(std::string_view name, std::string_view value) {
  for (auto& entry : entries_) {
    if (equals_ignoring_case(entry.name, name)) {
      // The entry keeps its place and its spelling. The new string is built before the old values
      // are overwritten, so `value` may be a view into one of them.
      entry.values.assign(1, std::string(value));
      return;
    }
  }
  entries_.push_back(Entry{std::string(name), {std::string(value)}});
}

const std::string* HeaderMap::get(std::string_view name) const {
  for (const auto& entry : entries_) {
    // The pointer leads into the map's own storage, so use it before the next append or insert.
    if (equals_ignoring_case(entry.name, name)) return &entry.values.front();
  }
  return nullptr;
}

// The first failure decides the message: a bad method hides a bad URI. Any token counts as a
// method, known or not, and an empty header list passes.
std::expected<void, std::string> Request::validate() const {
  if (!is_token(method)) return std::unexpected(std::string("invalid HTTP method"));
  if (!is_uri(uri)) return std::unexpected(std::string("invalid uri character"));
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return std::unexpected(std::string("invalid HTTP header name"));
    if (!is_header_value(value)) return std::unexpected(std::string("failed to parse header value"));
  }
  return {};
}

// The phrases are string literals, so the returned view stays valid for the whole run.
std::string_view reason_phrase(std::uint16_t status) noexcept {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // Codes without a case, such as 306 or 599, give an empty view whose data() is null, so test
    // for empty before using it as a C string.
    default:
      return {};
  }
}

}  // namespace wevel::http
