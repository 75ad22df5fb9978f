// What the length an input's header tells means to its read: one rule per
// input, settled when it is opened, which the reader applies once the frames
// are read. A regular file's length holds; a stream's is a hint (it is read
// to its end); a placeholder is no length at all.
#pragma once

#include <cstdint>
#include <optional>

namespace clap_host_tool::audio_input {

class LengthPolicy {
 public:
  enum class Kind {
    // A regular file read through its descriptor: the frames its reader
    // finds in it (none: not known ahead, as an Ogg file's may not be).
    // Fewer read refuse the file, and that is judged before the reader's
    // own error (a reader that ran out of bytes fails).
    Stated,
    // An MPEG file's Xing or Info count: fewer frames refuse the file
    // unless they proved to be streams put one after another; more are all
    // read, with a notice.
    Counted,
    // A regular file read as a stream for the ID3v2 tag it starts with: its
    // header's length holds as any file's does, judged once the stream's
    // own errors are ruled out; more frames are all read, with a notice.
    TaggedFile,
    // A stream's header, or a file's whose length a recorder capped: the
    // input is read to its end, with a notice where it ended elsewhere.
    Hint,
    // No length (a streaming writer's placeholder, or none stated): the
    // input is read to its end.
    Placeholder,
  };

  static LengthPolicy stated(std::optional<std::uint64_t> frames) { return {Kind::Stated, frames}; }
  static LengthPolicy counted(std::optional<std::uint64_t> frames) { return {Kind::Counted, frames}; }
  static LengthPolicy tagged_file(std::optional<std::uint64_t> frames) { return {Kind::TaggedFile, frames}; }
  // A count of none or 0 is a placeholder.
  static LengthPolicy hint(std::optional<std::uint64_t> frames) {
    return frames.value_or(0) == 0 ? LengthPolicy{Kind::Placeholder, std::nullopt} : LengthPolicy{Kind::Hint, frames};
  }

  Kind kind() const { return kind_; }
  // The frames known before the input is read: a Stated length alone.
  std::optional<std::uint64_t> known() const { return kind_ == Kind::Stated ? frames_ : std::nullopt; }

  // Whether the decoder's own error is reported before the length is judged.
  bool decoder_error_first() const { return kind_ != Kind::Stated; }
  // Whether a shortfall is judged before the reader's and the stream's
  // errors (a file read through its descriptor), or after them.
  bool judged_first() const { return kind_ == Kind::Stated || kind_ == Kind::Counted; }
  // The length `read` frames fall short of, where that refuses the input;
  // `joined`: the decoder found streams put one after another.
  std::optional<std::uint64_t> short_of(std::uint64_t read, bool joined) const;
  // The length a notice names, where the input ended elsewhere than its
  // header told and was read to its end.
  std::optional<std::uint64_t> noticed(std::uint64_t read) const;

 private:
  LengthPolicy(Kind kind, std::optional<std::uint64_t> frames) : kind_(kind), frames_(frames) {}
  Kind kind_;
  std::optional<std::uint64_t> frames_;
};

}  // namespace clap_host_tool::audio_input
