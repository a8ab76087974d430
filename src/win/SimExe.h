// The running reader's book image: its own executable file, read whole once,
// and the entry lookups over it.
#pragma once

#include <string>
#include <string_view>

#include "core/book_image.h"

namespace ebook {

// The process-wide book image (empty until ReadBookImage).
BookImage& ProcessBookImage();

// Reads the running executable whole into the book image, replacing what it
// held. Raises FileError "Cannot open file %s" or "Stream read error".
void ReadBookImage();

// The inflated entry `name` of the process image, or empty when there is no
// such entry; reads the image first when it is still empty. Raises
// EZDecompressionError for stored data that cannot be inflated.
std::string GetEntry(std::string_view name);

// The full path of the running executable.
std::wstring ExecutablePath();

}  // namespace ebook
