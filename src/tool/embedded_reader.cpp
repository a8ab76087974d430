#include "tool/embedded_reader.h"

#include <string>

#ifdef EBOOK_EMBEDDED_READER
// The reader's bytes, taken in whole by the assembler at build time.
#define EBOOK_STRINGIFY2(x) #x
#define EBOOK_STRINGIFY(x) EBOOK_STRINGIFY2(x)
asm(".section .rodata\n"
    ".balign 16\n"
    "ebook_embedded_reader_begin:\n"
    ".incbin \"" EBOOK_STRINGIFY(EBOOK_EMBEDDED_READER) "\"\n"
    "ebook_embedded_reader_end:\n"
    ".balign 8\n"
    "ebook_embedded_reader_size:\n"
    ".quad ebook_embedded_reader_end - ebook_embedded_reader_begin\n"
    ".globl ebook_embedded_reader_begin\n"
    ".globl ebook_embedded_reader_size\n"
    ".text\n");
extern "C" const char ebook_embedded_reader_begin[];
extern "C" const unsigned long long ebook_embedded_reader_size;
#endif

namespace ebook::tool {

std::string_view EmbeddedReader() {
#ifdef EBOOK_EMBEDDED_READER
  return std::string_view(ebook_embedded_reader_begin, static_cast<size_t>(ebook_embedded_reader_size));
#else
  return {};
#endif
}

std::string EmbeddedReaderVersion() {
  // The version resource holds "ProductVersion" in UTF-16LE, then zero
  // padding, then the value in UTF-16LE up to a zero character.
  const std::string_view exe = EmbeddedReader();
  std::string key;
  for (char c : std::string_view("ProductVersion")) {
    key.push_back(c);
    key.push_back('\0');
  }
  key += std::string(2, '\0');
  size_t at = exe.find(key);
  if (at == std::string_view::npos) return {};
  at += key.size();
  while (at + 1 < exe.size() && exe[at] == '\0' && exe[at + 1] == '\0') at += 2;
  std::string version;
  for (; at + 1 < exe.size() && exe[at + 1] == '\0' && exe[at] != '\0' && version.size() < 64; at += 2)
    version += exe[at];
  return version;
}

}  // namespace ebook::tool
