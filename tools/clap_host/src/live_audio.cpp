/*
 * Loops a source through a hosted plug-in on a thread of its own, at the pace of real time.
 * start() launches run(), which fills, processes, reports and sleeps block by block until stop()
 * clears the flag and joins. The observer is called on that thread.
 */
#include "clap_host/live_audio.hpp"

#include <chrono>

namespace clap_host_tool {

LiveAudio::LiveAudio(HostedPlugin& plugin, const Audio& source, std::uint32_t block_size, BlockObserver observer)
    : plugin_(plugin), source_(source), block_size_(block_size), observer_(std::move(observer)) {
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    inputs_[c].assign(block_size, 0.0f);
    outputs_[c].assign(block_size, 0.0f);
    // Taken after assign(); resizing a buffer later would leave these pointers dangling.
    input_pointers_[c] = inputs_[c].data();
    output_pointers_[c] = outputs_[c].data();
  }
}

void LiveAudio::start() {
  if (thread_.joinable()) return;
  // Set before the thread exists, or its loop could see false and end at once.
  running_.store(true);
  thread_ = std::thread([this] { run(); });
}

void LiveAudio::stop() {
  running_.store(false);
  if (thread_.joinable()) thread_.join();
}

void LiveAudio::run() {
  using Clock = std::chrono::steady_clock;
  const std::uint64_t frames = source_.frames();
  std::uint64_t position = 0;
  std::uint64_t processed = 0;  // frames since `origin`
  auto origin = Clock::now();
  if (observer_) observer_(0);
  while (running_.load(std::memory_order_relaxed)) {
    for (std::uint32_t i = 0; i < block_size_; ++i) {
      const float* frame = &source_.samples[position * kChannels];
      inputs_[0][i] = frame[0];
      inputs_[1][i] = frame[1];
      // Wraps within a block, so the loop has no gap.
      if (++position == frames) position = 0;
    }
    if (plugin_.process(input_pointers_, output_pointers_, block_size_) == CLAP_PROCESS_ERROR)
      failed_.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t blocks = blocks_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (observer_) observer_(blocks);
    processed += block_size_;
    // Reckoned from the total, so rounding does not add up: 512 frames at 48000 Hz are due after
    // 10.67 ms.
    const auto due =
        origin +
        std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(processed) * 1e9 / source_.sample_rate));
    const auto now = Clock::now();
    if (now > due + std::chrono::milliseconds(50)) {
      // Far behind (the machine was busy): count it and start the clock again.
      late_.fetch_add(1, std::memory_order_relaxed);
      origin = now;
      processed = 0;
      continue;
    }
    std::this_thread::sleep_until(due);
  }
}

}  // namespace clap_host_tool
