#include "import/novel_book.h"

#include <cstdio>
#include <memory>
#include <utility>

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

constexpr size_t kHomePart = static_cast<size_t>(-1);

// The pages of the book, made as the split hands on its parts and
// paragraphs, each written once whole: a page waits only for the name of
// the page after it, a volume's last page for its chapters, the home page's
// last for the whole contents. So an import holds a few pages, not the book.
class NovelPages final : public NovelSink {
 public:
  NovelPages(ImportedBook& book, size_t parts, const FileSink& sink) : book_(book), count_(parts), sink_(sink) {
    StartPage();
  }

  void Part(NovelPart&& part) override {
    FinishPage(true);
    const size_t index = parts_.size();
    if (part.volume || part.volume_index != open_volume_) CloseVolume();
    if (part.volume) open_volume_ = index;
    const bool volume = part.volume;
    parts_.push_back({std::move(part.heading), Numbered(volume ? 'v' : 'c', volume ? ++volumes_ : ++chapters_, count_),
                      volume, part.volume_index});
    OutlineNode node{parts_.back().heading, parts_.back().name, {}};
    if (!volume && part.volume_index < index) {
      book_.contents[node_of_volume_].children.push_back(std::move(node));
    } else {
      if (volume) node_of_volume_ = book_.contents.size();
      book_.contents.push_back(std::move(node));
    }
    part_ = index;
    piece_ = 0;
    StartPage();
  }

  void Paragraph(std::string&& text) override {
    if (text_bytes_ + text.size() > kMaxPageTextBytes && !body_paragraphs_.empty()) {
      FinishPage(false);
      ++piece_;
      StartPage();
    }
    text_bytes_ += text.size();
    body_paragraphs_.push_back(std::move(text));
  }

  // The last page, and those that waited for the contents.
  void Finish() {
    FinishPage(true);
    CloseVolume();
    waiting_->next_known = true;
    if (!waiting_->list_waits) Write(*waiting_);
    waiting_.reset();
    if (home_) {
      home_->body += ContentsList(0, parts_.size(), false);
      Write(*home_);
      home_.reset();
    }
    book_.chapters = chapters_;
  }

  size_t extra_pieces() const { return extra_pieces_; }

 private:
  struct PartPage {
    std::string heading, name;
    bool volume;
    size_t volume_index;
  };
  // A page made but not yet written.
  struct Page {
    size_t file = 0;  // its place in book_.files
    std::string title, body, previous, next;
    bool next_known = false, list_waits = false;
  };

  bool home() const { return part_ == kHomePart; }

  void StartPage() {
    std::string name = home() ? std::string(kHome) : parts_[part_].name;
    if (piece_) {
      name.insert(name.rfind('.'), "-" + std::to_string(piece_ + 1));
      ++extra_pieces_;
    }
    if (waiting_) {
      waiting_->next = name;
      waiting_->next_known = true;
      if (!waiting_->list_waits) Write(*waiting_);
      waiting_.reset();
    }
    book_.files.push_back({std::move(name), {}, false});
    text_bytes_ = 0;
    body_paragraphs_.clear();
  }

  void FinishPage(bool last_piece) {
    auto page = std::make_shared<Page>();
    page->file = book_.files.size() - 1;
    page->title = home() ? book_.title : parts_[part_].heading;
    page->previous = std::exchange(last_name_, book_.files.back().name);
    if (home() && piece_ == 0) {
      page->body = "<h1>" + HtmlText(book_.title) + "</h1>\r\n";
      if (!book_.author.empty()) page->body += "<p>作者：" + HtmlText(book_.author) + "</p>\r\n";
    } else if (!home()) {
      page->body = "<h2>" + HtmlText(parts_[part_].heading) + "</h2>\r\n";
    }
    page->body.reserve(page->body.size() + text_bytes_ + text_bytes_ / 16 + 512);
    AddParagraphs(page->body, body_paragraphs_);
    body_paragraphs_ = {};
    page->list_waits = last_piece && (home() || parts_[part_].volume);
    if (page->list_waits) (home() ? home_ : volume_page_) = page;
    waiting_ = std::move(page);
  }

  // The open volume's chapters have all come: its last page gets their list.
  void CloseVolume() {
    if (open_volume_ == kNoVolume) return;
    if (volume_page_) {
      size_t end = open_volume_ + 1;
      while (end < parts_.size() && parts_[end].volume_index == open_volume_) ++end;
      volume_page_->body += ContentsList(open_volume_ + 1, end, true);
      volume_page_->list_waits = false;
      if (volume_page_->next_known) Write(*volume_page_);
      volume_page_.reset();
    }
    open_volume_ = kNoVolume;
  }

