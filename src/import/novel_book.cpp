#include "import/novel_book.h"

#include <cstdio>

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
      HtmlEscaped(title) + "</title>\r\n</head>\r\n<body>\r\n";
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
    body += HtmlEscaped(p);
    body += "</p>\r\n";
    p = std::string();
  }
}

std::string Link(std::string_view href, std::string_view caption) {
  return "<a href=\"" + std::string(href) + "\">" + HtmlEscaped(caption) + "</a>";
}

// Previous, contents, next.
std::string Navigation(const std::string& previous, const std::string& next) {
  std::string nav = "<p>";
  if (!previous.empty()) nav += Link(previous, "上一页") + " | ";
  nav += Link(kHome, "目录");
  if (!next.empty()) nav += " | " + Link(next, "下一页");
  return nav + "</p>\r\n";
}

// A caption for the contents: plain GBK text, one line.
std::string Caption(const std::string& heading, size_t& replaced) {
  bool changed = false;
  std::string caption = GbkPlainText(heading, changed);
  replaced += changed;
  return caption;
}

}  // namespace

ImportedBook ImportNovel(std::string_view bytes, const NovelOptions& options, const ProgressCallback& progress) {
  ImportedBook book;
  DecodedText text = DecodeNovelText(bytes, options.encoding);
  for (std::string& n : text.notes) book.notes.push_back(std::move(n));
  if (progress) progress(bytes.size() / 4);
  Novel novel = SplitNovel(text.utf8);
  text.utf8 = std::string();
  for (std::string& n : novel.notes) book.notes.push_back(std::move(n));

  bool changed = false;
  book.title = GbkPlainText(!options.title.empty()            ? options.title
                            : !novel.title.empty()            ? novel.title
                            : !options.fallback_title.empty() ? options.fallback_title
                                                              : std::string("无题"),
                            changed);
  book.author = GbkPlainText(!options.author.empty() ? options.author : novel.author, changed);
  if (changed) book.notes.push_back("the title or author had characters a book's settings cannot hold: shown as ?");
  book.home = std::string(kHome);

  // Page names in reading order: the home page, then every part.
  const size_t count = novel.parts.size();
  std::vector<std::string> names;
  size_t chapters = 0, volumes = 0;
  for (const NovelPart& part : novel.parts)
    names.push_back(part.volume ? Numbered('v', ++volumes, count) : Numbered('c', ++chapters, count));
  book.chapters = chapters;

  // The contents: the home page, then volumes with their chapters, and the
  // chapters outside any volume.
  size_t replaced = 0;
  book.contents.push_back({book.title, std::string(kHome), {}});
  std::vector<size_t> node_of_volume(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const NovelPart& part = novel.parts[i];
    OutlineNode node{Caption(part.heading, replaced), names[i], {}};
    if (!part.volume && part.volume_index < count) {
      book.contents[node_of_volume[part.volume_index]].children.push_back(std::move(node));
    } else {
      if (part.volume) node_of_volume[i] = book.contents.size();
      book.contents.push_back(std::move(node));
    }
  }
  if (replaced)
    book.notes.push_back(std::to_string(replaced) + " heading(s) had characters the contents cannot hold: shown as ?");

  // The home page: title, author, the text before the first heading, the contents.
  std::string home = "<h1>" + HtmlEscaped(book.title) + "</h1>\r\n";
  if (!book.author.empty()) home += "<p>作者：" + HtmlEscaped(book.author) + "</p>\r\n";
  AddParagraphs(home, novel.front);
  novel.front = {};
  home += "<ul>\r\n";
  for (size_t i = 0; i < count; ++i) {
    const NovelPart& part = novel.parts[i];
    const bool nested = !part.volume && part.volume_index < count;
    home += nested ? "<li style=\"margin-left:2em\">" : "<li>";
    home += Link(names[i], part.heading) + "</li>\r\n";
  }
  home += "</ul>\r\n";
  if (count) home += Navigation({}, names[0]);
  book.files.push_back({std::string(kHome), PageText(book.title, std::move(home))});

  for (size_t i = 0; i < count; ++i) {
    NovelPart& part = novel.parts[i];
    std::string body = "<h2>" + HtmlEscaped(part.heading) + "</h2>\r\n";
    size_t text_bytes = 0;
    for (const std::string& p : part.paragraphs) text_bytes += p.size() + 9;
    body.reserve(body.size() + text_bytes + text_bytes / 16 + 512);
    AddParagraphs(body, part.paragraphs);
    part.paragraphs = {};
    if (part.volume) {
      body += "<ul>\r\n";
      for (size_t k = i + 1; k < count && novel.parts[k].volume_index == i; ++k)
        body += "<li>" + Link(names[k], novel.parts[k].heading) + "</li>\r\n";
      body += "</ul>\r\n";
    }
    body += Navigation(i == 0 ? std::string(kHome) : names[i - 1], i + 1 < count ? names[i + 1] : std::string());
    book.files.push_back({names[i], PageText(part.heading, std::move(body))});
    if (progress) progress(bytes.size() / 4 + (bytes.size() - bytes.size() / 4) * (i + 1) / count);
  }
  book.pages = book.files.size();
  if (count == 0) book.notes.push_back("no chapter headings found: the whole text is one page");
  return book;
}

}  // namespace ebook
