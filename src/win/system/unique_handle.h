// One owner for the system's handles: it closes the handle when it goes away,
// unless the handle was released or closed first. A traits type names the
// invalid value and the closing function: kernel objects (files, folders) and
// registry keys.
#pragma once

#include <windows.h>

#include <utility>

namespace ebook::win {

template <class Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  Handle Get() const { return h_; }
  bool Valid() const { return h_ != Traits::Invalid(); }
  explicit operator bool() const { return Valid(); }
  // For functions that return a new handle through a pointer; closes the one held.
  Handle* Receive() {
    Reset();
    return &h_;
  }
  Handle Release() { return std::exchange(h_, Traits::Invalid()); }
  void Reset(Handle h = Traits::Invalid()) {
    const Handle old = std::exchange(h_, h);
    if (old != Traits::Invalid()) Traits::Close(old);
  }
  // Closes the handle now and tells whether the system did so without error
  // (a file's last writes can fail here). True when nothing was held.
  bool Close() {
    const Handle old = Release();
    return old == Traits::Invalid() || Traits::Close(old);
  }

 private:
  Handle h_ = Traits::Invalid();
};

struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Close(Handle h) { return CloseHandle(h) != 0; }
};
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static bool Close(Handle h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};

// A file or folder opened with CreateFileW (INVALID_HANDLE_VALUE when none).
using FileHandle = UniqueHandle<KernelHandleTraits>;
// An open registry key (null when none).
using RegistryKey = UniqueHandle<RegistryKeyTraits>;

}  // namespace ebook::win
