/*
 * Runs the whole-book checker over images built from a bare reader and records, and pins down what
 * it reports. Sound books must yield no problem. Each damaged book must yield exactly one problem
 * with the expected kind, severity, entry and message fragment. A book with several damages must
 * list all of them in a fixed order. The last tests cover images without records and the bitmap
 * header rule the picture checks rely on.
 */
#include "core/book_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/bitmap_file.h"
#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/contents_outline.h"
#include "core/inflate.h"
#include "core/settings.h"
#include "support/bitmap_files.h"
#include "support/test_book.h"

namespace ebook {
namespace {

using test::BmpFile;
using test::kBareReader;

// Settings whose values come in several accepted forms (0x hex, $ hex, a colour name). The
// sound-book test requires that none of them is reported. DATA has '0' at offset 17, so these
// books are in protocol mode.
const std::string kSettings =
    "[cSettings]\r\nDATA=1111111111000001100000000000201110\r\nhome=index.htm\r\n"
    "[cEve]\r\nwidth=0x300\r\nheight=$200\r\nbookmark=-1\r\n"
    "[cTool]\r\nbgColor=clSkyBlue\r\ntxColor=$F0CAA6\r\nbuttonwidth=48\r\n"
    "[PFiles]\r\nUseTOC=1\r\nUseTOCauto=0\r\n";

// Turns a tab-separated "title, link" outline into the stream form that the contents entry holds.
std::string Contents(const std::string& outline) { return WriteContentsStream(ParseOutline(outline)); }

// Settings, a home page and a contents entry that links to it: no problem.
std::string BaseBook() {
  // The minimal sound book that the damage cases extend: settings, the home page, and a contents
  // entry linking to it.
  return kBareReader + MakeRecord("XSE1.KEVU", kSettings) + MakeRecord("INDEX.HTM", "<html>index</html>") +
         MakeRecord("XTOC.KEVU", Contents("Index\tindex.htm\n"));
}

// Joins the formatted problems one per line for failure output; "(none)" keeps an empty list
// visible.
std::string Describe(const std::vector<BookProblem>& problems) {
  std::string out;
  for (const BookProblem& p : problems) out += FormatProblem(p) + "\n";
  return out.empty() ? "(none)" : out;
}

// The full book covers edge cases that must pass: a name stored before a longer name it prefixes,
// an empty entry that nothing links to, a GBK name in a folder, each kind of picture entry, and a
// splash duration.
TEST(BookCheckTest, SoundBooksHaveNoProblems) {
  const std::string full = BaseBook() + MakeRecord("A.HTM", "short") + MakeRecord("A.HTML", "long") +
                           MakeRecord("IMAGES/\xD4\xC2.GIF", "GIF89a") + MakeRecord("EMPTY.TXT", "") +
                           MakeRecord("LOGO.KEVU", BmpFile(3, 2, 24)) + MakeRecord("B1.KEVU", BmpFile(32, 32, 8)) +
                           MakeRecord("B10.KEVU", BmpFile(5, -4, 1)) + MakeRecord("XSEI.KEVU", "3") +
                           MakeRecord("XSE0.KEVU", BmpFile(100, 80, 32)) +
                           // Bytes after the end of the zlib stream are ignored by inflation.
                           MakeRecordFromStored("TAIL.HTM", DeflateContent("tail") + "junk");
  // Home and contents links as a browser resolves them: "." and "..",
  // fragments, escaped GBK.
  std::string resolved_settings = kSettings;
  // The 14 is the length of "home=index.htm", so exactly that setting is rewritten to a relative
  // form with a fragment.
  resolved_settings.replace(resolved_settings.find("home=index.htm"), 14, "home=./index.htm#top");
  const std::string resolved = kBareReader + MakeRecord("XSE1.KEVU", resolved_settings) + MakeRecord("INDEX.HTM", "i") +
                               MakeRecord("\xD4\xC2.HTM", "moon") +
                               MakeRecord("XTOC.KEVU", Contents("Index\tsub/../index.htm#part\nMoon\t%D4%C2.HTM\n"));
  // All three images must check clean, so the home and contents links must resolve through ".",
  // "..", "#" fragments and escaped GBK as a browser would.
  for (const std::string& image : {BaseBook(), full, resolved}) {
    const std::vector<BookProblem> problems = CheckBook(BookImage(image));
    EXPECT_TRUE(problems.empty()) << Describe(problems);
  }
}

// Each case gives one damaged image and the single problem expected from it. The fragment only has
// to occur somewhere in the message, so the wording around it may change.
struct DamageCase {
  const char* what;
  std::string image;
  ProblemKind kind;
  ProblemSeverity severity;
  std::string entry;
  std::string fragment;  // part of the message
};

TEST(BookCheckTest, EachDamageIsReportedWithItsEntry) {
  const std::string base = BaseBook();
  // Two contents entries, where the tests use "Notes" to link to an entry that is missing, empty
  // or present.
  const std::string stream = Contents("Index\tindex.htm\nNotes\tnotes.txt\n");
  std::string more_records = stream;
  // The first byte of the stream holds the record count, so the stream claims more records than it
  // holds.
  more_records[0] = 5;  // RootCount 5, two records follow
  // A book with the given settings and an INDEX.HTM but no contents entry, for settings cases that
  // must not also raise contents problems.
  auto book = [](const std::string& settings, const std::string& extra) {
    return kBareReader + MakeRecord("XSE1.KEVU", settings) + MakeRecord("INDEX.HTM", "i") + extra;
  };
  // Unlike kSettings, this DATA has '0' in every position up to offset 28 after the first ten, and
  // it has no UseTOC, so a book built with it and no contents entry reports nothing about
  // contents.
  const std::string data_ok = "[cSettings]\r\nDATA=1111111111000000000000000000201110\r\nhome=INDEX.HTM\r\n";
  // Short names keep the severity column of the table narrow.
  const ProblemSeverity E = ProblemSeverity::kError, W = ProblemSeverity::kWarning;

  // Every unsafe-name case in base is a warning. With '1' at offset 17 of DATA, the mode flag the
  // addressing tests read, the same kind becomes an error. Long names are reported as their first
  // 200 bytes plus the byte count.
  const std::vector<DamageCase> cases = {
      {"stored data that are no zlib stream", base + MakeRecordFromStored("BAD.HTM", "not zlib"),
       ProblemKind::kInflateFailed, E, "BAD.HTM", "data error"},
      {"a record cut off before its end marker", base + "#1!#LAST.HTM\xB6" + DeflateContent("last"),
       ProblemKind::kMissingEndMarker, E, "LAST.HTM", "buffer error"},
      {"a book that ends inside a name", base + "#1!#TRUNC.H", ProblemKind::kTruncatedRecord, E, "TRUNC.H",
       "never sees"},
      {"a lower-case name", base + MakeRecord("lower.htm", "x"), ProblemKind::kLowerCaseName, E, "lower.htm",
       "never finds"},
      {"a name holding 0xB6", base + MakeRecord("AB\xB6X.HTM", "x"), ProblemKind::kTerminatorInName, E, "AB\xB6X.HTM",
       "cuts it to \"AB\""},
      {"a leading blank", base + MakeRecord(" LEAD.HTM", "x"), ProblemKind::kBlankAtNameEnd, E, " LEAD.HTM",
       "finds nothing"},
      {"a trailing control byte", base + MakeRecord("TRAIL.HTM\t", "x"), ProblemKind::kBlankAtNameEnd, E, "TRAIL.HTM\t",
       "trims it"},
      {"a prefix stored after the longer name", base + MakeRecord("A.HTML", "long") + MakeRecord("A.HTM", "short"),
       ProblemKind::kPrefixStoredAfter, E, "A.HTM", "buffer error"},
      {"a name stored twice", base + MakeRecord("DUP.HTM", "1") + MakeRecord("DUP.HTM", "2"),
       ProblemKind::kDuplicateName, E, "DUP.HTM", "never read"},
      {"a name extraction refuses", base + MakeRecord("A/../B.HTM", "x"), ProblemKind::kUnsafeName, W, "A/../B.HTM",
       "\"..\""},
      {"a name extraction refuses in an extraction-mode book",
       book("[cSettings]\r\nDATA=1111111111000000010000000000201110\r\nhome=INDEX.HTM\r\n", MakeRecord("AUX.HTM", "x")),
       ProblemKind::kUnsafeName, E, "AUX.HTM", "reserved device name"},
      {"a name longer than any page address", base + MakeRecord(std::string(kMaxPageNameBytes - 3, 'L') + ".HTM", "x"),
       ProblemKind::kLongName, E, std::string(200, 'L') + "... (" + std::to_string(kMaxPageNameBytes + 1) + " bytes)",
       "longer than any address"},
      {"a start marker by chance inside stored data",
       base + MakeRecordFromStored("R.BIN", DeflateContent("r") + "#1!#GHOST\xB6zz") + MakeRecord("S.HTM", "s"),
       ProblemKind::kStrayStartMarker, E, "R.BIN", "\"GHOST\""},
      {"an end marker by chance before the record",
       base + MakeRecordFromStored("P.BIN", DeflateContent("p") + "!2!#X.HTM") + MakeRecord("X.HTM", "x"),
       ProblemKind::kLookupMismatch, E, "X.HTM", "buffer error"},
      {"a second start-marker constant in the bare reader",
       kBareReader + std::string("#1!#\0", 5) + MakeRecord("XSE1.KEVU", kSettings) + MakeRecord("INDEX.HTM", "i") +
           MakeRecord("XTOC.KEVU", Contents("Index\tindex.htm\n")),
       ProblemKind::kExtraReaderConstant, E, "", "occurs again"},
      {"no bare reader constant ahead of the records",
       "MZ" + MakeRecord("FIRST.HTM", "f") + MakeRecord("XSE1.KEVU", kSettings) + MakeRecord("INDEX.HTM", "i") +
           MakeRecord("XTOC.KEVU", Contents("Index\tindex.htm\n")),
       ProblemKind::kNoReaderConstant, E, "FIRST.HTM", "zero byte"},
      {"no settings entry", kBareReader + MakeRecord("INDEX.HTM", "i"), ProblemKind::kNoSettings, W, "XSE1.KEVU",
       "its default"},
      {"DATA too short", book("[cSettings]\r\nDATA=1111111111\r\nhome=INDEX.HTM\r\n", ""), ProblemKind::kShortData, W,
       "XSE1.KEVU", "NoContextMenu, LogoMode"},
      {"width that is no integer", book(data_ok + "[cEve]\r\nwidth=1e3\r\n", ""), ProblemKind::kBadInteger, W,
       "XSE1.KEVU", "uses 640"},
      {"buttonheight left empty", book(data_ok + "[cTool]\r\nbuttonheight=\r\n", ""), ProblemKind::kBadInteger, W,
       "XSE1.KEVU", "uses 45"},
      {"a boolean written as a word", book(data_ok + "[PFiles]\r\nUseTOCauto=yes\r\n", ""), ProblemKind::kBadBoolean, W,
       "XSE1.KEVU", "UseTOCauto=\"yes\""},
      {"a colour that is neither name nor integer", book(data_ok + "[cTool]\r\ntxColor=skyblue\r\n", ""),
       ProblemKind::kBadColor, E, "XSE1.KEVU",
       // the reader's message, quoted in GBK as the problem's other texts
       "'skyblue' \xB2\xBB\xCA\xC7\xD3\xD0\xD0\xA7\xB5\xC4\xD5\xFB\xCA\xFD\xD6\xB5"},
      {"home naming no entry", book("[cSettings]\r\nDATA=1111111111000000000000000000201110\r\nhome=MAIN.HTM\r\n", ""),
       ProblemKind::kBadHome, E, "MAIN.HTM", "names no entry"},
      {"home naming an empty entry",
       book("[cSettings]\r\nDATA=1111111111000000000000000000201110\r\nhome=X.HTM\r\n", MakeRecord("X.HTM", "")),
       ProblemKind::kBadHome, E, "X.HTM", "empty entry"},
      {"UseTOC without a contents entry", book(data_ok + "[PFiles]\r\nUseTOC=1\r\n", ""), ProblemKind::kNoContents, W,
       "XTOC.KEVU", "stays empty"},
      {"a contents link to no entry", book(data_ok, MakeRecord("XTOC.KEVU", stream)), ProblemKind::kBadContentsLink, E,
       "notes.txt", "\"Notes\""},
      {"a contents link to an empty entry",
       book(data_ok, MakeRecord("XTOC.KEVU", stream) + MakeRecord("NOTES.TXT", "")), ProblemKind::kBadContentsLink, E,
       "notes.txt", "empty entry"},
      {"a contents stream cut inside a record",
       book(data_ok, MakeRecord("XTOC.KEVU", stream.substr(0, stream.size() - 3))), ProblemKind::kBadContentsStream, E,
       "XTOC.KEVU", "ends inside a record after 1"},
      {"a contents stream announcing more records",
       book(data_ok, MakeRecord("XTOC.KEVU", more_records) + MakeRecord("NOTES.TXT", "n")),
       ProblemKind::kBadContentsStream, E, "XTOC.KEVU", "announces more records"},
      {"a contents stream with bytes after the last record",
       book(data_ok, MakeRecord("XTOC.KEVU", stream + "xyz") + MakeRecord("NOTES.TXT", "n")),
       ProblemKind::kBadContentsStream, E, "XTOC.KEVU", "3 bytes after"},
      {"a contents stream shorter than its count", book(data_ok, MakeRecord("XTOC.KEVU", "\x01\x00")),
       ProblemKind::kBadContentsStream, E, "XTOC.KEVU", "record count"},
      {"a logo that is a GIF", base + MakeRecord("LOGO.KEVU", "GIF89a" + std::string(40, '\0')),
       ProblemKind::kBadPicture, E, "LOGO.KEVU", "\"BM\""},
      {"a button picture cut short", base + MakeRecord("B7.KEVU", BmpFile(16, 16, 24).substr(0, 300)),
       ProblemKind::kBadPicture, E, "B7.KEVU", "pixel data"},
      {"a splash picture with a bad header", base + MakeRecord("XSE0.KEVU", "BM" + std::string(40, '\0')),
       ProblemKind::kBadPicture, E, "XSE0.KEVU", "splash"},
      {"a splash duration that is no number", base + MakeRecord("XSEI.KEVU", "3s"), ProblemKind::kBadSplashDuration, E,
       "XSEI.KEVU", "\"3s\""},
      {"a negative splash duration", base + MakeRecord("XSEI.KEVU", "-2"), ProblemKind::kBadSplashDuration, E,
       "XSEI.KEVU", "negative"},
  };
  for (const DamageCase& c : cases) {
    const std::vector<BookProblem> problems = CheckBook(BookImage(c.image));
    // Exactly one problem is required, so each damage must leave the rest of the book sound.
    // Otherwise a second, unrelated report would fail the case.
    ASSERT_EQ(problems.size(), 1u) << c.what << ":\n" << Describe(problems);
    const BookProblem& p = problems.front();
    // Kinds are compared by name so that a mismatch prints readable names rather than numbers.
    EXPECT_EQ(ProblemKindName(p.kind), ProblemKindName(c.kind)) << c.what;
    EXPECT_EQ(p.severity, c.severity) << c.what;
    EXPECT_EQ(p.entry, c.entry) << c.what;
    EXPECT_NE(p.message.find(c.fragment), std::string::npos) << c.what << ": " << p.message;
  }
}

// In the expected order, the problems about records come in record order, and the picture problem
// comes last, although LOGO.KEVU is stored before END.HTM.
TEST(BookCheckTest, EveryDamageInOneBookIsReported) {
  const std::string image = BaseBook() + MakeRecordFromStored("BAD.HTM", "not zlib") + MakeRecord("lower.htm", "x") +
                            MakeRecord("A.HTML", "l") + MakeRecord("A.HTM", "s") + MakeRecord("LOGO.KEVU", "GIF89a") +
                            "#1!#END.HTM\xB6" + DeflateContent("e");
  const std::vector<BookProblem> problems = CheckBook(BookImage(image));
  std::vector<std::pair<std::string_view, std::string>> found;
  for (const BookProblem& p : problems) found.emplace_back(ProblemKindName(p.kind), p.entry);
  const std::vector<std::pair<std::string_view, std::string>> expected = {
      {"inflate", "BAD.HTM"},           {"lower-case-name", "lower.htm"},
      {"prefix-stored-after", "A.HTM"}, {"missing-end-marker", "END.HTM"},
      {"bad-picture", "LOGO.KEVU"},
  };
  EXPECT_EQ(found, expected) << Describe(problems);
  // The failures include errors, not only warnings, so HasErrors must be true.
  EXPECT_TRUE(HasErrors(problems));
}

TEST(BookCheckTest, ImagesWithoutRecords) {
  // A bare reader with no records is sound except for its missing settings, which is only a
  // warning, so HasErrors stays false.
  EXPECT_TRUE(CheckBook(BookImage(kBareReader)).size() == 1);  // only: no settings entry
  EXPECT_EQ(CheckBook(BookImage(kBareReader)).front().kind, ProblemKind::kNoSettings);
  EXPECT_FALSE(HasErrors(CheckBook(BookImage(kBareReader))));

  // An empty image lacks even the reader constant, and that problem is listed first.
  const std::vector<BookProblem> nothing = CheckBook(BookImage(std::string()));
  ASSERT_FALSE(nothing.empty());
  EXPECT_EQ(nothing.front().kind, ProblemKind::kNoReaderConstant);
}

TEST(BookCheckTest, BitmapHeaders) {
  EXPECT_EQ(BitmapProblem(BmpFile(1, 1, 1)), "");
  EXPECT_EQ(BitmapProblem(BmpFile(7, -3, 16)), "");
  // A core header: pixel offset 26 = 14 + 12, header size 12, width 2, height 1, one plane, 24
  // bits. The 8 bytes added below are one row of 2 x 3 = 6 pixel bytes padded to a multiple of 4.
  std::string core(26, '\0');  // a 12-byte core header, 2 x 1 pixels at 24 bits
  core[0] = 'B', core[1] = 'M', core[10] = 26, core[14] = 12, core[18] = 2, core[20] = 1, core[22] = 1, core[24] = 24;
  EXPECT_EQ(BitmapProblem(core + std::string(8, '\0')), "");

  std::string zero_width = BmpFile(4, 4, 24);
  zero_width[18] = 0;
  std::string odd_bits = BmpFile(4, 4, 24);
  odd_bits[28] = 7;
  std::string far_pixels = BmpFile(4, 4, 24);
  // The low byte of the offset stays 0x36 (54), so the pixels would start at 4150, past the end of
  // the file.
  far_pixels[11] = 0x10;  // pixel data offset 0x1036
  std::string header_size = BmpFile(4, 4, 24);
  // 41 is neither the 12 of the core header above nor the 40 that puts the palette of BmpFile's
  // files at 54 = 14 + 40.
  header_size[14] = 41;
  // A 4 x 4 24-bit file is 54 + 4 x 12 = 102 bytes, so the cut to 80 bytes leaves its pixel rows
  // short.
  for (const std::string& bad : {std::string(), std::string("BM"), std::string(60, 'x'), zero_width, odd_bits,
                                 far_pixels, header_size, BmpFile(4, 4, 24).substr(0, 80)})
    EXPECT_NE(BitmapProblem(bad), "") << bad.size();
}

}  // namespace
}  // namespace ebook
