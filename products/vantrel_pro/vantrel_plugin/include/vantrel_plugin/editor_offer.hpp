// Whether the library offers hosts its editor, chosen per system: the Linux
// library does (editor_offer_posix.cpp); the Windows library declines it for
// now (editor_offer_windows.cpp), and hosts show their generic controls.
// Any thread.
#pragma once

namespace vantrel_pro_plugin::editor_offer {

bool offers_editor() noexcept;

}  // namespace vantrel_pro_plugin::editor_offer
