// Writes a book as another compiler might: records in the order given,
// names as given (duplicates kept), no sorting and no checks.
// Usage: make_foreign_book BARE OUT NAME=FILE...
#include <cstdio>
#include <fstream>
#include <string>

#include "core/book_image.h"
#include "core/book_writer.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_foreign_book BARE OUT NAME=FILE...\n");
    return 2;
  }
  std::string image = ebook::ReadFileBytes(argv[1]);
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "make_foreign_book: %s is not NAME=FILE\n", argv[i]);
      return 2;
    }
    image += ebook::MakeRecord(arg.substr(0, eq), ebook::ReadFileBytes(arg.substr(eq + 1)));
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  return out.flush() ? 0 : 1;
}
