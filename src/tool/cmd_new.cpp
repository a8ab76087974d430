// new: a ready book project that `pack DIR` builds as it is: a home page and
// a second page (GBK), every setting with its default and what it does, and
// a contents outline.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/extraction.h"
#include "core/markup_text.h"
#include "core/new_files.h"
#include "core/project.h"
#include "core/settings.h"
#include "core/text.h"
#include "import/imported_book.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/output_folder.h"
#include "tool/project_settings.h"

namespace ebook::tool {
namespace {

// Fails with runtime_error when the UTF-8 text has a character GBK lacks.
std::string Gbk(std::string_view utf8) {
  std::optional<GbkText> gbk = ToGbkStrict(Utf8Text(utf8));
  if (!gbk) throw std::runtime_error("text GBK cannot hold");
  return gbk->bytes();
}

// Builds a CR LF page that declares gb2312. The heading serves as both <title> and <h1>, and the
// book title is a small line at the end; the whole page is converted to GBK in one go, so any
// character GBK lacks stops `new`.
std::string Page(const std::string& title_utf8, const std::string& heading, const std::string& body) {
  return Gbk(
      "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=gb2312\">\r\n<title>" +
      HtmlText(heading) + "</title>\r\n</head>\r\n<body>\r\n<h1>" + HtmlText(heading) + "</h1>\r\n" + body +
      "\r\n<p><small>" + HtmlText(title_utf8) + "</small></p>\r\n</body>\r\n</html>\r\n");
}

// A file already at `name` is an error (FileError::CannotCreate with the full path), never
// overwritten.
void WriteNew(FolderCursor& cursor, std::string_view name, const std::string& bytes) {
  if (cursor.WriteNewFile(FileSystemPath(name), bytes) == Creation::kNameTaken)
    throw FileError::CannotCreate(MessagePath(JoinPath(cursor.path(), FileSystemPath(name))));
}

int New(const Invocation& inv) {
  std::vector<std::string> args = inv.args;
  std::string title = "新书";
  TakeOption(args, "--title", title);
  const bool force = TakeFlag(args, "--force");
  ExpectArgs(args, 1);
  title = TrimCopy(title);  // the reader trims it too; the outline takes blanks in front for depth
  if (title.empty()) throw UsageError{"the title is empty"};
  // Control characters are refused, and tab and newline among them: contents.txt separates title
  // and page with a tab and ends each entry with a newline, so either would break the outline
  // below.
  if (!ToGbkStrict(Utf8Text(title))) throw UsageError{"the title is not UTF-8 text that GBK can hold"};
  for (char c : title)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw UsageError{"the title has a control character"};

  // OutputFolder applies the DIR rules: new or empty, or replaced with --force.
  OutputFolder folder("new", args.at(0), force);
  {
    const NewFileRoot& root = folder.root();
    {
      FolderCursor top(root);
      WriteNew(top, kProjectSettings, ProjectSettingsFile({title, "", "index.htm"}));
      // The two blanks before the second title put page2.htm one level below the home page in the
      // outline.
      WriteNew(top, kProjectContents, title + "\tindex.htm\n  第二页\tpage2.htm\n");
    }
    FolderCursor pages(root);
    FolderId id;
    const NativePath book = FileSystemPath(kProjectPages);
    // book/ must be newly made and entered; a name already taken or a failed Enter stops the
    // command before any page is written.
    if (pages.MakeFolder(book, id) == Creation::kNameTaken || !pages.Enter(book, id))
      throw FileError("Cannot create folder " + MessagePath(JoinPath(root.path(), book)));
    WriteNew(pages, "index.htm",
             Page(title, title,
                  "<p>这是本书的首页。页面用 GBK 编码书写。</p>\r\n<p><a href=\"page2.htm\">下一页：第二页</a></p>"));
    WriteNew(pages, "page2.htm",
             Page(title, "第二页", "<p>这是第二页。</p>\r\n<p><a href=\"index.htm\">回到首页</a></p>"));
  }
  // Whether an existing folder is being replaced is read before Commit, for the message printed
  // after it.
  const bool replaced = folder.replacing();
  folder.Commit();
  WriteTextLine(stdout, Utf8Text(std::string(replaced ? "replaced " : "wrote ") + EscapeControls(args.at(0)) +
                                 ": a book project (book/index.htm, book/page2.htm, settings.ini, contents.txt); "
                                 "ebook-tool pack " +
                                 EscapeControls(args.at(0)) + " builds the book\n"));
  return 0;
}

EBOOK_TOOL_COMMAND("new", "new DIR [--title TITLE] [--force]",
                   "makes a book project in DIR (new or an empty folder; --force replaces another): book/index.htm and "
                   "book/page2.htm (GBK), "
                   "settings.ini (UTF-8, every setting with its default and what it does, named switches) and "
                   "contents.txt; then pack DIR builds DIR.exe",
                   New);

}  // namespace
}  // namespace ebook::tool
