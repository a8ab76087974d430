/*
 * Words system error codes: SystemMessage supplies the text, and ErrorCodeHex pads to eight
 * uppercase hexadecimal digits.
 */
#include "win/system/system_error.h"

#include <cstdio>

#include "core/new_files.h"

namespace ebook::win {

std::string SystemErrorText(unsigned long code) { return SystemMessage(code); }

std::string ErrorCodeHex(unsigned long code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lX", code);
  return hex;
}

}  // namespace ebook::win
