// Ogg pages: the walk of a stream's pages as its bytes pass, and the checks
// of a regular file's first and last pages.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace clap_host_tool::audio_input {

// The Ogg pages the stream's bytes make, as they pass: whether it ended
// with its last page whole (one marked as the end of its stream), as the
// format requires; the pages state no length ahead.
struct OggPages {
  bool pages = true;  // until the bytes are no Ogg pages
  std::array<unsigned char, 27 + 255> header{};
  std::size_t have = 0;         // bytes of a page header
  std::uint64_t body_left = 0;  // of the page
  bool last = false;            // the page was marked as the last
  // Logical streams begun one after another (a chain): each begins with
  // pages marked as first, after a page that was not.
  std::size_t links = 0;
  bool first = false;  // the page was marked as the first of its stream
  bool ended_whole() const { return pages && have == 0 && body_left == 0 && last; }
  void see(const unsigned char* bytes, std::size_t n) {
    while (n > 0 && pages) {
      if (body_left > 0) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(body_left, n));
        body_left -= k;
        bytes += k;
        n -= k;
        continue;
      }
      const std::size_t need = have < 27 ? 27 : 27 + std::size_t{header[26]};
      const std::size_t k = std::min(need - have, n);
      std::memcpy(header.data() + have, bytes, k);
      have += k;
      bytes += k;
      n -= k;
      if (have == 27 && std::memcmp(header.data(), "OggS", 4) != 0) pages = false;
      if (have >= 27 && have == 27 + std::size_t{header[26]}) {
        for (std::size_t i = 27; i < have; ++i) body_left += header[i];
        last = (header[5] & 0x04u) != 0;
        const bool begins = (header[5] & 0x02u) != 0;
        if (begins && !first) ++links;
        first = begins;
        have = 0;
      }
    }
  }
};

// Whether a regular Ogg file ends with a whole page marked as the last of its
// stream, as its format requires: a page is at most 65,307 bytes, so its
// start lies in the file's last ones.
bool ogg_file_ends_whole(int fd);

// The logical streams a regular Ogg file chains one after another (each
// begins with pages marked as first, after a page that was not), walking its
// pages from the start to the first bytes that are no page.
std::size_t ogg_file_links(int fd);

// The refusal of a file or stream that chains `links` Ogg streams.
std::string ogg_chain(const std::string& name, std::size_t links);

}  // namespace clap_host_tool::audio_input
