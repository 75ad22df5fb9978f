// Plays a looped stereo source through an active plug-in in real time, one
// block per block period, on an audio thread of its own. Every buffer is
// made before the thread starts; the loop neither allocates nor locks (the
// plug-in's process call is the plug-in's business).
//
// Thread: construct, start, stop and read the counts on one thread (the
// host's main thread); the loop and the observer run on the audio thread.
// Ownership: the caller owns it; it borrows the plug-in and the source,
// which must outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "clap_host/audio_file.hpp"
#include "clap_host/hosted_plugin.hpp"

namespace clap_host_tool {

class LiveAudio {
 public:
  static constexpr std::uint32_t kChannels = 2;
  // Called on the audio thread before its first block (with 0) and after
  // each block with the blocks processed so far, so that a test can count
  // what the loop does there, the thread's first block included.
  using BlockObserver = std::function<void(std::uint64_t blocks)>;

  // `source` is interleaved stereo with at least one frame; the plug-in is active.
  LiveAudio(HostedPlugin& plugin, const Audio& source, std::uint32_t block_size, BlockObserver observer = {});
  ~LiveAudio() { stop(); }
  LiveAudio(const LiveAudio&) = delete;
  LiveAudio& operator=(const LiveAudio&) = delete;

  void start();
  // Ends the loop after the block in progress and joins the thread.
  void stop();

  std::uint64_t blocks() const { return blocks_.load(std::memory_order_relaxed); }
  // Times the loop fell more than 50 ms behind and restarted its clock.
  std::uint64_t late_blocks() const { return late_.load(std::memory_order_relaxed); }
  std::uint64_t failed_blocks() const { return failed_.load(std::memory_order_relaxed); }

 private:
  void run();

  HostedPlugin& plugin_;
  const Audio& source_;
  const std::uint32_t block_size_;
  const BlockObserver observer_;
  std::vector<float> inputs_[kChannels];
  std::vector<float> outputs_[kChannels];
  const float* input_pointers_[kChannels]{};
  float* output_pointers_[kChannels]{};
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> blocks_{0}, late_{0}, failed_{0};
  std::thread thread_;
};

}  // namespace clap_host_tool
