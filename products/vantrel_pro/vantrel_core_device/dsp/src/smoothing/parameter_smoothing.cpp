#include "vantrel_dsp/smoothing/parameter_smoothing.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vantrel_pro_core_device::processor {

namespace {

namespace pid = params::param_id;
constexpr const params::ParamDecl& kCleanBelow = params::PARAMETERS[pid::kCleanBelow];
constexpr const params::ParamDecl& kCeiling = params::PARAMETERS[pid::kCeiling];

// Amplitude of a level parameter (Clean Below, Ceiling, both up to 0 dB):
// 10^(dB / 20) over the range, exactly 1 above 1. The dB value is taken in
// 64 bits, the power in T.
template <typename T>
T level_from_normalized(const params::ParamDecl& parameter, double v) {
  if (v > 1.0) return T(1);
  const double db = params::unit_from_normalized(parameter, v > 0.0 ? v : 0.0);
  return std::pow(T(10), static_cast<T>(db) / T(20));
}

// The Ceiling's amplitude: as level_from_normalized, but a 32-bit ceiling is
// the largest float not above the 64-bit level, so that no float output that
// meets it lies past the ceiling the user set, and every float input below
// that ceiling is within it.
float float_at_most(double level) {
  const float nearest = static_cast<float>(level);
  return static_cast<double>(nearest) > level ? std::nextafter(nearest, 0.0f) : nearest;
}

template <typename T>
T ceiling_from_normalized(double v) {
  if constexpr (std::is_same_v<T, float>) {
    return float_at_most(level_from_normalized<double>(kCeiling, v));
  } else {
    return level_from_normalized<T>(kCeiling, v);
  }
}

// Lane j of four floats, in lane 0.
template <int j>
[[gnu::always_inline]] inline __m128 lane(__m128 x) {
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x), _MM_SHUFFLE(j, j, j, j)));
}

// The 32-bit ceiling along one linear glide of Ceiling, with the values of
// ceiling_from_normalized<float> but a product per sample instead of a
// power: the level is anchored with a power at the first value and every
// kAnchor values after it, and in between each new value multiplies it by
// the glide's ratio per step. Its drift from the power's level over
// kAnchor steps (the glide's own rounding, the product's and the ratio's)
// stays below 1e-12 of the level, far inside kMargin (a power within a
// thousand ULP of the exact one keeps it so). Where the float the product
// gives is not the one every level within kMargin of it would give, the
// power decides. Made per range, audio thread only.
class CeilingGlide {
 public:
  explicit CeilingGlide(double step) : ratio_(std::pow(10.0, (kCeiling.max - kCeiling.min) * step / 20.0)) {}

  float operator()(double v) {
    if (made_ && std::bit_cast<std::uint64_t>(v) == std::bit_cast<std::uint64_t>(value_)) return ceiling_;
    made_ = true;
    value_ = v;
    if (!in_range(v)) {
      count_ = kAnchor;  // anchor again once back in range
      return ceiling_ = ceiling_from_normalized<float>(v);
    }
    if (count_ >= kAnchor) {
      level_ = level_from_normalized<double>(kCeiling, v);
      count_ = 0;
      return ceiling_ = float_at_most(level_);
    }
    return next_product(v);
  }

