/*
 * Answers web-view requests from a ZIP archive held in memory, using minizip for the unpacking.
 * Opening the archive connects minizip to the bytes through file callbacks and indexes each
 * readable entry by name and central directory offset. A request's path becomes an entry name, the
 * index gives its offset, and the entry is unpacked whole into the response body. The minizip
 * handle remembers a current entry, so one lock is held from lookup to the end of the read.
 */
#include "quor/embedded_ui.hpp"

#include <minizip/unzip.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/text.hpp"
#include "quor/uri_path.hpp"

namespace quor {
namespace {

// Announced in the OPTIONS reply and with each served entry. The handler itself tests for OPTIONS
// alone and does not reject by method.
constexpr std::string_view kAllowMethods = "GET, POST, OPTIONS";

// Extensions are stored in lower case without the dot. content_type_for lowers the requested
// extension and compares exactly, so an entry with capitals here would not match.
struct MimeType {
  std::string_view extension;
  std::string_view type;
};

// Common web file kinds; lookups ignore letter case.
constexpr std::array<MimeType, 27> kMimeTypes{{
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml"},
}};

// The text after the last '.' of the last path component, if any (a leading '.' does not count).
std::string_view extension_of(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  const auto slash = name.rfind('/');
  const std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // For "assets/app.min.js" the component is "app.min.js", its last dot is at 7 and the result is
  // "js". ".profile" has its dot at 0 and gives nothing.
  const auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return component.substr(dot + 1);
}

wevel::http::Response plain_text(std::uint16_t status, std::string_view body) {
  wevel::http::Response response;
  response.status = status;
  response.headers.append("Content-Type", "text/plain");
  // Error replies carry this header too, so that a page script from another origin can read the
  // status and text.
  response.headers.append("Access-Control-Allow-Origin", "*");
  response.body = wevel::http::Body(body);
  return response;
}

// The archive's bytes as the reader's file: one read cursor over memory.
struct MemoryFile {
  // A view, not a copy: the bytes must stay in place until close_memory has run.
  std::span<const std::uint8_t> bytes;
  // seek_memory and read_memory keep this at or below the size; at the size, reads return 0.
  std::uint64_t position = 0;
};

// minizip passes its path argument through untouched, and here that argument is the address of a
// span. The span is copied, so it need only live during the open call. A null result, for a mode
// other than reading or for failed memory, makes the open fail.
voidpf open_memory(voidpf, const void* bytes, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  return new (std::nothrow) MemoryFile{*static_cast<const std::span<const std::uint8_t>*>(bytes)};
}

uLong read_memory(voidpf, voidpf stream, void* out, uLong size) {
  auto& file = *static_cast<MemoryFile*>(stream);
  // A read past the end is cut short: with 100 bytes and the cursor at 90, a request for 20 copies
  // 10, returns 10 and leaves the cursor at 100.
  const std::uint64_t left = file.bytes.size() - std::min<std::uint64_t>(file.position, file.bytes.size());
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  // Skipping empty copies keeps memcpy from being given the null pointer an empty span may hold.
  if (count != 0) std::memcpy(out, file.bytes.data() + file.position, count);
  file.position += count;
  return static_cast<uLong>(count);
}

uLong write_memory(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tell_memory(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->position; }

// An origin of SET leaves base at 0. Offsets are unsigned, so a seek goes forward from its base,
// and from the end only an offset of 0 fits.
long seek_memory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& file = *static_cast<MemoryFile*>(stream);
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = file.position;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = file.bytes.size();
  // Subtracting instead of adding avoids overflow, and the first test keeps the subtraction from
  // wrapping. With 100 bytes and the cursor at 40, an offset of 60 lands on 100, while 61 returns
  // -1 and leaves the cursor alone.
  if (offset > file.bytes.size() || base > file.bytes.size() - offset) return -1;
  file.position = base + offset;
  return 0;
}

int close_memory(voidpf, voidpf stream) {
  // Frees the cursor made by open_memory; the archive's bytes belong to someone else.
  delete static_cast<MemoryFile*>(stream);
  return 0;
}

// The stream keeps no error state; a short count or a failed seek already tells minizip what went
// wrong.
int error_memory(voidpf, voidpf) { return 0; }

// The reader's texts for its result codes.
std::string reader_error_text(int code) {
  switch (code) {
    case UNZ_ERRNO:
      return "Read error";
    case UNZ_PARAMERROR:
      return "Invalid argument";
    case UNZ_BADZIPFILE:
      return "Zip archive inconsistent";
    case UNZ_CRCERROR:
      return "CRC error";
    default:
      return "Internal error";
  }
}

// The view must refer to storage that outlives the archive: either the caller's, with owned left
// empty, or the buffer of owned itself.
std::expected<std::shared_ptr<EmbeddedUiArchive>, Error> open_archive(std::span<const std::uint8_t> bytes,
                                                                      std::vector<std::uint8_t> owned) {
  zlib_filefunc64_def memory{.zopen64_file = open_memory,
                             .zread_file = read_memory,
                             .zwrite_file = write_memory,
                             .ztell64_file = tell_memory,
                             .zseek64_file = seek_memory,
                             .zclose_file = close_memory,
                             .zerror_file = error_memory,
                             .opaque = nullptr};
  // The first argument reaches open_memory as its path. minizip copies the callback table into its
  // handle, so the local table may go out of scope.
  unzFile archive = unzOpen2_64(&bytes, &memory);
  if (archive == nullptr) return std::unexpected(Error::io("Not a zip archive"));
  std::map<std::string, std::uint64_t, std::less<>> index;
  std::string name(0xFFFF, '\0');  // the longest name a record can hold
  for (int at = unzGoToFirstFile(archive); at == UNZ_OK; at = unzGoToNextFile(archive)) {
    unz_file_info64 info{};
    // A record that cannot be read is left out of the index, and continue still moves on to the
    // next one.
    if (unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK) continue;
    // The buffer is reused for each entry, so the recorded length cuts off what an earlier, longer
    // name left behind. emplace keeps the first of two entries with the same name. The stored
    // offset is the value read_entry later gives to unzSetOffset64.
    index.emplace(name.substr(0, info.size_filename), unzGetOffset64(archive));
  }
  return std::make_shared<EmbeddedUiArchive>(archive, std::move(index), std::move(owned));
}

// Reads the whole entry at `position`; the reader checks its checksum at the end.
std::expected<std::vector<std::uint8_t>, std::string> read_entry(unzFile archive, std::uint64_t position) {
  // The text becomes the body of the 500 reply, so the prefix is added once here.
  const auto failed = [](std::string text) { return std::unexpected("Internal Server Error: " + std::move(text)); };
  unz_file_info64 info{};
  // Selecting the entry comes first, because the info, open and read calls below all work on the
  // handle's current entry.
  if (const int code = unzSetOffset64(archive, position); code != UNZ_OK) return failed(reader_error_text(code));
  if (const int code = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0); code != UNZ_OK) {
    return failed(reader_error_text(code));
  }
  // Bit 0: the entry is encrypted; this reader holds no password.
  if ((info.flag & 1) != 0) return failed("No password provided");
  // Method 0 is stored data. Testing before the open gives other methods a message of their own.
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    return failed("Compression method not supported");
  }
  if (const int code = unzOpenCurrentFile(archive); code != UNZ_OK) return failed(reader_error_text(code));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.uncompressed_size));
  std::size_t filled = 0;
  bool read_ok = true;
  while (read_ok && filled < bytes.size()) {
    // unzReadCurrentFile returns its count as an int, so a chunk is capped at 1 GiB to fit. An
    // entry of 2.5 GiB takes at least three reads.
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
    const int got = unzReadCurrentFile(archive, bytes.data() + filled, chunk);
    // Zero before the buffer is full means the entry is shorter than its record says, which counts
    // as a failure just like a negative code. An empty entry skips the loop.
    if (got <= 0)
      read_ok = false;
    else
      filled += static_cast<std::size_t>(got);
  }
  // Reading on to the end lets the reader check the entry's checksum.
  std::uint8_t extra = 0;
  // One more read must return 0; a byte here means that the entry is longer than its recorded
  // size.
  if (read_ok && unzReadCurrentFile(archive, &extra, 1) != 0) read_ok = false;
  // Closed after a failed read too, so that the handle is free for the next request. A checksum
  // mismatch on a fully read entry shows up in this result.
  if (unzCloseCurrentFile(archive) != UNZ_OK) read_ok = false;
  if (!read_ok) return failed("Failed to read ZIP file");
  return bytes;
}

}  // namespace

