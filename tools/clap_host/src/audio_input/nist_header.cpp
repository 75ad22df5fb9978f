#include "audio_input/header_length.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace clap_host_tool::audio_input {

// NIST SPHERE: "NIST_1A\n", the header's length, then lines of a name, a type
// and a value up to "end_head"; "sample_count -i N" counts the frames.
HeaderLength nist_length(std::istream& in) {
  std::array<char, 1024> text{};
  in.read(text.data(), text.size());
  const std::string_view header(text.data(), static_cast<std::size_t>(in.gcount()));
  const auto at = header.find("\nsample_count -i ");
  if (at == std::string_view::npos || header.find("end_head") < at) return {};
  std::uint64_t frames = 0;
  bool digits = false;
  for (std::size_t i = at + 17; i < header.size() && header[i] >= '0' && header[i] <= '9'; ++i) {
    if (frames > std::numeric_limits<std::uint64_t>::max() / 10 - 1) return {};
    frames = frames * 10 + static_cast<std::uint64_t>(header[i] - '0');
    digits = true;
  }
  if (!digits) return {};
  return {frames};
}

}  // namespace clap_host_tool::audio_input
