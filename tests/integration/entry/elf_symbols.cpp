#include "elf_symbols.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace entry_integration {

std::expected<std::vector<ExportedSymbol>, std::string> exported_symbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot open " + path);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto read = [&](std::size_t offset, auto& out) {
    if (offset + sizeof out > bytes.size()) return false;
    std::memcpy(&out, bytes.data() + offset, sizeof out);
    return true;
  };

  Elf64_Ehdr header;
  if (!read(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return std::unexpected("not a 64-bit ELF file");
  }
  auto section = [&](std::size_t index, Elf64_Shdr& out) {
    return read(header.e_shoff + index * header.e_shentsize, out);
  };

  std::vector<ExportedSymbol> symbols;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr dynsym;
    if (!section(i, dynsym)) return std::unexpected("truncated section table");
    if (dynsym.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strtab;
    if (!section(dynsym.sh_link, strtab)) return std::unexpected("missing symbol names");
    for (std::size_t offset = dynsym.sh_offset; offset + sizeof(Elf64_Sym) <= dynsym.sh_offset + dynsym.sh_size;
         offset += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      read(offset, symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
          ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT || type == STT_SECTION) {
        continue;
      }
      const char* name = bytes.data() + strtab.sh_offset + symbol.st_name;
      symbols.push_back({name, type == STT_OBJECT});
    }
  }
  return symbols;
}

}  // namespace entry_integration
