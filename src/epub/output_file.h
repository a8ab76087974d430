// The EPUB is written through the program's one way of writing an output
// file whole (core/output_file.h).
#pragma once

#include "core/output_file.h"

namespace ebook::epub {
using ebook::OutputFile;
}  // namespace ebook::epub
