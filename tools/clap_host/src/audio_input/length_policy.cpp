/*
 * Compares the frames read with the length an input's header told: short_of() settles refusals and
 * noticed() notices, and both may answer for the same Counted or TaggedFile shortfall.
 */
#include "audio_input/length_policy.hpp"

namespace clap_host_tool::audio_input {

std::optional<std::uint64_t> LengthPolicy::short_of(std::uint64_t read, bool joined) const {
  if (!frames_ || read >= *frames_) return std::nullopt;
  switch (kind_) {
    case Kind::Stated:
    case Kind::TaggedFile:
      return frames_;
    case Kind::Counted:
      return joined ? std::nullopt : frames_;
    case Kind::Hint:
    case Kind::Placeholder:
      break;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> LengthPolicy::noticed(std::uint64_t read) const {
  // A told length of 0 gives no notice, however many frames were read.
  if (kind_ == Kind::Stated || kind_ == Kind::Placeholder || !frames_ || *frames_ == 0 || read == *frames_)
    return std::nullopt;
  return frames_;
}

}  // namespace clap_host_tool::audio_input
