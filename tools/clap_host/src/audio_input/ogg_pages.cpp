#include "audio_input/ogg_pages.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace clap_host_tool::audio_input {

// Whether a regular Ogg file ends with a whole page marked as the last of its
// stream, as its format requires: a page is at most 65,307 bytes, so its
// start lies in the file's last ones.
bool ogg_file_ends_whole(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  const off_t end = status.st_size;
  std::vector<unsigned char> tail(static_cast<std::size_t>(std::min<off_t>(end, 27 + 255 + 255 * 255)));
  const off_t from = end - static_cast<off_t>(tail.size());
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  // The last page: the latest "OggS" whose header and segments end at the file's end.
  for (std::size_t at = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; at-- > 0;) {
    if (std::memcmp(tail.data() + at, "OggS", 4) != 0) continue;
    const std::size_t segments = tail[at + 26];
    if (at + 27 + segments > tail.size()) continue;
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) size += tail[at + 27 + i];
    if (at + size == tail.size()) return (tail[at + 5] & 0x04u) != 0;
  }
  return false;
}

// The logical streams a regular Ogg file chains one after another (each
// begins with pages marked as first, after a page that was not), walking its
// pages from the start to the first bytes that are no page.
std::size_t ogg_file_links(int fd) {
  std::size_t links = 0;
  bool first = false;
  std::array<unsigned char, 27 + 255> header{};
  off_t at = 0;
  while (true) {
    std::size_t got = 0;
    while (got < header.size()) {
      const ssize_t n = ::pread(fd, header.data() + got, header.size() - got, at + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < 27 || std::memcmp(header.data(), "OggS", 4) != 0 || got < 27 + std::size_t{header[26]}) return links;
    std::size_t size = 27 + header[26];
    for (std::size_t i = 0; i < header[26]; ++i) size += header[27 + i];
    const bool begins = (header[5] & 0x02u) != 0;
    if (begins && !first) ++links;
    first = begins;
    at += static_cast<off_t>(size);
  }
}

std::string ogg_chain(const std::string& name, std::size_t links) {
  return fmt::format(
      "cannot read {}: it chains {} Ogg streams one after another (as a recording of a broadcast does), and only "
      "the first of them can be read; the audio of {} would be lost",
      name, links, links == 2 ? std::string("the second") : fmt::format("the other {}", links - 1));
}

}  // namespace clap_host_tool::audio_input
