/*
 * Decodes through libsndfile, from a descriptor or through callbacks on a StreamInput. Either way
 * of opening fills info_, from which the later queries answer, and read() counts its frames
 * against the limit that stop_after() sets.
 */
#include "audio_input/decoder.hpp"

#include <algorithm>

#include "audio_input/stream_input.hpp"

namespace clap_host_tool::audio_input {

std::unique_ptr<SndFileDecoder> SndFileDecoder::open_file(int fd) {
  std::unique_ptr<SndFileDecoder> decoder(new SndFileDecoder);
  // SF_FALSE keeps sf_close() from closing the descriptor, which stays the caller's and is read
  // again for the header.
  decoder->file_ = sf_open_fd(fd, SFM_READ, &decoder->info_, SF_FALSE);
  if (decoder->file_ == nullptr) return nullptr;
  return decoder;
}

std::unique_ptr<SndFileDecoder> SndFileDecoder::open_stream(StreamInput& in) {
  std::unique_ptr<SndFileDecoder> decoder(new SndFileDecoder);
  SF_VIRTUAL_IO io = stream_io();
  decoder->file_ = sf_open_virtual(&io, SFM_READ, &decoder->info_, &in);
  if (decoder->file_ == nullptr) return nullptr;
  return decoder;
}

SndFileDecoder::~SndFileDecoder() {
  if (file_ != nullptr) sf_close(file_);
}

std::size_t SndFileDecoder::read(float* out, std::size_t frames) {
  // With a stop at 1000 and 900 frames read, a request for 4096 becomes 100, and the next one 0.
  // The subtraction is unsigned, so the stop must not be set below what was already read.
  if (stop_) frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames, *stop_ - read_));
  if (frames == 0) return 0;
  const sf_count_t n = sf_readf_float(file_, out, static_cast<sf_count_t>(frames));
  if (n <= 0) return 0;
  read_ += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

std::optional<std::string> SndFileDecoder::error() const {
  const int error = sf_error(file_);
  if (error == SF_ERR_NO_ERROR) return std::nullopt;
  return std::string(sf_error_number(error));
}

std::optional<std::uint64_t> SndFileDecoder::frames() const {
  if (info_.frames >= SF_COUNT_MAX) return std::nullopt;
  return std::min(static_cast<std::uint64_t>(info_.frames), stop_.value_or(SF_COUNT_MAX));
}

void SndFileDecoder::stop_after(std::uint64_t frames) { stop_ = frames; }

}  // namespace clap_host_tool::audio_input
