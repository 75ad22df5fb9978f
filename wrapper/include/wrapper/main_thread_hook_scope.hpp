// Holds a plug-in library's main-thread hook for the lifetime of one VST3
// object: entered when a library is assigned, left when it is released,
// replaced or the scope is destroyed (also while an exception unwinds).
#pragma once

namespace wrapper {

class ClapLibrary;

class MainThreadHookScope {
 public:
  MainThreadHookScope() noexcept = default;
  ~MainThreadHookScope() { release(); }
  MainThreadHookScope(const MainThreadHookScope&) = delete;
  MainThreadHookScope& operator=(const MainThreadHookScope&) = delete;

  // Leaves the hook of the library held so far, then enters the new one's
  // (null empties the scope). Assigning the library already held does nothing.
  void assign(ClapLibrary* library);
  void release() noexcept;

  ClapLibrary* library() const noexcept { return library_; }

 private:
  ClapLibrary* library_ = nullptr;
};

}  // namespace wrapper
