/*
 * Turns browser-canonicalised addresses back into GBK byte strings and compares them.
 * DecodeAddress decodes only blank and high-byte escapes and then chooses between UTF-8 and GBK
 * for the escaped bytes. ComparableAddress folds the decoded text to a form that ignores case,
 * separator style and any file scheme. IsUnderPageBase tests whether the base's folded form begins
 * the address's folded form.
 */
#include "core/address_decoding.h"

#include "core/addressing.h"
#include "core/percent_encoding.h"
#include "core/text.h"

namespace ebook {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string DecodeAddress(std::string_view address, const Utf8ToGbkConverter& to_gbk) {
  std::string out;
  out.reserve(address.size());
  bool escaped_high = false;  // a byte above 0x7F came from an escape
  bool raw_high = false;      // one came as it is
  for (size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    // Only a blank or a high byte is decoded, and i then skips its two hex digits. Any other
    // result falls through, so the byte at i is copied as it stands, and "%2F" keeps all three
    // characters.
    const int byte = PercentEscapedByteAt(address, i);
    if (byte == 0x20 || byte >= 0x80) {
      out += static_cast<char>(byte);
      escaped_high = escaped_high || byte >= 0x80;
      i += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) raw_high = true;
    out += c;
  }
  // If the escapes gave high bytes that are strict UTF-8 and no high byte came raw, the
  // converter's GBK is returned. A single raw high byte anywhere keeps the decoded bytes as they
  // are, and so does a refusal by the converter.
  if (escaped_high && !raw_high && to_gbk && IsStrictUtf8(out)) {
    std::string gbk;
    if (to_gbk(out, gbk)) return gbk;
  }
  return out;
}

std::string ComparableAddress(std::string_view address, const Utf8ToGbkConverter& to_gbk) {
  const std::string decoded = DecodeAddress(address, to_gbk);
  std::string out;
  out.reserve(decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    const char c = decoded[i];
    // A double-byte character is copied untouched, so a trail byte equal to "\" is never turned
    // into "/" and a trail byte that is a letter is never lowered. A lead byte in the last
    // position has no trail byte and is handled as a single byte.
    if (IsGbkLeadByte(c) && i + 1 < decoded.size()) {
      out += c;
      out += decoded[++i];
    } else if (c == '\\') {
      out += '/';
    } else {
      out += LowerByte(c);
    }
  }
  for (std::string_view scheme : {"file:///", "file://"}) {
    if (StartsWith(out, scheme)) return out.substr(scheme.size());
  }
  return out;
}

bool IsUnderPageBase(std::string_view address, std::string_view page_base, const Utf8ToGbkConverter& to_gbk) {
  const std::string base = ComparableAddress(page_base, to_gbk);
  return !base.empty() && StartsWith(ComparableAddress(address, to_gbk), base);
}

}  // namespace ebook
