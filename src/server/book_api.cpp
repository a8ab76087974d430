/*
 * Builds the JSON the web reader's API sends by joining fields by hand with JsonString and
 * JsonGbk, so every value placed in a field must already be valid JSON text. BookJson gathers the
 * settings, the enabled toolbar buttons, the colours and a fingerprint of the book's bytes into
 * one object. ContentsJson flattens the contents tree, and the search helpers write newline-ended
 * lines for a streamed answer. PageHref and CssColor turn stored GBK names and colour settings
 * into values a browser uses directly.
 */
#include "server/book_api.h"

#include <cstdio>

#include "core/bitmap_file.h"
#include "core/book_format.h"
#include "core/book_image.h"
#include "core/contents_tree.h"
#include "core/errors.h"
#include "core/percent_encoding.h"
#include "server/json.h"
#include "codec/gbk.h"

namespace ebook::server {

std::string CssColor(std::string_view setting) {
  if (setting.empty()) return {};
  int32_t value = 0;
  try {
    value = StringToColor(setting);
  } catch (const EConvertError&) {
    return {};
  }
  // The value is read as BGR with red in the low byte; a set top bit marks a system colour
  // numbered by the low byte.
  uint32_t bgr = static_cast<uint32_t>(value);
  if (bgr & 0x80000000u) {
    // The system colours of a default Windows theme, for the common ones.
    switch (bgr & 0xFF) {
      case 5: bgr = 0xFFFFFF; break;   // clWindow
      case 8: bgr = 0x000000; break;   // clWindowText
      case 15: bgr = 0xF0F0F0; break;  // clBtnFace
      case 18: bgr = 0x000000; break;  // clBtnText
      case 13: bgr = 0xD77800; break;  // clHighlight
      case 14: bgr = 0xFFFFFF; break;  // clHighlightText
      case 24: bgr = 0xE1FFFF; break;  // clInfoBk
      default: return {};
    }
  } else if (bgr > 0xFFFFFF) {
    return {};
  }
  char css[8];
  // Bytes are written red, green, blue. For example, clHighlight's 0xD77800 gives "#0078d7". The
  // buffer holds '#', six hex digits and the terminator.
  std::snprintf(css, sizeof css, "#%02x%02x%02x", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
  return css;
}

// The name goes out as UTF-8 only when it round-trips: the lossy decode, strictly re-encoded, must
// give back the same bytes. Otherwise the raw GBK bytes are escaped, so the server's decoding
// finds the exact stored name either way.
std::string PageHref(std::string_view gbk_name) {
  std::string bytes(gbk_name);
  const std::string utf8 = GbkToUtf8Lossy(gbk_name);
  std::string back;
  if (Utf8ToGbkStrict(utf8, back) && back == gbk_name) bytes = utf8;
  // Only bytes from 0x80 up and spaces are escaped; other ASCII bytes stay as they are.
  return PercentEscapeWhere(bytes, [](unsigned char c) { return c >= 0x80 || c == ' '; });
}

namespace {

// Only the key is quoted here; json_value is inserted verbatim.
std::string Field(std::string_view key, std::string_view json_value) {
  return JsonString(key) + ":" + std::string(json_value);
}

}  // namespace

// FindStored is checked first, so a missing entry costs no inflation. A stored entry that fails to
// inflate, or that BitmapProblem objects to, also gives empty, and the caller falls back to the
// built-in picture.
std::string OwnPicture(const BookImage& book, std::string_view entry) {
  if (!book.FindStored(entry).found) return {};
  try {
    std::string bytes = book.GetEntry(entry);
    return BitmapProblem(bytes).empty() ? bytes : std::string();
  } catch (const EZDecompressionError&) {
    return {};
  }
}

namespace {

// Inflates and checks the entry only to learn whether it is usable; the bytes are dropped.
bool HasOwnPicture(const BookImage& book, std::string_view entry) { return !OwnPicture(book, entry).empty(); }

}  // namespace

std::string BookJson(const BookSettings& s, const BookImage& book, bool has_contents, std::string_view pages,
                     std::string_view base, std::string_view library) {
  // Only the flag character '1' counts as on.
  const auto on = [](char flag) { return flag == '1' ? "true" : "false"; };
  std::string buttons = "[";
  // Buttons appear in kToolbarButtonOrder, and only those whose data flag at n-1 is '1'. Button n
  // takes its caption from BL[n-1] and its picture from base plus "picture/Bn".
  for (int n : kToolbarButtonOrder) {
    if (s.DataFlag(static_cast<size_t>(n - 1)) != '1') continue;
    // The array starts as "[" alone, so a comma goes before every button but the first.
    if (buttons.size() > 1) buttons += ",";
    buttons += "{" + Field("button", std::to_string(n)) + "," +
               Field("caption", JsonGbk(s.BL[static_cast<size_t>(n - 1)])) + "," +
               Field("picture", JsonString(std::string(base) + "picture/B" + std::to_string(n))) + "," +
               Field("ownPicture", HasOwnPicture(book, ButtonPictureEntry(n)) ? "true" : "false") + "}";
  }
  buttons += "]";
  std::string search = "[";
  for (size_t i = 0; i < s.search.size(); ++i) search += (i ? "," : "") + JsonGbk(s.search[i]);
  search += "]";
  std::string json = "{";
  json += Field("title", JsonGbk(s.title)) + ",";
  json += Field("number", JsonGbk(s.enumber)) + ",";
  json += Field("author", JsonGbk(s.author)) + ",";
  json += Field("email", JsonGbk(s.email)) + ",";
  json += Field("web", JsonGbk(s.web)) + ",";
  json += Field("about", JsonGbk(s.about)) + ",";
  json += Field("start", JsonGbk(s.start)) + ",";
  json += Field("close", JsonGbk(s.close)) + ",";
  json += Field("home", JsonString(PageHref(s.home))) + ",";
  json += Field("bookmark", s.bookmark ? "true" : "false") + ",";
  json += Field("hasData", s.DATA.empty() ? "false" : "true") + ",";
  json += Field("hideToolbar", on(s.HideToolbar())) + ",";
  json += Field("toolbarBottom", on(s.ToolbarBottom())) + ",";
  json += Field("stepContents", on(s.StepContents())) + ",";
  json += Field("background", JsonString(CssColor(s.bgColor))) + ",";
  json += Field("textColor", JsonString(CssColor(s.txColor))) + ",";
  json += Field("buttons", buttons) + ",";
  // A LogoMode of '\0' is sent as "0", so logoMode is always a one-character string.
  json += Field("logoMode", JsonString(std::string(1, s.LogoMode() ? s.LogoMode() : '0'))) + ",";
  json += Field("logoURL", JsonGbk(s.logoURL)) + ",";
  json += Field("search", search) + ",";
  json += Field("contents", has_contents ? "true" : "false") + ",";
  json += Field("contentsAtStart", s.UseTOCauto ? "true" : "false") + ",";
  // With no library the field is the literal null rather than an empty string.
  json += Field("library", library.empty() ? std::string("null") : JsonString(library)) + ",";
  json += Field("pages", JsonString(pages)) + ",";
  // What the browser keeps the reader's place under: the book's bytes, not
  // the address it happens to be served at.
  const BookFingerprint print = book.Fingerprint();
  char fingerprint[64];
  // The fingerprint is 16 hex digits of the FNV hash, 8 of the CRC, a dash and the decimal size.
  // For example, fnv 1, crc 2 and size 300 give "000000000000000100000002-300", at most 45
  // characters.
  std::snprintf(fingerprint, sizeof fingerprint, "%016llx%08x-%llu", static_cast<unsigned long long>(print.fnv),
                static_cast<unsigned>(print.crc), static_cast<unsigned long long>(print.size));
  json += Field("fingerprint", JsonString(fingerprint));
  json += "}";
  return json;
}

// Any kind not named in the switch, kOther included, stays "other".
std::string PageCommandJson(const PageCommand& command) {
  const char* kind = "other";
  switch (command.kind) {
    case PageCommandKind::kShow: kind = "show"; break;
    case PageCommandKind::kOpen: kind = "open"; break;
    case PageCommandKind::kExit: kind = "exit"; break;
    case PageCommandKind::kFind: kind = "find"; break;
    case PageCommandKind::kToc: kind = "toc"; break;
    case PageCommandKind::kPrint: kind = "print"; break;
    case PageCommandKind::kOther: break;
  }
  return "{" + Field("command", JsonString(kind)) + "," + Field("argument", JsonGbk(command.argument)) + "}";
}

std::string ContentsJson(const ContentsTree& tree) {
  std::string json = "[";
  bool first = true;
  // Depth comes from the walk itself, so the list keeps tree order and the reader rebuilds nesting
  // from depth alone.
  tree.ForEachInTreeOrder([&](const ContentsNode& node, size_t depth) {
    if (!first) json += ",";
    first = false;
    // A node without a link is sent with href null.
    const std::optional<std::string> link = NodeLink(node);
    json += "{" + Field("text", JsonGbk(node.text)) + "," +
            Field("href", link ? JsonString(PageHref(*link)) : std::string("null")) + "," +
            Field("depth", std::to_string(depth)) + "}";
  });
  json += "]";
  return json;
}

std::string SearchResultJson(std::string_view gbk_name, std::string_view gbk_caption) {
  // Each line ends in a newline, one JSON object per line of the streamed answer.
  return "{" + Field("href", JsonString(PageHref(gbk_name))) + "," + Field("name", JsonGbk(gbk_name)) + "," +
         Field("title", JsonGbk(gbk_caption)) + "}\n";
}

std::string SearchEndJson(std::string_view gbk_status, std::string_view gbk_error, bool failed,
                          std::string_view note_utf8) {
  // error is null unless failed, and "note" is added only for a non-empty note.
  return "{" + Field("status", JsonGbk(gbk_status)) + "," +
         Field("error", failed ? JsonGbk(gbk_error) : std::string("null")) +
         (note_utf8.empty() ? std::string() : "," + Field("note", JsonString(note_utf8))) + "}\n";
}

std::string SearchMoreNote(size_t listed) {
  // "More pages hold the text; only the first N are listed."
  return "\u8FD8\u6709\u66F4\u591A\u9875\u9762\u542B\u6709\u6B64\u6587\u5B57\uFF0C\u53EA\u5217\u51FA\u4E86\u524D " +
         std::to_string(listed) + " \u4E2A";
}

}  // namespace ebook::server
