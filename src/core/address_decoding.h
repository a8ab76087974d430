// Page addresses as the browser hands them back. The browser canonicalises an
// address before it reaches the book handler or the reader's navigation
// events: characters outside ASCII arrive percent-encoded, as UTF-8 or in the
// page's code page (GBK). The reader's entry names, page base and bookmark are
// GBK, so an address is decoded before it is looked up or compared.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/text.h"  // IsStrictUtf8

namespace ebook {

// UTF-8 to GBK; false when the text holds a character GBK does not have. The
// conversion table belongs to the platform (code page 936 on Windows), so the
// caller supplies it.
using Utf8ToGbkConverter = std::function<bool(std::string_view utf8, std::string& gbk)>;

// Decodes "%20" to a blank and every "%XX" whose byte is 0x80 or above to that
// byte; every other escape ("%2F", "%25", a broken one) stays as written, so
// decoding never makes a separator, "#" or "%" that was not there. When the
// escaped bytes are valid UTF-8 they are converted to GBK; otherwise (or when
// the converter refuses, or there is none) they are taken as GBK already.
// Bytes above 0x7F that arrived unescaped came from the reader's own UTF-16 to
// GBK conversion: an address holding any is GBK as a whole and is never read
// as UTF-8, so a GBK name whose bytes happen to be valid UTF-8 stays itself.
std::string DecodeAddress(std::string_view address, const Utf8ToGbkConverter& to_gbk);

// An address in the form used to compare where it points: decoded as above,
// Latin letters lowered, "\" and "/" alike, and a leading "file:///" or
// "file://" removed, so that a folder path and its file address compare equal.
// The second byte of a double-byte character is kept as it is (it is neither a
// separator nor a letter).
std::string ComparableAddress(std::string_view address, const Utf8ToGbkConverter& to_gbk);

// Whether `address` lies under `page_base` (both compared as above). An empty
// page base holds nothing.
bool IsUnderPageBase(std::string_view address, std::string_view page_base, const Utf8ToGbkConverter& to_gbk);

}  // namespace ebook