  // put(i, the ceiling of the ramp's next value) for i < n, the ramp
  // advancing by n: the values of operator() on each advance(). Where the
  // ramp runs on short of its last step with a step above half an ULP of 1
  // (so each value in [0, 1] differs from the one before), the values in
  // [0, 1] up to the next anchor take the product in a loop that neither
  // tests the ramp's end nor compares a value with the one before, four at
  // a time through put_four(i, the ceilings of values i..i+3 as lanes 0..3)
  // where four are left before the stretch ends.
  template <typename Put, typename PutFour>
  void take(LinearRamp& ramp, std::size_t n, Put&& put, PutFour&& put_four) {
    const bool moves = std::fabs(ramp.step) > 0x1p-53;
    std::size_t i = 0;
    while (i < n) {
      if (moves && made_ && count_ < kAnchor && ramp.remaining > 1 && in_range(value_)) {
        const std::size_t stretch = static_cast<std::size_t>(
            std::min<std::uint64_t>({n - i, ramp.remaining - 1, std::uint64_t{kAnchor - count_}}));
        // In locals, which no store to a record can touch.
        const double step = ramp.step;
        const double ratio = ratio_;
        double v = ramp.current;
        double level = level_;
        float ceiling = ceiling_;
        __m128 last = _mm_set1_ps(ceiling);
        std::size_t k = 0;
        // Four steps at a time, each sum and product still taken from the
        // one before, in the order the loop below takes them. A value plus
        // a positive step rounds to no less than the value (rounding keeps
        // order, and the value is a double itself), plus a negative one to
        // no more, so the values only ever go the way of the step, and four
        // whose last is in [0, 1] (the one before the first is) are all in
        // it. Where the last is not, the loop below finds the first that
        // leaves.
        for (; k + 4 <= stretch; k += 4) {
          const double v1 = v + step;
          const double v2 = v1 + step;
          const double v3 = v2 + step;
          const double v4 = v3 + step;
          if (!in_range(v4)) break;
          const double l1 = level * ratio;
          const double l2 = l1 * ratio;
          const double l3 = l2 * ratio;
          const double l4 = l3 * ratio;
          __m128 ceilings;
          const int clear = from_products(_mm_set_pd(l2, l1), _mm_set_pd(l4, l3), ceilings);
          if (clear != 0xf) {
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, ceilings);
            const double values[] = {v1, v2, v3, v4};
            for (int j = 0; j < 4; ++j) {
              if ((clear >> j & 1) == 0) lanes[j] = ceiling_from_normalized<float>(values[j]);
            }
            ceilings = _mm_load_ps(lanes);
          }
          put_four(i + k, ceilings);
          v = v4;
          level = l4;
          last = ceilings;
        }
        ceiling = _mm_cvtss_f32(lane<3>(last));
        for (; k < stretch; ++k) {
          const double next = v + step;  // as advance() takes it
          if (!in_range(next)) break;
          v = next;
          level *= ratio;
          if (!from_product(level, ceiling)) ceiling = ceiling_from_normalized<float>(v);
          put(i + k, ceiling);
        }
        ramp.current = v;
        ramp.remaining -= k;
        value_ = v;
        level_ = level;
        ceiling_ = ceiling;
        count_ += static_cast<std::uint32_t>(k);
        i += k;
        if (k == stretch) continue;
      }
      put(i, (*this)(ramp.advance()));
      ++i;
    }
  }

 private:
  static bool in_range(double v) { return v >= 0.0 && v <= 1.0; }

  // The ceiling of v, in [0, 1] and after an anchor, one step past the last.
  float next_product(double v) {
    level_ *= ratio_;
    ++count_;
    if (!from_product(level_, ceiling_)) ceiling_ = ceiling_from_normalized<float>(v);
    return ceiling_;
  }

  // float_at_most(level) into `ceiling` where every level within kMargin
  // of it gives the same float; false otherwise. Takes it and the float
  // above it by their bits: the product is a positive normal number here.
  [[gnu::always_inline]] static bool from_product(double level, float& ceiling) {
    const float nearest = static_cast<float>(level);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(nearest) - (static_cast<double>(nearest) > level ? 1 : 0);
    const double room = level * kMargin;
    if (static_cast<double>(std::bit_cast<float>(bits)) <= level - room &&
        static_cast<double>(std::bit_cast<float>(bits + 1)) > level + room) {
      ceiling = std::bit_cast<float>(bits);
      return true;
    }
    return false;
  }

  // from_product of four products at once, the first two in `low`, the
  // last two in `high`: their floats in `ceilings`, and bit j of the answer
  // set where lane j's is the float from_product takes (the power decides
  // the other lanes). Each lane compares the doubles from_product compares,
  // in the same arithmetic, but takes the two floats from the level's own
  // bits, with no conversion to round and step back: a level here is a
  // Ceiling's (-24 dB to 0 dB) within a part in 1e12, well inside the
  // floats' normal range, where the largest float not above a double is
  // that double with the 29 fraction bits a float lacks cleared, and the
  // float after it is that plus one at the lowest bit a float keeps (a
  // carry into the exponent gives the next power of two, as it should).
  [[gnu::always_inline]] static int from_products(__m128d low, __m128d high, __m128& ceilings) {
    const auto pair = [](__m128d level, __m128& floats) {
      const __m128d below = _mm_and_pd(level, _mm_castsi128_pd(_mm_set1_epi64x(kFloatBits)));
      const __m128d above = _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(below), _mm_set1_epi64x(kFloatStep)));
      const __m128d room = _mm_mul_pd(level, _mm_set1_pd(kMargin));
      floats = _mm_cvtpd_ps(below);  // exact
      return _mm_movemask_pd(
          _mm_and_pd(_mm_cmple_pd(below, _mm_sub_pd(level, room)), _mm_cmplt_pd(_mm_add_pd(level, room), above)));
    };
    __m128 low_floats, high_floats;
    const int clear = pair(low, low_floats) | pair(high, high_floats) << 2;
    ceilings = _mm_movelh_ps(low_floats, high_floats);
    return clear;
  }

  static constexpr std::int64_t kFloatStep = std::int64_t{1} << 29;
  static constexpr std::int64_t kFloatBits = -kFloatStep;
  static constexpr std::uint32_t kAnchor = 128;
  static constexpr double kMargin = 0x1p-32;
  double ratio_;
  double level_ = 0.0;
  std::uint32_t count_ = kAnchor;
  bool made_ = false;
  double value_ = 0.0;
  float ceiling_ = 0.0f;
};

