// What turns an input's bytes into frames: libsndfile for the containers it
// reads, libmpg123 for MPEG audio. The reader above asks each the same
// questions; what a header's length means is the length policy's concern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <sndfile.h>

#include "clap_host/mpeg_input.hpp"

namespace clap_host_tool::audio_input {

struct StreamInput;

// Thread: one thread at a time. Ownership: the reader's.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::uint32_t channels() const = 0;
  virtual double sample_rate() const = 0;
  // Up to `frames` frames into `out` (interleaved); 0 at the end or on an error.
  virtual std::size_t read(float* out, std::size_t frames) = 0;
  // Once read() gave 0: why decoding stopped before the end, if it did.
  virtual std::optional<std::string> error() const = 0;
  // Whether what was read proved to be streams put one after another, whose
  // lengths need not add up to the first one's header.
  virtual bool joined() const { return false; }
};

// libsndfile's reader, over a regular file's descriptor or a StreamInput.
class SndFileDecoder final : public Decoder {
 public:
  // Null where libsndfile refuses the input; sf_strerror(nullptr) says why.
  static std::unique_ptr<SndFileDecoder> open_file(int fd);
  // `in` must outlive the decoder.
  static std::unique_ptr<SndFileDecoder> open_stream(StreamInput& in);
  ~SndFileDecoder() override;

  std::uint32_t channels() const override { return static_cast<std::uint32_t>(info_.channels); }
  double sample_rate() const override { return info_.samplerate; }
  std::size_t read(float* out, std::size_t frames) override;
  std::optional<std::string> error() const override;

  // The container (SF_FORMAT_WAV, SF_FORMAT_OGG, ...).
  int container() const { return info_.format & SF_FORMAT_TYPEMASK; }
  // The frames the reader says the input holds; none where it cannot tell.
  std::optional<std::uint64_t> frames() const;
  // Reads no further than `frames` (a Wave64 header's count, where the
  // reader would go on past it into the chunks after the audio).
  void stop_after(std::uint64_t frames);

 private:
  SndFileDecoder() = default;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  std::optional<std::uint64_t> stop_;
  std::uint64_t read_ = 0;
};

// libmpg123's, through MpegInput: to the last frame.
class MpegDecoder final : public Decoder {
 public:
  explicit MpegDecoder(MpegInput input) : input_(std::move(input)) {}

  std::uint32_t channels() const override { return input_.channels(); }
  // In whole hertz, as libsndfile reports a rate.
  double sample_rate() const override { return static_cast<int>(input_.sample_rate()); }
  std::size_t read(float* out, std::size_t frames) override { return input_.read(out, frames); }
  std::optional<std::string> error() const override { return input_.error(); }
  bool joined() const override { return input_.stitched(); }

  // The frames its Xing or Info header counts, where it counts any.
  std::optional<std::uint64_t> counted() const { return input_.announced(); }

 private:
  MpegInput input_;
};

}  // namespace clap_host_tool::audio_input
