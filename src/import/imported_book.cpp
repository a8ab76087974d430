#include "import/imported_book.h"

#include "codec/gbk.h"
#include "codec/utf8.h"
#include "core/contents_outline.h"

namespace ebook {

namespace {

// The code point of the strict UTF-8 sequence of `length` bytes at `s`.
uint32_t CodePoint(std::string_view s, size_t length) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  if (length == 1) return b(0);
  if (length == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (length == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// Converts character by character, handing what GBK lacks to `missing`.
template <typename Missing>
std::string GbkByCharacter(std::string_view utf8, Missing missing) {
  std::string out;
  std::string one;
  for (size_t i = 0; i < utf8.size();) {
    size_t invalid = 0;
    size_t length = Utf8SequenceAt(utf8.substr(i), invalid);
    if (length == 0) {
      out += '?';
      i += invalid;
      continue;
    }
    if (length == 1) {
      out += utf8[i];
    } else if (Utf8ToGbkStrict(utf8.substr(i, length), one)) {
      out += one;
    } else {
      missing(CodePoint(utf8.substr(i, length), length), out);
    }
    i += length;
  }
  return out;
}

// Paragraph-sized pieces, so that one character GBK lacks costs a look at
// its own piece only.
template <typename Missing>
std::string GbkByPieces(std::string_view utf8, Missing missing) {
  std::string out;
  std::string piece_gbk;
  size_t start = 0;
  while (start < utf8.size()) {
    size_t end = utf8.find('\n', start);
    end = end == std::string_view::npos ? utf8.size() : end + 1;
    if (end - start > 4096) {  // a long line: cut it at a character's start
      end = start + 4096;
      while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    }
    const std::string_view piece = utf8.substr(start, end - start);
    if (Utf8ToGbkStrict(piece, piece_gbk))
      out += piece_gbk;
    else
      out += GbkByCharacter(piece, missing);
    start = end;
  }
  return out;
}

}  // namespace

std::string GbkWithReferences(std::string_view utf8) {
  std::string whole;
  if (Utf8ToGbkStrict(utf8, whole)) return whole;
  return GbkByPieces(utf8, [](uint32_t c, std::string& out) { out += "&#" + std::to_string(c) + ";"; });
}

std::string GbkPlainText(std::string_view utf8, bool& changed) {
  std::string clean(utf8);
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      c = ' ';
      changed = true;
    }
  std::string gbk;
  if (Utf8ToGbkStrict(clean, gbk)) return clean;
  changed = true;
  return GbkToUtf8Lossy(GbkByPieces(clean, [](uint32_t, std::string& out) { out += '?'; }));
}

namespace {

constexpr size_t kMaxContentsLink = 255;  // the contents' node data holds a link's length in one byte

void Prepare(std::vector<OutlineNode>& nodes, size_t& count, bool& captions_changed, size_t& links_dropped) {
  std::string gbk;
  for (OutlineNode& n : nodes) {
    n.caption = GbkPlainText(n.caption, captions_changed);
    if (n.caption.empty() || n.caption[0] == ' ') n.caption = "-" + n.caption;
    if (!n.link.empty() && (!Utf8ToGbkStrict(n.link, gbk) || gbk.size() > kMaxContentsLink)) {
      n.link.clear();
      ++links_dropped;
    }
    ++count;
    Prepare(n.children, count, captions_changed, links_dropped);
  }
}

}  // namespace

size_t PrepareContents(std::vector<OutlineNode>& contents, std::vector<std::string>& notes) {
  size_t count = 0, dropped = 0;
  bool changed = false;
  Prepare(contents, count, changed, dropped);
  if (changed) notes.push_back("contents captions had characters the contents cannot hold: shown as ?");
  if (dropped)
    notes.push_back(std::to_string(dropped) +
                    " contents link(s) not GBK or longer than 255 bytes: left without a link");
  return count;
}

bool NormalArchivePath(std::string_view path, std::string& normal) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  normal.clear();
  for (std::string_view p : parts) {
    if (!normal.empty()) normal += '/';
    normal += p;
  }
  return true;
}

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

}  // namespace ebook