// Four entries a step, which the compiler stores as one vector of samples
// (a loop of single stores is not widened at this optimisation level).
template <typename T, typename Value>
void fill(std::span<T> out, const Value& value) {
  const std::size_t n = out.size();
  T* const p = out.data();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    p[i] = value;
    p[i + 1] = value;
    p[i + 2] = value;
    p[i + 3] = value;
  }
  for (; i < n; ++i) p[i] = value;
}

// Entries offset..offset+n-1 of `array` for a ramp at rest at `values`:
// only those its resting entries do not hold already are filled, with
// make()'s value, made only then.
template <typename Resting, typename Entry, typename Make>
void fill_at_rest(Resting& rest, const std::array<double, 3>& values, std::span<Entry> array, std::size_t offset,
                  std::size_t n, Make&& make) {
  const auto same = [&values](const std::array<double, 3>& other) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (std::bit_cast<std::uint64_t>(values[i]) != std::bit_cast<std::uint64_t>(other[i])) return false;
    }
    return true;
  };
  const std::size_t end = offset + n;
  if (rest.until > 0 && offset <= rest.until && same(rest.values)) {
    if (end > rest.until) fill(array.subspan(rest.until, end - rest.until), make());
    rest.until = std::max(rest.until, end);
    return;
  }
  fill(array.subspan(offset, n), make());
  if (offset == 0) {
    rest = {values, n};
  } else {
    rest.until = std::min(rest.until, offset);
  }
}

}  // namespace

double gain_from_normalized(const params::ParamDecl& parameter, double v) {
  return std::pow(10.0, params::unit_from_normalized(parameter, clamp01(v)) / 20.0);
}

