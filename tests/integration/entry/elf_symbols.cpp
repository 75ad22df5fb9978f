#include "elf_symbols.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace entry_integration {

namespace {

// A 64-bit ELF file read whole, with bounds-checked access to its sections.
class ElfFile {
 public:
  static std::expected<ElfFile, std::string> read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::unexpected("cannot open " + path);
    ElfFile elf{std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>())};
    if (!elf.read_at(0, elf.header_) || std::memcmp(elf.header_.e_ident, ELFMAG, SELFMAG) != 0 ||
        elf.header_.e_ident[EI_CLASS] != ELFCLASS64) {
      return std::unexpected("not a 64-bit ELF file");
    }
    return elf;
  }

  template <typename T>
  bool read_at(std::size_t offset, T& out) const {
    if (offset > bytes_.size() || sizeof out > bytes_.size() - offset) return false;
    std::memcpy(&out, bytes_.data() + offset, sizeof out);
    return true;
  }
  std::size_t section_count() const { return header_.e_shnum; }
  bool section(std::size_t index, Elf64_Shdr& out) const {
    return read_at(header_.e_shoff + index * header_.e_shentsize, out);
  }
  // The name at `offset` in string table `strings`.
  std::string text(const Elf64_Shdr& strings, std::size_t offset) const {
    const std::size_t at = strings.sh_offset + offset;
    if (at >= bytes_.size()) return {};
    return std::string(bytes_.c_str() + at, ::strnlen(bytes_.c_str() + at, bytes_.size() - at));
  }

 private:
  explicit ElfFile(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
  Elf64_Ehdr header_{};
};

}  // namespace

std::expected<std::vector<ExportedSymbol>, std::string> exported_symbols(const std::string& path) {
  const auto elf = ElfFile::read(path);
  if (!elf) return std::unexpected(elf.error());
  std::vector<ExportedSymbol> symbols;
  for (std::size_t i = 0; i < elf->section_count(); ++i) {
    Elf64_Shdr dynsym;
    if (!elf->section(i, dynsym)) return std::unexpected("truncated section table");
    if (dynsym.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strtab;
    if (!elf->section(dynsym.sh_link, strtab)) return std::unexpected("missing symbol names");
    for (std::size_t offset = dynsym.sh_offset; offset + sizeof(Elf64_Sym) <= dynsym.sh_offset + dynsym.sh_size;
         offset += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      elf->read_at(offset, symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
          ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT || type == STT_SECTION) {
        continue;
      }
      symbols.push_back({elf->text(strtab, symbol.st_name), type == STT_OBJECT});
    }
  }
  return symbols;
}

std::expected<std::vector<std::string>, std::string> needed_libraries(const std::string& path) {
  const auto elf = ElfFile::read(path);
  if (!elf) return std::unexpected(elf.error());
  std::vector<std::string> needed;
  for (std::size_t i = 0; i < elf->section_count(); ++i) {
    Elf64_Shdr dynamic;
    if (!elf->section(i, dynamic)) return std::unexpected("truncated section table");
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    Elf64_Shdr strtab;
    if (!elf->section(dynamic.sh_link, strtab)) return std::unexpected("missing dynamic names");
    for (std::size_t offset = dynamic.sh_offset; offset + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size;
         offset += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      elf->read_at(offset, entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_NEEDED) needed.push_back(elf->text(strtab, entry.d_un.d_val));
    }
  }
  return needed;
}

}  // namespace entry_integration
