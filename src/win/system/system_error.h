// The system's own text for an error code (a Win32 error or an HRESULT), the
// one way every part of the reader words a system error.
#pragma once

#include <string>

namespace ebook::win {

// The system's message for `code` in UTF-8, without its line end; empty when
// the system has none.
std::string SystemErrorText(unsigned long code);

// The code as eight hexadecimal digits ("800C0011").
std::string ErrorCodeHex(unsigned long code);

}  // namespace ebook::win
