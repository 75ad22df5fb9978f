// A regular file's start, read as a stream without moving its descriptor.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <streambuf>

namespace clap_host_tool::audio_input {

// A regular file's bytes from its start through pread(), a page at a time,
// for reading its header without moving the descriptor's position.
class PreadBuffer : public std::streambuf {
 public:
  explicit PreadBuffer(int fd) : fd_(fd) { setg(buffer_.data(), buffer_.data(), buffer_.data()); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const off_t at = start_ + (egptr() - eback());
    ssize_t n = 0;
    do {
      n = ::pread(fd_, buffer_.data(), buffer_.size(), at);
    } while (n < 0 && errno == EINTR);
    start_ = at;
    setg(buffer_.data(), buffer_.data(), buffer_.data() + std::max<ssize_t>(n, 0));
    return n > 0 ? traits_type::to_int_type(buffer_[0]) : traits_type::eof();
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (dir == std::ios_base::end) return pos_type(off_type(-1));
    if (dir == std::ios_base::cur) offset += start_ + (gptr() - eback());
    return seekpos(pos_type(offset), which);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    const off_type at = position;
    if (at < 0) return pos_type(off_type(-1));
    if (at >= start_ && at <= start_ + (egptr() - eback())) {
      setg(eback(), eback() + (at - start_), egptr());
    } else {
      start_ = static_cast<off_t>(at);
      setg(buffer_.data(), buffer_.data(), buffer_.data());
    }
    return position;
  }

 private:
  int fd_;
  off_t start_ = 0;  // the file offset of the buffer's first byte
  std::array<char, 4096> buffer_{};
};

}  // namespace clap_host_tool::audio_input
