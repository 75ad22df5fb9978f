// The reader's syntax errors, found from the text itself: where the reader
// stood when the parser refused the text, and the token it met there.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/json.hpp"

namespace foundation::json::detail {

// What the reader expected after the last value, key or bracket it was given.
enum class Expecting {
  Value,       // the document's value, or a member's value after its `:`
  ValueOrEnd,  // the first item of a list, or its `]`
  ArrayValue,  // an item after a list's `,`
  ArrayNext,   // a list's `,` or `]`
  FirstKey,    // the first key of an object, or its `}`
  Key,         // a key after an object's `,`
  Colon,       // the `:` after a key
  ObjectNext,  // an object's `,` or `}`
};

struct SyntaxStop {
  Error::Category category;
  std::string_view message;
  std::size_t offset;  // the bytes read when the fault was found (the text's size at its end)
};

// The error for text the parser refused after reading up to `resume` (the end
// of the last value, key or bracket it accepted), where the reader expected
// `expecting`. The token that follows (after a `,` or `:` the parser took) is
// read again here as the parser read it, up to the byte that broke it.
SyntaxStop syntax_stop(std::string_view text, std::size_t resume, Expecting expecting);

}  // namespace foundation::json::detail
