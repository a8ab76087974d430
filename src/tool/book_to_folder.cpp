/*
 * BookToFolder reads BOOK, DIR and --force from the invocation, opens the book before the
 * OutputFolder member claims DIR, and Commit puts the written folder in place and reports whether
 * it replaced one.
 */
#include "tool/book_to_folder.h"

#include <vector>

#include "core/text.h"
#include "tool/book_input.h"

namespace ebook::tool {

BookToFolder::Arguments BookToFolder::Take(const Invocation& inv) {
  std::vector<std::string> args = inv.args;
  const bool force = TakeFlag(args, "--force");
  ExpectArgs(args, 2);
  return {args[0], args[1], force};
}

BookToFolder::BookToFolder(const std::string& command, const Invocation& inv) : BookToFolder(command, Take(inv)) {}

// Members are built in declaration order, so OpenBook raises before any folder is claimed.
BookToFolder::BookToFolder(const std::string& command, const Arguments& args)
    : dir(args.dir), say(command), book(OpenBook(args.book)), folder(command, args.dir, args.force) {}

std::string BookToFolder::Commit() {
  const bool replaced = folder.replacing();
  folder.Commit();
  return (replaced ? "replaced " : "wrote ") + EscapeControls(dir);
}

}  // namespace ebook::tool
