// Per-port channel buffers the device works on: allocated zeroed at
// activation for one sample type, never reallocated; the device reaches them
// through windows and (offset, length) ranges inside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace drovik_audio_buffer {

inline constexpr std::string_view kLogTarget = "drovik_audio_buffer";

enum class SampleType : std::uint8_t { F32 = 0, F64 = 1 };

template <typename T>
inline constexpr SampleType sample_type_of = sizeof(T) == 4 ? SampleType::F32 : SampleType::F64;

// A broken range invariant: the text names the violated limit.
[[noreturn]] void range_invariant_failed(const char* text);

// One port of one sample type: one zero-filled array of max_frames samples per channel.
template <typename T>
class AudioPortBufferResource {
 public:
  AudioPortBufferResource(std::uint64_t channel_count, std::uint64_t max_frames)
      : storage_(channel_count, std::vector<T>(max_frames, T(0))), max_frames_(max_frames) {
    views_.reserve(storage_.size());
    for (auto& channel : storage_) views_.emplace_back(channel.data(), channel.size());
  }
  AudioPortBufferResource(AudioPortBufferResource&&) noexcept = default;

  std::uint64_t channel_count() const noexcept { return storage_.size(); }
  std::uint64_t max_frames() const noexcept { return max_frames_; }
  std::span<const std::span<T>> channels() const noexcept { return views_; }

 private:
  std::vector<std::vector<T>> storage_;
  std::vector<std::span<T>> views_;
  std::uint64_t max_frames_;
};

// The device's handle on one port: covers [offset, offset + block_size) of each channel.
template <typename T>
struct PortBufferWindow {
  std::span<const std::span<T>> channels;
  std::uint64_t channel_count = 0;
  std::uint64_t original_block_size = 0;
  std::uint64_t block_size = 0;
  std::uint64_t offset = 0;

  // Checks a sub-block range [window offset + offset, + length) against the window.
  void check_range(std::uint64_t sub_offset, std::uint64_t length) const {
    const std::uint64_t start = offset + sub_offset;
    if (start > original_block_size) range_invariant_failed("assertion failed: offset <= self.original_block_size");
    if (length > original_block_size - start) {
      range_invariant_failed("assertion failed: offset + block_size <= self.original_block_size");
    }
  }

  // Samples [sub_offset, sub_offset + length) of channel `channel`, range-checked.
  std::span<T> range(std::size_t channel, std::uint64_t sub_offset, std::uint64_t length) const {
    check_range(sub_offset, length);
    return channels[channel].subspan(offset + sub_offset, length);
  }
};

// All ports of one sample type inside an active processor.
template <typename T>
class PortBufferSet {
 public:
  PortBufferSet(std::span<const std::uint32_t> input_channels, std::span<const std::uint32_t> output_channels,
                std::uint64_t max_frames)
      : block_size_(max_frames) {
    inputs_.reserve(input_channels.size());
    outputs_.reserve(output_channels.size());
    for (auto count : input_channels) inputs_.emplace_back(count, max_frames);
    for (auto count : output_channels) outputs_.emplace_back(count, max_frames);
    for (const auto& resource : inputs_) input_windows_.push_back(window_of(resource));
    for (const auto& resource : outputs_) output_windows_.push_back(window_of(resource));
  }
  PortBufferSet(PortBufferSet&&) noexcept = default;

  std::uint64_t block_size() const noexcept { return block_size_; }
  std::span<const AudioPortBufferResource<T>> input_resources() const noexcept { return inputs_; }
  std::span<const AudioPortBufferResource<T>> output_resources() const noexcept { return outputs_; }
  std::span<const PortBufferWindow<T>> input_windows() const noexcept { return input_windows_; }
  std::span<const PortBufferWindow<T>> output_windows() const noexcept { return output_windows_; }

  // Checks a sub-block of the set against its block size.
  void check_sub_range(std::uint64_t offset, std::uint64_t new_block_size) const {
    if (offset > block_size_) range_invariant_failed("assertion failed: offset <= self.block_size()");
    if (new_block_size > block_size_ - offset) {
      range_invariant_failed("assertion failed: new_block_size + offset <= self.block_size()");
    }
  }

  // Fills the first `frames` samples of input port `port`: channel j from
  // `source(j)` (a pointer, or null for silence).
  template <typename SourceFn>
  void write_input(std::size_t port, std::uint64_t frames, SourceFn&& source) {
    const auto& window = input_windows_[port];
    window.check_range(0, frames);
    for (std::size_t j = 0; j < window.channel_count; ++j) {
      auto target = window.channels[j].subspan(window.offset, frames);
      const T* from = source(j);
      if (from) {
        std::copy(from, from + frames, target.begin());
      } else {
        std::fill(target.begin(), target.end(), T(0));
      }
    }
  }

  // Copies `frames` samples of output port `port`, channel `channel` into
  // `target`; silence when the set has no such port or channel.
  void read_output(std::size_t port, std::size_t channel, std::uint64_t frames, T* target) const {
    if (port < output_windows_.size() && channel < output_windows_[port].channel_count) {
      const auto& window = output_windows_[port];
      window.check_range(0, frames);
      const auto source = window.channels[channel].subspan(window.offset, frames);
      std::copy(source.begin(), source.end(), target);
    } else {
      std::fill(target, target + frames, T(0));
    }
  }

 private:
  static PortBufferWindow<T> window_of(const AudioPortBufferResource<T>& resource) {
    return {resource.channels(), resource.channel_count(), resource.max_frames(), resource.max_frames(), 0};
  }

  std::vector<AudioPortBufferResource<T>> inputs_;
  std::vector<AudioPortBufferResource<T>> outputs_;
  std::vector<PortBufferWindow<T>> input_windows_;
  std::vector<PortBufferWindow<T>> output_windows_;
  std::uint64_t block_size_;
};

}  // namespace drovik_audio_buffer