// Takes over the minizip handle, which the destructor closes.
EmbeddedUiArchive::EmbeddedUiArchive(void* archive, std::map<std::string, std::uint64_t, std::less<>> index,
                                     std::vector<std::uint8_t> owned)
    : archive_(archive), index_(std::move(index)), owned_(std::move(owned)) {}

// The body runs before the members are destroyed, so owned_ still holds the bytes while minizip
// closes its stream. Ignoring poison lets the handle be closed even when a request left the lock
// poisoned.
EmbeddedUiArchive::~EmbeddedUiArchive() { unzClose(archive_.lock_ignoring_poison().get()); }

std::expected<std::shared_ptr<EmbeddedUiArchive>, Error> EmbeddedUiArchive::open(std::span<const std::uint8_t> bytes) {
  return open_archive(bytes, {});
}

std::expected<std::shared_ptr<EmbeddedUiArchive>, Error> EmbeddedUiArchive::open_copy(std::vector<std::uint8_t> bytes) {
  const std::span<const std::uint8_t> view(bytes);  // the vector's buffer moves with it
  return open_archive(view, std::move(bytes));
}

std::string content_type_for(std::string_view entry_name) {
  const std::string_view extension = extension_of(entry_name);
  std::string_view type = "application/octet-stream";
  // An extension that is missing, not valid UTF-8 or not in the table keeps the general binary
  // type.
  if (!extension.empty() && foundation::text::is_valid_utf8(extension)) {
    const std::string key = foundation::text::lower_ascii(extension);
    const auto it =
        std::find_if(kMimeTypes.begin(), kMimeTypes.end(), [&](const MimeType& m) { return m.extension == key; });
    if (it != kMimeTypes.end()) type = it->type;
  }
  // The essence is the table's type; text, XML, JSON and JavaScript get a charset.
  const auto slash = type.find('/');
  // For "logo.SVG" the type is "image/svg+xml": top is "image", base "svg" and suffix "xml", so a
  // charset is added. "font/woff2" has no suffix, matches none of the tests and stays as it is.
  const std::string_view top = type.substr(0, slash);
  const std::string_view subtype = type.substr(slash + 1);
  const auto plus = subtype.find('+');
  const std::string_view base = subtype.substr(0, plus);
  const std::string_view suffix = plus == std::string_view::npos ? std::string_view() : subtype.substr(plus + 1);
  const bool textual =
      top == "text" || base == "xml" || base == "json" || base == "javascript" || suffix == "xml" || suffix == "json";
  return textual ? std::string(type) + "; charset=utf-8" : std::string(type);
}

