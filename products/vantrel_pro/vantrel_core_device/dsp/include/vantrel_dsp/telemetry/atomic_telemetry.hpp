// Meter readings, loudness, the clip trace and the processing status on their
// way from the audio thread to the editor: lock-free cells written after every
// block, merged into snapshots on the editor's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/poisonable_mutex.hpp"
#include "foundation/seams.hpp"
#include "vantrel_dsp/meters/loudness_value.hpp"
#include "vantrel_dsp/telemetry/clip_trace.hpp"

namespace vantrel_pro_core_device::telemetry {

inline constexpr float kFloorDb = -120.0f;
inline constexpr std::size_t kHistoryFrames = 728;
inline constexpr std::size_t kHistoryBuckets = 728;
inline constexpr double kBucketHz = 120.0;

// Statuses of the processing stream.
inline constexpr std::uint32_t kStatusInactive = 0;
inline constexpr std::uint32_t kStatusActive = 1;
inline constexpr std::uint32_t kStatusBypassed = 2;

// dB of a linear level: -120 at or below 1e-6 (and for NaN), never below -120.
float level_db(float linear) noexcept;

// ---- The processor's per-block record -------------------------------------

struct ChannelLevel {
  double energy = 0.0;
  std::uint64_t samples = 0;
  float peak = 0.0f;
};

struct BlockMeters {
  double sample_rate = 0.0;
  std::uint64_t frames = 0;
  double input_energy = 0.0;
  double output_energy = 0.0;
  std::array<float, 2> true_peak{};
  std::uint64_t samples = 0;
  std::array<ChannelLevel, 2> input{};
  std::array<ChannelLevel, 2> clip_output{};
  std::array<ChannelLevel, 2> output{};
  std::array<float, 2> gain_reduction{};
  float input_peak = 0.0f;
  float output_peak = 0.0f;
  float curve = 0.5f;
  float ceiling_db = 0.0f;
  float clean_below_db = 0.0f;
  std::array<std::uint8_t, 2> clip_activity{};
  std::uint8_t status = 1;

  // Clears what a block accumulates; the curve params stay.
  void begin_block(std::uint64_t block_length) noexcept;
};

struct BlockMeterFrame {
  BlockMeterFrame(double sample_rate, std::uint64_t max_block_length);

  ClipTrace clip_trace;
  BlockMeters meters;
};

// ---- The snapshot the editor reads ------------------------------------------

struct ChannelLevelTelemetry {
  std::string_view name;
  float peak_db = kFloorDb;
  float rms_db = kFloorDb;
  float max_peak_db = kFloorDb;
  float max_rms_db = kFloorDb;
  bool over_dbfs = false;
  float true_peak_db = kFloorDb;
  float max_true_peak_db = kFloorDb;
  bool over_true_peak = false;

  friend bool operator==(const ChannelLevelTelemetry&, const ChannelLevelTelemetry&) = default;
};

struct LevelTelemetry {
  float peak_db = kFloorDb;
  float rms_db = kFloorDb;
  float max_peak_db = kFloorDb;
  float max_rms_db = kFloorDb;
  bool over_dbfs = false;
  float true_peak_db = kFloorDb;
  float max_true_peak_db = kFloorDb;
  bool over_true_peak = false;
  std::array<ChannelLevelTelemetry, 2> channels{ChannelLevelTelemetry{"L"}, ChannelLevelTelemetry{"R"}};

