// OLE drag and drop: drop-target registration per window and CF_HDROP lists.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_state.hpp"
#include "win32_shim/desktop_testing.hpp"
#include "win32_shim/ole2.h"

using Microsoft::WRL::ComPtr;

namespace win32_shim::detail {
namespace {

// Each entry's ComPtr holds a reference to its target until the entry is revoked, swept out with
// its window, or reset.
struct DropRegistry {
  std::mutex mutex;
  std::map<HWND, ComPtr<IDropTarget>> targets;
  // Windows for which RevokeDragDrop reports an invalid handle even though they exist; filled by
  // set_revoke_invalid and emptied by reset_drops.
  std::vector<HWND> revoke_invalid;
};

DropRegistry& drops() {
  static DropRegistry instance;
  return instance;
}

// Registrations of destroyed windows end with the window.
void forget_destroyed(DropRegistry& registry) {
  // IsWindow takes the window registry's shared lock while the caller holds the drop mutex. The
  // drop mutex therefore comes first, and must not be requested with the registry lock held.
  std::erase_if(registry.targets, [](const auto& entry) { return !IsWindow(entry.first); });
}

// Raised by GetData and lowered by DragFinish, so a nonzero value means a receiver still holds a
// list.
std::atomic<int> g_live_drops{0};

struct DropList {
  std::vector<std::wstring> paths;
};

// A reference-counted data object that starts with one reference, owned by its creator. It offers
// CF_HDROP in global memory when `has_files_` is set and refuses every format otherwise.
class FileDataObject final : public IDataObject {
 public:
  FileDataObject(std::vector<std::wstring> paths, bool has_files) : paths_(std::move(paths)), has_files_(has_files) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDataObject)) {
      *object = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    // The new count is kept in a local because members cannot be read after `delete this`.
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    // `tymed` is a bit mask, so a caller that accepts several media passes as long as
    // TYMED_HGLOBAL is among them.
    if (!has_files_ || format->cfFormat != CF_HDROP || (format->tymed & TYMED_HGLOBAL) == 0) return DV_E_FORMATETC;
    ++g_live_drops;
    medium->tymed = TYMED_HGLOBAL;
    // Each call hands out its own copy of the paths. The receiver owns it and ends it with
    // DragFinish or ReleaseStgMedium; the data object may be gone by then.
    medium->hGlobal = new DropList{paths_};
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }

 private:
  // Private, so that the object can only end through Release.
  virtual ~FileDataObject() = default;
  std::vector<std::wstring> paths_;
  bool has_files_;
  std::atomic<ULONG> count_{1};
};

}  // namespace
}  // namespace win32_shim::detail

using namespace win32_shim::detail;

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
  if (!target) return E_INVALIDARG;
  if (!IsWindow(hwnd)) return DRAGDROP_E_INVALIDHWND;
  auto& registry = drops();
  {
    std::lock_guard lock(registry.mutex);
    forget_destroyed(registry);
    if (registry.targets.contains(hwnd)) return DRAGDROP_E_ALREADYREGISTERED;
    registry.targets.emplace(hwnd, ComPtr<IDropTarget>(target));
  }
  observe("RegisterDragDrop(" + win32_shim::handle_text(hwnd) + ")");
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  auto& registry = drops();
  // Declared outside the locked block so that the last reference is dropped after the mutex is
  // free; the target's destructor may run code that calls back in here.
  ComPtr<IDropTarget> released;
  {
    std::lock_guard lock(registry.mutex);
    if (std::ranges::find(registry.revoke_invalid, hwnd) != registry.revoke_invalid.end() || !IsWindow(hwnd)) {
      return DRAGDROP_E_INVALIDHWND;
    }
    auto found = registry.targets.find(hwnd);
    if (found == registry.targets.end()) return DRAGDROP_E_NOTREGISTERED;
    released = std::move(found->second);
    registry.targets.erase(found);
  }
  observe("RevokeDragDrop(" + win32_shim::handle_text(hwnd) + ")");
  return S_OK;
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT buffer_size) {
  auto* list = reinterpret_cast<DropList*>(drop);
  if (!list) return 0;
  // This index asks for the number of files instead of a path.
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(list->paths.size());
  if (index >= list->paths.size()) return 0;
  const auto& path = list->paths[index];
  // The length excludes the terminator, so the caller needs a buffer one character larger.
  if (!buffer) return static_cast<UINT>(path.size());
  if (buffer_size == 0) return 0;
  // A path of 10 characters with `buffer_size` 4 copies 3, puts the terminator at index 3 and
  // returns 3.
  const auto count = std::min<std::size_t>(path.size(), buffer_size - 1);
  std::copy_n(path.data(), count, buffer);
  buffer[count] = L'\0';
  return static_cast<UINT>(count);
}

void DragFinish(HDROP drop) {
  if (!drop) return;
  delete reinterpret_cast<DropList*>(drop);
  --g_live_drops;
}

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) DragFinish(static_cast<HDROP>(medium->hGlobal));
  if (medium->pUnkForRelease) medium->pUnkForRelease->Release();
  // Clearing the pointers makes a second release of the same medium do nothing.
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}

namespace win32_shim {

// The returned ComPtr holds its own reference, so the target stays usable if it is revoked
// meanwhile.
ComPtr<IDropTarget> registered_drop_target(HWND hwnd) {
  auto& registry = drops();
  std::lock_guard lock(registry.mutex);
  forget_destroyed(registry);
  auto found = registry.targets.find(hwnd);
  return found == registry.targets.end() ? nullptr : found->second;
}

void set_revoke_invalid(HWND hwnd) {
  auto& registry = drops();
  std::lock_guard lock(registry.mutex);
  registry.revoke_invalid.push_back(hwnd);
}

ComPtr<IDataObject> make_file_data_object(std::vector<std::wstring> paths) {
  ComPtr<IDataObject> out;
  // Attach takes over the object's initial reference. Assigning the raw pointer would add a second
  // one that nobody releases.
  out.Attach(new FileDataObject(std::move(paths), true));
  return out;
}

ComPtr<IDataObject> make_text_data_object() {
  ComPtr<IDataObject> out;
  out.Attach(new FileDataObject({}, false));
  return out;
}

int live_drop_handles() { return g_live_drops.load(); }

namespace detail {
void reset_drops() {
  // Declared before the lock, so destroyed after it: the targets are released once the mutex is
  // free.
  std::map<HWND, ComPtr<IDropTarget>> released;
  auto& registry = drops();
  std::lock_guard lock(registry.mutex);
  released.swap(registry.targets);
  registry.revoke_invalid.clear();
}
}  // namespace detail

}  // namespace win32_shim
