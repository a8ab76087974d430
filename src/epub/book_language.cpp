/*
 * Guesses a book's language from its UTF-8 HTML pages. Add takes the root element's lang or
 * xml:lang when that is a well-formed tag. Otherwise it counts, by script, the letters in the body
 * text of up to 256 KiB of each page, until 2000 letters are counted. Language then returns the
 * declared tag, or the language of the script with the most letters.
 */
#include "epub/book_language.h"

#include <memory>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "codec/utf8.h"
#include "epub/html_document.h"

namespace ebook::epub {
namespace {

// Enough of a page to tell its script.
constexpr size_t kSampleBytes = 256 * 1024;
// Letters that settle the question.
constexpr size_t kEnoughLetters = 2000;

// Accepts 1 to 35 ASCII letters, digits or hyphens. Any other value, the empty string included, is
// ignored, so the root's next attribute or the letter counts decide.
bool ValidTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 35) return false;
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Copies libxml's attribute value and frees it. A missing attribute gives the empty string.
std::string Property(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

uint32_t CodePointAt(std::string_view s, size_t& i) {
  size_t invalid = 0;
  // An invalid sequence advances by the byte count Utf8SequenceAt reports and counts as U+FFFD,
  // which no script range takes.
  const size_t length = Utf8SequenceAt(s.substr(i), invalid);
  if (length == 0) {
    i += invalid;
    return 0xFFFD;
  }
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  uint32_t c = length == 1   ? b(0)
               : length == 2 ? ((b(0) & 0x1F) << 6) | (b(1) & 0x3F)
               : length == 3 ? ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)
                             : ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  // For example, E4 B8 AD has length 3 and decodes to (4<<12)|(0x38<<6)|0x2D = U+4E2D, a Chinese
  // character.
  i += length;
  return c;
}

}  // namespace

void LanguageGuess::Count(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const uint32_t c = CodePointAt(text, i);
    // Latin letters include the Latin-1 and Latin Extended letters, but not × (D7) or ÷ (F7). Kana
    // leave out the middle dot 30FB. Digits, punctuation and other scripts are not counted.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7))
      ++latin_;
    else if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF))
      ++han_;
    else if (c >= 0x3041 && c <= 0x30FF && c != 0x30FB)
      ++kana_;
    else if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF))
      ++hangul_;
    else if (c >= 0x0400 && c <= 0x04FF)
      ++cyrillic_;
    else if (c >= 0x0370 && c <= 0x03FF)
      ++greek_;
    else if (c >= 0x0600 && c <= 0x06FF)
      ++arabic_;
    else if (c >= 0x05D0 && c <= 0x05EA)
      ++hebrew_;
    else if (c >= 0x0E01 && c <= 0x0E5B)
      ++thai_;
  }
}

bool LanguageGuess::Add(std::string_view html) {
  if (!declared_.empty() || letters() >= kEnoughLetters) return true;
  // The cut can split a character; its bytes then decode as U+FFFD and go uncounted.
  html = html.substr(0, kSampleBytes);
  const XmlDocument doc = ParseHtmlUtf8(html);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) return false;
  // lang is checked before xml:lang. The first valid one ends all further counting, because Add
  // returns true at once from then on.
  for (const char* name : {"lang", "xml:lang"}) {
    const std::string lang = Property(root, name);
    if (ValidTag(lang)) {
      declared_ = lang;
      return true;
    }
  }
  // Only direct children of the root named "body" are counted; their content includes the text of
  // every nested element.
  for (xmlNode* n = root->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(n->name)) == "body") {
      xmlChar* text = xmlNodeGetContent(n);
      if (text) Count(reinterpret_cast<const char*>(text));
      xmlFree(text);
    }
  return letters() >= kEnoughLetters;
}

std::string LanguageGuess::Language() const {
  if (!declared_.empty()) return declared_;
  if (letters() == 0) return "und";
  struct Script {
    size_t count;
    const char* language;
  };
  // Kana among Chinese characters make Japanese: a Japanese text is rarely
  // without them, a Chinese one rarely with.
  const size_t cjk = han_ + kana_;
  // Japanese wins when kana are more than 5% of the CJK count. With 1000 Chinese characters and 60
  // kana, 1200 > 1060 gives ja; with 50 kana, 1000 is not greater than 1050, so the result is
  // zh-CN.
  const char* chinese = kana_ * 20 > cjk ? "ja" : "zh-CN";
  const Script scripts[] = {{cjk, chinese},  {hangul_, "ko"}, {cyrillic_, "ru"}, {greek_, "el"},
                            {arabic_, "ar"}, {hebrew_, "he"}, {thai_, "th"},     {latin_, "en"}};
  const Script* best = &scripts[0];
  // Only a strictly larger count replaces the best, so ties go to the earlier entry. CJK comes
  // first and Latin last.
  for (const Script& s : scripts)
    if (s.count > best->count) best = &s;
  return best->language;
}

}  // namespace ebook::epub
