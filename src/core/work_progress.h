// How far a long piece of work has come, for a caller that shows it. The core
// only counts; drawing (a bar on a terminal, a status line) is the caller's.
#pragma once

#include <cstdint>
#include <functional>

namespace ebook {

// Called now and then with the work done so far, in the unit the function
// taking it names (content bytes, or bytes of the book image behind a walk).
// May be empty.
using ProgressCallback = std::function<void(uint64_t done)>;

}  // namespace ebook
