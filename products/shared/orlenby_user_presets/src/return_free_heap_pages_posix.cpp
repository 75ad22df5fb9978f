/*
 * Asks the C library to release free heap memory, keeping no padding.
 */
#include "return_free_heap_pages.hpp"

#include <malloc.h>

namespace orlenby_user_presets {

void return_free_heap_pages() noexcept { ::malloc_trim(0); }

}  // namespace orlenby_user_presets
