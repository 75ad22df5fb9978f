// Result conventions: operations return std::expected<T, E> with the error
// type of their layer. Broken invariants are exceptions, not error values.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace foundation {

// A plain error value for layers whose errors are a kind code plus a text.
template <typename Kind>
struct KindError {
  Kind kind{};
  std::string message;

  friend bool operator==(const KindError&, const KindError&) = default;
};

// Applies `fn` to the error of `result`, keeping a value as it is.
template <typename T, typename E, typename Fn>
auto map_error(std::expected<T, E> result, Fn&& fn) -> std::expected<T, std::invoke_result_t<Fn, E&&>> {
  using Out = std::expected<T, std::invoke_result_t<Fn, E&&>>;
  if (!result) return std::unexpected(std::forward<Fn>(fn)(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return Out{};
  } else {
    return Out{std::move(result).value()};
  }
}

}  // namespace foundation

// Evaluates an expression giving std::expected; on error returns that error
// from the enclosing function (which must accept it), otherwise yields the value:
//   auto value = FOUNDATION_TRY(parse(text));
#define FOUNDATION_TRY(...)                                                                             \
  ({                                                                                                    \
    auto&& foundation_try_result_ = (__VA_ARGS__);                                                      \
    if (!foundation_try_result_) return ::std::unexpected(::std::move(foundation_try_result_).error()); \
    *::std::move(foundation_try_result_);                                                               \
  })
