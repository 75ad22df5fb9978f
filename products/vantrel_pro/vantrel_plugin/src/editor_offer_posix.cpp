#include "vantrel_plugin/editor_offer.hpp"

namespace vantrel_pro_plugin::editor_offer {

// The editor runs on the project's Win32 and WebView2 stand-ins.
bool offers_editor() noexcept { return true; }

}  // namespace vantrel_pro_plugin::editor_offer
