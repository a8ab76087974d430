// check: everything in a book that would make the reader misbehave.
#include <set>
#include <string>
#include <vector>

#include "core/book_check.h"
#include "codec/gbk.h"
#include "core/book_image.h"
#include "core/errors.h"
#include "core/name_meaning.h"
#include "core/text.h"
#ifdef EBOOK_WITH_EPUB
#include "epub/page_charset.h"
#include "epub/references.h"
#endif
#include "tool/book_input.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/page_to_gbk.h"
#include "tool/progress.h"

namespace ebook::tool {
namespace {

#ifdef EBOOK_WITH_EPUB
constexpr size_t kMostPageBytesWalked = size_t{8} << 20;

// A GBK page may hold a name as UTF-8 bytes: the browser sends them as they
// are and the reader's address handler reads them as UTF-8.
bool FoundAsUtf8(const BookImage& book, const epub::PageLink& link, std::string_view page) {
  std::string raw;
  if (!Utf8ToGbkStrict(link.written, raw) || raw == link.written || !IsStrictUtf8(raw)) return false;
  const epub::Reference again = epub::ResolveReference(raw, page);
  return again.kind == epub::Reference::Kind::kEntry && book.Locate(again.entry).found;
}

// Where a reference stands, as a finding names it: "<img>", "url() in
// <style>", "@import in the style of <p>", "url()" in a style sheet.
std::string WhereOf(const epub::PageLink& link) {
  const bool css = link.use == epub::ReferenceUse::kCssUrl || link.use == epub::ReferenceUse::kCssImport;
  if (!css) return "<" + link.element + ">";
  std::string where = link.use == epub::ReferenceUse::kCssImport ? "@import" : "url()";
  if (link.element.empty()) return where;
  return where + (link.attribute.empty() ? " in <" : " in the style of <") + link.element + ">";
}

// What breaks the reader page by page: bytes that contradict the charset a
// page declares, and references of pages and style sheets to entries the
// book does not hold (the link walker epub rewrites with). Each entry is read
// once; one that cannot be inflated is reported by CheckBook already.
void CheckPages(const BookImage& book, std::vector<BookProblem>& problems) {
  std::set<std::string> seen;
  book.ForEachEntryName([&](std::string_view name) {
    const NameMeaning& meaning = MeaningOf(name);
    if ((!meaning.IsPage() && meaning.kind != NameKind::kStyleSheet) || name.size() > kMaxPageNameBytes ||
        !seen.insert(UpperAscii(name)).second)
      return true;
    std::string bytes;
    try {
      bytes = book.GetEntry(name);
    } catch (const Exception&) {
      return true;
    }
    // A page past any a person writes (a hostile one of 64 MiB) is not parsed
    // again: its records were checked, and its links would cost the memory.
    if (bytes.size() > kMostPageBytesWalked) return true;
    if (std::string why = meaning.IsPage() ? CharsetContradiction(bytes) : std::string(); !why.empty())
      problems.push_back({ProblemKind::kCharsetMismatch, ProblemSeverity::kWarning, std::string(name), why});
    std::set<std::string> said;
    for (const epub::PageLink& link : epub::EntryLinks(bytes, name)) {
      if (link.target.kind != epub::Reference::Kind::kEntry || link.target.entry.empty()) continue;
      // A name the page's charset cannot read (UTF-8 bytes in a GBK page) is
      // no finding here: the reader's address handler may still take it.
      if (link.written.find("\xEF\xBF\xBD") != std::string::npos) continue;
      if (book.Locate(link.target.entry).found || FoundAsUtf8(book, link, name) ||
          !said.insert(link.target.entry).second)
        continue;
      problems.push_back({ProblemKind::kBrokenLink, ProblemSeverity::kWarning, std::string(name),
                          "line " + std::to_string(link.line) + ": " + WhereOf(link) + " points at " +
                              link.target.entry + ", which the book does not hold"});
    }
    return true;
  });
}
#endif

int Check(const Invocation& inv) {
  ExpectArgs(inv.args, 1);
  const BookImage book = OpenBook(inv.args.at(0), true);
  std::vector<BookProblem> problems;
  {
    Progress progress("checking", book.size());
    problems = CheckBook(book, [&](uint64_t done) { progress.Update(done); });
  }
#ifdef EBOOK_WITH_EPUB
  CheckPages(book, problems);
#endif
  size_t errors = 0;
  for (const BookProblem& p : problems) {
    PrintLine(GbkText(FormatProblem(p)), inv.raw);
    if (p.severity == ProblemSeverity::kError) ++errors;
  }
  if (problems.empty()) {
    PrintLine(GbkText("clean: no problems found"), inv.raw);
    return 0;
  }
  PrintLine(GbkText(std::to_string(errors) + " error(s), " + std::to_string(problems.size() - errors) + " warning(s)"),
            inv.raw);
  return 1;
}

EBOOK_TOOL_COMMAND("check", "check BOOK",
                   "everything in BOOK that would make the reader misbehave, one line per problem, then a summary: "
                   "the records, settings, contents and home page, pages whose bytes contradict their charset, "
                   "links, pictures, style sheets, scripts and frames that point at no entry (page and line); "
                   "status 0 only for a clean book, 1 with problems",
                   Check);

}  // namespace
}  // namespace ebook::tool
