// Small books built to make the tool and the reader's start-up work out of
// proportion to their size: each is well below 1 MB stored, but inflates to
// tens of megabytes of blank lines, empty contents records, a deep chain of
// contents nodes, or a large page that the enumeration lists many times.
// Tests run the code on them under a memory limit; `make_hostile_book` writes
// them to files for the tool's end-to-end bounds test and for measurements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/book_writer.h"
#include "core/inflate.h"
#include "support/contents_stream.h"
#include "support/test_book.h"

namespace ebook::hostile {

// One contents record with an empty text and no data block.
inline void PutEmptyRecord(std::string& out, int32_t level, int32_t child_count) {
  out += test::ContentsRecord("", std::nullopt, child_count, {.level = level, .image = 0, .state_image = 0});
}

inline std::string WithEntries(const std::string& settings, const std::string& contents) {
  std::string image = test::kBareReader;
  image += MakeRecord("XSE1.KEVU", settings);
  if (!contents.empty()) image += MakeRecord("XTOC.KEVU", contents);
  return image;
}

// Settings whose [cSettings] section holds `filler` (a line) repeated until
// the text has about `bytes` bytes; the real keys come before and after it.
inline std::string SettingsFlood(std::string_view filler, size_t bytes) {
  std::string text = "[cSettings]\r\nDATA=1111111111000000000000000000201110\r\nhome=INDEX.HTM\r\n";
  text.reserve(bytes + 256);
  while (text.size() + filler.size() < bytes) text += filler;
  text += "[cEve]\r\nwidth=800\r\n[cInfo]\r\ntitle=flood\r\n";
  return WithEntries(text, "");
}

// `count` empty top-level contents records.
inline std::string EmptyContentsRecords(int32_t count) {
  std::string stream;
  stream.reserve(static_cast<size_t>(count) * 28 + 4);
  stream += test::Le32(count);
  for (int32_t i = 0; i < count; ++i) PutEmptyRecord(stream, 0, 0);
  return WithEntries("[cSettings]\r\nDATA=1\r\n[PFiles]\r\nUseTOC=1\r\n", stream);
}

// A chain of `depth` contents nodes, each the only child of the one before.
inline std::string DeepContentsChain(int32_t depth) {
  std::string stream;
  stream += test::Le32(1);
  for (int32_t i = 0; i < depth; ++i) PutEmptyRecord(stream, i == 0 ? 0 : 1, i + 1 < depth ? 1 : 0);
  return WithEntries("[cSettings]\r\nDATA=1\r\n[PFiles]\r\nUseTOC=1\r\n", stream);
}

// One page of `bytes` bytes ("a" repeated, with a title) followed by
// `repeats` bare start markers of its name: the enumeration lists the page
// 1 + repeats times, and each lookup finds the one record.
inline std::string RepeatedLargePage(size_t bytes, int repeats) {
  std::string page = "<title>big</title>";
  page.append(bytes > page.size() ? bytes - page.size() : 0, 'a');
  std::string image = test::kBareReader + MakeRecord("BIG.HTM", page);
  for (int i = 0; i < repeats; ++i) image += "#1!#BIG.HTM\xB6";
  image += std::string(16, '\0');  // markers in the last 10 bytes are not listed
  return image;
}

// `count` pages of `bytes` bytes each ("a" repeated, with a title), named
// P1.HTM, P2.HTM ...: one zlib stream stored under every name, so the book
// stays small while each page inflates to `bytes`.
inline std::string ManyLargePages(size_t bytes, int count) {
  std::string page = "<title>big</title>";
  page.append(bytes > page.size() ? bytes - page.size() : 0, 'a');
  const std::string stored = DeflateContent(page, 1);
  std::string image = test::kBareReader;
  for (int i = 1; i <= count; ++i) image += MakeRecordFromStored("P" + std::to_string(i) + ".HTM", stored);
  return image;
}

// `count` entries of one byte each, named T1, T2 ... with `extension`: a
// cache that counted only content bytes would keep far more of them than its
// bound.
inline std::string ManyTinyPages(size_t count, std::string_view extension = ".HTM") {
  const std::string stored = DeflateContent("x");
  std::string image = test::kBareReader;
  image.reserve(image.size() + count * 40);
  for (size_t i = 1; i <= count; ++i)
    image += MakeRecordFromStored("T" + std::to_string(i) + std::string(extension), stored);
  return image;
}

// `count` bare start markers before a single 0xB6: the name of each runs to
// that one byte, over every marker after it, so the names listed add up to
// about 2 * count^2 bytes from a book of 4 * count.
inline std::string OverlappingNames(size_t count) {
  std::string image = test::kBareReader;
  for (size_t i = 0; i < count; ++i) image += "#1!#";
  image += "\xB6";
  image += std::string(16, '\0');
  return image;
}

}  // namespace ebook::hostile
