// COM basics of the Win32 stand-in: HRESULTs, GUIDs, IUnknown, task memory,
// apartment initialisation and memory streams, with their real names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "win32_shim/windows.h"

#pragma GCC visibility push(default)

using ULONG = std::uint32_t;
using SIZE_T = std::size_t;
using INT64 = std::int64_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                          : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// The stand-in's interface ids: a family number and a serial, unique per
// interface declared with WIN32_SHIM_INTERFACE_ID.
constexpr IID make_shim_iid(std::uint16_t family, std::uint32_t serial) {
  return IID{serial, family, 0x5348, {0x49, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
}
#define WIN32_SHIM_INTERFACE_ID(family, serial) static constexpr IID kIid = make_shim_iid(family, serial);

// __uuidof of the real compilers.
template <typename Interface>
constexpr const IID& uuid_of() {
  return Interface::kIid;
}
#define IID_PPV_ARGS(pp) \
  uuid_of<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), reinterpret_cast<void**>(pp)

struct IUnknown {
  WIN32_SHIM_INTERFACE_ID(0, 0)
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// ---- Apartments and task memory --------------------------------------------

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
void CoUninitialize();
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID block);

// ---- Streams --------------------------------------------------------------------

struct ISequentialStream : IUnknown {
  WIN32_SHIM_INTERFACE_ID(0, 1)
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
};

struct IStream : ISequentialStream {
  WIN32_SHIM_INTERFACE_ID(0, 2)
  // The stream's length in bytes (a reduced form of IStream::Stat).
  virtual HRESULT GetSize(UINT64* size) = 0;
};

// A memory stream over a copy of the bytes; null when out of memory.
IStream* SHCreateMemStream(const BYTE* init, UINT size);

#pragma GCC visibility pop
