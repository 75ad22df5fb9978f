/*
 * Builds the half-band stages that double the sample rate step by step, and keeps ready-made lists
 * of them per phase type, channel and stage count. A linear-phase list starts with a polyphase FIR
 * stage and goes on with preset half-band kernels. Stages carry running state, and lists of
 * different counts share stage objects, so running one list also moves the state of others with
 * the same variant. The bank hands out lists through select, and resets them or copies their state
 * to a bank of either sample type.
 */
#include "vantrel_dsp/oversampling/stage_bank.hpp"

#include <algorithm>

#include "foundation/fatal.hpp"
#include "orlenby_oversampling/design.hpp"
#include "orlenby_oversampling/fir.hpp"
#include "orlenby_oversampling/iir.hpp"

namespace vantrel_pro_core_device {
namespace {

namespace os = orlenby_oversampling;

constexpr double kBeta75 = 7.30626;
constexpr double kBeta95 = 9.51026;
constexpr double kBeta100 = 10.06126;

template <class T>
std::size_t channel_index(std::size_t channel) {
  if (channel > 1) foundation::fatal("oversampling stage bank: channel out of range");
  return channel;
}

}  // namespace

namespace {

// The half-band kernels of the later linear-phase stages, designed once per process.
struct PresetTable {
  std::vector<double> long_kernel;  // the first two of six stages
  std::vector<double> beta95_6;
  std::vector<double> beta75_4;
  std::vector<double> beta95_4;
  std::vector<double> beta100_4;
};

const PresetTable& preset_table() {
  static const PresetTable table{os::design_kaiser_halfband(12, 135.0), os::kaiser_halfband_with_beta(6, kBeta95),
                                 os::kaiser_halfband_with_beta(4, kBeta75), os::kaiser_halfband_with_beta(4, kBeta95),
                                 os::kaiser_halfband_with_beta(4, kBeta100)};
  return table;
}

}  // namespace

template <class T>
std::unique_ptr<os::HalfBandStage<T>> fir_coefficient_preset(std::size_t count, std::size_t index, Kernels kernels) {
  const PresetTable& table = preset_table();
  const std::vector<double>* coefficients = &table.beta100_4;
  // Only a six-stage cascade uses the long kernel, at indices 1 and 2, since index 0 is normally
  // the polyphase stage. Indices 4 and 5 keep the beta100_4 default. From index 3 on the choice no
  // longer depends on count, which is what lets linear_phase_lists share those stages.
  if (count == 6 && index < 3) {
    coefficients = &table.long_kernel;
  } else if (index == 1) {
    coefficients = &table.beta95_6;
  } else if (index == 2) {
    coefficients = &table.beta75_4;
  } else if (index == 3) {
    coefficients = &table.beta95_4;
  }
  return os::make_halfband_fir_stage<T>(*coefficients, kernels);
}

namespace {

// Stage 0 of a `count`-stage linear-phase list.
template <class T>
std::unique_ptr<os::HalfBandStage<T>> first_linear_phase_stage(std::size_t count, bool plain, Kernels kernels) {
  const FirDesignTable& table = fir_design_table();
  // Counts 0 and 1 both give entry 0, and counts above 6 stay on entry 5, so the index never
  // leaves the table.
  const std::size_t compensated = count == 0 ? 0 : std::min<std::size_t>(count, 6) - 1;
  const std::vector<double>& down = plain ? table.base : table.compensated[compensated];
  return os::make_polyphase_fir_stage<T>(table.base, down, kernels);
}

}  // namespace

// The list is never empty: a count of 0 still yields the first stage. Each call builds new stages
// that share no state with other lists.
template <class T>
StageList<T> linear_phase_stages(std::size_t count, bool plain, Kernels kernels) {
  StageList<T> stages;
  stages.reserve(std::max<std::size_t>(count, 1));
  stages.push_back(first_linear_phase_stage<T>(count, plain, kernels));
  for (std::size_t i = 1; i < count; ++i) stages.push_back(fir_coefficient_preset<T>(count, i, kernels));
  return stages;
}

// Stages are shared only within one call, so separate calls give independent state. Plain lists
// have one first stage in common, because its kernels do not depend on count; compensated lists
// each need their own.
template <class T>
std::array<StageList<T>, kMaxOversamplingStages> linear_phase_lists(bool plain, Kernels kernels) {
  std::array<StageList<T>, kMaxOversamplingStages> lists;
  std::shared_ptr<os::HalfBandStage<T>> plain_first;
  // The preset at each position in the lists of fewer than 6 stages, and from position 3 on in the 6-stage one.
  std::array<std::shared_ptr<os::HalfBandStage<T>>, kMaxOversamplingStages> at_position;
  for (std::size_t count = 1; count <= kMaxOversamplingStages; ++count) {
    StageList<T>& list = lists[count - 1];
    list.reserve(count);
    if (plain && plain_first) {
      list.push_back(plain_first);
    } else {
      list.push_back(first_linear_phase_stage<T>(count, plain, kernels));
      if (plain) plain_first = list.front();
    }
    for (std::size_t i = 1; i < count; ++i) {
      // These positions use the long kernel here, so the stage kept for shorter lists would have
      // the wrong coefficients.
      if (count == kMaxOversamplingStages && i < 3) {
        list.push_back(fir_coefficient_preset<T>(count, i, kernels));
        continue;
      }
      if (!at_position[i]) at_position[i] = fir_coefficient_preset<T>(count, i, kernels);
      list.push_back(at_position[i]);
    }
  }
  return lists;
}

template <class T>
OversamplingStageBank<T>::OversamplingStageBank(Kernels kernels) : iir(kernels) {
  // Variants 0 and 1 are the plain lists of channels 0 and 1, variants 2 and 3 the compensated
  // ones. One linear_phase_lists call per variant keeps the channels from sharing filter state;
  // select relies on this order.
  for (std::size_t variant = 0; variant < 4; ++variant) {
    auto lists = linear_phase_lists<T>(variant < 2, kernels);
    for (std::size_t s = 1; s <= kMaxOversamplingStages; ++s) linear_phase[s - 1][variant] = std::move(lists[s - 1]);
  }
}

template <class T>
StageList<T>& OversamplingStageBank<T>::select(bool minimum_phase, std::uint32_t order, bool plain, std::size_t channel,
                                               std::size_t count) {
  const std::size_t ch = channel_index<T>(channel);
  if (minimum_phase) {
    // The order alone picks the minimum-phase list; count plays no part on this path.
    const auto position = os::IirStageBank<T>::position(order);
    if (!position) foundation::fatal("supported IIR order");
    return iir.lists[*position][ch];
  }
  if (count > kMaxOversamplingStages) foundation::fatal("oversampling stage bank: stage count out of range");
  // A count of 0 selects the one-stage list. For example, count 3, not plain, channel 1 reads
  // linear_phase[2][3].
  return linear_phase[std::max<std::size_t>(count, 1) - 1][(plain ? 0 : 2) + ch];
}

// A shared stage is reached once through every list that holds it, so its reset runs several
// times.
template <class T>
void OversamplingStageBank<T>::reset_all() {
  for (auto& pair : iir.lists) {
    for (auto& list : pair) {
      for (auto& stage : list) stage->reset();
    }
  }
  for (auto& entry : linear_phase) {
    for (auto& list : entry) {
      for (auto& stage : list) stage->reset();
    }
  }
}

template <class T>
std::size_t OversamplingStageBank<T>::reset_non_finite() {
  std::size_t count = 0;
  for (auto& pair : iir.lists) {
    for (auto& list : pair) count += os::reset_non_finite_stages(list);
  }
  for (auto& entry : linear_phase) {
    for (auto& list : entry) count += os::reset_non_finite_stages(list);
  }
  return count;
}

// Sums the delays of the first count stages, or gives nullopt for an unsupported IIR order or too
// many stages. Two stages add latency(2) and latency(4), and 0 stages give 0.0. The linear-phase
// case measures plain stages and ignores order. A whole cascade is built on every call, so callers
// should keep the result.
std::optional<double> cascade_latency(bool is_iir, std::uint32_t order, std::size_t count) {
  // Stage i runs at 2^(i + 1) times the base rate, which must fit the u32 factor.
  if (count > 31) return std::nullopt;
  StageList<double> stages;
  if (is_iir) {
    auto built = os::iir_stages<double>(order, count);
    if (!built) return std::nullopt;
    stages = std::move(*built);
  } else {
    stages = linear_phase_stages<double>(count, true);
  }
  double total = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    total += stages[i]->latency(std::uint32_t{1} << (i + 1));
  }
  return total;
}

