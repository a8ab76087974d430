// A novel's text split into its parts: the front matter, volumes and
// chapters, found from heading lines alone. Headings are lines such as
// 第十二章 风起, 第3回, 卷三, 第一部, 序, 楔子, 后记, 番外一, "Chapter 7" (a
// volume: 卷, 部, 篇); and, when a book has none of these, short lines alone
// between blank lines, when enough of them divide the text evenly to show
// that the book marks its chapters so.
#pragma once

#include <cstddef>
#include <cstdint>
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

// `text` is UTF-8 (strict or not); lines end at LF, CR LF or CR. Time and
// memory in proportion to its size.
Novel SplitNovel(std::string_view text);

}  // namespace ebook
