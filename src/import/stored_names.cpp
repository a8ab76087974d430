#include "import/stored_names.h"

#include <algorithm>

#include "codec/charsets.h"
#include "codec/gbk.h"
#include "codec/utf8.h"
#include "core/extraction.h"
#include "core/percent_encoding.h"
#include "core/text.h"
#include "import/imported_book.h"

namespace ebook {

namespace {

// What an address cannot carry to the reader ("#" starts a fragment, "?" a
// query, "%" an escape) and what a file name on Windows cannot hold.
constexpr std::string_view kUnreachable = "#?%*<>|\":\\";

// A path's text as UTF-8: bytes that are no UTF-8 read as GB18030, the code
// page Chinese archives and help files were written in.
std::string AsUtf8Path(std::string_view path) {
  return IsStrictUtf8(path) ? std::string(path) : DecodeToUtf8(path, "GB18030");
}

struct FixedPart {
  std::string text;  // UTF-8
  std::string why;   // empty when the part was fine
};

// One folder or file name with what the book cannot hold as "_".
FixedPart FixPart(std::string_view part) {
  FixedPart f;
  std::string gbk;
  for (size_t i = 0; i < part.size();) {
    size_t invalid = 0;
    const size_t length = Utf8SequenceAt(part.substr(i), invalid);
    const std::string_view one = part.substr(i, length ? length : invalid);
    i += one.size();
    std::string reason;
    if (length == 0)
      reason = "bytes that are no text";
    else if (length == 1 && (static_cast<unsigned char>(one[0]) < 0x20 || one[0] == 0x7F))
      reason = "a control character";
    else if (length == 1 && kUnreachable.find(one[0]) != std::string_view::npos)
      reason = "\"" + std::string(one) + "\", which an address or a file name cannot hold";
    else if (length > 1 && !Utf8ToGbkStrict(one, gbk))
      reason = std::string(one) + ", which GBK does not have";
    else if (length > 1 && gbk.find('\xB6') != std::string::npos)
      reason = std::string(one) + ", whose GBK holds the byte 0xB6 that ends a name in a book";
    if (reason.empty()) {
      f.text += one;
      continue;
    }
    f.text += '_';
    if (f.why.empty()) f.why = "its name holds " + reason;
  }
  // The ends a file system trims, and the names of devices.
  if (f.text.empty()) f.text = "_";
  if (f.text.front() == ' ' || f.text.back() == ' ' || f.text.back() == '.') {
    if (f.text.front() == ' ') f.text.front() = '_';
    if (f.text.back() == ' ' || f.text.back() == '.') f.text.back() = '_';
    if (f.why.empty()) f.why = "its name begins or ends with a blank or ends with \".\"";
  }
  if (Utf8ToGbkStrict(f.text, gbk) && UnsafeEntryNameReason(gbk) == "reserved device name") {
    f.text.insert(0, "_");
    if (f.why.empty()) f.why = "its name is a device's";
  }
  return f;
}

}  // namespace

std::string StorablePath(std::string_view path, std::string& why) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    FixedPart part = FixPart(path.substr(start, end - start));
    if (why.empty()) why = std::move(part.why);
    if (!out.empty() || start > 0) out += '/';
    out += part.text;
    start = end + 1;
  }
  return out;
}

namespace {

// "~N" before the last part's extension.
std::string WithNumber(std::string_view path, size_t n) {
  const size_t slash = path.rfind('/');
  const size_t part = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= part) dot = path.size();
  return std::string(path.substr(0, dot)) + "~" + std::to_string(n) + std::string(path.substr(dot));
}

std::string_view LastPart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `to` (from the root) as seen from the folder `from` ("" or ending in "/").
std::string RelativePath(std::string_view from, std::string_view to) {
  size_t common = 0;
  for (size_t i = 0; i < from.size() && i < to.size() && from[i] == to[i]; ++i)
    if (from[i] == '/') common = i + 1;
  std::string out;
  for (size_t i = common; i < from.size(); ++i)
    if (from[i] == '/') out += "../";
  return out + std::string(to.substr(common));
}

bool IsBookAddress(std::string_view reference) { return EqualsNoCase(reference.substr(0, 13), "http://ebook/"); }

// A reference's path in a page as UTF-8, "\" as "/": percent escapes undone
// (UTF-8 when they make it, else GBK), other bytes in the page's own text.
std::string ReferenceAsUtf8(std::string_view written, bool gbk) {
  const bool escaped = written.find('%') != std::string_view::npos;
  const bool ascii = std::all_of(written.begin(), written.end(), [](char c) { return (c & 0x80) == 0; });
  const std::string decoded = escaped ? PercentDecoded(written) : std::string(written);
  std::string out;
  if (ascii && !escaped)
    out = decoded;  // most of a page's words: nothing to convert
  else if (gbk && !escaped)
    out = GbkToUtf8Lossy(decoded);
  else
    out = IsStrictUtf8(decoded) ? decoded : GbkToUtf8Lossy(decoded);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Bytes that end a reference where it stands in a page, a style sheet or a
// script. All are below 0x40, so never the second byte of a GBK character.
bool EndsReference(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\f':
    case '"':
    case '\'':
    case '(':
    case ')':
    case '<':
    case '>':
    case '=':
    case ',': return true;
    default: return false;
  }
}

// Whether a UTF-8 path can stand in a page as it is, unescaped.
bool PlainInPage(std::string_view path) {
  return std::none_of(path.begin(), path.end(), [](char c) {
    return EndsReference(c) || c == '&' || c == '\\' || c == '[' || c == ']' || c == '{' || c == '}' || c == '|' ||
           c == '^' || c == '`';
  });
}

}  // namespace