  friend bool operator==(const LevelTelemetry&, const LevelTelemetry&) = default;
};

struct SideLoudnessTelemetry {
  LoudnessValue momentary;
  LoudnessValue short_term;
  LoudnessValue integrated;
  friend bool operator==(const SideLoudnessTelemetry&, const SideLoudnessTelemetry&) = default;
};

struct LoudnessTelemetry {
  SideLoudnessTelemetry input;
  SideLoudnessTelemetry output;
  friend bool operator==(const LoudnessTelemetry&, const LoudnessTelemetry&) = default;
};

struct GainReductionChannel {
  std::string_view name;
  float db = 0.0f;
  float max_db = 0.0f;
  friend bool operator==(const GainReductionChannel&, const GainReductionChannel&) = default;
};

struct GainReductionTelemetry {
  float db = 0.0f;
  float max_db = 0.0f;
  std::array<GainReductionChannel, 2> channels{GainReductionChannel{"L"}, GainReductionChannel{"R"}};
  friend bool operator==(const GainReductionTelemetry&, const GainReductionTelemetry&) = default;
};

struct ClipTraceTelemetry {
  double bucket_hz = kBucketHz;
  std::array<std::vector<ClipTraceBucket>, 2> channels;
  friend bool operator==(const ClipTraceTelemetry&, const ClipTraceTelemetry&) = default;
};

struct CurveParamsTelemetry {
  float curve = 0.5f;
  float ceiling_db = 0.0f;
  float clean_below_db = -3.0f;
  friend bool operator==(const CurveParamsTelemetry&, const CurveParamsTelemetry&) = default;
};

struct ProcessingTelemetry {
  std::uint32_t status = kStatusInactive;  // written as "inactive", "active", "bypassed"
  std::uint64_t session_id = 0;
  friend bool operator==(const ProcessingTelemetry&, const ProcessingTelemetry&) = default;
};

struct TelemetrySnapshot {
  std::uint64_t seq = 0;
  double sample_rate = 0.0;
  ProcessingTelemetry processing;
  LevelTelemetry input;
  LevelTelemetry output;
  LoudnessTelemetry loudness;
  LevelTelemetry clip_output;
  GainReductionTelemetry gain_reduction;
  std::array<std::uint8_t, 2> clip_activity{};
  ClipTraceTelemetry clip_trace;
  CurveParamsTelemetry curve_params;
  float curve_marker_input_peak_db = kFloorDb;
  std::optional<float> loudness_match_db;

  friend bool operator==(const TelemetrySnapshot&, const TelemetrySnapshot&) = default;
};

struct TelemetryState {
  std::optional<TelemetrySnapshot> telemetry;
  bool visible = false;
};

struct TelemetryFrame {
  foundation::MonotonicTime built_at;
  TelemetrySnapshot snapshot;
};

// ---- Cells -------------------------------------------------------------------

// One metering point in linear terms: the audio thread raises and smooths
// them with a few operations a block, and the editor's thread turns them
// into decibels as it builds a frame. Every decibel reading is a
// non-decreasing function of its cell, so a held linear maximum reads as the
// maximum of the readings.
struct LevelCells {
  std::atomic<float> peak{0.0f};             // highest sample magnitude since the last frame
  std::atomic<double> mean_square{0.0};      // the smoothed RMS level squared: the smoothing state
  std::atomic<float> max_peak{0.0f};         // held
  std::atomic<double> max_mean_square{0.0};  // held
  std::atomic<float> true_peak{0.0f};        // since the last frame
  std::atomic<float> max_true_peak{0.0f};    // held
  std::atomic<bool> over_dbfs{false};
  std::atomic<bool> over_true_peak{false};
};

// A metering point as the audio thread keeps it between hand-overs to its
// LevelCells: the smoothing state, the held maxima, and what came since the
// last hand-over.
struct KeptLevel {
  double mean_square = 0.0;
  double max_mean_square = 0.0;
  float peak = 0.0f;
  float max_peak = 0.0f;
  float true_peak = 0.0f;
  float max_true_peak = 0.0f;
  bool over_dbfs = false;
  bool over_true_peak = false;
};

// Six loudness readings behind a sequence lock; one writer (the audio thread).
class LoudnessBlock {
 public:
  struct Reading {
    std::array<LoudnessValue, 6> values{};
    std::uint64_t generation = 0;
  };

  void write(const std::array<LoudnessValue, 6>& values, std::uint64_t generation) noexcept;
  Reading read() const noexcept;

  static std::uint64_t encode(LoudnessValue v) noexcept;
  static LoudnessValue decode(std::uint64_t word) noexcept;

 private:
  std::array<std::atomic<std::uint64_t>, 6> words_{};
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> generation_{0};
};

class AtomicTelemetry {
 public:
  explicit AtomicTelemetry(std::uint64_t initial_visibility = 0);
  AtomicTelemetry(const AtomicTelemetry&) = delete;
  AtomicTelemetry& operator=(const AtomicTelemetry&) = delete;

  // Audio thread, after every block: the block's readings are kept on the
  // audio thread's side (plain arithmetic, no power or logarithm) and handed
  // over to the cells only while an editor reads them (visible). The
  // readings since the last frame (peaks, true peaks, overs, gain reduction,
  // clip activity) start again with the first block after the editor shows,
  // and a snapshot reads them only once that block was handed over; the held
  // maxima and the RMS smoothing run on through the hidden time.
  void publish_block(const BlockMeterFrame& frame) noexcept;
  // Held maxima back to -120 (gain reduction to 0); any thread.
  void reset_maxima() noexcept;
  // The loudness-match gain of the monitoring, or none.
  void set_loudness_match_db(std::optional<double> db) noexcept;
  LoudnessBlock& loudness() noexcept { return loudness_; }

