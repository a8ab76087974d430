// search: the reader's full-text search over every page of a book.
#include <cstdio>
#include <string>

#include "core/book_image.h"
#include "core/search.h"
#include "tool/book_input.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/progress.h"

namespace ebook::tool {
namespace {

int Search(const Invocation& inv) {
  ExpectArgs(inv.args, 2);
  const std::string query = GbkArgument(inv, 1, "query");
  const BookImage book = OpenBook(inv.args.at(0));

  // Declared outside the braces so the outcome outlives `progress`, whose scope closes before the
  // status line is printed.
  SearchOutcome outcome;
  {
    // Results are printed as they are found, each after wiping the bar.
    Progress progress("searching", book.size());
    SearchCallbacks callbacks;
    callbacks.on_result = [&](std::string_view name, std::string_view caption) {
      // Each result line first wipes the bar, so the bar's text never shares a line with it.
      WipeProgressBefore(stdout);
      PrintShownLine(Shown(GbkText(name), inv.raw) + '\t' + Shown(GbkText(caption), inv.raw));
    };
    callbacks.progress = [&](uint64_t done) { progress.Update(done); };
    outcome = SearchAllPages(book, query, callbacks);
  }
  // A blank query starts no search; this is not an error, so the status is 0.
  if (!outcome.started) {
    std::fprintf(stderr, "the query is blank: nothing was searched\n");
    return 0;
  }
  // The status line is printed even when an error follows.
  PrintLine(GbkText(outcome.status), inv.raw);
  try {
    outcome.RethrowError();
  } catch (const std::exception& e) {
    // Stdout is flushed first so every result found comes out before the error on stderr.
    std::fflush(stdout);
    PrintError(Utf8Text(e.what()));
    return 1;
  }
  return 0;
}

EBOOK_TOOL_COMMAND("search", "search BOOK QUERY",
                   "the reader's search of all pages: one line per page found (entry name, TAB, caption), then "
                   "the status line; status 1 when a page cannot be inflated",
                   Search);

}  // namespace
}  // namespace ebook::tool