namespace {

// The record's three inputs, each mapped on its own: the curve's knee
// factor k from Curve, the ceiling from Ceiling and the knee's level from
// the knee value. A ramp moves one or two of them at a time.
template <typename T>
T knee_factor(double curve_value) {
  const T c = T(2) * static_cast<T>(clamp01(curve_value)) - T(1);
  const T s = c <= T(0) ? c * (T(2) - T(1.2)) : T(3) * std::pow(c, T(1.75));
  return s + T(2);
}

// The curve's exponent L from its knee factor k.
template <typename T>
T curve_exponent(T k) {
  return k / (k - T(1));
}

// The record of a knee level that is a number (a ceiling's glide takes many
// with one level).
template <typename T>
[[gnu::always_inline]] inline ClipCurveParams<T> record_below(T k, T exponent, T ceiling, T knee_level) {
  ClipCurveParams<T> r;
  r.ceiling = ceiling;
  r.knee = std::min(knee_level, r.ceiling);
  const T room = r.ceiling - r.knee;
  r.knee_width = room * k;
  r.exponent = exponent;
  r.hard = r.knee_width - room <= T(1e-6);
  return r;
}

// record_below of four ceilings, lane for lane the same arithmetic, into
// records[0..3]. Each record takes its knee alone and then its ceiling,
// knee width, exponent and hard flag in one store, the flag as a 32-bit 1
// or 0 over the bool and the padding after it.
static_assert(sizeof(ClipCurveParams<float>) == 20 && offsetof(ClipCurveParams<float>, knee) == 0 &&
              offsetof(ClipCurveParams<float>, ceiling) == 4 && offsetof(ClipCurveParams<float>, knee_width) == 8 &&
              offsetof(ClipCurveParams<float>, exponent) == 12 && offsetof(ClipCurveParams<float>, hard) == 16 &&
              sizeof(bool) == 1);
[[gnu::always_inline]] inline void record_below_four(ClipCurveParams<float>* records, __m128 k, __m128 exponent,
                                                     __m128 ceilings, __m128 knee_level) {
  const __m128 knee = _mm_min_ps(ceilings, knee_level);  // ceiling < knee_level ? ceiling : knee_level, as std::min
  const __m128 room = _mm_sub_ps(ceilings, knee);
  const __m128 width = _mm_mul_ps(room, k);
  const __m128 hard =
      _mm_castsi128_ps(_mm_srli_epi32(_mm_castps_si128(_mm_cmple_ps(_mm_sub_ps(width, room), _mm_set1_ps(1e-6f))), 31));
  const __m128 ceiling_width_low = _mm_unpacklo_ps(ceilings, width);
  const __m128 ceiling_width_high = _mm_unpackhi_ps(ceilings, width);
  const __m128 exponent_hard_low = _mm_unpacklo_ps(exponent, hard);
  const __m128 exponent_hard_high = _mm_unpackhi_ps(exponent, hard);
  _mm_store_ss(&records[0].knee, knee);
  _mm_storeu_ps(&records[0].ceiling, _mm_movelh_ps(ceiling_width_low, exponent_hard_low));
  _mm_store_ss(&records[1].knee, lane<1>(knee));
  _mm_storeu_ps(&records[1].ceiling, _mm_movehl_ps(exponent_hard_low, ceiling_width_low));
  _mm_store_ss(&records[2].knee, lane<2>(knee));
  _mm_storeu_ps(&records[2].ceiling, _mm_movelh_ps(ceiling_width_high, exponent_hard_high));
  _mm_store_ss(&records[3].knee, lane<3>(knee));
  _mm_storeu_ps(&records[3].ceiling, _mm_movehl_ps(exponent_hard_high, ceiling_width_high));
}

// A NaN knee level puts the knee at the ceiling.
template <typename T>
ClipCurveParams<T> assemble_record(T k, T exponent, T ceiling, T knee_level) {
  return record_below(k, exponent, ceiling, std::isnan(knee_level) ? ceiling : knee_level);
}

// Each sample's value of one ramp mapped into each record by put(record,
// mapped): the mapping is taken again only where the value changed, once
// for a ramp at rest. The ramp advances in a local copy, which no store to
// a record can touch.
template <typename T, typename Map, typename Put>
void map_ramp(LinearRamp& ramp, std::span<ClipCurveParams<T>> records, Map&& map, Put&& put) {
  if (ramp.idle()) {
    const auto mapped = map(ramp.current);
    for (auto& record : records) put(record, mapped);
    return;
  }
  LinearRamp local = ramp;
  bool made = false;
  std::uint64_t bits = 0;
  decltype(map(0.0)) mapped{};
  for (auto& record : records) {
    const double v = local.advance();
    if (!made || std::bit_cast<std::uint64_t>(v) != bits) {
      bits = std::bit_cast<std::uint64_t>(v);
      mapped = map(v);
      made = true;
    }
    put(record, mapped);
  }
  ramp = local;
}

// clip_curve_record for each sample while the knee, Ceiling or Curve
// glides, one input at a time: each input's mapping (a power each, and the
// exponent with the knee factor) runs in its own pass and is taken again
// only where that input changed, so a ramp of one parameter pays for its
// own power alone, with the same values. The passes park what they map in
// the records' own fields (the knee factor in knee_width, the knee's level
// in knee) until the last one assembles each record in place.
template <typename T>
void glide_records(std::span<ClipCurveParams<T>> records, LinearRamp& knee, LinearRamp& ceiling, LinearRamp& curve) {
  const auto put_ceiling = [](ClipCurveParams<T>& r, T c) { r.ceiling = c; };
  bool glided = false;
  if constexpr (std::is_same_v<T, float>) {
    // A 32-bit ceiling glides without a power per sample.
    if (!ceiling.idle()) {
      CeilingGlide glide(ceiling.step);
      LinearRamp local = ceiling;
      if (knee.idle() && curve.idle()) {
        // The Ceiling alone glides: each record assembled as its ceiling comes.
        const T k = knee_factor<T>(curve.current);
        const T exponent = curve_exponent(k);
        const T level = level_from_normalized<T>(kCleanBelow, knee.current);
        if (std::isnan(level)) {
          for (auto& record : records) record = assemble_record(k, exponent, glide(local.advance()), level);
        } else {
          const __m128 k_lanes = _mm_set1_ps(k);
          const __m128 exponent_lanes = _mm_set1_ps(exponent);
          const __m128 level_lanes = _mm_set1_ps(level);
          ClipCurveParams<T>* const out = records.data();
          glide.take(
              local, records.size(), [&](std::size_t i, T c) { out[i] = record_below(k, exponent, c, level); },
              [&](std::size_t i, __m128 c) { record_below_four(out + i, k_lanes, exponent_lanes, c, level_lanes); });
        }
        ceiling = local;
        return;
      }
      for (auto& record : records) record.ceiling = glide(local.advance());
      ceiling = local;
      glided = true;
    }
  }
  if (!glided) map_ramp(ceiling, records, ceiling_from_normalized<T>, put_ceiling);
  map_ramp(
      knee, records, [](double v) { return level_from_normalized<T>(kCleanBelow, v); },
      [](ClipCurveParams<T>& r, T level) { r.knee = level; });
  map_ramp(
      curve, records,
      [](double v) {
        const T k = knee_factor<T>(v);
        return std::array<T, 2>{k, curve_exponent(k)};
      },
      [](ClipCurveParams<T>& r, const std::array<T, 2>& k_and_exponent) {
        r.knee_width = k_and_exponent[0];
        r.exponent = k_and_exponent[1];
      });
  for (auto& r : records) r = assemble_record(r.knee_width, r.exponent, r.ceiling, r.knee);
}

}  // namespace

