// Gives the heap's free pages back to the system, after a large text and its
// parse tree are gone, so that a host's memory follows the preset library.
// One source per system (return_free_heap_pages_<system>.cpp). Any thread.
#pragma once

namespace orlenby_user_presets {

void return_free_heap_pages() noexcept;

}  // namespace orlenby_user_presets
