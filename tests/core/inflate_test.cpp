// InflateStored (libdeflate, with zlib for what it rejects) against zlib
// alone: the same verdict, the same bytes and the same message for every
// stream, well-formed, damaged or over the size limit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/book_image.h"
#include "core/errors.h"
#include "core/inflate.h"
#include "support/plain_book.h"

namespace ebook {
namespace {

std::string Outcome(std::string_view stored, size_t limit, bool with_zlib) {
  try {
    return "ok:" + (with_zlib ? InflateStoredWithZlib(stored, limit) : InflateStored(stored, limit));
  } catch (const EZDecompressionError& e) {
    return std::string("error:") + e.what();
  }
}

// Compares both ways of inflating; returns the outcome for further checks.
std::string ExpectSameOutcome(std::string_view stored, const std::string& what, size_t limit = kMaxInflatedSize) {
  const std::string fast = Outcome(stored, limit, false);
  const std::string zlib = Outcome(stored, limit, true);
  EXPECT_TRUE(fast == zlib) << what << ": " << fast.substr(0, 60) << " / " << zlib.substr(0, 60);
  return fast;
}

// Deflate data written bit by bit, for blocks no compressor would make.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {  // least significant bit first
    for (int i = 0; i < bits; ++i) PutBit((value >> i) & 1);
  }
  void PutCode(uint32_t code, int bits) {  // Huffman codes: most significant bit first
    for (int i = bits - 1; i >= 0; --i) PutBit((code >> i) & 1);
  }
  // The zlib wrapper around what was written, with the check value of `content`.
  std::string Zlib(std::string_view content) const {
    std::string out = "\x78\x9C" + bytes_;
    const uLong adler = adler32(1, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
    return out;
  }

 private:
  void PutBit(uint32_t bit) {
    if (used_ % 8 == 0) bytes_ += '\0';
    bytes_.back() = static_cast<char>(bytes_.back() | (bit << (used_ % 8)));
    ++used_;
  }
  std::string bytes_;
  size_t used_ = 0;
};

// One final block of fixed codes: the literal 'a', then a length and
// distance given by their symbols, then the end of the block. Symbols 258
// and 0 (four bytes from one back) make "aaaaa".
std::string FixedBlock(uint32_t length_symbol, uint32_t distance_symbol) {
  BitWriter w;
  w.Put(1, 1);               // final block
  w.Put(1, 2);               // fixed Huffman codes
  w.PutCode(0x30 + 'a', 8);  // literal 'a'
  if (length_symbol < 280)
    w.PutCode(length_symbol - 256, 7);
  else
    w.PutCode(0xC0 + length_symbol - 280, 8);
  w.Put(0, length_symbol >= 265 && length_symbol < 285 ? (length_symbol - 261) / 4 : 0);  // extra bits
  w.PutCode(distance_symbol, 5);
  w.Put(0, distance_symbol >= 4 && distance_symbol < 30 ? (distance_symbol - 2) / 2 : 0);
  w.PutCode(0, 7);  // end of block
  return w.Zlib("aaaaa");
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string PageText(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i)
    s += "<p>\xB5\xDA" + std::to_string(i * 7919 % 1000) + " paragraph of a page, " + std::to_string(i) + "</p>\r\n";
  s.resize(n);
  return s;
}

TEST(InflateDifferentialTest, WellFormedStreamsGiveTheSameBytes) {
  struct Case {
    std::string what, content;
    int level;
  };
  const std::vector<Case> cases = {
      {"empty content", "", 9},
      {"one byte", "x", 9},
      {"a page", PageText(30000), 9},
      {"stored blocks", PageText(100000), 0},
      {"fast level", PageText(100000), 1},
      {"incompressible", RandomBytes(70000, 1), 9},
      // Compresses a thousandfold: the first buffers are far too small.
      {"one byte repeated", std::string(3 << 20, 'z'), 9},
      // Beyond the largest buffer tried with libdeflate.
      {"larger than 8 MiB", PageText((size_t{8} << 20) + 12345), 6},
  };
  for (const Case& c : cases) {
    const std::string stored = DeflateContent(c.content, c.level);
    EXPECT_EQ(ExpectSameOutcome(stored, c.what), "ok:" + c.content) << c.what;
    EXPECT_EQ(InflateStored(stored), plain::Inflate(stored)) << c.what;
    // Bytes after the end of the stream are ignored.
    ExpectSameOutcome(stored + "trailing bytes", c.what + " + trailing bytes");
    ExpectSameOutcome(stored + stored, c.what + " twice");
  }
}

TEST(InflateDifferentialTest, DamagedStreamsGiveZlibsVerdictAndText) {
  const std::string page = PageText(5000);
  const std::string stored = DeflateContent(page);
  EXPECT_EQ(ExpectSameOutcome("", "empty"), "error:buffer error");

  // Every truncation, every single damaged byte.
  for (size_t n = 0; n < stored.size(); ++n) ExpectSameOutcome(stored.substr(0, n), "cut at " + std::to_string(n));
  for (size_t i = 0; i < stored.size(); ++i) {
    for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = stored;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      ExpectSameOutcome(damaged, "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
    }
  }

  std::string bad_check = stored;
  bad_check.back() = static_cast<char>(bad_check.back() ^ 1);
  EXPECT_EQ(ExpectSameOutcome(bad_check, "bad check value"), "error:data error");

  // Headers: a preset dictionary, a window over 32 KiB, another method.
  EXPECT_EQ(ExpectSameOutcome(std::string("\x78\xBB\0\0\0\0", 6) + stored.substr(2), "dictionary"),
            "error:need dictionary");
  EXPECT_EQ(ExpectSameOutcome("\x88\x98" + stored.substr(2), "window of 64 KiB"), "error:data error");
  EXPECT_EQ(ExpectSameOutcome("\x79\x18" + stored.substr(2), "method 9"), "error:data error");

  // Symbols the format reserves, and a distance before the first byte.
  struct Odd {
    std::string what;
    uint32_t length_symbol, distance_symbol;
    std::string outcome;
  };
  const std::vector<Odd> odd = {
      {"valid fixed block", 258, 0, "ok:aaaaa"},           {"length symbol 286", 286, 0, "error:data error"},
      {"length symbol 287", 287, 0, "error:data error"},   {"distance symbol 30", 258, 30, "error:data error"},
      {"distance symbol 31", 258, 31, "error:data error"}, {"distance too far back", 258, 1, "error:data error"},
  };
  for (const Odd& o : odd)
    EXPECT_EQ(ExpectSameOutcome(FixedBlock(o.length_symbol, o.distance_symbol), o.what), o.outcome) << o.what;
}

TEST(InflateDifferentialTest, TheSizeLimitHoldsAtItsEdge) {
  const std::string limit_message = std::string("error:") + kInflateLimitMessage;
  // Exactly the limit inflates; one byte more does not.
  const std::string at_limit = DeflateContent(std::string(kMaxInflatedSize, 'a'), 1);
  EXPECT_EQ(ExpectSameOutcome(at_limit, "64 MiB").size(), 3 + kMaxInflatedSize);
  EXPECT_EQ(ExpectSameOutcome(DeflateContent(std::string(kMaxInflatedSize + 1, 'a'), 1), "64 MiB + 1"), limit_message);

  const std::string page = PageText(20000);
  const std::string stored = DeflateContent(page);
  for (const size_t limit : {size_t{0}, size_t{1}, page.size() - 1, page.size(), page.size() + 1}) {
    const std::string outcome = ExpectSameOutcome(stored, "limit " + std::to_string(limit), limit);
    EXPECT_EQ(outcome, limit < page.size() ? limit_message : "ok:" + page) << limit;
  }
  // A stream damaged past the limit: zlib's order of verdicts holds.
  std::string late_damage = stored;
  late_damage[late_damage.size() - 10] = static_cast<char>(late_damage[late_damage.size() - 10] ^ 0x55);
  for (const size_t limit : {size_t{100}, page.size()}) ExpectSameOutcome(late_damage, "late damage", limit);
}

// The seeds of the fuzz targets: each file as stored data, and each entry of
// the books among them.
TEST(InflateDifferentialTest, FuzzSeedsGiveTheSameOutcome) {
  const std::filesystem::path corpus = EBOOK_FUZZ_CORPUS;
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  size_t files = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!item.is_regular_file()) continue;
    ++files;
    std::ifstream in(item.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ExpectSameOutcome(bytes, item.path().string());
    const BookImage book(bytes);
    for (const std::string& name : book.EntryNames())
      ExpectSameOutcome(book.FindStored(name).data, item.path().string() + ": " + name);
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace ebook
