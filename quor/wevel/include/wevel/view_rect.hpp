// Positions and sizes of a view, in logical (CSS) or physical pixels.
#pragma once

#include <cstdint>
#include <variant>

namespace wevel {

struct LogicalPosition {
  double x = 0.0;
  double y = 0.0;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct LogicalSize {
  double width = 0.0;
  double height = 0.0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using ViewPosition = std::variant<LogicalPosition, PhysicalPosition>;
using ViewSize = std::variant<LogicalSize, PhysicalSize>;

struct ViewRect {
  ViewPosition position = LogicalPosition{};
  ViewSize size = LogicalSize{200.0, 200.0};
};

}  // namespace wevel
