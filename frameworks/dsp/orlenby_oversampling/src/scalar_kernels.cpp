/*
 * Plain-loop kernels that double or halve a sample rate by FIR or IIR filtering. The FIR kernels
 * keep no state: they read past samples from memory just before their input pointers, and write
 * only the outputs from index from up to k. The IIR kernels run two parallel chains of sections
 * through step and carry their past in m, so a signal can be split over successive calls that
 * share m.
 */
#include "scalar_kernels.hpp"

namespace orlenby_oversampling::scalar {

// Each input sample gives two outputs, one per coefficient set. The sum for output from reaches
// back max(e, o) - 1 samples, so those must be readable even before x. The offset is applied to
// the pointer, since j - t alone would wrap when t exceeds j.
template <class T>
void polyphase_up_scalar(const T* x, std::size_t k, const T* even, std::size_t e, const T* odd, std::size_t o, T* out,
                         std::size_t from) {
  for (std::size_t j = from; j < k; ++j) {
    T a = 0;
    for (std::size_t t = 0; t < e; ++t) a += even[t] * *(x + j - t);
    T b = 0;
    for (std::size_t t = 0; t < o; ++t) b += odd[t] * *(x + j - t);
    out[2 * j] = a;
    out[2 * j + 1] = b;
  }
}

// The odd branch lags by one sample: output j starts at ev[j] but at od[j - 1], so od needs o
// earlier samples and ev only e - 1.
template <class T>
void polyphase_down_scalar(const T* ev, const T* od, std::size_t k, const T* even, std::size_t e, const T* odd,
                           std::size_t o, T* out, std::size_t from) {
  for (std::size_t j = from; j < k; ++j) {
    T a = 0;
    for (std::size_t t = 0; t < e; ++t) a += even[t] * *(ev + j - t);
    T b = 0;
    for (std::size_t t = 0; t < o; ++t) b += odd[t] * *(od + j - 1 - t);
    out[j] = a + b;
  }
}

// The 2N taps are symmetric, so each coefficient multiplies the sum of two samples. With N = 4 the
// pairs run from x[j] and x[j - 7] to x[j - 3] and x[j - 4], and the odd output is x[j - 3]
// unfiltered. 2N - 1 earlier samples must be readable.
template <class T, std::size_t N>
void halfband_up_scalar(const T* x, std::size_t k, const std::array<T, N>& c, T* out, std::size_t from) {
  for (std::size_t j = from; j < k; ++j) {
    T acc = 0;
    for (std::size_t i = 0; i < N; ++i) acc += c[i] * (*(x + j - i) + *(x + j - (2 * N - 1) + i));
    out[2 * j] = acc;
    out[2 * j + 1] = *(x + j - (N - 1));
  }
}

// The same folded sum over ev, plus od delayed by N samples, both halved.
template <class T, std::size_t N>
void halfband_down_scalar(const T* ev, const T* od, std::size_t k, const std::array<T, N>& c, T* out,
                          std::size_t from) {
  for (std::size_t j = from; j < k; ++j) {
    T acc = 0;
    for (std::size_t i = 0; i < N; ++i) acc += c[i] * (*(ev + j - i) + *(ev + j - (2 * N - 1) + i));
    out[j] = T(0.5) * (acc + *(od + j - N));
  }
}

namespace {

// One step of both branches as two plain chains.
template <class T, std::size_t P>
void step(const T* a, T* m, T u, T w, T& out0, T& out1) {
  // m[2k] and m[2k + 1] hold section k's previous inputs, which are also section k - 1's previous
  // outputs, so m has 2P + 2 values. With a = 0.5 and zero memory, inputs 1 then 0 give 0.5, then
  // (0 - 0.5) * 0.5 + 1 = 0.75.
  T y0 = (u - m[2]) * a[0] + m[0];
  T y1 = (w - m[3]) * a[1] + m[1];
  m[0] = u;
  m[1] = w;
  for (std::size_t k = 1; k < P; ++k) {
    const T n0 = (y0 - m[2 * k + 2]) * a[2 * k] + m[2 * k];
    const T n1 = (y1 - m[2 * k + 3]) * a[2 * k + 1] + m[2 * k + 1];
    // Overwritten only after n0 and n1 have read the old values; slots 2k + 2 and 2k + 3 stay old
    // for the next section.
    m[2 * k] = y0;
    m[2 * k + 1] = y1;
    y0 = n0;
    y1 = n1;
  }
  m[2 * P] = y0;
  m[2 * P + 1] = y1;
  out0 = y0;
  out1 = y1;
}

}  // namespace

// Both branches take the same sample. The output must not overlap the input: step 0 already writes
// out[1], before in[1] is read.
template <class T, std::size_t P>
void iir_upsample_scalar(const T* a, T* m, const T* in, std::size_t k, T* out) {
  for (std::size_t j = 0; j < k; ++j) step<T, P>(a, m, in[j], in[j], out[2 * j], out[2 * j + 1]);
}

template <class T, std::size_t P>
void iir_downsample_scalar(const T* a, T* m, const T* in, std::size_t k, T* out) {
  for (std::size_t j = 0; j < k; ++j) {
    T y0, y1;
    // The later sample of the pair feeds branch 0, the earlier one branch 1.
    step<T, P>(a, m, in[2 * j + 1], in[2 * j], y0, y1);
    out[j] = (y0 + y1) * T(0.5);
  }
}

// The templates are defined in this source file, so a filter size used elsewhere needs its line
// here or it will not link.
#define ORLENBY_SCALAR_INSTANTIATE(T)                                                                                  \
  template void polyphase_up_scalar<T>(const T*, std::size_t, const T*, std::size_t, const T*, std::size_t, T*,        \
                                       std::size_t);                                                                   \
  template void polyphase_down_scalar<T>(const T*, const T*, std::size_t, const T*, std::size_t, const T*,             \
                                         std::size_t, T*, std::size_t);                                                \
  template void halfband_up_scalar<T, 4>(const T*, std::size_t, const std::array<T, 4>&, T*, std::size_t);             \
  template void halfband_up_scalar<T, 6>(const T*, std::size_t, const std::array<T, 6>&, T*, std::size_t);             \
  template void halfband_up_scalar<T, 12>(const T*, std::size_t, const std::array<T, 12>&, T*, std::size_t);           \
  template void halfband_down_scalar<T, 4>(const T*, const T*, std::size_t, const std::array<T, 4>&, T*, std::size_t); \
  template void halfband_down_scalar<T, 6>(const T*, const T*, std::size_t, const std::array<T, 6>&, T*, std::size_t); \
  template void halfband_down_scalar<T, 12>(const T*, const T*, std::size_t, const std::array<T, 12>&, T*,             \
                                            std::size_t);                                                              \
  template void iir_upsample_scalar<T, 3>(const T*, T*, const T*, std::size_t, T*);                                    \
  template void iir_upsample_scalar<T, 4>(const T*, T*, const T*, std::size_t, T*);                                    \
  template void iir_upsample_scalar<T, 5>(const T*, T*, const T*, std::size_t, T*);                                    \
  template void iir_upsample_scalar<T, 6>(const T*, T*, const T*, std::size_t, T*);                                    \
  template void iir_downsample_scalar<T, 3>(const T*, T*, const T*, std::size_t, T*);                                  \
  template void iir_downsample_scalar<T, 4>(const T*, T*, const T*, std::size_t, T*);                                  \
  template void iir_downsample_scalar<T, 5>(const T*, T*, const T*, std::size_t, T*);                                  \
  template void iir_downsample_scalar<T, 6>(const T*, T*, const T*, std::size_t, T*);

ORLENBY_SCALAR_INSTANTIATE(float)
ORLENBY_SCALAR_INSTANTIATE(double)

}  // namespace orlenby_oversampling::scalar
