// The reachability check of a URL frontend: before the view loads an http or
// https URL whose host is localhost or an address literal, a TCP connection
// to it (to 127.0.0.1, then ::1, for localhost) is tried within kProbeBudget,
// so a server that does not answer gives the fallback page instead. Other
// URLs load without a check. Any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace jelt_quor_gui::session {

inline constexpr std::chrono::milliseconds kProbeBudget{500};

struct ProbeOutcome {
  bool load_url = true;  // false: show the fallback page
  std::string target;
  std::string error;
};
// The reachability check of a URL frontend (blocks for at most 500 ms).
ProbeOutcome probe_url(std::string_view url);

}  // namespace jelt_quor_gui::session
