/*
 * Decodes page bytes in a declared charset to UTF-8 and never fails. EncodingForLabel trims,
 * lowers and looks up a label in kLabels, giving a name that DecodeToUtf8 either decodes itself
 * (UTF-8, UTF-16LE, UTF-16BE) or finds in kEncodings and hands to the system converter: Windows
 * code pages, or iconv elsewhere. Every decoder writes one U+FFFD at a sequence it refuses and
 * carries on after it. A name missing from kEncodings, or a converter the system cannot open,
 * falls back to GB18030 and then to GBK.
 */
#include "codec/charsets.h"

#include "codec/utf8.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace ebook {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Encoding {
  std::string_view name;
  std::string_view iconv_name;  // for iconv
  unsigned code_page;           // for Windows
};

// The encodings old pages use, with the labels browsers accept for each.
constexpr std::array<Encoding, 24> kEncodings = {{
    {"UTF-8", "UTF-8", 65001},
    {"GB18030", "GB18030", 54936},
    {"Big5", "BIG5-HKSCS", 950},
    {"Shift_JIS", "CP932", 932},
    {"EUC-JP", "EUC-JP", 20932},
    {"ISO-2022-JP", "ISO-2022-JP", 50220},
    {"EUC-KR", "CP949", 949},
    {"UTF-16LE", "UTF-16LE", 1200},
    {"UTF-16BE", "UTF-16BE", 1201},
    {"windows-1250", "CP1250", 1250},
    {"windows-1251", "CP1251", 1251},
    {"windows-1252", "CP1252", 1252},
    {"windows-1253", "CP1253", 1253},
    {"windows-1254", "CP1254", 1254},
    {"windows-1255", "CP1255", 1255},
    {"windows-1256", "CP1256", 1256},
    {"windows-1257", "CP1257", 1257},
    {"windows-1258", "CP1258", 1258},
    {"windows-874", "CP874", 874},
    {"ISO-8859-2", "ISO-8859-2", 28592},
    {"ISO-8859-5", "ISO-8859-5", 28595},
    {"ISO-8859-15", "ISO-8859-15", 28605},
    {"KOI8-R", "KOI8-R", 20866},
    {"KOI8-U", "KOI8-U", 21866},
}};

// Lowered, trimmed labels mapped to encoding names, each of which kEncodings lists; a bare utf-16
// is read as little-endian.
constexpr std::array<std::pair<std::string_view, std::string_view>, 50> kLabels = {{
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"unicode-1-1-utf-8", "UTF-8"},
    {"gbk", "GB18030"},
    {"gb2312", "GB18030"},
    {"gb18030", "GB18030"},
    {"x-gbk", "GB18030"},
    {"gb_2312", "GB18030"},
    {"gb_2312-80", "GB18030"},
    {"chinese", "GB18030"},
    {"csgb2312", "GB18030"},
    {"iso-ir-58", "GB18030"},
    {"cp936", "GB18030"},
    {"windows-936", "GB18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"x-x-big5", "Big5"},
    {"csbig5", "Big5"},
    {"shift_jis", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"euc-jp", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"euc-kr", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"utf-16be", "UTF-16BE"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"ascii", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-874", "windows-874"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-8859-5", "ISO-8859-5"},
    {"koi8-r", "KOI8-R"},
}};

// Writes one to four bytes chosen by range: 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9. Callers never pass a lone surrogate, and a surrogate pair tops out at
// 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-8 with each maximal invalid subpart replaced by one U+FFFD, as the
// Encoding Standard's decoder does.
std::string DecodeUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t invalid = 0;
  // A positive length is a valid sequence, copied unchanged; otherwise one U+FFFD stands for the
  // `invalid` bytes Utf8SequenceAt reported, and the loop steps over them.
  for (size_t i = 0; i < in.size();) {
    const size_t n = Utf8SequenceAt(in.substr(i), invalid);
    if (n > 0) {
      out.append(in.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      i += invalid;
    }
  }
  return out;
}

