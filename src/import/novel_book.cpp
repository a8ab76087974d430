#include "import/novel_book.h"

#include <cstdio>

#include "core/markup_text.h"
#include "import/novel.h"
#include "import/text_encoding.h"

namespace ebook {

namespace {

constexpr std::string_view kHome = "index.htm";

std::string Numbered(char kind, size_t n, size_t count) {
  const int width = count < 1000 ? 3 : count < 10000 ? 4 : 5;
  char name[32];
  std::snprintf(name, sizeof name, "%c%0*zu.htm", kind, width, n);
  return name;
}

// The page (GBK) of a body (UTF-8), which is used up.
std::string PageText(std::string_view title, std::string&& body) {
  const std::string head =
      "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=gb2312\">\r\n<title>" +
      HtmlText(title) + "</title>\r\n</head>\r\n<body>\r\n";
  constexpr std::string_view kTail = "</body>\r\n</html>\r\n";
  std::string page;
  page.reserve(head.size() + body.size() + kTail.size());
  page.append(head).append(body).append(kTail);
  body = std::string();
  return GbkWithReferences(page);
}

// The paragraphs as HTML, each let go once written.
void AddParagraphs(std::string& body, std::vector<std::string>& paragraphs) {
  for (std::string& p : paragraphs) {
    body += "<p>";
    body += HtmlText(p);
    body += "</p>\r\n";
    p = std::string();
  }
}

std::string Link(std::string_view href, std::string_view caption) {
  return "<a href=\"" + std::string(href) + "\">" + HtmlText(caption) + "</a>";
}

// Previous, contents, next.
std::string Navigation(const std::string& previous, const std::string& next) {
  std::string nav = "<p>";
  if (!previous.empty()) nav += Link(previous, "上一页") + " | ";
  nav += Link(kHome, "目录");
  if (!next.empty()) nav += " | " + Link(next, "下一页");
  return nav + "</p>\r\n";
}

// A page holds at most this much text: a longer chapter goes on in pages of
// its own ("c001-2.htm"), which the reader's browser can hold.
constexpr size_t kMaxPageTextBytes = 2 << 20;

// Removes colour escapes (ESC [ ... final byte) and control characters
// other than line ends, tabs and form feeds; returns how many.
size_t RemoveControls(std::string& text) {
  size_t removed = 0, to = 0;
  for (size_t from = 0; from < text.size();) {
    const auto c = static_cast<unsigned char>(text[from]);
    if (c == 0x1B) {
      size_t end = from + 1;
      if (end < text.size() && text[end] == '[') {
        ++end;
        while (end < text.size() && end < from + 32 && static_cast<unsigned char>(text[end]) >= 0x20 &&
               static_cast<unsigned char>(text[end]) <= 0x3F)
          ++end;
        if (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x40 &&
            static_cast<unsigned char>(text[end]) <= 0x7E)
          ++end;
        else
          end = from + 1;
      }
      from = end;
      ++removed;
      continue;
    }
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') || c == 0x7F) {
      ++from;
      ++removed;
      continue;
    }
    text[to++] = text[from++];
  }
  text.resize(to);
  return removed;
}

// One page of the book: a part (or the home page) or a piece of one.
struct PageSpan {
  std::string name;
  size_t part;        // index into the parts; kHomePart for the home page
  size_t first, end;  // its paragraphs
  size_t piece;       // 0 for a part's first page
};
constexpr size_t kHomePart = static_cast<size_t>(-1);

// Cuts paragraphs into pages of at most kMaxPageTextBytes of text each.
void AddSpans(std::vector<PageSpan>& spans, const std::string& name, size_t part,
              const std::vector<std::string>& paragraphs) {
  size_t first = 0, bytes = 0, piece = 0;
  for (size_t i = 0; i <= paragraphs.size(); ++i) {
    if (i == paragraphs.size() || (bytes + paragraphs[i].size() > kMaxPageTextBytes && i > first)) {
      std::string page_name = name;
      if (piece) page_name.insert(page_name.rfind('.'), "-" + std::to_string(piece + 1));
      spans.push_back({page_name, part, first, i, piece++});
      first = i;
      bytes = 0;
    }
    if (i < paragraphs.size()) bytes += paragraphs[i].size();
  }
}

// A paragraph longer than a page is cut at a line of its own text.
void CutLongParagraphs(std::vector<std::string>& paragraphs) {
  std::vector<std::string> out;
  bool any = false;
  for (const std::string& p : paragraphs) any = any || p.size() > kMaxPageTextBytes;
  if (!any) return;
  for (std::string& p : paragraphs) {
    size_t start = 0;
    while (p.size() - start > kMaxPageTextBytes) {
      size_t end = start + kMaxPageTextBytes;
      while (end > start && (static_cast<unsigned char>(p[end]) & 0xC0) == 0x80) --end;
      out.push_back(p.substr(start, end - start));
      start = end;
    }
    out.push_back(start ? p.substr(start) : std::move(p));
  }
  paragraphs = std::move(out);
}

}  // namespace

