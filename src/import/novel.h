// A novel's text split into its parts: the front matter, volumes and
// chapters, found from heading lines alone. Headings are lines such as
// 第十二章 风起, 第3回, 卷三, 第一部, 序, 楔子, 后记, 番外一, "Chapter 7" (a
// volume: 卷, 部, 篇); and, when a book has none of these, short lines alone
// between blank lines, when enough of them divide the text evenly to show
// that the book marks its chapters so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ebook {

enum class HeadingKind : uint8_t {
  kNone,
  kChapter,  // 第…章/回/节/集, "Chapter N", 序, 楔子 ...
  kVolume,   // 第…卷/部/篇, 卷N
  kClosing,  // 后记: after every volume, at the top of the contents
};

// What a line (UTF-8, one line) is as a heading by its own words.
HeadingKind HeadingOf(std::string_view line);

struct NovelPart {
  std::string heading;  // the heading line, trimmed
  bool volume = false;
  size_t volume_index = static_cast<size_t>(-1);  // for a chapter: the part index of its volume, or none
  std::vector<std::string> paragraphs;
};

struct Novel {
  std::string title;               // the first line when it looks like a title, else empty
  std::string author;              // from a 作者： line at the head (none in a collection)
  std::vector<std::string> front;  // paragraphs before the first heading
  std::vector<NovelPart> parts;    // volumes and chapters in the order of the text
  std::vector<std::string> notes;
  std::vector<std::string> decisions;  // how the text was read, for a person to check
};

// A book marks more chapters than this only by accident (or in malice):
// later headings stay lines of the chapter they are in, with a note.
inline constexpr size_t kMaxNovelParts = 20000;

// A text's lines (UTF-8, strict or not, without their line ends), walked as
// often as the split needs: walk(each) calls each(line) for every line in
// order. The split holds a few lines and the paragraph being read, never
// the text.
using LineVisitor = std::function<void(std::string_view line)>;
using LineWalk = std::function<void(const LineVisitor& each)>;

// What the whole text shows, found in two walks before any part is made:
// the title and author, how many parts, how chapters and paragraphs are
// marked.
struct NovelPlan {
  std::string title;
  std::string author;
  size_t parts = 0;  // volumes and chapters the split will make
  std::vector<std::string> notes;
  std::vector<std::string> decisions;

  // How the lines are read (the split's own).
  std::vector<size_t> taken;  // lines (counted without blank ones) that are the title or the author
  bool bare_headings = false;
  std::vector<bool> verse;  // by block of lines between blank lines or headings
  bool wrapped = false;
  bool cut = false;
  size_t width = 0;
};

NovelPlan PlanNovel(const LineWalk& walk);

// Receives the parts of the text as a third walk reads them.
class NovelSink {
 public:
  virtual ~NovelSink() = default;
  // A heading: the paragraphs after it are this part's until the next.
  virtual void Part(NovelPart&& part) = 0;
  // A paragraph of the last part, or of the front before the first.
  virtual void Paragraph(std::string&& text) = 0;
};

// Hands the text's parts and paragraphs to `sink` in order, each paragraph
// once it is whole; a paragraph longer than `most_paragraph_bytes` goes as
// paragraphs of at most that many bytes, cut where a character starts. Adds
// to the plan's notes and decisions.
void SplitNovel(const LineWalk& walk, NovelPlan& plan, NovelSink& sink,
                size_t most_paragraph_bytes = static_cast<size_t>(-1));

// A text held whole (UTF-8; lines end at LF, CR LF or CR), split into parts
// held whole.
Novel SplitNovel(std::string_view text);

}  // namespace ebook
