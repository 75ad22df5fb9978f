// The framework's platform-neutral key-routing configuration and its
// conversion into the back end's virtual-key form.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "wevel/key_routing.hpp"

namespace quor {

enum class KeyRouteAction : std::uint8_t { WebViewOnly = 0, HostOnly = 1, Both = 2 };

struct KeyModifiers {
  bool ctrl = false;
  bool shift = false;
  bool primary = false;  // Control on Windows
  bool alt = false;
  bool meta = false;  // the Windows key
  bool any = false;   // matches whatever modifiers are held
};

// A key; Unmapped has no Windows code (bindings for it are dropped), Raw
// carries a virtual-key code as it is.
struct RoutingKey {
  enum class Tag : std::uint32_t {
    Unmapped = 0,
    Raw = 1,
    A = 2,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,  // 2..27
    Space = 28,
    Escape = 29,
    Enter = 30,
    Tab = 31,
    Backspace = 32,
    Delete = 33,
    ArrowLeft = 34,
    ArrowRight = 35,
    ArrowUp = 36,
    ArrowDown = 37,
  };
  Tag tag = Tag::Unmapped;
  std::uint32_t raw_code = 0;  // Raw only

  static RoutingKey raw(std::uint32_t code) { return {Tag::Raw, code}; }
  friend bool operator==(const RoutingKey&, const RoutingKey&) = default;
};

struct KeyBinding {
  RoutingKey key;
  KeyModifiers modifiers;
  KeyRouteAction action = KeyRouteAction::WebViewOnly;
};

struct KeyboardRouting {
  std::vector<KeyBinding> text_keys;
  KeyRouteAction text_default = KeyRouteAction::WebViewOnly;
  std::vector<KeyBinding> shortcuts;
  KeyRouteAction shortcut_default = KeyRouteAction::WebViewOnly;
};

// The Windows virtual-key code of a key, or nothing.
std::optional<std::uint32_t> virtual_key_of(RoutingKey key) noexcept;
std::optional<wevel::KeyBinding> key_to_virtual_key(const KeyBinding& binding);
// In input order; bindings without a Windows code left out.
std::vector<wevel::KeyBinding> collect_key_bindings(const std::vector<KeyBinding>& bindings);
wevel::KeyRoutingConfig to_key_routing_config(KeyboardRouting routing);

}  // namespace quor
