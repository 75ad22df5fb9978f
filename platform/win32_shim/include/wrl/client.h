// ComPtr of the Windows Runtime C++ Template Library (<wrl/client.h>), with
// its real names: the one piece of it that mingw-w64 has as well. Handler
// objects are the project's own (webview2_sdk/callback.hpp).
#pragma once

#include <type_traits>
#include <utility>

#include "win32_shim/objbase.h"

#pragma GCC visibility push(default)

namespace Microsoft::WRL {

// Holds a single COM reference while its pointer is not null: copying takes another with AddRef,
// moving and Detach hand it over without counting, and Reset or destruction gives it back. As
// queries for another interface and needs a held object, returning E_POINTER without one.
template <typename T>
class ComPtr {
 public:
  using InterfaceType = T;

  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(T* pointer) noexcept : pointer_(pointer) {
    if (pointer_) pointer_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.pointer_) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& other) noexcept : ComPtr(static_cast<T*>(other.Get())) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ~ComPtr() { Reset(); }
  // The by-value parameter serves copy, move and null assignment alike. After the swap it carries
  // the old pointer and releases it on return.
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }

  T* Get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }
  // Releases nothing, so a callee writing here would overwrite a held reference;
  // ReleaseAndGetAddressOf empties the pointer first.
  T** GetAddressOf() noexcept { return &pointer_; }
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &pointer_;
  }
  ULONG Reset() noexcept {
    ULONG count = 0;
    // The member is null before Release runs, so code re-entered from there finds it empty.
    if (auto* old = std::exchange(pointer_, nullptr)) count = old->Release();
    return count;
  }
  // Takes over the caller's reference without AddRef.
  void Attach(T* pointer) noexcept {
    Reset();
    pointer_ = pointer;
  }
  T* Detach() noexcept { return std::exchange(pointer_, nullptr); }
  HRESULT CopyTo(T** out) const noexcept {
    if (pointer_) pointer_->AddRef();
    *out = pointer_;
    return S_OK;
  }
  template <typename U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (!pointer_) return E_POINTER;
    return pointer_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }
  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.pointer_ == b.pointer_; }

 private:
  T* pointer_ = nullptr;
};

}  // namespace Microsoft::WRL

#pragma GCC visibility pop