// UTF-16 with lone surrogates and an odd last byte as U+FFFD.
std::string DecodeUtf16(std::string_view in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  auto unit = [&](size_t i) {
    const auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    return big_endian ? uint32_t(a << 8 | b) : uint32_t(b << 8 | a);
  };
  size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    const uint32_t u = unit(i);
    // A high surrogate with a whole unit after it: if that unit is a low surrogate, the pair is
    // one code point, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < in.size()) {
      const uint32_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate that reaches here is unpaired (a high one with no low after it, or a low one
    // alone) and becomes one U+FFFD; the unit after it is read on its own.
    if (u >= 0xD800 && u <= 0xDFFF)
      out += kReplacement;
    else
      AppendUtf8(out, u);
  }
  // An odd length leaves one byte that makes no unit.
  if (i < in.size()) out += kReplacement;
  return out;
}

const Encoding* FindEncoding(std::string_view name) {
  for (const Encoding& e : kEncodings)
    if (e.name == name) return &e;
  return nullptr;
}

#ifdef _WIN32

// Measures the UTF-8 length first, then grows the string and writes in place; a failed measure
// appends nothing.
void AppendWide(std::string& out, const wchar_t* wide, int n) {
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(m));
  WideCharToMultiByte(CP_UTF8, 0, wide, n, out.data() + at, m, nullptr, nullptr);
}

// Converts bytes the code page must take whole; false when it refuses them.
bool ConvertStrict(unsigned code_page, std::string_view in, std::string& out) {
  if (in.empty()) return true;
  const int size = static_cast<int>(in.size());
  // MB_ERR_INVALID_CHARS makes any invalid byte fail the measure, so the text converts whole or
  // not at all, and `out` is untouched on false.
  const int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), size, wide.data(), n);
  AppendWide(out, wide.data(), n);
  return true;
}

// The length of the character at `i` as the code page's byte structure
// gives it, or 0 when the bytes there cannot start one.
size_t CharacterLength(unsigned code_page, std::string_view in, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(in[i + k]); };
  const size_t left = in.size() - i;
  if (b(0) < 0x80) return 1;
  // GB18030: a lead byte from 0x81 to 0xFE; a second byte from 0x30 to 0x39 calls for the
  // four-byte form (third byte 0x81 to 0xFE, fourth 0x30 to 0x39); otherwise the trail must be
  // 0x40 to 0xFE and not 0x7F. So 81 30 81 30 gives 4, B0 A1 gives 2, and a lone 0x80, or a lead
  // byte at the very end, gives 0.
  if (code_page == 54936) {
    if (b(0) == 0x80 || b(0) == 0xFF || left < 2) return 0;
    if (b(1) >= 0x30 && b(1) <= 0x39)
      return left >= 4 && b(2) >= 0x81 && b(2) <= 0xFE && b(3) >= 0x30 && b(3) <= 0x39 ? 4 : 0;
    return (b(1) >= 0x40 && b(1) <= 0xFE && b(1) != 0x7F) ? 2 : 0;
  }
  // In other code pages a lead byte needs a trail of at least 0x40 after it; any other high byte
  // counts as a one-byte character.
  if (IsDBCSLeadByteEx(code_page, b(0))) return left >= 2 && b(1) >= 0x40 ? 2 : 0;
  return 1;
}

