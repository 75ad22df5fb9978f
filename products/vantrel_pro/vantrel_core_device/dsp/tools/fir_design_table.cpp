// Writes the source of fir_design_table(), src/oversampling/fir_design_table.cpp:
// the kernels design_fir_table() computes, each tap as a hexadecimal literal
// that reads back as the same double. With --check it writes nothing and
// fails, naming the first line that differs, where the file holds other text
// than the design gives on this machine.
//
// The source is checked in, not made at build time: the design's cosines are
// the C library's, whose last bits differ between systems (the Windows build's
// differ from glibc's in 20 of the 749 taps), and the kernels must be the
// same whatever machine builds the library.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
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

std::string table_source() {
  const auto table = vantrel_pro_core_device::design_fir_table();
  std::string source =
      "// The kernels design_fir_table() computes, written by tools/fir_design_table.cpp\n"
      "// (the build step update_fir_design_table); the test fir_design_table_current\n"
      "// checks that the design still computes them. Do not edit.\n"
      "// clang-format off\n"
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
  return source;
}

// The 1-based number of the first line where the two texts differ.
std::size_t first_differing_line(const std::string& a, const std::string& b) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) line += a[i] == '\n';
  return line;
}

int check(const char* path, const std::string& source) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::perror(path);
    return 1;
  }
  std::ostringstream held;
  held << in.rdbuf();
  if (held.str() == source) return 0;
  std::fprintf(stderr,
               "%s:%zu: the checked-in table differs from what design_fir_table() computes here; "
               "after an intended change of the design, build update_fir_design_table\n",
               path, first_differing_line(held.str(), source));
  return 1;
}

int write(const char* path, const std::string& source) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return 1;
  }
  const bool written = std::fwrite(source.data(), 1, source.size(), out) == source.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return check(argv[2], table_source());
  if (argc == 2) return write(argv[1], table_source());
  std::fprintf(stderr, "usage: vantrel_fir_design_table [--check] <fir_design_table.cpp>\n");
  return 2;
}
