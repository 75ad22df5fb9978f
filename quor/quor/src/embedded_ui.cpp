/*
 * Serves the editor's page files out of a ZIP archive held in memory. Opening builds an index from
 * entry name to entry number once; each request then turns its URI path into a name, looks it up,
 * reads the whole entry and answers with a content type chosen by extension. The archive handle
 * sits behind a lock that a request holds while it reads, so requests are served one at a time.
 * Failures become plain-text 404 or 500 responses.
 */
#include "quor/embedded_ui.hpp"

#include <zip.h>

#include <algorithm>
#include <array>

#include "foundation/text.hpp"
#include "uri_path.hpp"

namespace quor {
namespace {

constexpr std::string_view kAllowMethods = "GET, POST, OPTIONS";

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
  // Only the last component counts, so "v1.2/readme" has no extension, "app.min.js" gives "js" and
  // ".env" gives nothing.
  const auto slash = name.rfind('/');
  const std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return component.substr(dot + 1);
}

wevel::http::Response plain_text(std::uint16_t status, std::string_view body) {
  wevel::http::Response response;
  response.status = status;
  response.headers.append("Content-Type", "text/plain");
  response.headers.append("Access-Control-Allow-Origin", "*");
  response.body = wevel::http::Body(body);
  return response;
}

// The bytes must outlive the archive, because libzip reads from them in place. `owned` holds them
// when the archive is to keep its own copy, and is empty when the caller keeps them.
std::expected<std::shared_ptr<EmbeddedUiArchive>, Error> open_archive(std::span<const std::uint8_t> bytes,
                                                                      std::vector<std::uint8_t> owned) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which stays with its owner.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // Copied into a string before zip_error_fini, which may free the text.
    std::string message = zip_error_strerror(&error);
    // A failed open leaves the source with the caller; after a successful one it belongs to the
    // archive and must not be freed here.
    if (source != nullptr) zip_source_free(source);
    zip_error_fini(&error);
    return std::unexpected(Error::io(std::move(message)));
  }
  zip_error_fini(&error);
  std::map<std::string, std::uint64_t, std::less<>> index;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    if (const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) {
      // emplace keeps the first entry when a name occurs twice. Entries whose name cannot be read
      // are left out and so are not found later.
      index.emplace(name, static_cast<std::uint64_t>(i));
    }
  }
  return std::make_shared<EmbeddedUiArchive>(archive, std::move(index), std::move(owned));
}

}  // namespace

EmbeddedUiArchive::EmbeddedUiArchive(zip* archive, std::map<std::string, std::uint64_t, std::less<>> index,
                                     std::vector<std::uint8_t> owned)
    : archive_(archive), index_(std::move(index)), owned_(std::move(owned)) {}

// Nothing is ever written, so the archive is discarded and not closed with changes. Poisoning is
// ignored because the handle must be released even after a failure under the lock.
EmbeddedUiArchive::~EmbeddedUiArchive() { zip_discard(archive_.lock_ignoring_poison().get()); }

// The caller must keep the bytes alive and unchanged for as long as the archive is in use.
std::expected<std::shared_ptr<EmbeddedUiArchive>, Error> EmbeddedUiArchive::open(std::span<const std::uint8_t> bytes) {
  return open_archive(bytes, {});
}

std::expected<std::shared_ptr<EmbeddedUiArchive>, Error> EmbeddedUiArchive::open_copy(std::vector<std::uint8_t> bytes) {
  const std::span<const std::uint8_t> view(bytes);  // the vector's buffer moves with it
  return open_archive(view, std::move(bytes));
}

