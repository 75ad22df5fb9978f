/*
 * Decides at the start of each block how much loudness history still applies, then publishes the
 * readings of the input and output meters. It predicts where the transport should be from the
 * previous block and compares that with where it is, and it watches the clock for long gaps
 * between blocks. The outcome ranges from keeping everything, through dropping unfinished gating
 * blocks or the windows, to restarting the integrated measurement. Both meters are reset together
 * so that their readings stay comparable.
 */
#include "vantrel_dsp/meters/loudness_stage.hpp"

#include <cmath>

namespace vantrel_pro_core_device::processor {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// Nanoseconds of a duration in seconds, saturating; never fails.
std::uint64_t to_nanos(double seconds) noexcept {
  const double ns = std::round(seconds * 1e9);
  // Written as a negation so that NaN also ends up as 0.
  if (!(ns > 0.0)) return 0;
  // The largest double below 2^64; saturating from here avoids an out-of-range cast.
  if (ns >= 18446744073709549568.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(ns);
}

// now - before in nanoseconds, or nothing when the clock went backwards.
std::optional<std::uint64_t> elapsed_nanos(ClockReading before, ClockReading now) noexcept {
  // 128 bits keep seconds times a billion from overflowing before the subtraction.
  const unsigned __int128 a = static_cast<unsigned __int128>(before.seconds) * kNanosPerSecond + before.nanoseconds;
  const unsigned __int128 b = static_cast<unsigned __int128>(now.seconds) * kNanosPerSecond + now.nanoseconds;
  if (b < a) return std::nullopt;
  const unsigned __int128 d = b - a;
  return d > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(d);
}

std::uint64_t samples_of(double seconds, double sample_rate) noexcept {
  const double v = std::round(seconds * sample_rate);
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709549568.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// The transport with every value the comparison cannot use marked unknown.
Transport readable(Transport t) noexcept {
  if (!std::isfinite(t.beats.value)) t.beats = {};
  if (!std::isfinite(t.seconds.value)) t.seconds = {};
  if (!(std::isfinite(t.tempo.value) && t.tempo.value > 0.0)) t.tempo = {};
  if (!std::isfinite(t.tempo_increment)) t.tempo_increment = 0.0;
  return t;
}

}  // namespace

// Advances the prior transport by the given samples and compares positions, in seconds if both
// sides know them, otherwise in beats. The tolerance is in seconds. Undecided comes back only from
// the beats test, when a position or the current tempo is unknown.
TransportContinuity compare_transports(const Transport& prior_transport, std::uint64_t samples,
                                       const Transport& current_transport, double tolerance,
                                       double sample_rate) noexcept {
  const Transport prior = readable(prior_transport);
  const Transport current = readable(current_transport);
  const drovik_event::TransportPositions expected = prior.advance(samples, sample_rate);
  const bool seconds_known = expected.seconds.valid && current.seconds.valid;

  auto beats_test = [&]() {
    if (!(expected.beats.valid && current.beats.valid && current.tempo.valid)) return TransportContinuity::Undecided;
    // Converts the tolerance to beats: 0.005 s at 120 beats per minute is 0.01 beats.
    const double tb = tolerance * current.tempo.value / 60.0;
    if (std::fabs(current.beats.value - expected.beats.value) <= tb) return TransportContinuity::Continuous;
    if (!current.loop_active) return TransportContinuity::Jump;
    const drovik_event::TransportLoop& loop = current.beat_loop;
    if (loop.valid && expected.beats.value >= loop.end - tb) {
      // Carries the overshoot past the loop end to its start: with a loop from 4 to 8, an expected
      // 8.5 becomes 4.5. The max covers an expected position just short of the end, which maps to
      // the start itself.
      const double wrapped = loop.start + std::max(expected.beats.value - loop.end, 0.0);
      return std::fabs(current.beats.value - wrapped) <= tb ? TransportContinuity::LoopWrap : TransportContinuity::Jump;
    }
    return TransportContinuity::Jump;
  };

  if (!current.loop_active) {
    if (seconds_known) {
      return std::fabs(current.seconds.value - expected.seconds.value) <= tolerance ? TransportContinuity::Continuous
                                                                                    : TransportContinuity::Jump;
    }
    return beats_test();
  }
  if (seconds_known) {
    // Tested before the wrap, since most of a loop is played straight on and only its seam needs
    // the loop bounds.
    if (std::fabs(current.seconds.value - expected.seconds.value) <= tolerance) return TransportContinuity::Continuous;
    const drovik_event::TransportLoop& loop = current.seconds_loop;
    if (loop.valid && expected.seconds.value >= loop.end - tolerance) {
      const double wrapped = loop.start + std::max(expected.seconds.value - loop.end, 0.0);
      return std::fabs(current.seconds.value - wrapped) <= tolerance ? TransportContinuity::LoopWrap
                                                                     : TransportContinuity::Jump;
    }
    return TransportContinuity::Jump;
  }
  return beats_test();
}

LoudnessStage::LoudnessStage(double sample_rate, std::uint64_t max_block_length)
    : input_meter_(sample_rate), output_meter_(sample_rate), sample_rate_(sample_rate) {
  for (auto& buffer : output_samples_) buffer.assign(max_block_length, 0.0);
}

// Forgetting the previous transport matters as much as clearing the windows: begin_block() then
// treats a playing transport as a fresh start and restarts the integrated value too.
void LoudnessStage::gap_reset() noexcept {
  previous_transport_.reset();
  input_meter_.reset_windows();
  output_meter_.reset_windows();
}

// Call once before a block's samples. The gap check has to come before the transport cases,
// because gap_reset() changes which of them applies. Returns false only for the block in which
// playback starts.
bool LoudnessStage::begin_block(const std::optional<Transport>& transport, std::uint64_t n, std::uint64_t reset_request,
                                std::optional<ClockReading> now) noexcept {
  // The request is a generation number, so any change resets once and repeating the same number
  // does nothing.
  if (reset_request != reset_generation_) {
    input_meter_.reset_integrated();
    output_meter_.reset_integrated();
    reset_generation_ = reset_request;
  }

  if (now && previous_clock_ && previous_transport_) {
    const std::uint64_t expected = to_nanos(static_cast<double>(previous_length_) / sample_rate_);
    const auto elapsed = elapsed_nanos(*previous_clock_, *now);
    // Allows the previous block's own duration plus half a second, saturating: 480 samples at
    // 48000 Hz give a limit of 510 ms.
    const std::uint64_t limit =
        expected > UINT64_MAX - kNanosPerSecond / 2 ? UINT64_MAX : expected + kNanosPerSecond / 2;
    if (elapsed && *elapsed > limit) {
      // Without a transport playing on both sides, nothing can show that the audio carried on
      // through the gap.
      if (!transport || !previous_transport_->playing || !transport->playing) {
        gap_reset();
      } else {
        const double elapsed_seconds = static_cast<double>(*elapsed) / 1e9;
        // Asks whether playback ran on during the gap, so the whole elapsed time is used: 2 s at
        // 48000 Hz is 96000 samples. If it did, the integrated value survives, though the stricter
        // comparison below can still clear the windows. LoopWrap and Undecided count as a break
        // here.
        const auto result = compare_transports(*previous_transport_, samples_of(elapsed_seconds, sample_rate_),
                                               *transport, 0.5, sample_rate_);
        if (result != TransportContinuity::Continuous) gap_reset();
      }
    }
  }
  // Stored even when empty, so a block without a clock reading also disables the gap check for the
  // next one.
  previous_clock_ = now;

  if (!transport) {
    measure_integrated_ = true;
    // With no transport the integrated measurement always runs; forgetting the old one makes a
    // later playing transport count as a start.
    previous_transport_.reset();
    previous_length_ = n;
    return true;
  }

  const bool stopped = !transport->playing;
  const bool was_playing = previous_transport_ && previous_transport_->playing;
  bool result = true;
  if (!stopped && !was_playing) {
    input_meter_.reset_integrated();
    output_meter_.reset_integrated();
    result = false;
  } else if (stopped && was_playing) {
    // Stopping drops only the unfinished gating block; the integrated value so far stays readable.
    input_meter_.reset_gating();
    output_meter_.reset_gating();
  } else if (!stopped && was_playing) {
    const auto cmp = compare_transports(*previous_transport_, previous_length_, *transport, 0.005, sample_rate_);
    // At a loop seam the windows run on and only the gating block restarts. A jump clears the
    // windows as well but keeps the integrated histogram, and Undecided changes nothing.
    if (cmp == TransportContinuity::LoopWrap) {
      input_meter_.reset_gating();
      output_meter_.reset_gating();
    } else if (cmp == TransportContinuity::Jump) {
      input_meter_.reset_windows();
      output_meter_.reset_windows();
    }
  }
  measure_integrated_ = !stopped;
  previous_transport_ = *transport;
  previous_length_ = n;
  return result;
}

LoudnessReadings LoudnessStage::publish() const noexcept {
  LoudnessReadings r;
  r.values = {input_meter_.momentary(),  input_meter_.short_term(),  input_meter_.integrated(),
              output_meter_.momentary(), output_meter_.short_term(), output_meter_.integrated()};
  // Lets a reader tell whether the values already reflect its reset request.
  r.generation = reset_generation_;
  return r;
}

}  // namespace vantrel_pro_core_device::processor
