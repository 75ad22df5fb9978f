// Counts operator new calls made between start() and stop() of an AllocationCounter.
#pragma once

#include <cstddef>

namespace orlenby_oversampling::testing {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  std::size_t count() const;
};

}  // namespace orlenby_oversampling::testing