  // A new stream: at activation and whenever a new showing restarts the trace.
  void restart_stream(double sample_rate) noexcept;
  // The stream ends: at deactivation.
  void stop_stream() noexcept;

  // Editor commands.
  void set_visible(bool visible) noexcept;
  void request_integrated_reset() noexcept;

  // Editor's thread: everything since the page's previous poll.
  TelemetryState snapshot(std::optional<std::uint64_t> after_seq);

  std::uint64_t visibility_counter() const noexcept { return visibility_counter_.load(std::memory_order_acquire); }
  std::uint64_t integrated_reset_counter() const noexcept {
    return integrated_reset_counter_.load(std::memory_order_acquire);
  }
  std::uint64_t maxima_reset_counter() const noexcept { return maxima_reset_counter_.load(std::memory_order_acquire); }
  std::uint64_t seq() const noexcept { return seq_.load(std::memory_order_acquire); }
  std::uint64_t session_id() const noexcept { return session_id_.load(std::memory_order_acquire); }
  std::uint32_t status() const noexcept { return status_.load(std::memory_order_acquire); }
  double sample_rate() const noexcept { return sample_rate_.load(std::memory_order_acquire); }

 private:
  enum Side : std::size_t { kInput = 0, kClipOutput = 1, kOutput = 2 };

  struct History {
    std::deque<TelemetryFrame> frames;
    std::uint64_t seen_visibility = 0;
    std::uint64_t seen_maxima_resets = 0;
    std::array<std::size_t, 2> bucket_totals{};

    void clear() {
      frames.clear();
      bucket_totals = {};
    }
  };

  // `since_showing`: a block since the editor last showed was handed over.
  TelemetrySnapshot build_frame(std::uint64_t seq, bool since_showing);
  void push_frame(History& history, TelemetryFrame frame);
  static void prune_by_age(History& history, foundation::MonotonicTime now);
  static TelemetrySnapshot merge(const History& history, std::optional<std::uint64_t> after_seq);

  std::array<ClipTraceRing, 2> trace_rings_;
  std::atomic<std::uint64_t> visibility_counter_;
  std::atomic<std::uint64_t> seq_{1};
  foundation::PoisonableMutex<History> history_;
  std::atomic<double> sample_rate_{0.0};
  std::array<std::array<LevelCells, 2>, 3> levels_;
  LevelCells input_total_;
  LevelCells output_total_;  // its true-peak cells and flags are the side's
  std::array<std::atomic<float>, 2> gain_reduction_db_{};
  std::array<std::atomic<float>, 2> max_gain_reduction_db_{};
  std::array<std::atomic<std::uint32_t>, 2> clip_activity_{};
  std::atomic<std::uint64_t> session_id_{0};
  LoudnessBlock loudness_;
  std::atomic<std::uint64_t> integrated_reset_counter_{0};
  std::atomic<std::uint64_t> maxima_reset_counter_{0};
  std::atomic<float> curve_{0.5f};
  std::atomic<float> ceiling_db_{0.0f};
  std::atomic<float> clean_below_db_{-3.0f};
  std::atomic<float> input_peak_{0.0f};  // linear
  // What the audio thread keeps of the cells (audio thread only).
  struct Kept {
    std::array<std::array<KeptLevel, 2>, 3> levels{};
    KeptLevel input_total;
    KeptLevel output_total;
    std::array<float, 2> gain_reduction_db{};
    std::array<float, 2> max_gain_reduction_db{};
    std::array<std::uint32_t, 2> clip_activity{};
    std::uint64_t seen_maxima_resets = 0;
    std::uint64_t shown_visibility = 0;  // the visibility counter of the last hand-over
  };
  Kept kept_;
  // The RMS smoothing weight of the last block length (audio thread only).
  std::uint64_t weight_frames_ = 0;
  double weight_rate_ = 0.0;
  double smoothing_weight_ = 1.0;
  std::atomic<float> loudness_match_db_;
  std::atomic<std::uint32_t> status_{kStatusInactive};
  // The visibility counter of the first block handed over after the editor
  // last showed (written by the audio thread after that block's cells).
  std::atomic<std::uint64_t> handed_over_visibility_{0};
};

}  // namespace vantrel_pro_core_device::telemetry
