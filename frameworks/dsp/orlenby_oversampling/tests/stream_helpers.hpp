// Helpers shared by the stage tests: deterministic signals and chunked processing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "orlenby_oversampling/cascade.hpp"

namespace orlenby_oversampling::testing {

// Same length and the same bits in every sample.
template <class T>
bool bit_equal(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <class T>
std::vector<T> noise(std::size_t n, std::uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<T> out(n);
  for (T& v : out) v = static_cast<T>(dist(rng));
  return out;
}

// Runs `input` up through `stage` in calls of `chunk` input samples (0: one call).
template <class T>
std::vector<T> upsample_in_chunks(HalfBandStage<T>& stage, const std::vector<T>& input, std::size_t chunk) {
  std::vector<T> out(2 * input.size());
  if (chunk == 0) chunk = std::max<std::size_t>(input.size(), 1);
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    const std::size_t k = std::min(chunk, input.size() - at);
    stage.upsample(std::span(input).subspan(at, k), std::span(out).subspan(2 * at, 2 * k));
  }
  return out;
}

// Runs `input` down through `stage` in calls of `chunk` output samples (0: one call).
template <class T>
std::vector<T> downsample_in_chunks(HalfBandStage<T>& stage, const std::vector<T>& input, std::size_t chunk) {
  std::vector<T> out(input.size() / 2);
  if (chunk == 0) chunk = std::max<std::size_t>(out.size(), 1);
  for (std::size_t at = 0; at < out.size(); at += chunk) {
    const std::size_t k = std::min(chunk, out.size() - at);
    stage.downsample(std::span(input).subspan(2 * at, 2 * k), std::span(out).subspan(at, k));
  }
  return out;
}

template <class T>
std::vector<double> state_of(const HalfBandStage<T>& stage) {
  std::vector<double> state(stage.state_len());
  for (std::size_t i = 0; i < state.size(); ++i) state[i] = stage.state_value(i);
  return state;
}

}  // namespace orlenby_oversampling::testing
