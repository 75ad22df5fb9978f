#include "foundation/private_folder.hpp"

#include <string>

namespace foundation {

namespace {

class PrivateFolderCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "private folder"; }
  std::string message(int value) const override {
    switch (static_cast<PrivateFolderError>(value)) {
      case PrivateFolderError::Link:
        return "a symbolic link, not a folder (links are not followed)";
      case PrivateFolderError::OtherUser:
        return "a folder of another user";
      case PrivateFolderError::OthersMayWrite:
        return "a folder other users may write in";
    }
    return "unknown error";
  }
};

}  // namespace

const std::error_category& private_folder_category() noexcept {
  static const PrivateFolderCategory category;
  return category;
}

std::error_code make_error_code(PrivateFolderError error) noexcept {
  return {static_cast<int>(error), private_folder_category()};
}

}  // namespace foundation
