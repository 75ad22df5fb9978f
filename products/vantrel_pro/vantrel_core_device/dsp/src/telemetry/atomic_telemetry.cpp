/*
 * Carries metering from the audio thread to an editor through atomic cells. publish_block folds
 * each block into plain values the audio thread keeps, and hands them to the cells while the
 * visibility counter is odd. snapshot, under the history lock, takes the cells into a frame when
 * seq_ has moved, stores it in a bounded history and merges the frames newer than the caller's
 * number. Counters for visibility, resets and sessions let each side notice a change and drop
 * stale readings. Loudness takes its own path, through a block of words guarded by a sequence
 * number.
 */
#include "vantrel_dsp/telemetry/atomic_telemetry.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

namespace vantrel_pro_core_device::telemetry {
namespace {

// Frames older than this leave the history, except the newest, which prune_by_age keeps whatever
// its age.
constexpr auto kHistoryAge = std::chrono::seconds(6);
// Marks an absent loudness match, as an atomic float has no empty state; build_frame turns it back
// into no value.
constexpr std::uint32_t kQuietNanBits = 0x7FC00000u;

// Readings at or below this mean square show the floor, and the smoothing
// starts again from silence there.
constexpr double kFloorMeanSquare = static_cast<double>(1e-6f) * static_cast<double>(1e-6f);

// Raises `cell` to `v`: a stored value that is not >= v (NaN included) is
// replaced; a NaN never enters. Only a higher value costs a write.
template <class T>
void raise(std::atomic<T>& cell, T v) noexcept {
  // Without this, `current >= v` would be false for a NaN and the exchange would store it.
  if (std::isnan(v)) return;
  T current = cell.load(std::memory_order_relaxed);
  while (!(current >= v)) {
    // A failed exchange reloads `current`, so the test is made again against whatever was stored
    // meanwhile, such as the 0 a frame leaves.
    if (cell.compare_exchange_weak(current, v, std::memory_order_relaxed)) return;
  }
}

void raise(std::atomic<std::uint32_t>& cell, std::uint32_t v) noexcept {
  std::uint32_t current = cell.load(std::memory_order_relaxed);
  while (current < v) {
    if (cell.compare_exchange_weak(current, v, std::memory_order_relaxed)) return;
  }
}

// Mean squares stay in 64 bits until here. The root makes an amplitude of them, as level_db
// expects: 0.25 gives 0.5, about -6.02 dB.
float rms_db_of(double mean_square) noexcept { return level_db(static_cast<float>(std::sqrt(mean_square))); }

// The larger of two readings; a NaN gives way to the other.
float larger(float a, float b) noexcept {
  // Two NaNs still give a NaN: raise_kept drops it, and build_frame puts kFloorDb in as a further
  // operand where it needs a number.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

// Raises a reading the audio thread keeps to v; a NaN never enters.
void raise_kept(float& kept, float v) noexcept {
  // Written as a negated >= so that a kept NaN would be replaced too.
  if (!std::isnan(v) && !(kept >= v)) kept = v;
}

// One metering point: block peak p, sum of squares e over n samples, with h
// the RMS smoothing weight of the block, into what the audio thread keeps.
// Linear throughout; a peak that is not a number raises nothing, as its
// reading would be the floor.
void accumulate_level(KeptLevel& kept, float p, double e, std::uint64_t n, double h) noexcept {
  // A block without samples counts as silence instead of 0 / 0, so the smoothed level decays
  // through it.
  const double r2 = n == 0 ? 0.0 : e / static_cast<double>(n);
  const double q = kept.mean_square > kFloorMeanSquare ? kept.mean_square : 0.0;
  // One step from the kept mean square towards the block's: from q = 0.04 with r2 = 0.25 and h =
  // 0.1 it goes to 0.061.
  double smoothed = (r2 - q) * h + q;
  // The stored value is thus neither negative nor NaN, which keeps the maximum below and the root
  // in rms_db_of well defined.
  if (!(smoothed > 0.0)) smoothed = 0.0;  // NaN included
  kept.mean_square = smoothed;
  raise_kept(kept.peak, p);
  raise_kept(kept.max_peak, p);
  if (!(kept.max_mean_square >= smoothed)) kept.max_mean_square = smoothed;
  // Strictly above 1: a peak at exactly full scale does not set the flag.
  if (p > 1.0f) kept.over_dbfs = true;
}

// Called for the output total and the output channels alone, which is why it stands apart from
// accumulate_level.
void accumulate_true_peak(KeptLevel& kept, float v) noexcept {
  raise_kept(kept.true_peak, v);
  raise_kept(kept.max_true_peak, v);
  if (v > 1.0f) kept.over_true_peak = true;
}

// The readings since the last frame that the audio thread keeps start again.
void forget_since_last_frame(KeptLevel& kept) noexcept {
  // The mean square and the maxima stay, as the smoothing and the held readings run on while the
  // editor is hidden.
  kept.peak = 0.0f;
  kept.true_peak = 0.0f;
  kept.over_dbfs = false;
  kept.over_true_peak = false;
}

// Hands what the audio thread kept over to the cells the editor reads; the
// readings since the last frame start again. On the first hand-over after
// the editor shows (`fresh`) the cells' readings since the last frame are
// replaced: what they held is from before the editor hid.
void publish_level(LevelCells& cells, KeptLevel& kept, bool fresh) noexcept {
  // A running level and not a peak, so the latest value overwrites the one before.
  cells.mean_square.store(kept.mean_square, std::memory_order_relaxed);
  if (fresh) {
    cells.peak.store(kept.peak, std::memory_order_relaxed);
    cells.true_peak.store(kept.true_peak, std::memory_order_relaxed);
    cells.over_dbfs.store(kept.over_dbfs, std::memory_order_relaxed);
    cells.over_true_peak.store(kept.over_true_peak, std::memory_order_relaxed);
  } else {
    raise(cells.peak, kept.peak);
    raise(cells.true_peak, kept.true_peak);
    // Stored only when true: writing false would erase an over from an earlier block that no frame
    // has taken yet.
    if (kept.over_dbfs) cells.over_dbfs.store(true, std::memory_order_relaxed);
    if (kept.over_true_peak) cells.over_true_peak.store(true, std::memory_order_relaxed);
  }
  // Raised even when `fresh`, as held maxima outlive a hidden editor. The kept maxima are not
  // cleared below, so they are offered again with each hand-over until forget_maxima.
  raise(cells.max_peak, kept.max_peak);
  raise(cells.max_mean_square, kept.max_mean_square);
  raise(cells.max_true_peak, kept.max_true_peak);
  // These now live in the cells. Left here, they would be raised again after a frame took them,
  // and an old peak would show twice.
  kept.peak = 0.0f;
  kept.true_peak = 0.0f;
  kept.over_dbfs = false;
  kept.over_true_peak = false;
}

// The audio thread's half of a maxima reset; reset_held is the cells' half. Both are needed,
// because publish_level raises the cells from the kept maxima and would bring old ones back.
void forget_maxima(KeptLevel& kept) noexcept {
  kept.max_peak = 0.0f;
  kept.max_mean_square = 0.0;
  kept.max_true_peak = 0.0f;
}

void reset_held(LevelCells& cells) noexcept {
  cells.max_peak.store(0.0f, std::memory_order_relaxed);
  cells.max_mean_square.store(0.0, std::memory_order_relaxed);
  cells.max_true_peak.store(0.0f, std::memory_order_relaxed);
}

// Takes the values since the last frame out of the cells, in decibels; with
// `since_showing` false (no block handed over since the editor showed) those
// stay in the cells, which hold what came before it hid, and read as the floor.
template <class Record>
void take_level(LevelCells& cells, Record& out, bool since_showing) noexcept {
  if (since_showing) {
    // Read and cleared in one exchange, so no peak falls in between: one raised just before is
    // taken now, one raised just after waits for the next frame.
    out.peak_db = level_db(cells.peak.exchange(0.0f, std::memory_order_relaxed));
    out.true_peak_db = level_db(cells.true_peak.exchange(0.0f, std::memory_order_relaxed));
    out.over_dbfs = cells.over_dbfs.exchange(false, std::memory_order_relaxed);
    out.over_true_peak = cells.over_true_peak.exchange(false, std::memory_order_relaxed);
  }
  // Loaded without clearing from here on, since the smoothed level and the held maxima carry over
  // from frame to frame.
  out.rms_db = rms_db_of(cells.mean_square.load(std::memory_order_relaxed));
  out.max_peak_db = level_db(cells.max_peak.load(std::memory_order_relaxed));
  out.max_rms_db = rms_db_of(cells.max_mean_square.load(std::memory_order_relaxed));
  out.max_true_peak_db = level_db(cells.max_true_peak.load(std::memory_order_relaxed));
}

// Combines the readings since the last frame only. RMS and held maxima stay as they are in `into`,
// which merge starts from the newest frame, so the latest ones stand.
template <class Record>
void merge_level(Record& into, const Record& from) noexcept {
  into.peak_db = larger(into.peak_db, from.peak_db);
  into.true_peak_db = larger(into.true_peak_db, from.true_peak_db);
  into.over_dbfs = into.over_dbfs || from.over_dbfs;
  into.over_true_peak = into.over_true_peak || from.over_true_peak;
}

void merge_side(LevelTelemetry& into, const LevelTelemetry& from) noexcept {
  merge_level(into, from);
  for (std::size_t c = 0; c < 2; ++c) merge_level(into.channels[c], from.channels[c]);
}

// Other codes read as 0 before the narrowing, which would otherwise turn 257 into 1.
std::uint8_t activity_code(std::uint32_t v) noexcept { return v == 1 || v == 2 ? static_cast<std::uint8_t>(v) : 0; }

}  // namespace

float level_db(float linear) noexcept {
  // Negated so that a NaN goes to the floor along with zero and negative input, before the
  // logarithm sees it.
  if (!(linear > 1e-6f)) return kFloorDb;
  const float db = 20.0f * std::log10(linear);
  return db > kFloorDb ? db : kFloorDb;
}

void BlockMeters::begin_block(std::uint64_t block_length) noexcept {
  // At least 1, so an empty block still counts as one sample of time in publish_block's smoothing
  // weight.
  frames = std::max<std::uint64_t>(block_length, 1);
  input_energy = 0.0;
  output_energy = 0.0;
  true_peak = {};
  // The count the energies are divided by; left at 0, it makes accumulate_level read silence.
  samples = 0;
  input = {};
  clip_output = {};
  output = {};
  gain_reduction = {};
  input_peak = 0.0f;
  output_peak = 0.0f;
  clip_activity = {};
  status = static_cast<std::uint8_t>(kStatusActive);
}

BlockMeterFrame::BlockMeterFrame(double sample_rate, std::uint64_t max_block_length)
    : clip_trace(sample_rate, max_block_length) {
  meters.sample_rate = sample_rate;
}

// ---- LoudnessBlock -------------------------------------------------------------

std::uint64_t LoudnessBlock::encode(LoudnessValue v) noexcept {
  // State in the high 32 bits and the float's bits in the low 32, so one atomic word holds both
  // and neither can be read without its partner. State 1 with 1.0f packs to 0x000000013F800000.
  return (static_cast<std::uint64_t>(v.state) << 32) | std::bit_cast<std::uint32_t>(v.value);
}

LoudnessValue LoudnessBlock::decode(std::uint64_t word) noexcept {
  LoudnessValue v;
  const auto state = static_cast<std::uint32_t>(word >> 32);
  // A state past kLufs reads as unmeasured, so callers meet no number beyond the ones they know.
  v.state = state > LoudnessValue::kLufs ? LoudnessValue::kUnmeasured : state;
  v.value = std::bit_cast<float>(static_cast<std::uint32_t>(word));
  return v;
}

// The sequence is odd while the words change and even once they are whole, going from 4 through 5
// to 6. It is loaded and stored without an exchange, so there must be one writer at a time: two
// could start from the same number and leave mixed words under an even one.
void LoudnessBlock::write(const std::array<LoudnessValue, 6>& values, std::uint64_t generation) noexcept {
  const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
  sequence_.store(s + 1, std::memory_order_relaxed);
  // Keeps the word stores behind the odd number: a reader that picks up a new word and passes its
  // acquire fence also sees that the sequence moved.
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t i = 0; i < values.size(); ++i) words_[i].store(encode(values[i]), std::memory_order_relaxed);
  generation_.store(generation, std::memory_order_relaxed);
  // Pairs with the acquire load in read: whoever sees this even number sees the words and the
  // generation stored before it.
  sequence_.store(s + 2, std::memory_order_release);
}

// Copies the words and starts over until no write overlapped the copy. The reader waits for the
// writer, never the writer for the reader.
LoudnessBlock::Reading LoudnessBlock::read() const noexcept {
  for (;;) {
    std::uint64_t first = sequence_.load(std::memory_order_acquire);
    while (first & 1) {
      _mm_pause();
      first = sequence_.load(std::memory_order_acquire);
    }
    Reading r;
    for (std::size_t i = 0; i < r.values.size(); ++i) r.values[i] = decode(words_[i].load(std::memory_order_relaxed));
    r.generation = generation_.load(std::memory_order_relaxed);
    // Holds the relaxed loads above ahead of the second look at the sequence. Were that look taken
    // first, a write starting after it could mix new words with old ones unnoticed.
    std::atomic_thread_fence(std::memory_order_acquire);
    // With `first` at 4, a 5 or 6 here means a write ran during the copy, which is then thrown
    // away.
    if (sequence_.load(std::memory_order_relaxed) == first) return r;
  }
}

// ---- AtomicTelemetry: audio side -------------------------------------------------

AtomicTelemetry::AtomicTelemetry(std::uint64_t initial_visibility)
    : visibility_counter_(initial_visibility), loudness_match_db_(std::bit_cast<float>(kQuietNanBits)) {
  // The audio thread writes these types, and an atomic that fell back on a lock could make it wait
  // for the editor.
  static_assert(std::atomic<float>::is_always_lock_free);
  static_assert(std::atomic<double>::is_always_lock_free);
}

// The order matters: stale readings are dropped first, then this block is accumulated, and only
// then are the cells touched. With the editor hidden the work ends after accumulation, so the held
// maxima go on growing and appear once it shows.
void AtomicTelemetry::publish_block(const BlockMeterFrame& frame) noexcept {
  const BlockMeters& m = frame.meters;
  // A NaN, zero or negative rate becomes 1, which keeps the division below defined.
  const double rate = m.sample_rate > 1.0 ? m.sample_rate : 1.0;
  if (m.frames != weight_frames_ || rate != weight_rate_) {
    // Hosts keep their block length, so this runs about once a stream.
    const double t = static_cast<double>(m.frames) / rate;
    // A time constant of 100 ms, so the smoothing runs at the same speed whatever the block
    // length: 480 frames at 48000 Hz last 10 ms and give 1 - e^-0.1, about 0.095.
    double h = t <= 0.0 ? 1.0 : 1.0 - std::exp(-t / 0.1);
    smoothing_weight_ = h > 0.0 ? (h < 1.0 ? h : 1.0) : 0.0;
    weight_frames_ = m.frames;
    weight_rate_ = rate;
  }
  const double h = smoothing_weight_;
  Kept& kept = kept_;

  // The first block an editor that has just shown reads: the readings since
  // the last frame start with it, as for an editor open all along that took
  // a frame just before; the held maxima carry on.
  const std::uint64_t visibility = visibility_counter_.load(std::memory_order_acquire);
  const bool visible = (visibility & 1) != 0;
  // Compares the count and not just its parity: a hide and a show between two blocks take it from
  // 3 to 5, visible both times, yet the readings must start again.
  const bool fresh = visible && visibility != kept.shown_visibility;
  if (fresh) {
    for (auto& side : kept.levels) {
      for (KeptLevel& level : side) forget_since_last_frame(level);
    }
    forget_since_last_frame(kept.input_total);
    forget_since_last_frame(kept.output_total);
    kept.gain_reduction_db = {};
    kept.clip_activity = {};
  }

  // A reset of the held maxima (from any thread) clears what the audio
  // thread keeps of them too, and the cells again: a block handed over
  // meanwhile may have raised them with what it kept from before.
  const std::uint64_t resets = maxima_reset_counter_.load(std::memory_order_acquire);
  // Several resets between two blocks count as one, and the audio thread has no flag to clear for
  // other threads.
  const bool reset = resets != kept.seen_maxima_resets;
  if (reset) {
    kept.seen_maxima_resets = resets;
    for (auto& side : kept.levels) {
      for (KeptLevel& level : side) forget_maxima(level);
    }
    forget_maxima(kept.input_total);
    forget_maxima(kept.output_total);
    kept.max_gain_reduction_db = {};
  }

  accumulate_level(kept.input_total, m.input_peak, m.input_energy, m.samples, h);
  accumulate_level(kept.output_total, m.output_peak, m.output_energy, m.samples, h);
  accumulate_true_peak(kept.output_total, larger(m.true_peak[0], m.true_peak[1]));

  // Mono: the R cells take the first channel again.
  const bool stereo = m.input[0].samples == 0 || m.input[1].samples > 0;
  // {0, 0} for mono; {0, 1} for stereo and also where the first channel has no samples.
  const std::array<unsigned, 2> source{0, stereo ? 1u : 0u};
  // This order gives the first index of levels_ and kept.levels its meaning, and build_frame lists
  // its sides in the same order. Change them together.
  const std::array<const std::array<ChannelLevel, 2>*, 3> sides{&m.input, &m.clip_output, &m.output};
  for (std::size_t side = 0; side < 3; ++side) {
    for (std::size_t c = 0; c < 2; ++c) {
      const ChannelLevel& level = (*sides[side])[source[c]];
      accumulate_level(kept.levels[side][c], level.peak, level.energy, level.samples, h);
    }
  }
  for (std::size_t c = 0; c < 2; ++c) {
    const unsigned s = source[c];
    accumulate_true_peak(kept.levels[kOutput][c], m.true_peak[s]);
    // Gain reduction is kept in the unit it arrives in, as build_frame passes it on without
    // level_db.
    raise_kept(kept.gain_reduction_db[c], m.gain_reduction[s]);
    raise_kept(kept.max_gain_reduction_db[c], m.gain_reduction[s]);
    kept.clip_activity[c] = std::max<std::uint32_t>(kept.clip_activity[c], m.clip_activity[s]);
  }

  // The processing status always (the device reports it); nothing else is
  // handed over while no editor reads: the next block that one does hands
  // over all that was kept.
  status_.store(m.status, std::memory_order_relaxed);
  if (!visible) return;
  // Has to come before the publish_level calls, which then raise the cells to the maxima gathered
  // since the reset.
  if (reset) {
    for (auto& side : levels_) {
      for (LevelCells& cells : side) reset_held(cells);
    }
    reset_held(input_total_);
    reset_held(output_total_);
    for (auto& cell : max_gain_reduction_db_) cell.store(0.0f, std::memory_order_relaxed);
  }
  publish_level(input_total_, kept.input_total, fresh);
  publish_level(output_total_, kept.output_total, fresh);
  for (std::size_t side = 0; side < 3; ++side) {
    for (std::size_t c = 0; c < 2; ++c) publish_level(levels_[side][c], kept.levels[side][c], fresh);
  }
  for (std::size_t c = 0; c < 2; ++c) {
    // The same split as in publish_level: replace what dates from before the hiding, otherwise
    // raise.
    if (fresh) {
      gain_reduction_db_[c].store(kept.gain_reduction_db[c], std::memory_order_relaxed);
      clip_activity_[c].store(kept.clip_activity[c], std::memory_order_relaxed);
    } else {
      raise(gain_reduction_db_[c], kept.gain_reduction_db[c]);
      raise(clip_activity_[c], kept.clip_activity[c]);
    }
    raise(max_gain_reduction_db_[c], kept.max_gain_reduction_db[c]);
    kept.gain_reduction_db[c] = 0.0f;
    kept.clip_activity[c] = 0;
    // For mono both rings get the first channel's buckets.
    for (const ClipTraceBucket& bucket : frame.clip_trace.buckets(source[c])) trace_rings_[c].write(bucket);
  }

  // Each value is stored on its own, so a frame built at this moment may pair one block's curve
  // with another's ceiling.
  curve_.store(m.curve, std::memory_order_relaxed);
  ceiling_db_.store(m.ceiling_db, std::memory_order_relaxed);
  clean_below_db_.store(m.clean_below_db, std::memory_order_relaxed);
  input_peak_.store(m.input_peak, std::memory_order_relaxed);
  if (fresh) {
    kept.shown_visibility = visibility;
    // After the cells: a snapshot that sees it takes what they hold now.
    handed_over_visibility_.store(visibility, std::memory_order_release);
  }
  // Last, so that a snapshot that sees the new number also sees the cells written before it.
  seq_.fetch_add(1, std::memory_order_acq_rel);
}

// Clears the cells at once, so the reset shows even when no block follows. The counter then makes
// publish_block drop the maxima it kept and snapshot drop its history.
void AtomicTelemetry::reset_maxima() noexcept {
  for (auto& side : levels_) {
    for (LevelCells& cells : side) reset_held(cells);
  }
  reset_held(input_total_);
  reset_held(output_total_);
  for (auto& cell : max_gain_reduction_db_) cell.store(0.0f, std::memory_order_relaxed);
  maxima_reset_counter_.fetch_add(1, std::memory_order_acq_rel);
  // The new number differs from the one a caller last saw, so the cleared maxima are delivered and
  // not answered with nothing new.
  seq_.fetch_add(1, std::memory_order_acq_rel);
}

void AtomicTelemetry::set_loudness_match_db(std::optional<double> db) noexcept {
  const float v = db ? static_cast<float>(*db) : std::bit_cast<float>(kQuietNanBits);
  // seq_ is left alone: a new match value builds no frame by itself and goes out with the next
  // one.
  loudness_match_db_.store(v, std::memory_order_relaxed);
}

void AtomicTelemetry::restart_stream(double sample_rate) noexcept {
  sample_rate_.store(sample_rate, std::memory_order_relaxed);
  status_.store(kStatusActive, std::memory_order_relaxed);
  // A changed session id makes push_frame clear the history, so frames of two streams are not
  // merged.
  session_id_.fetch_add(1, std::memory_order_acq_rel);
  // Buckets still unread belong to the stream before this one.
  for (ClipTraceRing& ring : trace_rings_) ring.skip_unread();
  seq_.fetch_add(1, std::memory_order_acq_rel);
}

void AtomicTelemetry::stop_stream() noexcept {
  status_.store(kStatusInactive, std::memory_order_relaxed);
  // Stopping opens a session of its own too, so the inactive frame replaces the stream's history
  // and does not join it.
  session_id_.fetch_add(1, std::memory_order_acq_rel);
  for (ClipTraceRing& ring : trace_rings_) ring.skip_unread();
  seq_.fetch_add(1, std::memory_order_acq_rel);
}

void AtomicTelemetry::set_visible(bool visible) noexcept {
  std::uint64_t current = visibility_counter_.load(std::memory_order_acquire);
  // Steps the counter only when its parity is wrong: at 3, true returns at once and false makes it
  // 4. If another thread steps it first, the failed exchange reloads it and the test runs again,
  // so two calls with the same wish count once.
  while (((current & 1) != 0) != visible) {
    if (visibility_counter_.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) return;
  }
}

void AtomicTelemetry::request_integrated_reset() noexcept {
  // Nothing is measured here. Until the loudness block is written with the new generation,
  // build_frame blanks the integrated values.
  integrated_reset_counter_.fetch_add(1, std::memory_order_acq_rel);
  seq_.fetch_add(1, std::memory_order_acq_rel);
}

// ---- AtomicTelemetry: editor side ------------------------------------------------

TelemetrySnapshot AtomicTelemetry::build_frame(std::uint64_t seq, bool since_showing) {
  // Building empties the cells, so a frame cannot be built twice. snapshot puts it in the history,
  // from where merge can serve it again to a caller with an older number.
  TelemetrySnapshot s;
  s.seq = seq;
  s.sample_rate = sample_rate_.load(std::memory_order_relaxed);
  s.processing.status = status_.load(std::memory_order_relaxed);
  s.processing.session_id = session_id_.load(std::memory_order_acquire);

  take_level(input_total_, s.input, since_showing);
  // publish_block accumulates no true peak for the input total, so these fields show the floor
  // whatever take_level read.
  s.input.true_peak_db = kFloorDb;
  s.input.max_true_peak_db = kFloorDb;
  s.input.over_true_peak = false;
  take_level(output_total_, s.output, since_showing);
  const std::array<LevelTelemetry*, 3> sides{&s.input, &s.clip_output, &s.output};
  for (std::size_t side = 0; side < 3; ++side) {
    for (std::size_t c = 0; c < 2; ++c) take_level(levels_[side][c], sides[side]->channels[c], since_showing);
  }

  // The clip output has no cells for its total; each reading is the larger of the two channels'.
  LevelTelemetry& clip = s.clip_output;
  const auto& l = clip.channels[0];
  const auto& r = clip.channels[1];
  clip.peak_db = larger(kFloorDb, larger(l.peak_db, r.peak_db));
  clip.rms_db = larger(kFloorDb, larger(l.rms_db, r.rms_db));
  clip.max_peak_db = larger(kFloorDb, larger(l.max_peak_db, r.max_peak_db));
  clip.max_rms_db = larger(kFloorDb, larger(l.max_rms_db, r.max_rms_db));
  clip.true_peak_db = kFloorDb;
  clip.max_true_peak_db = kFloorDb;
  clip.over_true_peak = false;
  clip.over_dbfs = l.over_dbfs || r.over_dbfs;

  for (std::size_t c = 0; c < 2; ++c) {
    // Skipped until a block is handed over after the showing, as in take_level; that block
    // overwrites what these cells still hold.
    if (since_showing) {
      s.gain_reduction.channels[c].db = gain_reduction_db_[c].exchange(0.0f, std::memory_order_relaxed);
      s.clip_activity[c] = activity_code(clip_activity_[c].exchange(0, std::memory_order_relaxed));
    }
    s.gain_reduction.channels[c].max_db = max_gain_reduction_db_[c].load(std::memory_order_relaxed);
  }
  s.gain_reduction.db = larger(s.gain_reduction.channels[0].db, s.gain_reduction.channels[1].db);
  s.gain_reduction.max_db = larger(s.gain_reduction.channels[0].max_db, s.gain_reduction.channels[1].max_db);

  const LoudnessBlock::Reading loudness = loudness_.read();
  // Whoever writes the block must keep this order: three values for the input, then three for the
  // output.
  s.loudness.input = {loudness.values[0], loudness.values[1], loudness.values[2]};
  s.loudness.output = {loudness.values[3], loudness.values[4], loudness.values[5]};
  // A differing generation means the integrated values predate the latest reset. The other
  // loudness values stay.
  if (loudness.generation != integrated_reset_counter_.load(std::memory_order_acquire)) {
    s.loudness.input.integrated = LoudnessValue{};
    s.loudness.output.integrated = LoudnessValue{};
  }

  for (std::size_t c = 0; c < 2; ++c) s.clip_trace.channels[c] = trace_rings_[c].drain();

  s.curve_params.curve = curve_.load(std::memory_order_relaxed);
  s.curve_params.ceiling_db = ceiling_db_.load(std::memory_order_relaxed);
  s.curve_params.clean_below_db = clean_below_db_.load(std::memory_order_relaxed);
  s.curve_marker_input_peak_db = level_db(input_peak_.load(std::memory_order_relaxed));
  const float match = loudness_match_db_.load(std::memory_order_relaxed);
  if (!std::isnan(match)) s.loudness_match_db = match;
  return s;
}

// Drops the oldest frames while there are too many or the front one is over age. At least one
// frame stays, as snapshot and merge read back() right after without testing for an empty history.
void AtomicTelemetry::prune_by_age(History& history, foundation::MonotonicTime now) {
  while (history.frames.size() > 1 &&
         (history.frames.size() > kHistoryFrames || now - history.frames.front().built_at > kHistoryAge)) {
    const auto& lists = history.frames.front().snapshot.clip_trace.channels;
    // The totals must equal the buckets the frames hold. If this were missed, push_frame would
    // count buckets already gone and trim ones that should stay.
    for (std::size_t c = 0; c < 2; ++c) history.bucket_totals[c] -= lists[c].size();
    history.frames.pop_front();
  }
}

void AtomicTelemetry::push_frame(History& history, TelemetryFrame frame) {
  if (!history.frames.empty() &&
      history.frames.back().snapshot.processing.session_id != frame.snapshot.processing.session_id) {
    history.clear();
  }
  for (std::size_t c = 0; c < 2; ++c) history.bucket_totals[c] += frame.snapshot.clip_trace.channels[c].size();
  const foundation::MonotonicTime now = frame.built_at;
  history.frames.push_back(std::move(frame));
  // Done before the bucket limit, so that buckets leaving with old frames do not cost the newer
  // frames theirs.
  prune_by_age(history, now);
  for (std::size_t c = 0; c < 2; ++c) {
    for (TelemetryFrame& old : history.frames) {
      if (history.bucket_totals[c] <= kHistoryBuckets) break;
      auto& list = old.snapshot.clip_trace.channels[c];
      // Takes the oldest buckets first, over as many frames as it needs: 30 over the limit with 20
      // in the first frame drops those 20, then 10 from the next. The frames stay, with their
      // levels.
      const std::size_t drop = std::min(list.size(), history.bucket_totals[c] - kHistoryBuckets);
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
      history.bucket_totals[c] -= drop;
    }
  }
}

// Needs a history with at least one frame, which snapshot sees to. RMS, held maxima, loudness and
// curve settings come from the newest frame; peaks, flags, gain reduction, clip activity and trace
// are gathered over the chosen frames.
TelemetrySnapshot AtomicTelemetry::merge(const History& history, std::optional<std::uint64_t> after_seq) {
  TelemetrySnapshot out = history.frames.back().snapshot;
  // The loop visits the newest frame again, so its buckets would appear twice. For the maxima and
  // flags a second visit changes nothing.
  for (auto& list : out.clip_trace.channels) list.clear();
  // A number above the newest frame's cannot have come from these frames, so it is treated as none
  // and gets the whole history.
  const bool all = !after_seq || *after_seq > out.seq;
  for (const TelemetryFrame& frame : history.frames) {
    const TelemetrySnapshot& f = frame.snapshot;
    // With frames 3, 5 and 8 held, a caller at 5 gets frame 8 alone.
    if (!all && f.seq <= *after_seq) continue;
    merge_side(out.input, f.input);
    merge_side(out.output, f.output);
    merge_side(out.clip_output, f.clip_output);
    out.gain_reduction.db = larger(out.gain_reduction.db, f.gain_reduction.db);
    for (std::size_t c = 0; c < 2; ++c) {
      out.gain_reduction.channels[c].db = larger(out.gain_reduction.channels[c].db, f.gain_reduction.channels[c].db);
      out.clip_activity[c] = std::max(out.clip_activity[c], f.clip_activity[c]);
      auto& list = out.clip_trace.channels[c];
      list.insert(list.end(), f.clip_trace.channels[c].begin(), f.clip_trace.channels[c].end());
    }
  }
  return out;
}

TelemetryState AtomicTelemetry::snapshot(std::optional<std::uint64_t> after_seq) {
  // A holder that failed earlier left nothing half-written that matters here.
  auto guard = history_.lock_ignoring_poison();
  // The lock is held until the return, so emptying the cells and storing the frame are one step to
  // other callers.
  History& history = *guard;

  const std::uint64_t visibility = visibility_counter_.load(std::memory_order_acquire);
  // Hidden: nothing is built and the cells are left as they are.
  if ((visibility & 1) == 0) return TelemetryState{std::nullopt, false};
  // Frames from before a hiding must not be merged into what the editor shows afterwards.
  if (visibility != history.seen_visibility) {
    history.clear();
    history.seen_visibility = visibility;
  }
  const std::uint64_t resets = maxima_reset_counter_.load(std::memory_order_acquire);
  if (resets != history.seen_maxima_resets) {
    // Clearing also forces a new frame below, as the newest one held may carry maxima from before
    // the reset.
    history.clear();
    history.seen_maxima_resets = resets;
  }

  // Loaded before the cells are read: a block arriving in between moves seq_ past `s`, and the
  // next call builds a frame for it. Loaded afterwards, the number could claim a block whose
  // values the frame missed.
  const std::uint64_t s = seq_.load(std::memory_order_acquire);
  const foundation::MonotonicTime now = foundation::monotonic_now();
  // The cells' readings since the last frame count once a block that came
  // after the showing was handed over.
  const bool since_showing = handed_over_visibility_.load(std::memory_order_acquire) == visibility;
  if (history.frames.empty() || history.frames.back().snapshot.seq != s) {
    push_frame(history, TelemetryFrame{now, build_frame(s, since_showing)});
  } else {
    // Without a new number the newest frame still stands, but the older ones go on ageing.
    prune_by_age(history, now);
  }

  // No snapshot here means nothing new; the true flag tells it apart from the hidden case above.
  if (after_seq && *after_seq == history.frames.back().snapshot.seq) return TelemetryState{std::nullopt, true};
  return TelemetryState{merge(history, after_seq), true};
}

}  // namespace vantrel_pro_core_device::telemetry
