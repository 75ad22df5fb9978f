/*
 * Lets RegularFileError values travel as std::error_code, with a category that turns each into a
 * message.
 */
#include "foundation/regular_file.hpp"

#include <string>

namespace foundation {

namespace {

class RegularFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "regular file"; }
  // A number outside the enumeration falls through the switch to "unknown error".
  std::string message(int value) const override {
    switch (static_cast<RegularFileError>(value)) {
      case RegularFileError::NotRegular:
        return "not a regular file";
      case RegularFileError::TooLarge:
        return "larger than the limit";
      case RegularFileError::NotOwned:
        return "owned by another user";
      case RegularFileError::DanglingLink:
        return "a symbolic link to nothing";
    }
    return "unknown error";
  }
};

}  // namespace

// Codes compare equal only with the same category object, so every caller gets this one, built on
// first use.
const std::error_category& regular_file_category() noexcept {
  static const RegularFileCategory category;
  return category;
}

std::error_code make_error_code(RegularFileError error) noexcept {
  return {static_cast<int>(error), regular_file_category()};
}

}  // namespace foundation
