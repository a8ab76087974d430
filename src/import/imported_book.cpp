#include "import/imported_book.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "codec/gbk.h"
#include "codec/utf8.h"
#include "core/contents_outline.h"
#include "core/text.h"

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

void UnheldCharacters::Add(uint32_t code_point, std::string_view utf8) {
  ++count;
  if (shown.size() >= 8) return;
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(code_point));
  std::string one = std::string(utf8) + " (" + code + ")";
  if (std::find(shown.begin(), shown.end(), one) == shown.end()) shown.push_back(std::move(one));
}

std::string UnheldCharacters::Note(std::string_view where) const {
  if (count == 0) return {};
  std::string note =
      std::string(where) + " had " + std::to_string(count) + " character(s) GBK does not have, shown as ?: ";
  for (size_t i = 0; i < shown.size(); ++i) note += (i ? ", " : "") + shown[i];
  return note;
}

namespace {

// The length of a colour escape (ESC [ parameters final-byte) at `at`, or 0.
size_t EscapeLength(std::string_view s, size_t at) {
  if (s[at] != '\x1B' || at + 1 >= s.size() || s[at + 1] != '[') return 0;
  for (size_t i = at + 2; i < s.size() && i < at + 32; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x40 && c <= 0x7E) return i + 1 - at;
    if (c < 0x20 || c > 0x3F) return 0;
  }
  return 0;
}

}  // namespace

std::string GbkPlainText(std::string_view utf8, UnheldCharacters& unheld) {
  std::string out;
  std::string gbk;
  bool blank = false;
  for (size_t i = 0; i < utf8.size();) {
    if (const size_t escape = EscapeLength(utf8, i)) {
      i += escape;
      continue;
    }
    size_t invalid = 0;
    const size_t length = Utf8SequenceAt(utf8.substr(i), invalid);
    if (length == 0) {
      unheld.Add(0xFFFD, "\xEF\xBF\xBD");
      out += std::exchange(blank, false) && !out.empty() ? " ?" : "?";
      i += invalid;
      continue;
    }
    const std::string_view one = utf8.substr(i, length);
    const uint32_t c = CodePoint(one, length);
    i += length;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0xA0) {
      blank = true;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;  // controls: no text
    if (std::exchange(blank, false) && !out.empty()) out += ' ';
    if (length == 1 || Utf8ToGbkStrict(one, gbk)) {
      out += one;
    } else {
      unheld.Add(c, one);
      out += '?';
    }
  }
  return out;
}

namespace {

constexpr size_t kMaxContentsLink = 255;  // the contents' node data holds a link's length in one byte

struct Preparation {
  std::unordered_set<std::string> names;  // the files' names, upper case
  UnheldCharacters unheld;
  size_t kept = 0, dead = 0, unfit = 0;
  std::vector<std::string> first_dead;

  // Whether `link` leads to a file; `link` loses a fragment too long to hold.
  bool Leads(std::string& link) {
    std::string gbk;
    const size_t hash = link.find('#');
    if (!Utf8ToGbkStrict(link.substr(0, hash), gbk)) return ++unfit, false;
    if (!names.count(UpperAscii(gbk))) {
      if (first_dead.size() < 3) first_dead.push_back(link.substr(0, 200));
      return ++dead, false;
    }
    std::string whole;
    if (!Utf8ToGbkStrict(link, whole) || whole.size() > kMaxContentsLink) {
      link.resize(hash == std::string::npos ? link.size() : hash);
      if (gbk.size() > kMaxContentsLink) return ++unfit, false;
    }
    return true;
  }

  void Prepare(std::vector<OutlineNode>& nodes) {
    size_t to = 0;
    for (size_t from = 0; from < nodes.size(); ++from) {
      OutlineNode& n = nodes[from];
      Prepare(n.children);
      if (!n.link.empty() && !Leads(n.link)) {
        n.link.clear();
        if (n.children.empty()) continue;
      }
      n.caption = GbkPlainText(n.caption, unheld);
      if (n.caption.empty()) n.caption = "-";
      ++kept;
      if (to != from) nodes[to] = std::move(n);
      ++to;
    }
    nodes.resize(to);
  }
};

}  // namespace

size_t PrepareContents(std::vector<OutlineNode>& contents, const std::vector<ImportedFile>& files,
                       std::vector<std::string>& notes) {
  Preparation p;
  for (const ImportedFile& f : files)
    if (!f.bytes.empty() || f.written) p.names.insert(UpperAscii(f.name));
  p.Prepare(contents);
  if (p.dead) {
    std::string note = std::to_string(p.dead) + " contents link(s) lead to no file of the book: left out (";
    for (size_t i = 0; i < p.first_dead.size(); ++i) note += (i ? ", " : "") + p.first_dead[i];
    notes.push_back(note + (p.dead > p.first_dead.size() ? ", ...)" : ")"));
  }
  if (p.unfit)
    notes.push_back(std::to_string(p.unfit) + " contents link(s) not GBK or longer than 255 bytes: left out");
  if (std::string note = p.unheld.Note("the contents captions"); !note.empty()) notes.push_back(std::move(note));
  return p.kept;
}

std::string ContentsLink(std::string_view path, std::string_view fragment) {
  std::string link(path);
  if (!fragment.empty()) link.append("#").append(fragment);
  return link;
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

std::string ArchiveFolderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

}  // namespace ebook
