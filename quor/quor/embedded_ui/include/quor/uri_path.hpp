// The path of a request URI, shared by the page's request handlers.
#pragma once

#include <string_view>

namespace quor {

// scheme://authority/path?query#fragment: the path, without query or
// fragment. A URI without a scheme is taken as a path.
inline std::string_view path_of(std::string_view uri) {
  std::string_view rest = uri;
  if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    rest = uri.substr(scheme + 3);
    const auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace quor