template <typename T>
ClipCurveParams<T> clip_curve_record(double knee_value, double ceiling_value, double curve_value) {
  const T k = knee_factor<T>(curve_value);
  return assemble_record(k, curve_exponent(k), ceiling_from_normalized<T>(ceiling_value),
                         level_from_normalized<T>(kCleanBelow, knee_value));
}

template <typename T>
InflatorParams<T> inflator_record(double amount) {
  const T m = static_cast<T>(amount);
  const T lower = m > T(0.5) ? m : T(0.5);
  const T t = (lower < T(1) ? lower : T(1)) - T(0.5);
  InflatorParams<T> r;
  r.a = T(1.5) + t;
  r.b = T(-2) * t;
  r.c = t - T(0.5);
  r.d = T(0.25) * t * t + (T(0.0625) - T(0.25) * t);
  r.mix = static_cast<T>(clamp01(amount));
  return r;
}

template <typename T>
SmoothedParameters<T>::SmoothedParameters(const ParameterSnapshot& stored, std::size_t max_block)
    : input_gain(max_block, T(1)),
      output_gain(max_block, T(1)),
      dry_wet(max_block, T(1)),
      bypass(max_block, static_cast<T>(clamp01(stored[pid::kBypass]))) {
  const auto targets = ParameterSmoother::derived_targets(stored);
  clip_curve.assign(
      max_block, clip_curve_record<T>(targets[ParameterSmoother::kKnee], targets[pid::kCeiling], targets[pid::kCurve]));
  inflator.assign(max_block, inflator_record<T>(targets[ParameterSmoother::kInflateAmount]));
}