  std::string ContentsList(size_t begin, size_t end, bool in_volume) const {
    std::string list = "<ul>\r\n";
    for (size_t i = begin; i < end; ++i) {
      const PartPage& p = parts_[i];
      const bool nested = !in_volume && !p.volume && p.volume_index < parts_.size();
      list += nested ? "<li style=\"margin-left:2em\">" : "<li>";
      list += Link(p.name, p.heading) + "</li>\r\n";
    }
    return list + "</ul>\r\n";
  }

  void Write(Page& page) {
    if (!page.previous.empty() || !page.next.empty()) page.body += Navigation(page.previous, page.next);
    ImportedFile& file = book_.files[page.file];
    std::string bytes = PageText(page.title, std::move(page.body));
    if (sink_) {
      sink_(file.name, std::move(bytes));
      file.written = true;
    } else {
      file.bytes = std::move(bytes);
    }
  }

  static constexpr size_t kNoVolume = static_cast<size_t>(-1);

  ImportedBook& book_;
  const size_t count_;
  const FileSink& sink_;
  std::vector<PartPage> parts_;
  size_t part_ = kHomePart, piece_ = 0, chapters_ = 0, volumes_ = 0, extra_pieces_ = 0;
  size_t open_volume_ = kNoVolume, node_of_volume_ = 0;
  std::vector<std::string> body_paragraphs_;
  size_t text_bytes_ = 0;
  std::string last_name_;
  std::shared_ptr<Page> waiting_;      // the last page made, until the next one's name is known
  std::shared_ptr<Page> home_;         // the home page's last piece, until the contents are whole
  std::shared_ptr<Page> volume_page_;  // the open volume's last piece, until its chapters are known
};

// Whether a line holds a colour escape or a control character.
bool HasControls(std::string_view line) {
  for (char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

ImportedBook ImportNovel(const SourceBytes& source, const NovelOptions& options, const ProgressCallback& progress,
                         const FileSink& sink) {
  ImportedBook book;
  const TextEncoding encoding = FindTextEncoding(source, options.encoding);
  // The text is walked three times (PlanNovel twice, SplitNovel once): each
  // walk decodes it again a piece at a time, its colour escapes and control
  // characters removed line by line.
  const uint64_t size = source.size();
  size_t walks = 0, bad = 0, removed = 0;
  const LineWalk walk = [&](const LineVisitor& each) {
    removed = 0;
    std::string clean;
    const auto report = [&](uint64_t done) {
      if (progress) progress((walks * size + done) / 3);
    };
    bad = DecodeTextLines(
        source, encoding,
        [&](std::string_view line) {
          if (!HasControls(line)) return each(line);
          clean.assign(line);
          removed += RemoveControls(clean);
          each(clean);
        },
        report);
    ++walks;
  };
  NovelPlan plan = PlanNovel(walk);
  if (std::string note = BadSequenceNote(bad, encoding); !note.empty()) book.notes.push_back(std::move(note));
  book.decisions.push_back("encoding: " + encoding.encoding + (encoding.given ? "" : " (found from the bytes)"));
  if (removed)
    book.notes.push_back(std::to_string(removed) + " colour escape(s) and control character(s) removed from the text");
  for (std::string& d : plan.decisions) book.decisions.push_back(std::move(d));
  plan.decisions.clear();

  UnheldCharacters unheld;
  for (const std::string* title :
       std::initializer_list<const std::string*>{&options.title, &plan.title, &options.fallback_title})
    if (book.title.empty()) book.title = GbkPlainText(*title, unheld);
  if (book.title.empty()) book.title = "无题";
  book.author = GbkPlainText(!options.author.empty() ? options.author : plan.author, unheld);
  book.home = std::string(kHome);
  book.contents.push_back({book.title, std::string(kHome), {}});

  NovelPages pages(book, plan.parts, sink);
  SplitNovel(walk, plan, pages, kMaxPageTextBytes);
  pages.Finish();
  for (std::string& n : plan.notes) book.notes.push_back(std::move(n));
  for (std::string& d : plan.decisions) book.decisions.push_back(std::move(d));
  if (std::string note = unheld.Note("the title or author"); !note.empty()) book.notes.push_back(std::move(note));
  if (pages.extra_pieces())
    book.decisions.push_back(std::to_string(pages.extra_pieces()) + " page(s) added: parts longer than " +
                             std::to_string(kMaxPageTextBytes >> 20) + " MiB of text go on in pages of their own");
  PrepareContents(book.contents, book.files, book.notes);
  book.pages = book.files.size();
  if (plan.parts == 0) book.notes.push_back("no chapter headings found: the text is the home page");
  return book;
}

ImportedBook ImportNovel(std::string_view bytes, const NovelOptions& options, const ProgressCallback& progress) {
  return ImportNovel(HeldBytes(bytes), options, progress, {});
}

}  // namespace ebook
