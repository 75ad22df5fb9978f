// Plain scalar kernels: the reference order of arithmetic, and the tails of the vector kernels.
// Built without auto-vectorisation so they stay a true scalar baseline.
#pragma once

#include <array>
#include <cstddef>

namespace orlenby_oversampling::scalar {

// FIR kernels write outputs `from` to k - 1 of a block; x, ev and od point at working sample 0.
template <class T>
void polyphase_up_scalar(const T* x, std::size_t k, const T* even, std::size_t e, const T* odd, std::size_t o, T* out,
                         std::size_t from);

template <class T>
void polyphase_down_scalar(const T* ev, const T* od, std::size_t k, const T* even, std::size_t e, const T* odd,
                           std::size_t o, T* out, std::size_t from);

template <class T, std::size_t N>
void halfband_up_scalar(const T* x, std::size_t k, const std::array<T, N>& c, T* out, std::size_t from);

template <class T, std::size_t N>
void halfband_down_scalar(const T* ev, const T* od, std::size_t k, const std::array<T, N>& c, T* out, std::size_t from);

// All-pass section steps of P pairs: `a` holds the coefficient pairs, `m` the P + 1 memory pairs.
template <class T, std::size_t P>
void iir_upsample_scalar(const T* a, T* m, const T* in, std::size_t k, T* out);

template <class T, std::size_t P>
void iir_downsample_scalar(const T* a, T* m, const T* in, std::size_t k, T* out);

}  // namespace orlenby_oversampling::scalar
