// COM basics: apartments, task memory and memory streams.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "win32_shim/objbase.h"

namespace {

// Provides a per-thread apartment count, task memory on top of malloc and free, and a growable
// in-memory stream. SHCreateMemStream copies the initial bytes into a MemStream, which deletes
// itself when its last reference is released.
thread_local int t_apartment_inits = 0;

class MemStream final : public IStream {
 public:
  MemStream(const BYTE* data, UINT size) : bytes_(data, data + size) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ISequentialStream) || riid == __uuidof(IStream)) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    // Reads stop at the end of the data. With 10 bytes and position 8, a Read of 4 copies 2,
    // reports 2 and returns S_FALSE.
    const auto count = static_cast<ULONG>(std::min<std::size_t>(size, bytes_.size() - position_));
    if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    if (read) *read = count;
    return count < size ? S_FALSE : S_OK;
  }
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    const auto* bytes = static_cast<const BYTE*>(buffer);
    if (position_ + size > bytes_.size()) bytes_.resize(position_ + size);
    std::memcpy(bytes_.data() + position_, bytes, size);
    position_ += size;
    if (written) *written = size;
    return S_OK;
  }

 private:
  virtual ~MemStream() = default;
  std::vector<BYTE> bytes_;
  // Read and Write share this position, so a Read straight after a Write starts behind the written
  // bytes.
  std::size_t position_ = 0;
  // Starts at one, the reference the creator receives.
  std::atomic<ULONG> count_{1};
};

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD) { return t_apartment_inits++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_apartment_inits > 0) --t_apartment_inits;
}

// A size of zero still asks for one byte, so null means failure.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(LPVOID block) { std::free(block); }

IStream* SHCreateMemStream(const BYTE* init, UINT size) {
  if (init == nullptr && size != 0) return nullptr;
  return new MemStream(init, init ? size : 0);
}
