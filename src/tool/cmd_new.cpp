// new: a ready book project that `pack DIR` builds as it is: a home page and
// a second page (GBK), every setting with its default and what it does, and
// a contents outline.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/extraction.h"
#include "core/new_files.h"
#include "core/project.h"
#include "core/settings.h"
#include "core/text.h"
#include "tool/command.h"
#include "tool/console_text.h"

namespace ebook::tool {
namespace {

// One key of the settings file: its value in a new project, its comment.
struct KeyLine {
  const char* key;
  std::string value;
  const char* comment;
};

struct Section {
  std::string name;
  std::vector<KeyLine> keys;
};

// The switches of a new book: every button, a sizeable centred window.
char NewSwitch(std::string_view name) {
  if (name.rfind("Show", 0) == 0 || name == "MinimizeIcon" || name == "MaximizeIcon" || name == "SystemMenuIcon")
    return '1';
  if (name == "FrameStyle") return '2';
  return '0';
}

std::string SettingsFile(const std::string& title_utf8) {
  const std::string search = GbkToUtf8Lossy(kSearchSection);
  auto search_default = [](size_t i) { return GbkToUtf8Lossy(kSearchTextDefaults[i]); };
  const char* captions[] = {"后退", "前进", "刷新", "首页", "停止", "搜索", "打印", "关于", "退出", "目录"};
  const std::vector<Section> sections = {
      {"cSettings",
       {{"home", "index.htm", "the home page: the first page shown and the Home button's (default: none)"}}},
      {"cEve",
       {{"start", "", "a message shown when the book opens (default: none)"},
        {"close", "", "a message shown when the book closes (default: none)"},
        {"width", "640", "outer width of the window in pixels (default 640)"},
        {"height", "480", "outer height of the window in pixels (default 480)"},
        {"bookmark", "0", "1: the book reopens at the last page read (default 0)"}}},
      {"cInfo",
       {{"title", title_utf8, "the book's title, in the window caption and the About box (default TESKAR eBook)"},
        {"enumber", "", "the book's number, in the About box (default: none)"},
        {"author", "", "the author, in the About box (default: none)"},
        {"email", "", "an e-mail address, in the About box (default: none)"},
        {"web", "", "a web address, in the About box (default: none)"},
        {"about", "", "a description, in the About box (default: none)"}}},
      {"cTool",
       {{"logoURL", "", "what a click on the logo opens: a page, a program or an address (default: nothing)"},
        {"bgColor", "", "toolbar colour: a name such as clBtnFace or a number 0x00BBGGRR (default: unchanged)"},
        {"txColor", "", "colour of the button captions, written as bgColor (default: unchanged)"},
        {"buttonheight", "45", "toolbar button height in pixels (default 45)"},
        {"buttonwidth", "48", "toolbar button width in pixels (default 48)"}}},
  };
  std::string out =
      "; The book's settings, read by the reader when the book opens. pack stores them as GBK.\n"
      "; Every key the reader reads is here, with what it does and its default.\n";
  for (const Section& s : sections) {
    out += "\n[" + s.name + "]\n";
    for (const KeyLine& k : s.keys) out += std::string("; ") + k.comment + "\n" + k.key + "=" + k.value + "\n";
    if (s.name == "cTool") {
      out += "; captions of the toolbar buttons 1 to 10 (default: none); BL6 also captions the search button\n";
      for (int i = 0; i < 10; ++i) out += "BL" + std::to_string(i + 1) + "=" + captions[i] + "\n";
    }
  }
  out += "\n; the search panel's texts: two labels, the button, the results label, the close hint\n[" + search + "]\n";
  for (size_t i = 0; i < kSearchTextDefaults.size(); ++i) out += std::to_string(i + 1) + "=" + search_default(i) + "\n";
  out +=
      "\n[PFiles]\n"
      "; 1: the contents panel is open when the book opens (default 0)\n"
      "UseTOCauto=1\n"
      "; 1: the contents come from contents.txt (default 0)\n"
      "UseTOC=1\n"
      "\n; Switches of one character each; pack makes the DATA key of [cSettings] from them.\n[DATA]\n";
  for (const DataFlagInfo& flag : kDataFlags)
    out += "; " + std::string(flag.what) + "\n" + std::string(flag.name) + "=" + NewSwitch(flag.name) + "\n";
  return out;
}

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

std::string Gbk(std::string_view utf8) {
  std::string gbk;
  if (!Utf8ToGbkStrict(utf8, gbk)) throw std::runtime_error("text GBK cannot hold");
  return gbk;
}

std::string Page(const std::string& title_utf8, const std::string& heading, const std::string& body) {
  return Gbk(
      "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=gb2312\">\r\n<title>" +
      HtmlEscaped(heading) + "</title>\r\n</head>\r\n<body>\r\n<h1>" + HtmlEscaped(heading) + "</h1>\r\n" + body +
      "\r\n<p><small>" + HtmlEscaped(title_utf8) + "</small></p>\r\n</body>\r\n</html>\r\n");
}

void WriteNew(FolderCursor& cursor, std::string_view name, const std::string& bytes) {
  if (cursor.WriteNewFile(FileSystemPath(name), bytes) == Creation::kNameTaken)
    throw FileError::CannotCreate(MessagePath(JoinPath(cursor.path(), FileSystemPath(name))));
}

int New(const Invocation& inv) {
  std::vector<std::string> args = inv.args;
  std::string title = "新书";
  TakeOption(args, "--title", title);
  ExpectArgs(args, 1);
  title = TrimCopy(title);  // the reader trims it too; the outline takes blanks in front for depth
  if (title.empty()) throw UsageError{"the title is empty"};
  std::string title_gbk;
  if (!Utf8ToGbkStrict(title, title_gbk)) throw UsageError{"the title is not UTF-8 text that GBK can hold"};
  for (char c : title)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw UsageError{"the title has a control character"};

  const NewFileRoot root = NewFileRoot::Claim(PathFromArgument(args.at(0)));
  {
    FolderCursor top(root);
    WriteNew(top, kProjectSettings, SettingsFile(title));
    WriteNew(top, kProjectContents, title + "\tindex.htm\n  第二页\tpage2.htm\n");
  }
  FolderCursor pages(root);
  FolderId id;
  const NativePath book = FileSystemPath(kProjectPages);
  if (pages.MakeFolder(book, id) == Creation::kNameTaken || !pages.Enter(book, id))
    throw FileError("Cannot create folder " + MessagePath(JoinPath(root.path(), book)));
  WriteNew(pages, "index.htm",
           Page(title, title,
                "<p>这是本书的首页。页面用 GBK 编码书写。</p>\r\n<p><a href=\"page2.htm\">下一页：第二页</a></p>"));
  WriteNew(pages, "page2.htm",
           Page(title, "第二页", "<p>这是第二页。</p>\r\n<p><a href=\"index.htm\">回到首页</a></p>"));
  return 0;
}

EBOOK_TOOL_COMMAND("new", "new DIR [--title TITLE]",
                   "makes a book project in DIR (new or an empty folder): book/index.htm and book/page2.htm (GBK), "
                   "settings.ini (UTF-8, every setting with its default and what it does, named switches) and "
                   "contents.txt; then pack DIR builds DIR.exe",
                   New);

}  // namespace
}  // namespace ebook::tool
