// The FIR stages' vector kernels, written once for any vector width `S` (see simd.hpp). Every
// output is the same sum in the same order in a lane as in the scalar kernels, so every width
// gives the same bits; a block's last outputs go to a narrower width, then to the scalar kernels.
//
// Everything in the unnamed namespace is built anew, with that file's instruction set, by each
// file that includes this: fir.cpp's baseline kernels never share code with fir_avx.cpp's.
#pragma once

#include <array>
#include <cstddef>
#include <tuple>

#include "orlenby_oversampling/fir.hpp"
#include "scalar_kernels.hpp"

namespace orlenby_oversampling {

// One width's kernels for sample type T, each writing a whole block of k outputs (upsamplers
// 2k). x, ev and od point at working sample 0, with the history before it.
template <class T>
struct FirKernels {
  template <std::size_t N>
  struct HalfBand {
    void (*up)(const T* x, std::size_t k, const std::array<T, N>& c, T* out);
    void (*down)(const T* ev, const T* od, std::size_t k, const std::array<T, N>& c, T* out);
  };

  void (*polyphase_up)(const T* x, std::size_t k, const PolyphaseTaps<T>& taps, T* out);
  void (*polyphase_down)(const T* ev, const T* od, std::size_t k, const PolyphaseTaps<T>& taps, T* out);
  HalfBand<4> halfband4;
  HalfBand<6> halfband6;
  HalfBand<12> halfband12;

  template <std::size_t N>
  const HalfBand<N>& halfband() const {
    if constexpr (N == 4) {
      return halfband4;
    } else if constexpr (N == 6) {
      return halfband6;
    } else {
      return halfband12;
    }
  }
};

// The 128-bit kernels every x86-64 processor runs (fir.cpp).
template <class T>
const FirKernels<T>& simd128_fir_kernels();
// The 256-bit kernels where the processor and its system run AVX, else null (fir_avx.cpp).
template <class T>
const FirKernels<T>* avx_fir_kernels();

namespace lanes {
namespace {

// Each kernel below writes the outputs j, j + 1, ... of a block of k while whole vectors fit
// and returns the first output it left.

template <class S, class T = typename S::Scalar>
std::size_t polyphase_up(const T* x, std::size_t k, const PolyphaseTaps<T>& taps, T* out, std::size_t j) {
  using V = typename S::V;
  constexpr std::size_t L = S::kLanes;
  const std::size_t e = taps.even.size();
  const std::size_t o = taps.odd.size();  // e == o + 1
  const T* even = taps.even.data();
  const T* odd = taps.odd.data();
  const LaneTaps<T>& even_lanes = taps.even_lanes;
  const LaneTaps<T>& odd_lanes = taps.odd_lanes;
  // One pass: the outputs j .. j + R L - 1, each in the scalar order of arithmetic.
  const auto pass = [&]<std::size_t R>(std::size_t j) {
    V ae[R], ao[R];
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) ae[r] = ao[r] = S::zero();
    const T* xj = x + j;
    std::size_t t = 0;
    if constexpr (L == 2) {
      // Two taps per step: the samples of tap t are those of tap t + 1 moved on by one, so
      // five loads and four shuffles serve both.
      for (; t + 2 <= o; t += 2) {
        V next[R + 1];
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) next[r] = S::load(xj - (t + 1) + r * L);
        next[R] = S::load_low(xj - (t + 1) + R * L);  // its second lane would pass the block
        const V te0 = S::tap(even_lanes.lane(t), even + t);
        const V to0 = S::tap(odd_lanes.lane(t), odd + t);
        const V te1 = S::tap(even_lanes.lane(t + 1), even + t + 1);
        const V to1 = S::tap(odd_lanes.lane(t + 1), odd + t + 1);
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) {
          const V now = S::shift_one(next[r], next[r + 1]);
          ae[r] = S::add(ae[r], S::mul(te0, now));
          ao[r] = S::add(ao[r], S::mul(to0, now));
          ae[r] = S::add(ae[r], S::mul(te1, next[r]));
          ao[r] = S::add(ao[r], S::mul(to1, next[r]));
        }
      }
    }
    for (; t < o; ++t) {
      const V te = S::tap(even_lanes.lane(t), even + t);
      const V to = S::tap(odd_lanes.lane(t), odd + t);
#pragma GCC unroll 8
      for (std::size_t r = 0; r < R; ++r) {
        const V xv = S::load(xj - t + r * L);
        ae[r] = S::add(ae[r], S::mul(te, xv));
        ao[r] = S::add(ao[r], S::mul(to, xv));
      }
    }
    for (; t < e; ++t) {
      const V te = S::tap(even_lanes.lane(t), even + t);
#pragma GCC unroll 8
      for (std::size_t r = 0; r < R; ++r) ae[r] = S::add(ae[r], S::mul(te, S::load(xj - t + r * L)));
    }
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) S::store_interleaved(out + 2 * (j + r * L), ae[r], ao[r]);
  };
  for (; j + S::kPass <= k; j += S::kPass) pass.template operator()<S::kPass / L>(j);
  for (; j + L <= k; j += L) pass.template operator()<1>(j);
  return j;
}