// Unknown, missing or non-UTF-8 extensions fall back to application/octet-stream. "logo.SVG" is
// looked up as "svg" and gives image/svg+xml, which splits into base "svg" and suffix "xml"; the
// suffix earns it the charset. "app.wasm" has neither a textual base nor a suffix and gets none.
std::string content_type_for(std::string_view entry_name) {
  const std::string_view extension = extension_of(entry_name);
  std::string_view type = "application/octet-stream";
  if (!extension.empty() && foundation::text::is_valid_utf8(extension)) {
    const std::string key = foundation::text::lower_ascii(extension);
    const auto it =
        std::find_if(kMimeTypes.begin(), kMimeTypes.end(), [&](const MimeType& m) { return m.extension == key; });
    if (it != kMimeTypes.end()) type = it->type;
  }
  // The essence is the table's type; text, XML, JSON and JavaScript get a charset.
  const auto slash = type.find('/');
  const std::string_view top = type.substr(0, slash);
  const std::string_view subtype = type.substr(slash + 1);
  const auto plus = subtype.find('+');
  // Without a '+' the position is npos, and substr then yields the whole subtype.
  const std::string_view base = subtype.substr(0, plus);
  const std::string_view suffix = plus == std::string_view::npos ? std::string_view() : subtype.substr(plus + 1);
  const bool textual =
      top == "text" || base == "xml" || base == "json" || base == "javascript" || suffix == "xml" || suffix == "json";
  return textual ? std::string(type) + "; charset=utf-8" : std::string(type);
}

wevel::http::Response serve_embedded_ui(EmbeddedUiArchive& state, std::string_view,
                                        const wevel::http::Request& request) {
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
    // Leading slashes are dropped because entry names have none: "//js/app.js" becomes
    // "js/app.js". For a path of slashes only, min turns npos into the size, giving an empty name
    // where substr would otherwise throw.
    name = std::string(path.substr(std::min(path.find_first_not_of('/'), path.size())));
  }

  // Held until the function returns, since the archive handle and the files opened from it must
  // not be used by two threads at once.
  auto guard = state.archive().lock();
  if (!guard) return plain_text(500, "Internal Server Error: Failed to lock ZIP archive");
  zip_t* archive = **guard;

  auto found = state.index().find(name);
  if (found == state.index().end()) {
    // Some tools store names with backslashes, so "js/app.js" is tried again as "js\app.js". The
    // content type still comes from the name with forward slashes.
    std::string backslashed = name;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    found = state.index().find(backslashed);
  }
  if (found == state.index().end()) return plain_text(404, "Not Found");

  zip_file_t* file = zip_fopen_index(archive, found->second, 0);
  if (file == nullptr) {
    zip_error_t* error = zip_get_error(archive);
    if (zip_error_code_zip(error) == ZIP_ER_NOENT) return plain_text(404, "Not Found");
    return plain_text(500, std::string("Internal Server Error: ") + zip_error_strerror(error));
  }
  zip_stat_t stat;
  zip_stat_init(&stat);
  std::vector<std::uint8_t> bytes;
  // The size is used only if libzip marks it as valid, because the buffer is allocated from it.
  bool read_ok = zip_stat_index(archive, found->second, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
  if (read_ok) {
    bytes.resize(static_cast<std::size_t>(stat.size));
    std::size_t filled = 0;
    // zip_fread may return fewer bytes than asked for, so reading goes on until the buffer is
    // full. A return of 0 or less before that means the entry is cut short or damaged.
    while (read_ok && filled < bytes.size()) {
      const zip_int64_t got = zip_fread(file, bytes.data() + filled, bytes.size() - filled);
      if (got <= 0)
        read_ok = false;
      else
        filled += static_cast<std::size_t>(got);
    }
    // Reading on to the end lets the reader check the entry's checksum.
    std::uint8_t extra = 0;
    // Here 0 is the proper end; 1 would mean more data than the stated size, and -1 a read error.
    if (read_ok && zip_fread(file, &extra, 1) != 0) read_ok = false;
  }
  zip_fclose(file);
  if (!read_ok) return plain_text(500, "Internal Server Error: Failed to read ZIP file");

  wevel::http::Response response;
  response.status = 200;
  response.headers.append("Content-Type", content_type_for(name));
  response.headers.append("Access-Control-Allow-Origin", "*");
  response.headers.append("Access-Control-Allow-Methods", kAllowMethods);
  response.headers.append("Access-Control-Allow-Headers", "*");
  response.body = wevel::http::Body(std::move(bytes));
  return response;
}

}  // namespace quor
