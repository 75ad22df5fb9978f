// Handler objects for WebView2's completion and event interfaces: what WRL's
// Callback makes, written here because mingw-w64's WRL has only ComPtr.
//
// callback<Interface>(function) gives an object whose Invoke calls `function`
// with Invoke's arguments; the returned pointer holds the only reference. The
// count is atomic, so the last release may come from any thread; Invoke runs
// where the caller of Invoke is.
#pragma once

#include <atomic>
#include <utility>

#include <objbase.h>
#include <wrl/client.h>

namespace webview2_sdk {
namespace detail {

template <typename Method>
struct InvokeOf;
template <typename Interface, typename... Args>
struct InvokeOf<HRESULT (Interface::*)(Args...)> {
  template <typename F>
  class Handler final : public Interface {
   public:
    explicit Handler(F function) : function_(std::move(function)) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
      if (!object) return E_POINTER;
      if (riid == __uuidof(IUnknown) || riid == __uuidof(Interface)) {
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
      *object = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
      const ULONG left = --count_;
      if (left == 0) delete this;
      return left;
    }
    HRESULT Invoke(Args... args) override { return function_(args...); }

   private:
    ~Handler() = default;
    F function_;
    std::atomic<ULONG> count_{1};
  };
};

}  // namespace detail

template <typename Interface, typename F>
Microsoft::WRL::ComPtr<Interface> callback(F function) {
  using Handler = typename detail::InvokeOf<decltype(&Interface::Invoke)>::template Handler<F>;
  Microsoft::WRL::ComPtr<Interface> result;
  result.Attach(new Handler(std::move(function)));
  return result;
}

}  // namespace webview2_sdk