StoredNames::StoredNames(const std::vector<std::string>& paths) {
  struct Planned {
    const std::string* source;
    std::string utf8, fixed, why;
  };
  std::vector<Planned> plan;
  plan.reserve(paths.size());
  for (const std::string& p : paths) {
    Planned one{&p, AsUtf8Path(p), {}, {}};
    one.fixed = StorablePath(one.utf8, one.why);
    plan.push_back(std::move(one));
  }
  // Names that need no change keep them, the first of a letter-case clash
  // included; the others are numbered where their fixed name is taken.
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, size_t> next_number;
  for (Planned& p : plan)
    if (p.why.empty() && !taken.insert(UpperAscii(p.fixed)).second)
      p.why = "another file has the same name but for letter case";
  for (Planned& p : plan) {
    if (p.why.empty()) {
      if (p.utf8 != *p.source) stored_[*p.source] = p.utf8;
      unchanged_.insert(p.utf8);
      continue;
    }
    // Each fixed name counts on from its last number: many files that all
    // come to "_" cost one try each.
    std::string to = p.fixed;
    for (size_t& n = next_number.try_emplace(UpperAscii(p.fixed), 2).first->second;
         !taken.insert(UpperAscii(to)).second; ++n)
      to = WithNumber(p.fixed, n);
    stored_[*p.source] = to;
    by_path_[p.utf8] = renamed_.size();
    by_key_.emplace(UpperAscii(p.utf8), renamed_.size());
    last_parts_.insert(UpperAscii(LastPart(p.utf8)));
    renamed_.push_back({p.utf8, std::move(to), std::move(p.why)});
  }
}

std::string StoredNames::PathOf(std::string_view path) const {
  const auto it = stored_.find(std::string(path));
  return it == stored_.end() ? std::string(path) : it->second;
}

std::string StoredNames::Target(std::string_view reference, std::string_view folder, bool gbk) const {
  bool from_root = false;
  if (IsBookAddress(reference)) {
    reference.remove_prefix(13);
    from_root = true;
  } else if (!reference.empty() && (reference[0] == '/' || reference[0] == '\\')) {
    if (reference.size() > 1 && (reference[1] == '/' || reference[1] == '\\')) return {};  // another host
    reference.remove_prefix(1);
    from_root = true;
  }
  if (reference.empty() || reference.find(':') != std::string_view::npos) return {};
  const std::string utf8 = ReferenceAsUtf8(reference, gbk);
  if (!last_parts_.count(UpperAscii(LastPart(utf8)))) return {};
  std::string normal;
  if (!NormalArchivePath(from_root ? utf8 : std::string(folder) + utf8, normal)) return {};
  return Renamed(normal);
}

std::string StoredNames::Renamed(const std::string& path) const {
  // The file of that very name, else one whose name differs in letter case
  // only (the reader ignores it), unless a file of that very name stays.
  if (const auto it = by_path_.find(path); it != by_path_.end()) return renamed_[it->second].to;
  if (unchanged_.count(path)) return {};
  const auto it = by_key_.find(UpperAscii(path));
  return it == by_key_.end() ? std::string() : renamed_[it->second].to;
}

std::string StoredNames::Rewritten(std::string_view text, std::string_view path, bool gbk) const {
  if (renamed_.empty()) return std::string(text);
  const std::string source_folder = ArchiveFolderOf(AsUtf8Path(path));
  const std::string stored_folder = ArchiveFolderOf(PathOf(path));
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (EndsReference(text[at])) {
      out += text[at++];
      continue;
    }
    size_t end = at;
    while (end < text.size() && !EndsReference(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    const size_t cut = std::min(token.find('#'), token.size());
    const size_t query = std::min(token.find('?'), cut);
    const std::string_view reference = token.substr(0, query);
    const std::string target = reference.empty() ? std::string() : Target(reference, source_folder, gbk);
    if (target.empty()) {
      out += token;
    } else {
      std::string prefix;
      std::string href = target;
      if (IsBookAddress(reference))
        prefix = reference.substr(0, 13);
      else if (reference[0] == '/' || reference[0] == '\\')
        prefix = "/";
      else
        href = RelativePath(stored_folder, target);
      std::string in_page;
      if (reference.find('%') != std::string_view::npos || !PlainInPage(href) ||
          (gbk && !Utf8ToGbkStrict(href, in_page)))
        in_page = PercentEscape(href, "-._~/!$*+;@");
      else if (!gbk)
        in_page = href;
      out += prefix + in_page;
      out += token.substr(query);
    }
    at = end;
  }
  return out;
}

std::string StoredNames::Link(std::string_view link) const {
  const size_t hash = std::min(link.find('#'), link.size());
  const std::string to = Renamed(std::string(link.substr(0, hash)));
  return to.empty() ? std::string(link) : to + std::string(link.substr(hash));
}

std::vector<std::string> StoredNames::Lines() const {
  std::vector<std::string> lines;
  for (const RenamedFile& r : renamed_) lines.push_back("renamed " + r.from + " to " + r.to + ": " + r.why);
  return lines;
}

void StoredNames::RenameLinks(std::vector<OutlineNode>& nodes) const {
  // Without recursion: a hostile outline nests deep.
  std::vector<std::vector<OutlineNode>*> lists{&nodes};
  while (!lists.empty()) {
    std::vector<OutlineNode>* list = lists.back();
    lists.pop_back();
    for (OutlineNode& n : *list) {
      if (!n.link.empty()) n.link = Link(n.link);
      if (!n.children.empty()) lists.push_back(&n.children);
    }
  }
}

}  // namespace ebook