// Copies list by list at equal indices, which works because both banks come from the same
// constructor and so have the same layout, whatever their sample types.
template <class D, class S>
void transfer_stage_states(OversamplingStageBank<D>& destination, const OversamplingStageBank<S>& source) {
  for (std::size_t p = 0; p < destination.iir.lists.size(); ++p) {
    for (std::size_t ch = 0; ch < 2; ++ch) {
      transfer_list_states(destination.iir.lists[p][ch], source.iir.lists[p][ch]);
    }
  }
  for (std::size_t e = 0; e < destination.linear_phase.size(); ++e) {
    for (std::size_t l = 0; l < 4; ++l) {
      transfer_list_states(destination.linear_phase[e][l], source.linear_phase[e][l]);
    }
  }
}

template std::unique_ptr<os::HalfBandStage<float>> fir_coefficient_preset<float>(std::size_t, std::size_t, Kernels);
template std::unique_ptr<os::HalfBandStage<double>> fir_coefficient_preset<double>(std::size_t, std::size_t, Kernels);
template StageList<float> linear_phase_stages<float>(std::size_t, bool, Kernels);
template StageList<double> linear_phase_stages<double>(std::size_t, bool, Kernels);
template std::array<StageList<float>, kMaxOversamplingStages> linear_phase_lists<float>(bool, Kernels);
template std::array<StageList<double>, kMaxOversamplingStages> linear_phase_lists<double>(bool, Kernels);
template struct OversamplingStageBank<float>;
template struct OversamplingStageBank<double>;
// The template bodies are in this source file, so every pairing of sample types used elsewhere has
// to be instantiated here.
template void transfer_stage_states(OversamplingStageBank<float>&, const OversamplingStageBank<double>&);
template void transfer_stage_states(OversamplingStageBank<double>&, const OversamplingStageBank<float>&);
template void transfer_stage_states(OversamplingStageBank<float>&, const OversamplingStageBank<float>&);
template void transfer_stage_states(OversamplingStageBank<double>&, const OversamplingStageBank<double>&);

}  // namespace vantrel_pro_core_device
