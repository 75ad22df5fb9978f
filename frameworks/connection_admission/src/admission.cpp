/*
 * Tells running out of descriptors from other accept failures.
 */
#include "connection_admission/admission.hpp"

#include <cerrno>

namespace connection_admission {

bool out_of_descriptors(int value) noexcept { return value == EMFILE || value == ENFILE; }

}  // namespace connection_admission