wevel::http::Response serve_embedded_ui(EmbeddedUiArchive& state, std::string_view,
                                        const wevel::http::Request& request) {
  // Answered before the path is examined or the lock taken, so a preflight succeeds even for a
  // name the archive does not hold.
  if (request.method == "OPTIONS") {
    wevel::http::Response response;
    response.status = 200;
    response.headers.append("Access-Control-Allow-Origin", "*");
    response.headers.append("Access-Control-Allow-Methods", kAllowMethods);
    response.headers.append("Access-Control-Allow-Headers", "*");
    return response;
  }
  const std::string_view path = path_of(request.uri);
  std::string name;
  if (path.empty() || path == "/") {
    name = "index.html";
  } else {
    // "/assets/app.js?v=2" has lost its query by now and becomes "assets/app.js". A path of
    // slashes alone finds no other character, and min turns that npos into the path's length,
    // giving an empty name where substr would otherwise throw.
    name = std::string(path.substr(std::min(path.find_first_not_of('/'), path.size())));
  }

  // The guard lives until the function returns, so no other request can move the handle's current
  // entry during the read. A lock that cannot be taken becomes a 500 reply.
  auto guard = state.archive().lock();
  if (!guard) return plain_text(500, "Internal Server Error: Failed to lock ZIP archive");
  unzFile archive = **guard;

  auto found = state.index().find(name);
  if (found == state.index().end()) {
    // Some archives store names with backslashes, and the index keeps names as stored. The second
    // lookup finds "assets\app.js" for a request of "assets/app.js"; an exact match is preferred.
    std::string backslashed = name;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    found = state.index().find(backslashed);
  }
  if (found == state.index().end()) return plain_text(404, "Not Found");

  auto bytes = read_entry(archive, found->second);
  if (!bytes) return plain_text(500, bytes.error());

  wevel::http::Response response;
  response.status = 200;
  // Uses the name with forward slashes even when the backslashed entry was found, because
  // extension_of splits components on '/'.
  response.headers.append("Content-Type", content_type_for(name));
  response.headers.append("Access-Control-Allow-Origin", "*");
  response.headers.append("Access-Control-Allow-Methods", kAllowMethods);
  response.headers.append("Access-Control-Allow-Headers", "*");
  response.body = wevel::http::Body(std::move(*bytes));
  return response;
}

}  // namespace quor
