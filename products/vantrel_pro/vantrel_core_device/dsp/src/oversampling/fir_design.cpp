/*
 * Designs the kernels of the first linear-phase stage: one base kernel, and one compensated kernel
 * per stage count, which first_linear_phase_stage picks for the downsampling side unless the list
 * is plain.
 */
#include <optional>

#include "orlenby_oversampling/design.hpp"
#include "vantrel_dsp/oversampling/stage_bank.hpp"

namespace vantrel_pro_core_device {
namespace {

namespace os = orlenby_oversampling;

constexpr std::size_t kFirTaps = 107;
constexpr double kFirCutoff = 0.2325;
constexpr double kFirAttenuationDb = 100.0;

}  // namespace

FirDesignTable design_fir_table() {
  FirDesignTable table;
  table.base = os::design_windowed_fir(kFirTaps, kFirCutoff, kFirAttenuationDb, 0.0, std::nullopt);
  for (std::size_t s = 1; s <= table.compensated.size(); ++s) {
    const double scale = static_cast<double>(std::size_t{1} << s);
    // Entry s - 1 serves a cascade of s stages: s = 3 passes 0.125 and 8.
    table.compensated[s - 1] = os::design_windowed_fir(kFirTaps, kFirCutoff, kFirAttenuationDb, 1.0 / scale, scale);
  }
  return table;
}

}  // namespace vantrel_pro_core_device
