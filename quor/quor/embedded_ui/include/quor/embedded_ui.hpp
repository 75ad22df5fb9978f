// Serving the editor page from the ZIP archive built into the program, under
// the "quor-plugin" scheme.
//
// Thread: requests arrive on the GUI thread; the archive is behind a lock
// anyway, so lookup, open and read of one request never overlap another.
// Ownership: the handler registered for the scheme owns the archive state.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/poisonable_mutex.hpp"
#include "quor/error.hpp"
#include "wevel/http.hpp"

namespace quor {

inline constexpr std::string_view kEmbeddedUiScheme = "quor-plugin";
inline constexpr std::string_view kEmbeddedUiStartUrl = "quor-plugin://localhost/";

class EmbeddedUiArchive {
 public:
  // Opens the archive over `bytes`, which must outlive it (the program's
  // embedded archive does); a reader failure is Error::io with its message.
  static std::expected<std::shared_ptr<EmbeddedUiArchive>, Error> open(std::span<const std::uint8_t> bytes);
  // As above, owning a copy of the bytes.
  static std::expected<std::shared_ptr<EmbeddedUiArchive>, Error> open_copy(std::vector<std::uint8_t> bytes);
  ~EmbeddedUiArchive();
  EmbeddedUiArchive(const EmbeddedUiArchive&) = delete;
  EmbeddedUiArchive& operator=(const EmbeddedUiArchive&) = delete;

  // Every entry name exactly as stored (directories included) and the
  // position of its central directory record.
  const std::map<std::string, std::uint64_t, std::less<>>& index() const noexcept { return index_; }
  // The ZIP reader's handle over the bytes.
  foundation::PoisonableMutex<void*>& archive() noexcept { return archive_; }

  EmbeddedUiArchive(void* archive, std::map<std::string, std::uint64_t, std::less<>> index,
                    std::vector<std::uint8_t> owned);

 private:
  foundation::PoisonableMutex<void*> archive_;
  std::map<std::string, std::uint64_t, std::less<>> index_;
  std::vector<std::uint8_t> owned_;
};

// "text/html; charset=utf-8", "font/woff2", "application/octet-stream", ...
std::string content_type_for(std::string_view entry_name);

// Answers one request from the archive: OPTIONS, the entry named by the path
// ("/" is index.html), 404 "Not Found", or a 500 text. Never fails.
wevel::http::Response serve_embedded_ui(EmbeddedUiArchive& archive, std::string_view webview_id,
                                        const wevel::http::Request& request);

}  // namespace quor
