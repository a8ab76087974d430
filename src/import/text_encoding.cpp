#include "import/text_encoding.h"

#include "codec/charsets.h"
#include "codec/utf8.h"
#include "import/imported_book.h"

namespace ebook {

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementGb18030 = "\x84\x31\xA4\x37";

size_t CountOf(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t p = haystack.find(needle); p != std::string_view::npos; p = haystack.find(needle, p + needle.size())) ++n;
  return n;
}

// Decodes and notes how many sequences were bad: U+FFFD that the bytes did
// not spell themselves.
DecodedText Decoded(std::string_view bytes, std::string encoding, std::string_view own_replacement) {
  DecodedText text;
  text.utf8 = DecodeToUtf8(bytes, encoding);
  const size_t made = CountOf(text.utf8, kReplacementUtf8);
  const size_t given = own_replacement.empty() ? 0 : CountOf(bytes, own_replacement);
  if (made > given)
    text.notes.push_back(std::to_string(made - given) + " byte sequence(s) are not " + encoding +
                         ": each became U+FFFD");
  text.encoding = std::move(encoding);
  return text;
}

}  // namespace

DecodedText DecodeNovelText(std::string_view bytes, std::string_view forced) {
  if (!forced.empty()) {
    const std::string encoding = EncodingForLabel(forced);
    if (encoding.empty()) throw ImportError("unknown encoding: " + std::string(forced));
    if (encoding == "UTF-8" && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return Decoded(bytes, encoding, encoding == "UTF-8" ? kReplacementUtf8 : std::string_view{});
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return Decoded(bytes.substr(3), "UTF-8", kReplacementUtf8);
  if (bytes.substr(0, 2) == "\xFF\xFE") return Decoded(bytes.substr(2), "UTF-16LE", {});
  if (bytes.substr(0, 2) == "\xFE\xFF") return Decoded(bytes.substr(2), "UTF-16BE", {});
  if (IsStrictUtf8(bytes)) return DecodedText{"UTF-8", std::string(bytes), {}};
  DecodedText text = Decoded(bytes, "GB18030", kReplacementGb18030);
  if (!text.notes.empty())
    text.notes.back() += " (the text is neither UTF-8 nor GB18030/GBK; --encoding names another)";
  return text;
}

}  // namespace ebook
