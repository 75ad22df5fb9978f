// The page's load state: one cell per web view, updated by the builder's
// page-load handler and read by the GUI session. Loop thread only.
#pragma once

#include <memory>
#include <string_view>

namespace quor {

enum class PageLoadState { NotStarted, Started, Finished };

std::string_view to_string(PageLoadState state) noexcept;  // "NotStarted", "Started", "Finished"

struct PageLoadStateCell {
  PageLoadState state = PageLoadState::NotStarted;
};

using SharedPageLoadState = std::shared_ptr<PageLoadStateCell>;

// A new cell holding NotStarted.
SharedPageLoadState new_page_load_state_cell();

}  // namespace quor
