#include "win/pictures.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace ebook::win {
namespace {

HMODULE ModuleOrExe(HMODULE module) { return module ? module : GetModuleHandleW(nullptr); }

// The bytes of resource `id` of `type`, or empty.
std::string_view ResourceBytes(HMODULE module, int id, const wchar_t* type) {
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (!info) return {};
  HGLOBAL data = LoadResource(module, info);
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) return {};
  return {static_cast<const char*>(bytes), SizeofResource(module, info)};
}

// A bitmap resource is a BMP file without its file header; put one back so
// the picture loads as any other BMP file does.
std::string WithFileHeader(std::string_view dib) {
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return {};
  BITMAPINFOHEADER info;
  std::memcpy(&info, dib.data(), sizeof info);
  uint32_t colours = 0;
  if (info.biSize >= sizeof(BITMAPINFOHEADER)) {
    colours = info.biClrUsed;
    if (colours == 0 && info.biBitCount <= 8) colours = 1u << info.biBitCount;
    if (info.biSize == sizeof(BITMAPINFOHEADER) && info.biCompression == BI_BITFIELDS) colours += 3;
  }
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfSize = static_cast<DWORD>(sizeof file + dib.size());
  file.bfOffBits = static_cast<DWORD>(sizeof file + info.biSize + colours * 4);
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  bytes.append(dib);
  return bytes;
}

}  // namespace

ui::Bitmap LoadBuiltInButtonPicture(int n, HMODULE module) {
  if (n < 1 || n > kBuiltInButtonCount) return {};
  const std::string_view dib = ResourceBytes(ModuleOrExe(module), kButtonPictureBase + n, RT_BITMAP);
  if (dib.empty()) return {};
  return ui::Bitmap::FromBytes(WithFileHeader(dib));
}

HICON LoadBuiltInLogo(HMODULE module) { return LoadBuiltInLogoSized(kBuiltInLogoSize, module); }

HICON LoadBuiltInLogoSized(int size, HMODULE module) {
  if (size <= 0) return nullptr;
  module = ModuleOrExe(module);
  // The icon group lists the sizes; take the image that suits `size` best (the
  // system scales it when the group has no image of that size).
  const std::string_view group = ResourceBytes(module, IDI_BOOK_LOGO, RT_GROUP_ICON);
  if (group.empty()) return nullptr;
  const int id = LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(const_cast<char*>(group.data())), TRUE, size, size,
                                             LR_DEFAULTCOLOR);
  if (id == 0) return nullptr;
  const std::string_view image = ResourceBytes(module, id, RT_ICON);
  if (image.empty()) return nullptr;
  return CreateIconFromResourceEx(reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
                                  static_cast<DWORD>(image.size()), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
}

HICON ApplicationIcon(int size) {
  // One icon per size for the whole run: window classes and windows refer to them.
  static std::map<int, HICON> icons;
  auto it = icons.find(size);
  if (it != icons.end()) return it->second;
  HICON icon = LoadBuiltInLogoSized(size);
  if (icon) icons[size] = icon;
  return icon;
}

}  // namespace ebook::win