ParameterSmoother::ParameterSmoother(const ParameterSnapshot& stored, double sample_rate)
    : ramp_length_(parameter_ramp_length(sample_rate)) {
  const auto targets = derived_targets(stored);
  for (std::size_t i = 0; i < kSlotCount; ++i) ramps_[i].snap(targets[i]);
}

std::array<double, ParameterSmoother::kSlotCount> ParameterSmoother::derived_targets(const ParameterSnapshot& p) {
  std::array<double, kSlotCount> t = p.values;
  t[kKnee] = params::knee_start_value(p[pid::kCleanBelow], p[pid::kSoftClipEnable], p[pid::kCeiling]);
  t[kInflateAmount] = p[pid::kInflateEnable] >= 0.5 ? p[pid::kInflate] : 0.0;
  return t;
}

void ParameterSmoother::set_targets(const ParameterSnapshot& snapshot) {
  const auto targets = derived_targets(snapshot);
  for (Slot slot = 0; slot < kSlotCount; ++slot) retarget(slot, targets[slot]);
}

void ParameterSmoother::retarget(Slot slot, double target) {
  if (kLaneOfSlot[slot] == kNoLane) {
    ramps_[slot].snap(target);  // nothing advances it
  } else {
    ramps_[slot].retarget(target, ramp_length_);
  }
}

template <typename T>
void ParameterSmoother::process(SmoothedParameters<T>& out, std::size_t n, const ParameterSnapshot& snapshot) {
  if (std::min(n, out.capacity()) == 0) return;
  begin(out, 0, snapshot);
  finish(out, n);
}

template <typename T>
void ParameterSmoother::begin(SmoothedParameters<T>& out, std::size_t at, const ParameterSnapshot& snapshot) {
  if (!initialised_) {
    const auto targets = derived_targets(snapshot);
    for (std::size_t i = 0; i < kSlotCount; ++i) ramps_[i].snap(targets[i]);
    initialised_ = true;
  }
  set_targets(snapshot);
  at = std::min(at, out.capacity());
  filled_.fill(at);
  if (at == 0) out.records_held = true;
  open_ = true;
}

template <typename T>
void ParameterSmoother::change(SmoothedParameters<T>& out, std::size_t at, const ParameterSnapshot& snapshot) {
  if (!open_) return begin(out, at, snapshot);
  // Each lane a retarget moves is filled up to `at` first, on its ramps as
  // they were; the ramps whose targets stand are left as they are.
  const auto targets = derived_targets(snapshot);
  std::array<bool, kSlotCount> moved{};
  for (Slot slot = 0; slot < kSlotCount; ++slot) {
    moved[slot] = std::fabs(targets[slot] - ramps_[slot].target) >= 0x1p-52;
    if (moved[slot] && kLaneOfSlot[slot] != kNoLane) fill_lane(out, static_cast<Lane>(kLaneOfSlot[slot]), at);
  }
  for (Slot slot = 0; slot < kSlotCount; ++slot) {
    if (moved[slot]) retarget(slot, targets[slot]);
  }
}

template <typename T>
void ParameterSmoother::finish(SmoothedParameters<T>& out, std::size_t n) {
  if (!open_) return;
  for (std::size_t lane = 0; lane < kLaneCount; ++lane) fill_lane(out, static_cast<Lane>(lane), n);
  open_ = false;
}