// Through the code page. The system's converters drop or replace invalid
// bytes each its own way; here, as in browsers, each becomes U+FFFD and the
// text after it is kept.
bool DecodeCodePage(unsigned code_page, std::string_view in, std::string& out) {
  out.clear();
  // Returns false with `out` empty, so DecodeToUtf8 goes on to its next fallback.
  if (in.size() > static_cast<size_t>(INT_MAX / 2)) return false;
  CPINFO info;
  if (!GetCPInfo(code_page, &info)) return false;
  out.reserve(in.size() + in.size() / 2);
  if (code_page == 50220) {  // stateful: no strict mode, taken as the system gives it
    const int n = MultiByteToWideChar(code_page, 0, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0) return in.empty();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, in.data(), static_cast<int>(in.size()), wide.data(), n);
    AppendWide(out, wide.data(), n);
    return true;
  }
  if (ConvertStrict(code_page, in, out)) return true;
  // Runs of well-formed characters in one call each; what the code page
  // still refuses, one character at a time.
  size_t i = 0;
  // For GB18030 bytes 0x41 0x80 0x42 this gives A, U+FFFD, B: the run 0x41 converts, 0x80 starts
  // no character and is replaced and skipped, and then the run 0x42 converts.
  while (i < in.size()) {
    size_t end = i;
    while (end < in.size()) {
      const size_t n = CharacterLength(code_page, in, end);
      if (n == 0) break;
      end += n;
    }
    const std::string_view run = in.substr(i, end - i);
    if (!ConvertStrict(code_page, run, out)) {
      for (size_t k = 0; k < run.size();) {
        const size_t n = CharacterLength(code_page, run, k);
        // n is never 0 here, because the run was cut from these same lengths; a well-formed
        // character that the code page still refuses becomes one U+FFFD.
        if (!ConvertStrict(code_page, run.substr(k, n), out)) out += kReplacement;
        k += n;
      }
    }
    if (end < in.size()) {
      out += kReplacement;  // a byte that starts no character
      ++end;
    }
    i = end;
  }
  return true;
}

#else

// Through iconv: at a sequence iconv refuses (or one cut short at the end),
// one U+FFFD and on from the next byte.
bool DecodeIconv(const char* from, std::string_view in, std::string& out) {
  out.clear();
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.reserve(in.size() + in.size() / 2);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buffer[8192];
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    const size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    // E2BIG only means the buffer filled, so the loop calls again. Any other stop (an invalid
    // sequence, or one cut short at the end) adds one U+FFFD and skips one byte: if the third byte
    // is refused, the first two stay converted and decoding resumes at the fourth.
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      out += kReplacement;
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a stateful encoding starts again
    }
  }
  iconv_close(cd);
  return true;
}

#endif

}  // namespace

// Trims bytes up to 0x20 from both ends, lowers ASCII letters only and matches exactly: " GB2312"
// followed by a newline becomes gb2312 and gives GB18030. An unknown label gives an empty string,
// which DecodeToUtf8 decodes as GB18030.
std::string EncodingForLabel(std::string_view label) {
  while (!label.empty() && static_cast<unsigned char>(label.front()) <= 0x20) label.remove_prefix(1);
  while (!label.empty() && static_cast<unsigned char>(label.back()) <= 0x20) label.remove_suffix(1);
  std::string lowered(label);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  for (const auto& [known, name] : kLabels)
    if (lowered == known) return std::string(name);
  return {};
}

// UTF-8 and UTF-16 are decoded in-process and cannot fail. For any other name, its own converter
// is tried, then GB18030, then GBK (936). Each attempt clears `out`, so if all three fail the
// result is empty.
std::string DecodeToUtf8(std::string_view bytes, std::string_view encoding) {
  if (encoding == "UTF-8") return DecodeUtf8(bytes);
  if (encoding == "UTF-16LE") return DecodeUtf16(bytes, false);
  if (encoding == "UTF-16BE") return DecodeUtf16(bytes, true);
  const Encoding* e = FindEncoding(encoding);
  if (!e) e = FindEncoding("GB18030");
  std::string out;
#ifdef _WIN32
  if (DecodeCodePage(e->code_page, bytes, out)) return out;
  if (DecodeCodePage(54936, bytes, out)) return out;
  DecodeCodePage(936, bytes, out);
#else
  if (DecodeIconv(std::string(e->iconv_name).c_str(), bytes, out)) return out;
  if (DecodeIconv("GB18030", bytes, out)) return out;
  DecodeIconv("GBK", bytes, out);
#endif
  return out;
}

}  // namespace ebook
