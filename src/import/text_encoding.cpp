#include "import/text_encoding.h"

#include <algorithm>

#include "codec/charsets.h"
#include "codec/utf8.h"
#include "import/imported_book.h"

namespace ebook {

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementGb18030 = "\x84\x31\xA4\x37";

// The source is read this much at a time.
constexpr size_t kPieceBytes = size_t{1} << 20;

size_t CountOf(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t p = haystack.find(needle); p != std::string_view::npos; p = haystack.find(needle, p + needle.size())) ++n;
  return n;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where UTF-8 bytes may be cut so that each side decodes as it would
// whole: before the last byte that starts a sequence within the last four
// (a sequence is at most four bytes; continuation bytes before it belong to
// what comes before).
size_t Utf8CutPoint(std::string_view raw) {
  for (size_t back = 1; back <= std::min<size_t>(4, raw.size()); ++back)
    if (!IsContinuation(raw[raw.size() - back])) return raw.size() - back;
  return raw.size();
}

// Where raw bytes of `encoding` may be cut, or 0 when more are needed: any
// character's end for the Unicode encodings; for the others after a line
// end, which no multi-byte encoding uses inside a character and after
// which ISO-2022-JP is back to ASCII.
size_t CutPoint(std::string_view raw, std::string_view encoding) {
  if (encoding == "UTF-8") return Utf8CutPoint(raw);
  if (encoding == "UTF-16LE" || encoding == "UTF-16BE") {
    size_t end = raw.size() & ~size_t{1};
    if (end >= 2) {
      const auto high = static_cast<unsigned char>(raw[end - (encoding == "UTF-16LE" ? 1 : 2)]);
      if (high >= 0xD8 && high <= 0xDB) end -= 2;  // a surrogate pair's first half waits for its second
    }
    return end;
  }
  const size_t last = raw.find_last_of("\r\n");
  return last == std::string_view::npos ? 0 : last + 1;
}

std::string_view OwnReplacement(std::string_view encoding) {
  if (encoding == "UTF-8") return kReplacementUtf8;
  if (encoding == "GB18030") return kReplacementGb18030;
  return {};
}

// Reads the source from `from` in pieces cut where `cut` allows, handing
// each to `take`.
void ForEachRawPiece(const SourceBytes& source, uint64_t from, const std::function<size_t(std::string_view)>& cut,
                     const std::function<void(std::string_view)>& take, const std::function<void(uint64_t)>& progress) {
  const uint64_t size = source.size();
  std::string raw;
  for (uint64_t offset = from; offset < size || !raw.empty();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size - offset));
    const size_t held = raw.size();
    raw.resize(held + n);
    source.ReadAt(offset, raw.data() + held, n);
    offset += n;
    if (progress) progress(offset);
    const bool last = offset >= size;
    const size_t end = last ? raw.size() : cut(raw);
    if (end == 0) continue;  // a line longer than a piece: read on
    take(std::string_view(raw).substr(0, end));
    raw.erase(0, end);
  }
}

}  // namespace

TextEncoding FindTextEncoding(const SourceBytes& source, std::string_view forced) {
  char head[3] = {};
  source.ReadAt(0, head, static_cast<size_t>(std::min<uint64_t>(3, source.size())));
  const std::string_view first(head, static_cast<size_t>(std::min<uint64_t>(3, source.size())));
  const bool utf8_mark = first == "\xEF\xBB\xBF";
  if (!forced.empty()) {
    const std::string encoding = EncodingForLabel(forced);
    if (encoding.empty()) throw ImportError("unknown encoding: " + std::string(forced));
    return {encoding, encoding == "UTF-8" && utf8_mark ? size_t{3} : 0, true};
  }
  if (utf8_mark) return {"UTF-8", 3, false};
  if (first.substr(0, 2) == "\xFF\xFE") return {"UTF-16LE", 2, false};
  if (first.substr(0, 2) == "\xFE\xFF") return {"UTF-16BE", 2, false};
  bool strict = true;
  ForEachRawPiece(
      source, 0, [&](std::string_view raw) { return strict ? Utf8CutPoint(raw) : raw.size(); },
      [&](std::string_view piece) { strict = strict && IsStrictUtf8(piece); }, {});
  return {strict ? "UTF-8" : "GB18030", 0, false};
}

size_t DecodeTextPieces(const SourceBytes& source, const TextEncoding& encoding,
                        const std::function<void(std::string_view utf8)>& piece,
                        const std::function<void(uint64_t)>& progress) {
  const std::string_view own = OwnReplacement(encoding.encoding);
  size_t made = 0, given = 0;
  ForEachRawPiece(
      source, encoding.mark, [&](std::string_view raw) { return CutPoint(raw, encoding.encoding); },
      [&](std::string_view raw) {
        const std::string utf8 = DecodeToUtf8(raw, encoding.encoding);
        made += CountOf(utf8, kReplacementUtf8);
        if (!own.empty()) given += CountOf(raw, own);
        piece(utf8);
      },
      progress);
  return made > given ? made - given : 0;
}

size_t ForEachLineOf(std::string_view text, const std::function<void(std::string_view line)>& line, bool whole) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (!whole && (end == std::string_view::npos || end + 1 == text.size())) break;
    if (end == std::string_view::npos) {
      line(text.substr(start));
      return text.size();
    }
    line(text.substr(start, end - start));
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  return start;
}

size_t DecodeTextLines(const SourceBytes& source, const TextEncoding& encoding,
                       const std::function<void(std::string_view line)>& line,
                       const std::function<void(uint64_t)>& progress) {
  std::string pending;  // the text not yet handed on: the line being read
  const size_t bad = DecodeTextPieces(
      source, encoding,
      [&](std::string_view utf8) {
        pending.append(utf8);
        pending.erase(0, ForEachLineOf(pending, line, false));
      },
      progress);
  ForEachLineOf(pending, line);
  return bad;
}

std::string BadSequenceNote(size_t bad, const TextEncoding& encoding) {
  if (bad == 0) return {};
  std::string note = std::to_string(bad) + " byte sequence(s) are not " + encoding.encoding + ": each became U+FFFD";
  if (!encoding.given && encoding.encoding == "GB18030")
    note += " (the text is neither UTF-8 nor GB18030/GBK; --encoding names another)";
  return note;
}

DecodedText DecodeNovelText(std::string_view bytes, std::string_view forced) {
  const HeldBytes source(bytes);
  const TextEncoding encoding = FindTextEncoding(source, forced);
  DecodedText text{encoding.encoding, {}, {}};
  const size_t bad = DecodeTextPieces(source, encoding, [&](std::string_view utf8) { text.utf8.append(utf8); });
  if (std::string note = BadSequenceNote(bad, encoding); !note.empty()) text.notes.push_back(std::move(note));
  return text;
}

}  // namespace ebook
