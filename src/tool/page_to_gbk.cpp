/*
 * Decides which encoding a project page or text file is in and, when it is not GBK, re-encodes it
 * to GBK in place. EncodingOf picks the source encoding from a byte order mark, the page's charset
 * declaration and whether the bytes are valid UTF-8 but not GBK. PageBytesOf classifies pages
 * separately, so that bytes valid both ways can follow the book's other pages. ConvertPageToGbk
 * decodes to UTF-8, rewrites the declarations to gbk, records the characters GBK lacks, then
 * re-encodes with references. CharsetContradiction reports pages whose bytes disagree with what
 * they declare.
 */
#include "tool/page_to_gbk.h"

#include "codec/charsets.h"
#include "codec/text_kinds.h"
#include "codec/utf8.h"
#include "core/charset_declaration.h"
#include "import/imported_book.h"

namespace ebook::tool {

namespace {

// Compared against EncodingForLabel's result, so any of the three labels counts as the book's own
// encoding.
constexpr std::string_view kGbkFamily = "GB18030";  // what EncodingForLabel names gbk, gb2312 and gb18030

// Valid GBK means the strict conversion to UTF-8 succeeds for the whole byte string.
bool IsGbkText(std::string_view bytes) { return ToUtf8Strict(GbkText(bytes)).has_value(); }

bool HasNonAscii(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// The encoding the bytes are in, when it is not the book's GBK; empty for GBK.
std::string EncodingOf(std::string_view bytes, const std::optional<CharsetDeclaration>& declared, size_t& bom) {
  // bom tells the caller how many leading bytes to skip before decoding: 3 for the UTF-8 mark, 2
  // for either UTF-16 mark, otherwise 0.
  bom = 0;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bom = 3;
    return "UTF-8";
  }
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
    bom = 2;
    return bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
  }
  // Bytes that are UTF-8 and could not be GBK are UTF-8, whatever the page says.
  const bool utf8 = HasNonAscii(bytes) && IsStrictUtf8(bytes) && !IsGbkText(bytes);
  // A UTF-8 or UTF-16 label, or a GBK or unknown label over UTF-8-only bytes, converts from UTF-8
  // only when the bytes or the label are UTF-8; a UTF-16 label over non-UTF-8 bytes gives empty.
  // For example, gb2312 over bytes valid only as UTF-8 gives UTF-8.
  if (declared && !declared->label.empty()) {
    const std::string encoding = EncodingForLabel(declared->label);
    // A page's bytes that say "utf-16" in ASCII are no UTF-16: a browser reads them as UTF-8.
    if (encoding == "UTF-8" || encoding.rfind("UTF-16", 0) == 0 ||
        (utf8 && (encoding == kGbkFamily || encoding.empty())))
      return utf8 || encoding == "UTF-8" ? "UTF-8" : std::string();
    // ASCII and Latin-1 pages hold nothing the search could miss.
    if (!encoding.empty() && encoding != kGbkFamily && encoding != "windows-1252" && HasNonAscii(bytes))
      return encoding;
    return {};
  }
  // Undeclared: only bytes that are UTF-8 and not GBK are converted; everything else is taken as
  // GBK.
  return utf8 ? "UTF-8" : std::string();
}

// An XHTML page's XML declaration names its encoding too: it says gbk as well.
void RewriteXmlEncoding(std::string& text) {
  // Only a text that starts with an XML declaration is touched; the quoted value after encoding,
  // before "?>", is replaced, so encoding="UTF-8" becomes encoding="gbk".
  if (text.rfind("<?xml", 0) != 0) return;
  const size_t end = text.find("?>");
  const size_t at = text.substr(0, end).find("encoding");
  if (end == std::string::npos || at == std::string::npos) return;
  const size_t quote = text.find_first_of("\"'", at);
  if (quote == std::string::npos || quote > end) return;
  const size_t close = text.find(text[quote], quote + 1);
  if (close == std::string::npos || close > end) return;
  text.replace(quote + 1, close - quote - 1, "gbk");
}

}  // namespace