template <typename T>
void ParameterSmoother::fill_lane(SmoothedParameters<T>& out, Lane lane, std::size_t to) {
  const std::size_t offset = filled_[lane];
  to = std::min(to, out.capacity());
  if (to <= offset) return;
  filled_[lane] = to;
  const std::size_t n = to - offset;

  using Array = typename SmoothedParameters<T>::Array;
  // A moving ramp's entries no longer rest from its pass on.
  const auto moves = [&out, offset](Array array) {
    out.resting[array].until = std::min(out.resting[array].until, offset);
  };
  // One value per sample while a ramp runs, one fill when it is idle.
  const auto pass = [&](LinearRamp& ramp, Array array, std::vector<T>& dest, auto&& map) {
    if (ramp.idle()) {
      fill_at_rest(out.resting[array], {ramp.current}, std::span(dest), offset, n,
                   [&] { return static_cast<T>(map(ramp.current)); });
      return;
    }
    moves(array);
    for (T& v : std::span(dest).subspan(offset, n)) v = static_cast<T>(map(ramp.advance()));
  };
  const auto gain = [](std::uint32_t id) {
    return [&parameter = params::PARAMETERS[id]](double v) { return gain_from_normalized(parameter, v); };
  };
  switch (lane) {
    case kInputGainLane:
      return pass(ramps_[pid::kInputGain], Array::kInputGain, out.input_gain, gain(pid::kInputGain));
    case kOutputGainLane:
      return pass(ramps_[pid::kOutputGain], Array::kOutputGain, out.output_gain, gain(pid::kOutputGain));
    case kDryWetLane:
      return pass(ramps_[pid::kDryWet], Array::kDryWet, out.dry_wet, clamp01);
    case kBypassLane:
      return pass(ramps_[pid::kBypass], Array::kBypass, out.bypass, clamp01);
    case kRecordsLane:
      break;
    case kInflatorLane: {
      LinearRamp& amount = ramps_[kInflateAmount];
      const std::span<InflatorParams<T>> inflators = std::span(out.inflator).subspan(offset, n);
      const bool held = amount.idle();
      if (!held) {
        moves(Array::kInflator);
        for (auto& record : inflators) record = inflator_record<T>(amount.advance());
      } else {
        fill_at_rest(out.resting[Array::kInflator], {amount.current}, std::span(out.inflator), offset, n,
                     [&] { return inflator_record<T>(amount.current); });
      }
      // A later pass holds the range's records when it holds the first pass's.
      out.records_held =
          out.records_held && held && (offset == 0 || shaping::same_inflator(inflators[0], out.inflator[0]));
      return;
    }
  }

  LinearRamp& knee = ramps_[kKnee];
  LinearRamp& ceiling = ramps_[pid::kCeiling];
  LinearRamp& curve = ramps_[pid::kCurve];
  const std::span<ClipCurveParams<T>> curves = std::span(out.clip_curve).subspan(offset, n);
  const bool held = knee.idle() && ceiling.idle() && curve.idle();
  if (!held) {
    moves(Array::kClipCurve);
    glide_records(curves, knee, ceiling, curve);
  } else {
    fill_at_rest(out.resting[Array::kClipCurve], {knee.current, ceiling.current, curve.current},
                 std::span(out.clip_curve), offset, n,
                 [&] { return clip_curve_record<T>(knee.current, ceiling.current, curve.current); });
  }
  out.records_held = out.records_held && held && (offset == 0 || shaping::same_curve(curves[0], out.clip_curve[0]));
}

template ClipCurveParams<float> clip_curve_record<float>(double, double, double);
template ClipCurveParams<double> clip_curve_record<double>(double, double, double);
template InflatorParams<float> inflator_record<float>(double);
template InflatorParams<double> inflator_record<double>(double);
template struct SmoothedParameters<float>;
template struct SmoothedParameters<double>;
template void ParameterSmoother::process<float>(SmoothedParameters<float>&, std::size_t, const ParameterSnapshot&);
template void ParameterSmoother::process<double>(SmoothedParameters<double>&, std::size_t, const ParameterSnapshot&);
template void ParameterSmoother::begin<float>(SmoothedParameters<float>&, std::size_t, const ParameterSnapshot&);
template void ParameterSmoother::begin<double>(SmoothedParameters<double>&, std::size_t, const ParameterSnapshot&);
template void ParameterSmoother::change<float>(SmoothedParameters<float>&, std::size_t, const ParameterSnapshot&);
template void ParameterSmoother::change<double>(SmoothedParameters<double>&, std::size_t, const ParameterSnapshot&);
template void ParameterSmoother::finish<float>(SmoothedParameters<float>&, std::size_t);
template void ParameterSmoother::finish<double>(SmoothedParameters<double>&, std::size_t);

}  // namespace vantrel_pro_core_device::processor