template <class S, class T = typename S::Scalar>
std::size_t polyphase_down(const T* ev, const T* od, std::size_t k, const PolyphaseTaps<T>& taps, T* out,
                           std::size_t j) {
  using V = typename S::V;
  constexpr std::size_t L = S::kLanes;
  const std::size_t e = taps.even.size();
  const std::size_t o = taps.odd.size();
  const T* even = taps.even.data();
  const T* odd = taps.odd.data();
  const LaneTaps<T>& even_lanes = taps.even_lanes;
  const LaneTaps<T>& odd_lanes = taps.odd_lanes;
  // One pass: the outputs j .. j + R L - 1, each in the scalar order of arithmetic.
  const auto pass = [&]<std::size_t R>(std::size_t j) {
    V a[R], b[R];
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) a[r] = b[r] = S::zero();
    const T* ej = ev + j;
    const T* oj = od + j;
    std::size_t t = 0;
    if constexpr (L == 2) {
      // Two taps per step, as in the upsampler, on each branch.
      for (; t + 2 <= o; t += 2) {
        V en[R + 1], on[R + 1];
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) {
          en[r] = S::load(ej - (t + 1) + r * L);
          on[r] = S::load(oj - (t + 2) + r * L);
        }
        en[R] = S::load_low(ej - (t + 1) + R * L);
        on[R] = S::load_low(oj - (t + 2) + R * L);
        const V te0 = S::tap(even_lanes.lane(t), even + t);
        const V to0 = S::tap(odd_lanes.lane(t), odd + t);
        const V te1 = S::tap(even_lanes.lane(t + 1), even + t + 1);
        const V to1 = S::tap(odd_lanes.lane(t + 1), odd + t + 1);
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) {
          a[r] = S::add(a[r], S::mul(te0, S::shift_one(en[r], en[r + 1])));
          b[r] = S::add(b[r], S::mul(to0, S::shift_one(on[r], on[r + 1])));
          a[r] = S::add(a[r], S::mul(te1, en[r]));
          b[r] = S::add(b[r], S::mul(to1, on[r]));
        }
      }
    }
    for (; t < o; ++t) {
      const V te = S::tap(even_lanes.lane(t), even + t);
      const V to = S::tap(odd_lanes.lane(t), odd + t);
#pragma GCC unroll 8
      for (std::size_t r = 0; r < R; ++r) {
        a[r] = S::add(a[r], S::mul(te, S::load(ej - t + r * L)));
        b[r] = S::add(b[r], S::mul(to, S::load(oj - (t + 1) + r * L)));
      }
    }
    for (; t < e; ++t) {
      const V te = S::tap(even_lanes.lane(t), even + t);
#pragma GCC unroll 8
      for (std::size_t r = 0; r < R; ++r) a[r] = S::add(a[r], S::mul(te, S::load(ej - t + r * L)));
    }
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) S::store(out + j + r * L, S::add(a[r], b[r]));
  };
  for (; j + S::kPass <= k; j += S::kPass) pass.template operator()<S::kPass / L>(j);
  for (; j + L <= k; j += L) pass.template operator()<1>(j);
  return j;
}

// Folded half-band kernels.

