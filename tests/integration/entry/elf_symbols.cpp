/*
 * Reads a shared library's exported symbols and needed libraries straight from the bytes of its
 * file, without loading it. Both public functions read the file into an ElfFile, walk the sections
 * of one type and pick entries in a callback, which looks names up in the string table linked to
 * that section. Errors travel back as text in std::expected, and a file without a section of the
 * wanted type gives an empty list, not an error.
 */
#include "elf_symbols.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace entry_integration {

namespace {

// A 64-bit ELF file read whole, with bounds-checked reads.
class ElfFile {
 public:
  static std::expected<ElfFile, std::string> read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::unexpected("cannot open " + path);
    ElfFile elf{std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>())};
    // The read must come first, as the other two tests look at the header it fills. A file shorter
    // than the header fails here too.
    if (!elf.read_at(0, elf.header_) || std::memcmp(elf.header_.e_ident, ELFMAG, SELFMAG) != 0 ||
        elf.header_.e_ident[EI_CLASS] != ELFCLASS64) {
      return std::unexpected("not a 64-bit ELF file");
    }
    return elf;
  }

  // Calls `visit(entry, name_of)` for each `Entry` of every section of
  // `section_type`, where name_of(offset) reads the section's linked string
  // table; `visit` answers false to leave that section.
  template <typename Entry, typename Visit>
  std::expected<void, std::string> for_each_entry(std::uint32_t section_type, Visit visit) const {
    for (std::size_t i = 0; i < header_.e_shnum; ++i) {
      Elf64_Shdr section;
      if (!read_at(header_.e_shoff + i * header_.e_shentsize, section))
        return std::unexpected("truncated section table");
      if (section.sh_type != section_type) continue;
      Elf64_Shdr strings;
      // For these section types sh_link is the index of the string table's own header: with
      // 64-byte headers, index 5 lies 320 bytes after e_shoff.
      if (!read_at(header_.e_shoff + section.sh_link * header_.e_shentsize, strings)) {
        return std::unexpected("missing string table");
      }
      const auto name_of = [&](std::size_t offset) { return text(strings.sh_offset + offset); };
      // Only whole entries are visited: a 60-byte section of 24-byte symbols gives those at 0 and
      // 24, and the last 12 bytes are passed over.
      for (std::size_t at = section.sh_offset; at + sizeof(Entry) <= section.sh_offset + section.sh_size;
           at += sizeof(Entry)) {
        Entry entry;
        // This leaves the current section only; the outer loop goes on to the next one.
        if (!read_at(at, entry) || !visit(entry, name_of)) break;
      }
    }
    return {};
  }

 private:
  explicit ElfFile(std::string bytes) : bytes_(std::move(bytes)) {}

  template <typename T>
  bool read_at(std::size_t offset, T& out) const {
    // The first test keeps the subtraction from wrapping. With 100 bytes, a 16-byte read at 90
    // fails because only 10 are left.
    if (offset > bytes_.size() || sizeof out > bytes_.size() - offset) return false;
    std::memcpy(&out, bytes_.data() + offset, sizeof out);
    return true;
  }
  // The NUL-terminated text at `at`.
  std::string text(std::size_t at) const {
    // An offset past the end gives an empty name, and a name without a terminator stops at the end
    // of the file.
    if (at >= bytes_.size()) return {};
    return std::string(bytes_.c_str() + at, ::strnlen(bytes_.c_str() + at, bytes_.size() - at));
  }

  std::string bytes_;
  Elf64_Ehdr header_{};
};

}  // namespace

std::expected<std::vector<ExportedSymbol>, std::string> exported_symbols(const std::string& path) {
  const auto elf = ElfFile::read(path);
  if (!elf) return std::unexpected(elf.error());
  std::vector<ExportedSymbol> symbols;
  auto walked = elf->for_each_entry<Elf64_Sym>(SHT_DYNSYM, [&](const Elf64_Sym& symbol, const auto& name_of) {
    const unsigned binding = ELF64_ST_BIND(symbol.st_info);
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    // An undefined symbol is an import, which also drops the table's empty first entry.
    if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
        ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT && type != STT_SECTION) {
      symbols.push_back({name_of(symbol.st_name), type == STT_OBJECT});
    }
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return symbols;
}

std::expected<std::vector<std::string>, std::string> needed_libraries(const std::string& path) {
  const auto elf = ElfFile::read(path);
  if (!elf) return std::unexpected(elf.error());
  std::vector<std::string> needed;
  auto walked = elf->for_each_entry<Elf64_Dyn>(SHT_DYNAMIC, [&](const Elf64_Dyn& entry, const auto& name_of) {
    if (entry.d_tag == DT_NEEDED) needed.push_back(name_of(entry.d_un.d_val));
    // DT_NULL ends the dynamic array, and entries after it are padding.
    return entry.d_tag != DT_NULL;
  });
  if (!walked) return std::unexpected(walked.error());
  return needed;
}

}  // namespace entry_integration
