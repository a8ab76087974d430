// A book's cover as the reader's logo picture: decoded (what epub/picture.h
// decodes, known by its bytes), scaled down to the toolbar's height, written as a 24-bit BMP.
#pragma once

#include <string>
#include <string_view>

namespace ebook {

inline constexpr int kLogoHeight = 90;

// The BMP, or empty with `reason` set when the picture cannot be decoded or
// would need more memory than its bytes justify.
std::string CoverAsLogo(std::string_view picture, std::string& reason);

}  // namespace ebook
