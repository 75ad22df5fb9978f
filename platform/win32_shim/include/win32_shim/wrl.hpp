// The Windows Runtime C++ Template Library pieces used with COM here:
// ComPtr, Make and Callback, with their real names.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "win32_shim/objbase.h"

#pragma GCC visibility push(default)

namespace Microsoft::WRL {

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
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }

  T* Get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }
  T** GetAddressOf() noexcept { return &pointer_; }
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &pointer_;
  }
  ULONG Reset() noexcept {
    ULONG count = 0;
    if (auto* old = std::exchange(pointer_, nullptr)) count = old->Release();
    return count;
  }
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
    return pointer_->QueryInterface(uuid_of<U>(), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }
  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.pointer_ == b.pointer_; }

 private:
  T* pointer_ = nullptr;
};

namespace Details {

template <typename Interface>
struct InvokeTraits;
template <typename Interface, typename... Args>
struct InvokeTraits<HRESULT (Interface::*)(Args...)> {
  template <typename Base, typename F>
  struct Impl : Base {
    explicit Impl(F f) : function(std::move(f)) {}
    virtual ~Impl() = default;
    HRESULT QueryInterface(REFIID riid, void** object) override {
      if (!object) return E_POINTER;
      if (riid == uuid_of<IUnknown>() || riid == uuid_of<Base>()) {
        *object = static_cast<Base*>(this);
        AddRef();
        return S_OK;
      }
      *object = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override {
      ULONG left = --count;
      if (left == 0) delete this;
      return left;
    }
    HRESULT Invoke(Args... args) override { return function(args...); }
    F function;
    std::atomic<ULONG> count{1};
  };
};

}  // namespace Details

// A handler object whose Invoke calls `function`; the returned pointer holds
// the only reference.
template <typename Interface, typename F>
ComPtr<Interface> Callback(F function) {
  using Traits = Details::InvokeTraits<decltype(&Interface::Invoke)>;
  ComPtr<Interface> result;
  result.Attach(new typename Traits::template Impl<Interface, F>(std::move(function)));
  return result;
}

// Creates a COM object of class T (which counts its own references starting
// at one) and returns the only reference.
template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
  ComPtr<T> result;
  result.Attach(new (std::nothrow) T(std::forward<Args>(args)...));
  return result;
}

}  // namespace Microsoft::WRL

#pragma GCC visibility pop
