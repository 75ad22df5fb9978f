#include "clap_host/audio_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <istream>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <sndfile.h>

#include "audio_input/decoder.hpp"
#include "audio_input/header_length.hpp"
#include "audio_input/length_policy.hpp"
#include "audio_input/ogg_pages.hpp"
#include "audio_input/pread_buffer.hpp"
#include "audio_input/stream_input.hpp"
#include "clap_host/mpeg_input.hpp"
#include "clap_host/standard_streams.hpp"
#include "foundation/unique_fd.hpp"

namespace clap_host_tool {

using foundation::UniqueFd;
using namespace audio_input;

namespace {

// Frames read at a time.
constexpr sf_count_t kChunkFrames = 64 * 1024;

std::string seconds(std::uint64_t frames, double rate) {
  return fmt::format("{:.3f} s", rate > 0.0 ? static_cast<double>(frames) / rate : 0.0);
}

std::string ends_early(const std::string& name, std::uint64_t announced, std::uint64_t held, double rate) {
  const std::uint64_t missing = announced - held;
  return fmt::format("{} ends early: its header announces {} frames ({}), the file holds {} ({}); {} frame{} missing",
                     name, announced, seconds(announced, rate), held, seconds(held, rate), missing,
                     missing == 1 ? " is" : "s are");
}

// Whether a regular file's header holds a streaming writer's placeholders
// for its length, or its cap (the file was saved from a pipe, or its writer
// was stopped): its reader would stop short of its end, or refuse it.
bool holds_placeholders(int fd) {
  PreadBuffer start(fd);
  std::istream header(&start);
  const HeaderLength told = header_length(header);
  return told.placeholder || told.capped;
}

// Whether a regular file starts with an ID3v2 tag.
bool starts_with_id3v2(int fd) {
  std::array<unsigned char, kId3HeaderBytes> head{};
  return ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
         id3v2_tag_bytes(head).has_value();
}

}  // namespace

struct AudioReader::State {
  std::string name;
  UniqueFd input;
  std::unique_ptr<StreamInput> stream;  // none: a regular file, read through its descriptor
  std::unique_ptr<Decoder> decoder;
  int container = 0;  // libsndfile's (SF_FORMAT_OGG...); 0 for MPEG audio
  LengthPolicy length = LengthPolicy::hint(std::nullopt);
  std::uint64_t frames = 0;           // read so far
  std::optional<std::string> notice;  // set by finish()
};

AudioReader::AudioReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;
AudioReader::~AudioReader() = default;

std::uint32_t AudioReader::channels() const { return state_->decoder->channels(); }
double AudioReader::sample_rate() const { return state_->decoder->sample_rate(); }
std::optional<std::uint64_t> AudioReader::length() const { return state_->length.known(); }

std::expected<AudioReader, std::string> AudioReader::open(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->name = path.string();
  const std::string& name = state->name;
  // Opened once: a FIFO's writer is met by this open alone, and a regular
  // file's header is read again through the same descriptor.
  state->input = UniqueFd(::open(standard_stream_path(path, STDIN_FILENO).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!state->input) {
    if (errno == ENOENT) return std::unexpected(fmt::format("cannot read {}: no such file", name));
    return std::unexpected(fmt::format("cannot read {}: {}", name, std::strerror(errno)));
  }
  const int fd = state->input.get();
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(fmt::format("cannot read {}: {}", name, std::strerror(errno)));
  if (S_ISDIR(status.st_mode)) return std::unexpected(fmt::format("cannot read {}: it is a folder", name));
  const bool regular = S_ISREG(status.st_mode);
  bool tagged_file = false;
  // A stream's length is a hint; so is a file's read as one, but for the
  // ID3v2 tag it starts with alone: its header's length holds.
  const auto stream_length = [&](std::optional<std::uint64_t> frames) {
    return tagged_file ? LengthPolicy::tagged_file(frames) : LengthPolicy::hint(frames);
  };
  // MPEG audio is decoded on its own, to its last frame (libsndfile's reader
  // stops at the frame count of a Xing or Info header, and fails on junk
  // after the last frame). The length is not known before the last frame:
  // none is promised.
  const auto open_mpeg = [&](std::expected<MpegInput, std::string> input) -> std::expected<AudioReader, std::string> {
    if (!input) return std::unexpected(fmt::format("cannot read {}: {}", name, input.error()));
    auto decoder = std::make_unique<MpegDecoder>(std::move(*input));
    state->length = state->stream ? stream_length(decoder->counted()) : LengthPolicy::counted(decoder->counted());
    state->container = 0;
    state->decoder = std::move(decoder);
    return AudioReader(std::move(state));
  };
  if (regular && is_mpeg_file(fd)) return open_mpeg(MpegInput::open_file(fd));
  const bool placeholders = regular && (holds_placeholders(fd) || flac_file_holds_more(fd));
  tagged_file = regular && !placeholders && starts_with_id3v2(fd);
  std::unique_ptr<SndFileDecoder> decoder;
  if (regular && !placeholders && !tagged_file) {
    decoder = SndFileDecoder::open_file(fd);
    // MPEG audio that libsndfile finds where the check above did not.
    if (decoder && decoder->container() == SF_FORMAT_MPEG) {
      decoder.reset();
      return open_mpeg(MpegInput::open_file(fd));
    }
  } else {
    // A stream, or a file whose header tells no length, too short a one, or
    // that starts with an ID3v2 tag (which the reader skips for some formats
    // only): read to the end.
    state->stream = std::make_unique<StreamInput>();
    StreamInput& in = *state->stream;
    in.fd = fd;
    drop_id3v2_tags(in);
    const bool chunked = take_header(in) != Container::Other;
    if (!chunked && in.keeps_all()) {
      const auto start = mpeg_stream_start(in.kept, [&in](unsigned char* out, std::size_t count) {
        return static_cast<std::size_t>(in.take(out, static_cast<sf_count_t>(count)));
      });
      if (start) return open_mpeg(MpegInput::open_stream(fd, *start));
    }
    // What the header announced, read before placeholders were put in.
    std::optional<std::uint64_t> announced;
    if (chunked) {
      const HeaderLength told = header_length_in(in.kept);
      announced = told.frames;
      put_placeholders(in, told);
    }
    const auto stated = chunked ? std::nullopt : take_stated_length(in);
    if (stated) announced = stated;
    in.position = 0;
    decoder = SndFileDecoder::open_stream(in);
    // Another stream's header has been read by now.
    if (decoder && !chunked && !stated) announced = header_length_in(in.kept).frames;
    if (decoder && decoder->container() == SF_FORMAT_W64 && announced) decoder->stop_after(*announced);
    state->length = stream_length(announced);
  }
  if (!decoder) return std::unexpected(fmt::format("cannot read {}: {}", name, sf_strerror(nullptr)));
  if (!state->stream && decoder->container() == SF_FORMAT_OGG) {
    if (const std::size_t links = ogg_file_links(fd); links > 1) return std::unexpected(ogg_chain(name, links));
  }
  if (decoder->channels() < 1 || decoder->channels() > 2)
    return std::unexpected(fmt::format("{} has {} channels; mono or stereo is supported", name, decoder->channels()));
  // The reader quietly shortens a file whose data ends early; its header
  // still tells, so the file is refused before anything is rendered.
  if (!state->stream && decoder->frames()) {
    PreadBuffer start(fd);
    std::istream header(&start);
    const auto announced = announced_frames(header);
    const auto held = *decoder->frames();
    if (announced && *announced > held)
      return std::unexpected(ends_early(name, *announced, held, decoder->sample_rate()));
    if (announced && *announced < held && decoder->container() == SF_FORMAT_W64) decoder->stop_after(*announced);
  }
  if (!state->stream) state->length = LengthPolicy::stated(decoder->frames());
  state->container = decoder->container();
  state->decoder = std::move(decoder);
  return AudioReader(std::move(state));
}

std::size_t AudioReader::read(float* out, std::size_t frames) {
  const std::size_t n = state_->decoder->read(out, frames);
  state_->frames += n;
  return n;
}

std::expected<std::uint64_t, std::string> AudioReader::finish() {
  State& s = *state_;
  const std::string& name = s.name;
  const std::uint64_t frames = s.frames;
  const double rate = s.decoder->sample_rate();
  const LengthPolicy& length = s.length;
  const auto decoder_error = [&]() -> std::optional<std::string> {
    if (auto error = s.decoder->error()) return fmt::format("cannot read {} after {} frames: {}", name, frames, *error);
    return std::nullopt;
  };
  if (length.decoder_error_first()) {
    if (auto error = decoder_error()) return std::unexpected(*error);
  }
  // A file that holds fewer frames than its header tells is refused; an
  // MPEG file that holds more is read whole.
  if (length.judged_first()) {
    if (const auto told = length.short_of(frames, s.decoder->joined()))
      return std::unexpected(ends_early(name, *told, frames, rate));
  }
  // An Ogg file without its last page: one whose length the reader cannot
  // tell has been handed the first part of it, and one cut at a page's end
  // is taken for whole.
  if (!s.stream && s.container == SF_FORMAT_OGG && (!length.known() || !ogg_file_ends_whole(s.input.get()))) {
    return std::unexpected(
        fmt::format("{} ends early: it does not end as its format requires (its last page is missing); the file "
                    "holds {} frames ({})",
                    name, frames, seconds(frames, rate)));
  }
  if (!length.decoder_error_first()) {
    if (auto error = decoder_error()) return std::unexpected(*error);
  }
  // An Ogg stream's reader stops at the end of its first logical stream:
  // the rest is read, for another one chained after it.
  if (s.stream && s.container == SF_FORMAT_OGG && s.stream->error == 0) {
    std::array<unsigned char, 64 * 1024> rest{};
    while (s.stream->take(rest.data(), rest.size()) > 0) {
    }
    if (s.stream->ogg.links > 1) return std::unexpected(ogg_chain(name, s.stream->ogg.links));
  }
  if (s.stream && s.stream->error != 0)
    return std::unexpected(
        fmt::format("cannot read {} after {} frames: {}", name, frames, std::strerror(s.stream->error)));
  if (frames == 0) return std::unexpected(fmt::format("{} holds no audio frames; nothing to render", name));
  // An Ogg stream states no length ahead: cut short, it lacks its last page.
  if (s.stream && s.container == SF_FORMAT_OGG && !s.stream->ogg.ended_whole()) {
    s.notice = fmt::format(
        "{} ended after {} frames ({}) without the last page its format requires; all of them "
        "were read",
        name, frames, seconds(frames, rate));
  }
  // A tagged file's header holds, once its stream read without an error.
  if (!length.judged_first()) {
    if (const auto told = length.short_of(frames, s.decoder->joined()))
      return std::unexpected(ends_early(name, *told, frames, rate));
  }
  // A stream's header may have been written before its writer knew the
  // length; an MPEG file's may count less than the file holds.
  if (const auto told = length.noticed(frames)) {
    s.notice = fmt::format("{} ended after {} frames ({}) where its header announced {} ({}); all of them were read",
                           name, frames, seconds(frames, rate), *told, seconds(*told, rate));
  }
  return frames;
}

const std::optional<std::string>& AudioReader::notice() const { return state_->notice; }

std::expected<Audio, std::string> read_audio(const std::filesystem::path& path) {
  auto reader = AudioReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  Audio audio;
  audio.channels = reader->channels();
  audio.sample_rate = reader->sample_rate();
  // The buffer grows by what is read, never by what a header claims.
  std::uint64_t frames = 0;
  while (true) {
    audio.samples.resize((frames + kChunkFrames) * audio.channels);
    const std::size_t read = reader->read(audio.samples.data() + frames * audio.channels, kChunkFrames);
    if (read == 0) break;
    frames += read;
  }
  audio.samples.resize(frames * audio.channels);
  audio.samples.shrink_to_fit();
  if (auto done = reader->finish(); !done) return std::unexpected(done.error());
  audio.notice = reader->notice();
  return audio;
}

}  // namespace clap_host_tool
