/*
 * Turns a violated buffer range into a std::logic_error carrying the given text.
 */
#include "drovik_audio_buffer/audio_port_buffer_resource.hpp"

#include <stdexcept>

namespace drovik_audio_buffer {

void range_invariant_failed(const char* text) { throw std::logic_error(text); }

}  // namespace drovik_audio_buffer
