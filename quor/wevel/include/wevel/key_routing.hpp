// Which keys the page keeps and which go to the host's window.
#pragma once

#include <cstdint>
#include <vector>

namespace wevel {

enum class KeyRouteAction : std::uint8_t { Page = 0, Host = 1, Both = 2 };

struct KeyBinding {
  std::uint32_t virtual_key = 0;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool win = false;
  bool any_modifiers = false;  // when set, the four modifier fields are ignored
  KeyRouteAction action = KeyRouteAction::Page;
};

struct KeyRoutingConfig {
  std::vector<KeyBinding> text_bindings;
  std::vector<KeyBinding> shortcut_bindings;
  KeyRouteAction shortcut_default = KeyRouteAction::Page;
  KeyRouteAction text_default = KeyRouteAction::Page;
};

}  // namespace wevel
