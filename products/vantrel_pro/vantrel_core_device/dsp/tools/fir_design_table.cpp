// Writes the source of fir_design_table() to the file it is given: the kernels
// design_fir_table() computes, each tap as a hexadecimal literal that reads
// back as the same double. Run at build time, so that no process pays for the
// design (over a million cosines) when it first activates an instance.
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "vantrel_dsp/oversampling/stage_bank.hpp"

namespace {

std::string kernel_literal(const std::vector<double>& kernel) {
  std::string text = "{";
  for (std::size_t i = 0; i < kernel.size(); ++i) {
    text += i % 4 == 0 ? "\n      " : " ";
    text += fmt::format("{:a},", kernel[i]);
  }
  return text + "\n    }";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantrel_fir_design_table <output.cpp>\n");
    return 2;
  }
  const auto table = vantrel_pro_core_device::design_fir_table();
  std::string source =
      "// Made at build time by vantrel_fir_design_table from design_fir_table().\n"
      "#include \"vantrel_dsp/oversampling/stage_bank.hpp\"\n\n"
      "namespace vantrel_pro_core_device {\n\n"
      "const FirDesignTable& fir_design_table() {\n"
      "  static const FirDesignTable table{\n";
  source += "    " + kernel_literal(table.base) + ",\n    {{\n";
  for (const auto& kernel : table.compensated) source += "    " + kernel_literal(kernel) + ",\n";
  source +=
      "    }}};\n"
      "  return table;\n"
      "}\n\n"
      "}  // namespace vantrel_pro_core_device\n";
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(source.data(), 1, source.size(), out) == source.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
