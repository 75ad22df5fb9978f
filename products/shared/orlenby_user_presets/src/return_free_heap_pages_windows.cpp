#include "return_free_heap_pages.hpp"

#include <malloc.h>

namespace orlenby_user_presets {

// The C run-time's heap gives its free pages back when asked to shrink.
void return_free_heap_pages() noexcept { (void)::_heapmin(); }

}  // namespace orlenby_user_presets
