// Drag and drop: an OLE drop target on each of the page's windows that turns
// file drags into DragDropEvent values for the builder's handler.
#include <atomic>

#include "foundation/log.hpp"
#include "internal.hpp"

namespace wevel {
namespace {

// Keeps "the drag carries no file list" apart from "the list was read and is empty": paths is
// empty in both cases, and only read tells them apart.
struct FileList {
  bool read = false;
  std::vector<std::filesystem::path> paths;
};

FileList read_file_list(IDataObject* data) {
  FileList list;
  if (!data) return list;
  // The index -1 asks for the whole content, and TYMED_HGLOBAL limits the answer to global memory,
  // which is why medium.hGlobal can be used below without checking the medium's type.
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return list;
  auto drop = static_cast<HDROP>(medium.hGlobal);
  // With index 0xFFFFFFFF the call returns the number of files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT index = 0; index < count; ++index) {
    // With a null buffer the call returns the length without the terminator. For "C:\a.txt" that
    // is 8, so the buffer takes 9 characters for the copy and is then cut back to 8, or the path
    // would end in a null character.
    const UINT length = DragQueryFileW(drop, index, nullptr, 0);
    std::wstring buffer(length + 1, L'\0');
    DragQueryFileW(drop, index, buffer.data(), length + 1);
    buffer.resize(length);
    list.paths.push_back(path_from_wide(buffer));
  }
  DragFinish(drop);
  list.read = true;
  return list;
}

// Thread: the view's thread (OLE calls it where it was registered).
// Owner: shared by the OLE registration and the view's drop_targets.
class DropTarget final : public IDropTarget {
 public:
  DropTarget(std::shared_ptr<DragDropHandler> handler, HWND window) : handler_(std::move(handler)), window_(window) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDropTarget)) {
      *object = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the object no longer exists after the delete.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    // Clears what an earlier drag left, so a drag without files is answered with DROPEFFECT_NONE
    // and its later Over, Leave and Drop calls reach no handler.
    reset();
    if (!data) JLOG_WARN(kLogTarget, "Received null IDataObject");
    auto files = read_file_list(data);
    if (files.read) {
      entered_ = true;
      effect_ = DROPEFFECT_COPY;
      deliver(event(DragDropEvent::Kind::Enter, std::move(files.paths), point));
    }
    if (effect) *effect = effect_;
    return S_OK;
  }

  HRESULT DragOver(DWORD, POINTL point, DWORD* effect) override {
    if (entered_) deliver(event(DragDropEvent::Kind::Over, {}, point));
    if (effect) *effect = effect_;
    return S_OK;
  }

  HRESULT DragLeave() override {
    if (entered_) deliver(DragDropEvent{DragDropEvent::Kind::Leave, {}, 0, 0});
    reset();
    return S_OK;
  }

  HRESULT Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    DWORD result = DROPEFFECT_NONE;
    if (entered_) {
      if (!data) JLOG_WARN(kLogTarget, "Received null IDataObject");
      // The files are read again from the object passed with the drop; the paths from DragEnter
      // were handed to the handler and not kept.
      auto files = read_file_list(data);
      if (files.read) result = DROPEFFECT_COPY;
      // Delivered even when the list could not be read, with empty paths and the effect left at
      // DROPEFFECT_NONE, so a handler that saw Enter also sees the drag end.
      deliver(event(DragDropEvent::Kind::Drop, std::move(files.paths), point));
    }
    if (effect) *effect = result;
    reset();
    return S_OK;
  }

 private:
  ~DropTarget() = default;

  // Positions are client coordinates of the registered window.
  DragDropEvent event(DragDropEvent::Kind kind, std::vector<std::filesystem::path> paths, POINTL point) const {
    // OLE passes screen coordinates. If the window's client area starts at (100, 50) on the
    // screen, the point (130, 70) becomes (30, 20).
    POINT converted{point.x, point.y};
    ScreenToClient(window_, &converted);
    return DragDropEvent{kind, std::move(paths), converted.x, converted.y};
  }
  // OLE calls in from the system's drag loop: nothing may unwind into it.
  void deliver(const DragDropEvent& event) noexcept {
    try {
      (*handler_)(event);
    } catch (const std::exception& error) {
      log_handler_exception(error.what());
    } catch (...) {
      log_handler_exception("unknown exception");
    }
  }
  void reset() {
    entered_ = false;
    effect_ = DROPEFFECT_NONE;
  }

  std::shared_ptr<DragDropHandler> handler_;
  HWND window_;
  DWORD effect_ = DROPEFFECT_NONE;
  bool entered_ = false;
  // Starts at 1 for the creator's reference, which register_drop_target takes over with Attach; an
  // extra AddRef there would leak the object.
  std::atomic<ULONG> references_{1};
};

struct RegisterContext {
  std::shared_ptr<DragDropHandler> handler;
  std::vector<ComPtr<IDropTarget>> targets;
};

// Called by EnumChildWindows for each window. It returns TRUE on failure too, because FALSE would
// end the enumeration and leave the remaining windows without a target.
BOOL register_drop_target(HWND window, LPARAM lparam) {
  auto* context = reinterpret_cast<RegisterContext*>(lparam);
  ComPtr<IDropTarget> target;
  target.Attach(new DropTarget(context->handler, window));
  // RegisterDragDrop refuses a window that already has a target, so the present one is removed
  // first. Having none to remove is no obstacle; only an invalid handle skips the window.
  if (RevokeDragDrop(window) == DRAGDROP_E_INVALIDHWND) return TRUE;
  if (SUCCEEDED(RegisterDragDrop(window, target.Get()))) context->targets.push_back(std::move(target));
  return TRUE;
}

}  // namespace

std::vector<ComPtr<IDropTarget>> install_drag_drop(ICoreWebView2Controller* controller, HWND container,
                                                   const std::shared_ptr<DragDropHandler>& handler) {
  ComPtr<ICoreWebView2Controller4> controller4;
  if (SUCCEEDED(controller->QueryInterface(IID_PPV_ARGS(controller4.GetAddressOf())))) {
    // Turns off WebView2's own handling of drops from outside. A runtime without this interface is
    // tolerated, and the targets are installed all the same.
    controller4->put_AllowExternalDrop(FALSE);
  }
  RegisterContext context{handler, {}};
  // The enumeration finishes before the call returns, so passing the address of a local is valid.
  // It visits descendants at every depth but not the container itself.
  EnumChildWindows(container, register_drop_target, reinterpret_cast<LPARAM>(&context));
  return std::move(context.targets);
}

}  // namespace wevel
