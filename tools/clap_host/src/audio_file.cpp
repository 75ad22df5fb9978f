#include "clap_host/audio_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <span>
#include <spanstream>
#include <streambuf>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sndfile.h>

#include "audio_input/header_length.hpp"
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

struct SndFileCloser {
  void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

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

}  // namespace

namespace {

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
  SndFile file;
  std::optional<MpegInput> mpeg;  // MPEG audio, decoded on its own instead of through `file`
  SF_INFO info{};
  std::uint64_t frames = 0;  // read so far
  // A stream's header's length, where it states one (a WAVE stream's read
  // before its placeholders were put in): a hint, the stream is read to its end.
  // An MPEG file's Xing or Info count is one too: the file is read to its last frame.
  std::optional<std::uint64_t> stream_announced;
  std::optional<std::string> notice;  // set by finish()
  // The frames a Wave64 header states, where the reader would go on past
  // them into the chunks after the audio.
  std::optional<std::uint64_t> limit;
  // A regular file read as a stream for the ID3v2 tag it starts with alone:
  // its header's length holds, as any other file's does.
  bool tagged_file = false;
};

AudioReader::AudioReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;
AudioReader::~AudioReader() = default;

std::uint32_t AudioReader::channels() const { return static_cast<std::uint32_t>(state_->info.channels); }
double AudioReader::sample_rate() const { return state_->info.samplerate; }
std::optional<std::uint64_t> AudioReader::length() const {
  if (state_->stream || state_->info.frames >= SF_COUNT_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(state_->info.frames);
}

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
  // MPEG audio is decoded on its own, to its last frame (libsndfile's reader
  // stops at the frame count of a Xing or Info header, and fails on junk
  // after the last frame).
  const auto open_mpeg = [&](std::expected<MpegInput, std::string> input) -> std::expected<AudioReader, std::string> {
    if (!input) return std::unexpected(fmt::format("cannot read {}: {}", name, input.error()));
    state->file.reset();
    state->mpeg = std::move(*input);
    state->info.channels = static_cast<int>(state->mpeg->channels());
    state->info.samplerate = static_cast<int>(state->mpeg->sample_rate());
    // The length is not known before the last frame: none is promised.
    state->info.frames = SF_COUNT_MAX;
    state->stream_announced = state->mpeg->announced();
    return AudioReader(std::move(state));
  };
  if (S_ISREG(status.st_mode) && is_mpeg_file(fd)) return open_mpeg(MpegInput::open_file(fd));
  // A stream, or a file whose header tells no length, too short a one, or
  // that starts with an ID3v2 tag (which the reader skips for some formats
  // only): read to the end.
  const auto open_stream = [&]() -> std::optional<std::expected<AudioReader, std::string>> {
    state->file.reset();
    state->info = SF_INFO{};
    state->stream = std::make_unique<StreamInput>();
    state->stream->fd = fd;
    drop_id3v2_tags(*state->stream);
    const bool chunked = take_header(*state->stream) != Container::Other;
    if (!chunked && state->stream->keeps_all()) {
      StreamInput& in = *state->stream;
      const auto start = mpeg_stream_start(in.kept, [&in](unsigned char* out, std::size_t count) {
        return static_cast<std::size_t>(in.take(out, static_cast<sf_count_t>(count)));
      });
      if (start) return open_mpeg(MpegInput::open_stream(fd, *start));
    }
    // What the header announced, read before placeholders were put in.
    if (chunked) {
      const HeaderLength told = header_length_in(state->stream->kept);
      state->stream_announced = told.frames;
      put_placeholders(*state->stream, told);
    }
    const auto stated = chunked ? std::nullopt : take_stated_length(*state->stream);
    if (stated) state->stream_announced = stated;
    state->stream->position = 0;
    SF_VIRTUAL_IO io = stream_io();
    state->file.reset(sf_open_virtual(&io, SFM_READ, &state->info, state->stream.get()));
    // Another stream's header has been read by now.
    if (state->file && !chunked && !stated) state->stream_announced = header_length_in(state->stream->kept).frames;
    if (state->file && (state->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64)
      state->limit = state->stream_announced;
    return std::nullopt;
  };
  const bool regular = S_ISREG(status.st_mode);
  const bool placeholders = regular && (holds_placeholders(fd) || flac_file_holds_more(fd));
  state->tagged_file = regular && !placeholders && starts_with_id3v2(fd);
  if (regular && !placeholders && !state->tagged_file) {
    state->file.reset(sf_open_fd(fd, SFM_READ, &state->info, SF_FALSE));
    // MPEG audio that libsndfile finds where the check above did not.
    if (state->file && (state->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
      return open_mpeg(MpegInput::open_file(fd));
  } else if (auto opened = open_stream()) {
    return std::move(*opened);
  }
  if (!state->file) return std::unexpected(fmt::format("cannot read {}: {}", name, sf_strerror(nullptr)));
  if (!state->stream && (state->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
    if (const std::size_t links = ogg_file_links(fd); links > 1) return std::unexpected(ogg_chain(name, links));
  }
  if (state->info.channels < 1 || state->info.channels > 2)
    return std::unexpected(fmt::format("{} has {} channels; mono or stereo is supported", name, state->info.channels));
  // The reader quietly shortens a file whose data ends early; its header
  // still tells, so the file is refused before anything is rendered.
  if (!state->stream && state->info.frames < SF_COUNT_MAX) {
    PreadBuffer start(fd);
    std::istream header(&start);
    const auto announced = announced_frames(header);
    const auto held = static_cast<std::uint64_t>(state->info.frames);
    if (announced && *announced > held)
      return std::unexpected(ends_early(name, *announced, held, state->info.samplerate));
    if (announced && *announced < held && (state->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64) {
      state->limit = announced;
      state->info.frames = static_cast<sf_count_t>(*announced);
    }
  }
  return AudioReader(std::move(state));
}

std::size_t AudioReader::read(float* out, std::size_t frames) {
  if (state_->mpeg) {
    const std::size_t n = state_->mpeg->read(out, frames);
    state_->frames += n;
    return n;
  }
  if (state_->limit)
    frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames, *state_->limit - state_->frames));
  if (frames == 0) return 0;
  const sf_count_t n = sf_readf_float(state_->file.get(), out, static_cast<sf_count_t>(frames));
  if (n <= 0) return 0;
  state_->frames += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

std::expected<std::uint64_t, std::string> AudioReader::finish() {
  State& s = *state_;
  const std::string& name = s.name;
  const std::uint64_t frames = s.frames;
  const double rate = s.info.samplerate;
  if (s.mpeg && s.mpeg->error())
    return std::unexpected(fmt::format("cannot read {} after {} frames: {}", name, frames, *s.mpeg->error()));
  // An MPEG file that holds fewer frames than its header counts is refused,
  // as a WAVE file is; one that holds more is read whole.
  if (s.mpeg && !s.stream && s.stream_announced && frames < *s.stream_announced && !s.mpeg->stitched())
    return std::unexpected(ends_early(name, *s.stream_announced, frames, rate));
  if (!s.stream && s.info.frames < SF_COUNT_MAX && frames < static_cast<std::uint64_t>(s.info.frames))
    return std::unexpected(ends_early(name, static_cast<std::uint64_t>(s.info.frames), frames, rate));
  // An Ogg file without its last page: one whose length the reader cannot
  // tell has been handed the first part of it, and one cut at a page's end
  // is taken for whole.
  if (!s.stream && (s.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
      (s.info.frames == SF_COUNT_MAX || !ogg_file_ends_whole(s.input.get()))) {
    return std::unexpected(
        fmt::format("{} ends early: it does not end as its format requires (its last page is missing); the file "
                    "holds {} frames ({})",
                    name, frames, seconds(frames, rate)));
  }
  if (const int error = s.mpeg ? SF_ERR_NO_ERROR : sf_error(s.file.get()); error != SF_ERR_NO_ERROR)
    return std::unexpected(fmt::format("cannot read {} after {} frames: {}", name, frames, sf_error_number(error)));
  // An Ogg stream's reader stops at the end of its first logical stream:
  // the rest is read, for another one chained after it.
  if (s.stream && (s.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && s.stream->error == 0) {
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
  if (s.stream && (s.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && !s.stream->ogg.ended_whole()) {
    s.notice = fmt::format(
        "{} ended after {} frames ({}) without the last page its format requires; all of them "
        "were read",
        name, frames, seconds(frames, rate));
  }
  // A stream's header may have been written before its writer knew the
  // length; an MPEG file's may count less than the file holds.
  if (s.tagged_file && s.stream_announced && frames < *s.stream_announced)
    return std::unexpected(ends_early(name, *s.stream_announced, frames, rate));
  if ((s.stream || s.mpeg) && s.stream_announced && *s.stream_announced != 0 && frames != *s.stream_announced) {
    s.notice =
        fmt::format("{} ended after {} frames ({}) where its header announced {} ({}); all of them were read", name,
                    frames, seconds(frames, rate), *s.stream_announced, seconds(*s.stream_announced, rate));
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