ImportedBook ImportNovel(std::string_view bytes, const NovelOptions& options, const ProgressCallback& progress) {
  ImportedBook book;
  DecodedText text = DecodeNovelText(bytes, options.encoding);
  for (std::string& n : text.notes) book.notes.push_back(std::move(n));
  book.decisions.push_back("encoding: " + text.encoding + (options.encoding.empty() ? " (found from the bytes)" : ""));
  if (const size_t removed = RemoveControls(text.utf8))
    book.notes.push_back(std::to_string(removed) + " colour escape(s) and control character(s) removed from the text");
  if (progress) progress(bytes.size() / 4);
  Novel novel = SplitNovel(text.utf8);
  text.utf8 = std::string();
  for (std::string& n : novel.notes) book.notes.push_back(std::move(n));
  for (std::string& d : novel.decisions) book.decisions.push_back(std::move(d));

  UnheldCharacters unheld;
  for (const std::string* title :
       std::initializer_list<const std::string*>{&options.title, &novel.title, &options.fallback_title})
    if (book.title.empty()) book.title = GbkPlainText(*title, unheld);
  if (book.title.empty()) book.title = "无题";
  book.author = GbkPlainText(!options.author.empty() ? options.author : novel.author, unheld);
  if (std::string note = unheld.Note("the title or author"); !note.empty()) book.notes.push_back(std::move(note));
  book.home = std::string(kHome);

  // Page names in reading order: the home page, then every part, each cut
  // into pages the reader can hold.
  const size_t count = novel.parts.size();
  std::vector<std::string> names;
  size_t chapters = 0, volumes = 0;
  for (const NovelPart& part : novel.parts)
    names.push_back(part.volume ? Numbered('v', ++volumes, count) : Numbered('c', ++chapters, count));
  book.chapters = chapters;
  std::vector<PageSpan> spans;
  CutLongParagraphs(novel.front);
  AddSpans(spans, std::string(kHome), kHomePart, novel.front);
  for (size_t i = 0; i < count; ++i) {
    CutLongParagraphs(novel.parts[i].paragraphs);
    AddSpans(spans, names[i], i, novel.parts[i].paragraphs);
  }
  if (spans.size() > count + 1)
    book.decisions.push_back(std::to_string(spans.size() - count - 1) + " page(s) added: parts longer than " +
                             std::to_string(kMaxPageTextBytes >> 20) + " MiB of text go on in pages of their own");

  // The contents: the home page, then volumes with their chapters, and the
  // chapters outside any volume.
  book.contents.push_back({book.title, std::string(kHome), {}});
  std::vector<size_t> node_of_volume(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const NovelPart& part = novel.parts[i];
    OutlineNode node{part.heading, names[i], {}};
    if (!part.volume && part.volume_index < count) {
      book.contents[node_of_volume[part.volume_index]].children.push_back(std::move(node));
    } else {
      if (part.volume) node_of_volume[i] = book.contents.size();
      book.contents.push_back(std::move(node));
    }
  }

  for (size_t s = 0; s < spans.size(); ++s) {
    const PageSpan& span = spans[s];
    const bool home = span.part == kHomePart;
    NovelPart* part = home ? nullptr : &novel.parts[span.part];
    std::vector<std::string>& paragraphs = home ? novel.front : part->paragraphs;
    const std::string& heading = home ? book.title : part->heading;
    std::string body;
    if (home && span.piece == 0) {
      body = "<h1>" + HtmlText(book.title) + "</h1>\r\n";
      if (!book.author.empty()) body += "<p>作者：" + HtmlText(book.author) + "</p>\r\n";
    } else if (!home) {
      body = "<h2>" + HtmlText(heading) + "</h2>\r\n";
    }
    size_t text_bytes = 0;
    for (size_t k = span.first; k < span.end; ++k) text_bytes += paragraphs[k].size() + 9;
    body.reserve(body.size() + text_bytes + text_bytes / 16 + 512);
    std::vector<std::string> own(std::make_move_iterator(paragraphs.begin() + span.first),
                                 std::make_move_iterator(paragraphs.begin() + span.end));
    AddParagraphs(body, own);
    const bool last_piece = s + 1 == spans.size() || spans[s + 1].part != span.part;
    if (home && last_piece) {
      body += "<ul>\r\n";
      for (size_t i = 0; i < count; ++i) {
        const NovelPart& p = novel.parts[i];
        const bool nested = !p.volume && p.volume_index < count;
        body += nested ? "<li style=\"margin-left:2em\">" : "<li>";
        body += Link(names[i], p.heading) + "</li>\r\n";
      }
      body += "</ul>\r\n";
    }
    if (!home && part->volume && last_piece) {
      body += "<ul>\r\n";
      for (size_t k = span.part + 1; k < count && novel.parts[k].volume_index == span.part; ++k)
        body += "<li>" + Link(names[k], novel.parts[k].heading) + "</li>\r\n";
      body += "</ul>\r\n";
    }
    if (s > 0 || s + 1 < spans.size())
      body += Navigation(s == 0 ? std::string() : spans[s - 1].name, s + 1 < spans.size() ? spans[s + 1].name : "");
    book.files.push_back({span.name, PageText(heading, std::move(body))});
    if (progress) progress(bytes.size() / 4 + (bytes.size() - bytes.size() / 4) * (s + 1) / spans.size());
  }
  PrepareContents(book.contents, book.files, book.notes);
  book.pages = book.files.size();
  if (count == 0) book.notes.push_back("no chapter headings found: the text is the home page");
  return book;
}

}  // namespace ebook
