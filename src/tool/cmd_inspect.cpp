// list and cat: the entry enumeration and single lookups.
#include <cstdio>

#include "core/book_image.h"
#include "core/errors.h"
#include "tool/book_input.h"
#include "tool/command.h"
#include "tool/console_text.h"

namespace ebook::tool {
namespace {

// Prints each entry name in the book's enumeration order; inv.raw is passed on to PrintLine.
int List(const Invocation& inv) {
  ExpectArgs(inv.args, 1);
  const BookImage book = OpenBook(inv.args.at(0));
  book.ForEachEntryName([&](std::string_view name) {
    PrintLine(GbkText(name), inv.raw);
    return true;
  });
  return 0;
}

// The NAME argument becomes a GBK entry name. Locate is checked first, so an absent entry gives
// CannotWork, while an entry that cannot be inflated prints the error and returns 1.
int Cat(const Invocation& inv) {
  ExpectArgs(inv.args, 2);
  const BookImage book = OpenBook(inv.args.at(0));
  const std::string name = GbkArgument(inv, 1, "entry name");
  if (!book.Locate(name).found)
    throw CannotWork(EscapeControls(inv.args.at(0)) + " has no entry " + Shown(GbkText(name), false) +
                     " (ebook-tool list " + "names them)");
  std::string content;
  try {
    content = book.GetEntry(name);
  } catch (const EZDecompressionError& e) {
    PrintError(Utf8Text(e.what()));
    return 1;
  }
  // Writes the inflated bytes unchanged, with no newline added.
  WriteStdout(content);
  return 0;
}

EBOOK_TOOL_COMMAND("list", "list BOOK", "the entry names the reader's enumeration yields, one per line, in order",
                   List);
EBOOK_TOOL_COMMAND("cat", "cat BOOK NAME",
                   "the inflated content of entry NAME, raw; status 2 and the name for an absent entry, status 1 "
                   "when it cannot be inflated",
                   Cat);

}  // namespace
}  // namespace ebook::tool
