// Writes one of the hostile books of support/hostile_books.h to a file.
// Usage: make_hostile_book CASE SIZE OUT
//   settings-blank MIB    a settings entry of MIB megabytes of blank lines
//   settings-lines MIB    the same with short "key=value" lines
//   contents-empty COUNT  COUNT empty top-level contents records
//   contents-deep DEPTH   a contents chain DEPTH nodes deep
//   repeated-page MIB     a page of MIB megabytes listed nine times
//   overlapping-names N   N start markers whose names all run to one 0xB6
//   large-pages N         N pages of 64 MiB each (P1.HTM ... PN.HTM)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/hostile_books.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_hostile_book CASE SIZE OUT\n");
    return 2;
  }
  const std::string kind = argv[1];
  const long size = std::strtol(argv[2], nullptr, 10);
  const size_t mib = static_cast<size_t>(size) << 20;
  std::string image;
  using namespace ebook::hostile;
  if (kind == "settings-blank")
    image = SettingsFlood("\n", mib);
  else if (kind == "settings-lines")
    image = SettingsFlood("x=1\r\n", mib);
  else if (kind == "contents-empty")
    image = EmptyContentsRecords(static_cast<int32_t>(size));
  else if (kind == "contents-deep")
    image = DeepContentsChain(static_cast<int32_t>(size));
  else if (kind == "repeated-page")
    image = RepeatedLargePage(mib, 8);
  else if (kind == "overlapping-names")
    image = OverlappingNames(static_cast<size_t>(size));
  else if (kind == "large-pages")
    image = ManyLargePages(size_t{64} << 20, static_cast<int>(size));
  else {
    std::fprintf(stderr, "make_hostile_book: unknown case %s\n", kind.c_str());
    return 2;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  return out.flush() ? 0 : 1;
}
