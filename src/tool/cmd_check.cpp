// check: everything in a book that would make the reader misbehave.
#include <string>

#include "core/book_check.h"
#include "core/book_image.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/progress.h"

namespace ebook::tool {
namespace {

int Check(const Invocation& inv) {
  ExpectArgs(inv.args, 1);
  const BookImage book = BookImage::ReadWhole(PathFromArgument(inv.args.at(0)));
  std::vector<BookProblem> problems;
  {
    Progress progress("checking", book.size());
    problems = CheckBook(book, [&](uint64_t done) { progress.Update(done); });
  }
  size_t errors = 0;
  for (const BookProblem& p : problems) {
    PrintLine(FormatProblem(p), inv.raw);
    if (p.severity == ProblemSeverity::kError) ++errors;
  }
  if (problems.empty()) {
    PrintLine("clean: no problems found", inv.raw);
    return 0;
  }
  PrintLine(std::to_string(errors) + " error(s), " + std::to_string(problems.size() - errors) + " warning(s)", inv.raw);
  return 1;
}

EBOOK_TOOL_COMMAND("check", "check BOOK",
                   "everything in BOOK that would make the reader misbehave, one line per problem, then a summary; "
                   "status 0 only for a clean book",
                   Check);

}  // namespace
}  // namespace ebook::tool
