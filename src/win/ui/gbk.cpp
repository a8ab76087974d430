/*
 * Converts between GBK byte strings and UTF-16 with code page 936. Each direction calls Win32
 * twice: first with no buffer to measure the output length, then again to fill a string of exactly
 * that size. Empty input and a failed measurement both give an empty string.
 */
#include "win/ui/gbk.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace ebook::ui {
namespace {
constexpr UINT kGbk = 936;

// Win32 takes lengths as int, so longer input throws instead of being truncated.
int CheckedLength(size_t n) {
  if (n > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long for conversion");
  return static_cast<int>(n);
}
}  // namespace

std::wstring ToWide(std::string_view gbk) {
  if (gbk.empty()) return {};
  const int in = CheckedLength(gbk.size());
  const int n = MultiByteToWideChar(kGbk, 0, gbk.data(), in, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(kGbk, 0, gbk.data(), in, out.data(), n);
  return out;
}

std::string ToGbk(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int in = CheckedLength(wide.size());
  const int n = WideCharToMultiByte(kGbk, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(kGbk, 0, wide.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace ebook::ui
