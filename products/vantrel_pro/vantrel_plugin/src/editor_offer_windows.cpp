#include "vantrel_plugin/editor_offer.hpp"

namespace vantrel_pro_plugin::editor_offer {

// The editor's WebView2 layer is written against the project's declarations
// of the web view's interfaces, which are not the real SDK's (their interface
// ids and method tables differ): on Windows it would call into the wrong
// slots. Until it is built against the real SDK the library offers no editor.
bool offers_editor() noexcept { return false; }

}  // namespace vantrel_pro_plugin::editor_offer