PageBytes PageBytesOf(std::string_view bytes) {
  // Unlike EncodingOf, a declaration decides here without looking at the bytes, and ASCII-only
  // bytes are kOther.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return PageBytes::kUtf8;
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") return PageBytes::kOther;
  if (const std::optional<CharsetDeclaration> declared = FindCharsetDeclaration(bytes);
      declared && !declared->label.empty()) {
    const std::string encoding = EncodingForLabel(declared->label);
    return encoding == "UTF-8" ? PageBytes::kUtf8 : encoding == kGbkFamily ? PageBytes::kGbk : PageBytes::kOther;
  }
  if (!HasNonAscii(bytes)) return PageBytes::kOther;
  const bool utf8 = IsStrictUtf8(bytes);
  const bool gbk = IsGbkText(bytes);
  if (utf8 && gbk) return PageBytes::kEitherWay;
  if (utf8) return PageBytes::kUtf8;
  return gbk ? PageBytes::kGbk : PageBytes::kOther;
}

PageToGbk ConvertPageToGbk(std::string& bytes, bool page, bool either_way_is_utf8) {
  PageToGbk result;
  size_t bom = 0;
  // The declaration is looked for in the raw bytes to choose the encoding, and again in the
  // decoded text below, where its position may differ.
  const std::optional<CharsetDeclaration> declared = FindCharsetDeclaration(bytes);
  result.from = EncodingOf(bytes, declared, bom);
  // EncodingOf takes either-way bytes as GBK, because it wants UTF-8 that is not GBK, so they stay
  // unconverted unless the book's other pages are UTF-8.
  if (PageBytesOf(bytes) == PageBytes::kEitherWay) {
    result.either_way = true;
    if (either_way_is_utf8) result.from = "UTF-8";
  }
  // Empty means GBK: the bytes are left untouched and converted stays false.
  if (result.from.empty()) return result;
  // lossy counts only replacement characters that the decoding introduced, not ones the source
  // already held as UTF-8.
  std::string utf8 = DecodeToUtf8(std::string_view(bytes).substr(bom), result.from);
  result.lossy = utf8.find("\xEF\xBF\xBD") != std::string::npos &&
                 std::string_view(bytes).find("\xEF\xBF\xBD") == std::string_view::npos;
  // The declaration, found again in the decoded text, now says gbk.
  if (const std::optional<CharsetDeclaration> again = FindCharsetDeclaration(utf8); page && again && again->size > 0)
    utf8.replace(again->at, again->size, "gbk");
  if (page) RewriteXmlEncoding(utf8);
  // Walks the UTF-8 one sequence at a time; each multi-byte character GBK cannot encode is
  // recorded once in the set, and an invalid stretch is skipped by its reported length.
  for (size_t at = 0; at < utf8.size();) {
    size_t invalid = 0;
    const size_t length = Utf8SequenceAt(std::string_view(utf8).substr(at), invalid);
    if (length > 1 && !ToGbkStrict(Utf8Text(std::string_view(utf8).substr(at, length))))
      result.not_found.insert(utf8.substr(at, length));
    at += length > 0 ? length : invalid;
  }
  // Plain text cannot carry references, so a single missing character keeps the whole file in its
  // old encoding.
  if (!page && !result.not_found.empty()) {
    result.kept = true;
    return result;
  }
  bytes = GbkWithReferences(utf8);
  result.converted = true;
  return result;
}

std::string CharsetContradiction(std::string_view page) {
  if (page.substr(0, 3) == "\xEF\xBB\xBF" || page.substr(0, 2) == "\xFF\xFE" || page.substr(0, 2) == "\xFE\xFF")
    return {};  // a byte order mark decides, whatever the page says
  // ASCII-only bytes read the same under every charset compared here, so they never contradict.
  if (!HasNonAscii(page)) return {};
  const std::optional<CharsetDeclaration> declared = FindCharsetDeclaration(page);
  const std::string label = declared ? declared->label : std::string();
  // No declaration counts as GBK, the book's own encoding.
  const std::string encoding = label.empty() ? std::string(kGbkFamily) : EncodingForLabel(label);
  const bool utf8 = IsStrictUtf8(page);
  if (encoding == kGbkFamily && utf8 && !IsGbkText(page))
    return "its bytes are UTF-8 but it " +
           (label.empty() ? std::string("declares no charset (so GBK)") : "declares " + label) +
           ": the reader shows it garbled and its search finds none of its words (pack converts such pages)";
  if (encoding == "UTF-8" && !utf8)
    return "it declares " + label + " but its bytes are not UTF-8: the reader shows them garbled";
  return {};
}

}  // namespace ebook::tool
