// Keyboard routing: a subclass on the container and the page's windows that
// sends each key to the page, the host's window or both.
#include <algorithm>

#include "internal.hpp"

namespace wevel {
namespace {

// Sends keyboard messages to the page, the host window or both. install_key_routing subclasses one
// window and the descendants it has at that moment, giving each window its own heap record that
// shares one configuration, so new contents in that configuration apply from the next key on. For
// a key message the subclass procedure reads the modifiers, lets is_text_key pick the binding
// table and choose_key_action pick the action, then forwards. Each record belongs to its window
// and is freed at WM_NCDESTROY.
struct SubclassData {
  std::shared_ptr<KeyRoutingConfig> config;
  HWND host;
};

// The high bit of GetKeyState means the key is down. It describes the keyboard as of the message
// being handled, so the modifiers match this key even when the queue lags behind the user.
bool key_down(int virtual_key) { return (static_cast<unsigned short>(GetKeyState(virtual_key)) & 0x8000) != 0; }

LRESULT key_routing_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR ref_data) {
  auto* data = reinterpret_cast<SubclassData*>(ref_data);
  if (message == WM_NCDESTROY) {
    delete data;
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }
  if (message != WM_KEYDOWN && message != WM_KEYUP && message != WM_SYSKEYDOWN && message != WM_SYSKEYUP) {
    return DefSubclassProc(hwnd, message, wparam, lparam);
  }
  const Modifiers modifiers{key_down(VK_SHIFT), key_down(VK_CONTROL), key_down(VK_MENU),
                            key_down(VK_LWIN) || key_down(VK_RWIN)};
  const auto virtual_key = static_cast<std::uint32_t>(wparam & 0xFFFFFFFFu);
  const bool text_key = is_text_key(message, virtual_key, modifiers.ctrl, modifiers.alt);
  // Copy the action out before sending anything: the host may replace the configuration.
  const KeyRouteAction action = choose_key_action(*data->config, text_key, virtual_key, modifiers);
  const HWND host = data->host;
  switch (action) {
    case KeyRouteAction::Host:
      return SendMessageW(host, message, wparam, lparam);
    case KeyRouteAction::Both:
      // The host is served first and synchronously. Its result is discarded, and the page's result
      // becomes the answer to the message.
      SendMessageW(host, message, wparam, lparam);
      return DefSubclassProc(hwnd, message, wparam, lparam);
    case KeyRouteAction::Page:
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

struct InstallContext {
  HWND host;
  const std::shared_ptr<KeyRoutingConfig>* config;
};

void subclass_one(HWND host, HWND window, const std::shared_ptr<KeyRoutingConfig>& config) {
  auto* data = new SubclassData{config, host};
  // A window that can't be subclassed goes without routing. Its record is freed here because no
  // WM_NCDESTROY will reach the procedure for it.
  if (!SetWindowSubclass(window, key_routing_subclass_proc, kKeyRoutingSubclassId, reinterpret_cast<DWORD_PTR>(data))) {
    delete data;
  }
}

BOOL subclass_descendant(HWND window, LPARAM lparam) {
  auto* context = reinterpret_cast<InstallContext*>(lparam);
  subclass_one(context->host, window, *context->config);
  return TRUE;
}

}  // namespace

bool is_text_key(UINT message, std::uint32_t virtual_key, bool ctrl, bool alt) noexcept {
  // Shift doesn't matter here: Shift+A is a text key while Ctrl+A is a shortcut. AltGr reports
  // Ctrl and Alt together, so such keys count as shortcuts too.
  if (ctrl || alt || (message != WM_KEYDOWN && message != WM_KEYUP)) return false;
  if ((virtual_key >= 0x60 && virtual_key <= 0x6F) || (virtual_key >= 0x30 && virtual_key <= 0x39) ||
      (virtual_key >= 0x41 && virtual_key <= 0x5A) || virtual_key == 0x20) {
    return true;
  }
  constexpr std::uint32_t kOemKeys[] = {0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE2};
  return std::ranges::find(kOemKeys, virtual_key) != std::end(kOemKeys);
}

KeyRouteAction choose_key_action(const KeyRoutingConfig& config, bool text_key, std::uint32_t virtual_key,
                                 Modifiers modifiers) noexcept {
  const auto& bindings = text_key ? config.text_bindings : config.shortcut_bindings;
  // The first binding that fits wins, so an any_modifiers entry hides later entries for the same
  // key. With no fit, the default of the same table applies.
  for (const auto& binding : bindings) {
    if (binding.virtual_key != virtual_key) continue;
    if (binding.any_modifiers || (binding.shift == modifiers.shift && binding.ctrl == modifiers.ctrl &&
                                  binding.alt == modifiers.alt && binding.win == modifiers.win)) {
      return binding.action;
    }
  }
  return text_key ? config.text_default : config.shortcut_default;
}

void install_key_routing(HWND host, HWND window, const std::shared_ptr<KeyRoutingConfig>& config) {
  subclass_one(host, window, config);
  InstallContext context{host, &config};
  // The enumeration also visits nested children and ends before this call returns, so the context
  // may live on the stack.
  EnumChildWindows(window, subclass_descendant, reinterpret_cast<LPARAM>(&context));
}

}  // namespace wevel
