/*
 * Builds the UTF-8 text of a new project's settings.ini: a header, then each section with a
 * comment line above each key=value line, using the given title, author and home page and fixed
 * defaults elsewhere. The cTool section also gets the ten BL button captions. After the listed
 * sections come the search panel's section, whose name and texts come from GBK constants converted
 * to UTF-8, the [PFiles] contents switches, and a [DATA] section with one line per entry of
 * kDataFlags, valued by NewSwitch.
 */
#include "tool/project_settings.h"

#include <vector>

#include "codec/text_kinds.h"
#include "core/settings.h"
#include "core/settings_switches.h"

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
  // Every switch whose name starts with Show is on, and so are the three window icons; FrameStyle
  // gets 2 and any other name 0.
  if (name.rfind("Show", 0) == 0 || name == "MinimizeIcon" || name == "MaximizeIcon" || name == "SystemMenuIcon")
    return '1';
  if (name == "FrameStyle") return '2';
  return '0';
}

}  // namespace

std::string ProjectSettingsFile(const ProjectSettingsValues& values) {
  // kSearchSection and the search defaults are GBK bytes while this file is UTF-8, so they are
  // converted, lossily.
  const std::string search = ToUtf8Lossy(GbkText(kSearchSection)).bytes();
  auto search_default = [](size_t i) { return ToUtf8Lossy(GbkText(kSearchTextDefaults[i])).bytes(); };
  // Written in this order as BL1 to BL10 under [cTool].
  const char* captions[] = {"后退", "前进", "刷新", "首页", "停止", "搜索", "打印", "关于", "退出", "目录"};
  const std::vector<Section> sections = {
      {"cSettings",
       {{"home", values.home, "the home page: the first page shown and the Home button's (default: none)"}}},
      {"cEve",
       {{"start", "", "a message shown when the book opens (default: none)"},
        {"close", "", "a message shown when the book closes (default: none)"},
        {"width", "640", "outer width of the window in pixels (default 640)"},
        {"height", "480", "outer height of the window in pixels (default 480)"},
        {"bookmark", "0", "1: the book reopens at the last page read (default 0)"}}},
      {"cInfo",
       {{"title", values.title, "the book's title, in the window caption and the About box (default TESKAR eBook)"},
        {"enumber", "", "the book's number, in the About box (default: none)"},
        {"author", values.author, "the author, in the About box (default: none)"},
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
    // Each key becomes two lines, for example "; the author, in the About box (default: none)" and
    // then "author=" followed by the value, which may be empty.
    for (const KeyLine& k : s.keys) out += std::string("; ") + k.comment + "\n" + k.key + "=" + k.value + "\n";
    if (s.name == "cTool") {
      out += "; captions of the toolbar buttons 1 to 10 (default: none); BL6 also captions the search button\n";
      for (int i = 0; i < 10; ++i) out += "BL" + std::to_string(i + 1) + "=" + captions[i] + "\n";
    }
  }
  out += "\n; the search panel's texts: two labels, the button, the results label, the close hint\n[" + search + "]\n";
  // Keys are numbered from 1, one for each default text.
  for (size_t i = 0; i < kSearchTextDefaults.size(); ++i) out += std::to_string(i + 1) + "=" + search_default(i) + "\n";
  out +=
      "\n[PFiles]\n"
      "; 1: the contents panel is open when the book opens (default 0)\n"
      "UseTOCauto=1\n"
      "; 1: the contents come from contents.txt (default 0)\n"
      "UseTOC=1\n"
      "\n; Switches of one character each; pack makes the DATA key of [cSettings] from them.\n[DATA]\n";
  // The flag's description, then its name with its one-character value.
  for (const DataFlagInfo& flag : kDataFlags)
    out += "; " + std::string(flag.what) + "\n" + std::string(flag.name) + "=" + NewSwitch(flag.name) + "\n";
  return out;
}

}  // namespace ebook::tool