template <class S, std::size_t N, class T = typename S::Scalar>
std::size_t halfband_up(const T* x, std::size_t k, const std::array<T, N>& c, T* out, std::size_t j) {
  using V = typename S::V;
  constexpr std::size_t L = S::kLanes;
  V cv[N];
  for (std::size_t i = 0; i < N; ++i) cv[i] = S::broadcast(c[i]);
  // One pass: the outputs j .. j + R L - 1, each in the scalar order of arithmetic.
  const auto pass = [&]<std::size_t R>(std::size_t j) {
    const T* xj = x + j;
    V acc[R];
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) acc[r] = S::zero();
#pragma GCC unroll 12
    for (std::size_t i = 0; i < N; ++i) {
#pragma GCC unroll 8
      for (std::size_t r = 0; r < R; ++r) {
        const V pair = S::add(S::load(xj - i + r * L), S::load(xj - (2 * N - 1) + i + r * L));
        acc[r] = S::add(acc[r], S::mul(cv[i], pair));
      }
    }
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
      S::store_interleaved(out + 2 * (j + r * L), acc[r], S::load(xj - (N - 1) + r * L));
    }
  };
  for (; j + S::kPass <= k; j += S::kPass) pass.template operator()<S::kPass / L>(j);
  for (; j + L <= k; j += L) pass.template operator()<1>(j);
  return j;
}

template <class S, std::size_t N, class T = typename S::Scalar>
std::size_t halfband_down(const T* ev, const T* od, std::size_t k, const std::array<T, N>& c, T* out, std::size_t j) {
  using V = typename S::V;
  constexpr std::size_t L = S::kLanes;
  V cv[N];
  for (std::size_t i = 0; i < N; ++i) cv[i] = S::broadcast(c[i]);
  const V half = S::broadcast(T(0.5));
  // One pass: the outputs j .. j + R L - 1, each in the scalar order of arithmetic.
  const auto pass = [&]<std::size_t R>(std::size_t j) {
    const T* ej = ev + j;
    V acc[R];
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) acc[r] = S::zero();
#pragma GCC unroll 12
    for (std::size_t i = 0; i < N; ++i) {
#pragma GCC unroll 8
      for (std::size_t r = 0; r < R; ++r) {
        const V pair = S::add(S::load(ej - i + r * L), S::load(ej - (2 * N - 1) + i + r * L));
        acc[r] = S::add(acc[r], S::mul(cv[i], pair));
      }
    }
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
      S::store(out + j + r * L, S::mul(half, S::add(acc[r], S::load(od + j - N + r * L))));
    }
  };
  for (; j + S::kPass <= k; j += S::kPass) pass.template operator()<S::kPass / L>(j);
  for (; j + L <= k; j += L) pass.template operator()<1>(j);
  return j;
}

// Whole blocks: the widths in order, widest first, then the scalar kernels for what is left.

template <class... Widths>
struct Blocks {
  using T = typename std::tuple_element_t<0, std::tuple<Widths...>>::Scalar;

  static void polyphase_up(const T* x, std::size_t k, const PolyphaseTaps<T>& taps, T* out) {
    std::size_t j = 0;
    ((j = lanes::polyphase_up<Widths>(x, k, taps, out, j)), ...);
    scalar::polyphase_up_scalar(x, k, taps.even.data(), taps.even.size(), taps.odd.data(), taps.odd.size(), out, j);
  }
  static void polyphase_down(const T* ev, const T* od, std::size_t k, const PolyphaseTaps<T>& taps, T* out) {
    std::size_t j = 0;
    ((j = lanes::polyphase_down<Widths>(ev, od, k, taps, out, j)), ...);
    scalar::polyphase_down_scalar(ev, od, k, taps.even.data(), taps.even.size(), taps.odd.data(), taps.odd.size(), out,
                                  j);
  }
  template <std::size_t N>
  static void halfband_up(const T* x, std::size_t k, const std::array<T, N>& c, T* out) {
    std::size_t j = 0;
    ((j = lanes::halfband_up<Widths, N>(x, k, c, out, j)), ...);
    scalar::halfband_up_scalar<T, N>(x, k, c, out, j);
  }
  template <std::size_t N>
  static void halfband_down(const T* ev, const T* od, std::size_t k, const std::array<T, N>& c, T* out) {
    std::size_t j = 0;
    ((j = lanes::halfband_down<Widths, N>(ev, od, k, c, out, j)), ...);
    scalar::halfband_down_scalar<T, N>(ev, od, k, c, out, j);
  }

  static constexpr FirKernels<T> kernels{&polyphase_up,
                                         &polyphase_down,
                                         {&halfband_up<4>, &halfband_down<4>},
                                         {&halfband_up<6>, &halfband_down<6>},
                                         {&halfband_up<12>, &halfband_down<12>}};
};

}  // namespace
}  // namespace lanes

}  // namespace orlenby_oversampling
