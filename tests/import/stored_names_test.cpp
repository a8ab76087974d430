// Names an import gives the files a book cannot hold under their own, and the
// references that follow them in pages, style sheets and contents links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/gbk.h"
#include "import/stored_names.h"

namespace ebook {
namespace {

std::string Gbk(const std::string& utf8) {
  std::string gbk;
  EXPECT_TRUE(Utf8ToGbkStrict(utf8, gbk)) << utf8;
  return gbk;
}

TEST(StoredNames, NewNamesKeepTheRestAndAreUnique) {
  const std::vector<std::string> paths = {
      "Text/第一章.xhtml",
      "Text/第二章.xhtml",
      "第二卷/一.htm",
      "a#b.png",
      "q?.htm",
      "50%.htm",
      "a😀.htm",
      "CON.htm",
      "end.",
      "x_.htm",
      "x#.htm",
      "x?.htm",
      "Note.htm",
      "note.htm",
      "\xB5\xDA\xC8\xFD.htm",  // 第三 in GBK
      "多/读.css",
      "多.htm",
      "东.htm",
      "动.htm",
  };
  const StoredNames names(paths);
  struct Case {
    std::string from, to;
  };
  const std::vector<Case> cases = {
      {"Text/第一章.xhtml", "Text/第一章.xhtml"},  // nothing to change
      {"Text/第二章.xhtml", "Text/第_章.xhtml"},   // 二 is B6 FE
      {"第二卷/一.htm", "第_卷/一.htm"},           // a folder's name too
      {"a#b.png", "a_b.png"},
      {"q?.htm", "q_.htm"},
      {"50%.htm", "50_.htm"},
      {"a😀.htm", "a_.htm"},  // no GBK
      {"CON.htm", "_CON.htm"},
      {"end.", "end_"},
      {"x_.htm", "x_.htm"},  // a name that needs no change keeps it
      {"x#.htm", "x_~2.htm"},
      {"x?.htm", "x_~3.htm"},
      {"Note.htm", "Note.htm"},
      {"note.htm", "note~2.htm"},            // one entry for the reader, which ignores letter case
      {"\xB5\xDA\xC8\xFD.htm", "第三.htm"},  // GB18030 bytes read as such, not renamed
      {"多/读.css", "_/_.css"},
      {"多.htm", "_.htm"},  // three names that come to one, numbered in order
      {"东.htm", "_~2.htm"},
      {"动.htm", "_~3.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(names.PathOf(c.from), c.to) << c.from;
  EXPECT_EQ(names.renamed().size(), 15u);
  EXPECT_EQ(names.Lines()[0],
            "renamed Text/第二章.xhtml to Text/第_章.xhtml: its name holds 二, whose GBK holds the "
            "byte 0xB6 that ends a name in a book");
  for (const RenamedFile& r : names.renamed()) EXPECT_FALSE(r.why.empty()) << r.from;
}

TEST(StoredNames, ReferencesFollowWhereverTheyStand) {
  const StoredNames names({"Text/page.xhtml", "Text/第二章.xhtml", "Images/多.png", "Text/Note.xhtml",
                           "Text/note.xhtml", "第二卷/a.htm", "第二卷/b.htm"});
  struct Case {
    const char* what;
    std::string at, text, expected;
  };
  const std::vector<Case> cases = {
      {"relative, fragment kept", "Text/page.xhtml", R"(<a href="第二章.xhtml#s1">)", R"(<a href="第_章.xhtml#s1">)"},
      {"dot and query", "Text/page.xhtml", "<a href='./第二章.xhtml?x=1'>", "<a href='第_章.xhtml?x=1'>"},
      {"up a folder", "Text/page.xhtml", R"(<img src="../Images/多.png"/>)", R"(<img src="../Images/_.png"/>)"},
      {"escaped, in url()", "Text/page.xhtml", "p{background:url(../Images/%E5%A4%9A.png)}",
       "p{background:url(../Images/_.png)}"},
      {"from the root", "Text/page.xhtml", R"(<a href="/Text/第二章.xhtml">)", R"(<a href="/Text/第_章.xhtml">)"},
      {"book address, any letter case", "Text/page.xhtml", R"(<a href="http://ebook/TEXT/第二章.XHTML">)",
       R"(<a href="http://ebook/Text/第_章.xhtml">)"},
      {"srcset", "Text/page.xhtml", R"(srcset="../Images/多.png 2x, ../Images/多.png 1x")",
       R"(srcset="../Images/_.png 2x, ../Images/_.png 1x")"},
      {"svg", "Text/page.xhtml", R"(<image xlink:href="../Images/多.png"/>)",
       R"(<image xlink:href="../Images/_.png"/>)"},
      {"letter case decides when both files exist", "Text/page.xhtml", R"(<a href="Note.xhtml"><a href="note.xhtml">)",
       R"(<a href="Note.xhtml"><a href="note~2.xhtml">)"},
      {"other hosts, other names and other folders untouched", "Text/page.xhtml",
       R"(<a href="http://example.com/Text/第二章.xhtml"><a href="第二章.xhtml.bak"><a href="Images/多.png">)",
       R"(<a href="http://example.com/Text/第二章.xhtml"><a href="第二章.xhtml.bak"><a href="Images/多.png">)"},
      {"into a renamed folder", "Text/page.xhtml", R"(<a href="../第二卷/b.htm">)", R"(<a href="../第_卷/b.htm">)"},
      {"from a page in a renamed folder", "第二卷/a.htm", R"(<a href="b.htm"><a href="../Text/第二章.xhtml">)",
       R"(<a href="b.htm"><a href="../Text/第_章.xhtml">)"},
  };
  for (const Case& c : cases) EXPECT_EQ(names.Rewritten(c.text, c.at, false), c.expected) << c.what;

  // A help file's GBK page: its references in GBK, written back in GBK.
  EXPECT_EQ(names.Rewritten(Gbk(R"(<a href="第二章.xhtml">第二章</a>)"), "Text/page.xhtml", true),
            Gbk(R"(<a href="第_章.xhtml">第二章</a>)"));

  EXPECT_EQ(names.Link("Text/第二章.xhtml#s1"), "Text/第_章.xhtml#s1");
  EXPECT_EQ(names.Link("Text/Note.xhtml"), "Text/Note.xhtml");
  std::vector<OutlineNode> contents = {{"一", "第二卷/a.htm", {{"二", "Text/第二章.xhtml", {}}}}};
  names.RenameLinks(contents);
  EXPECT_EQ(contents[0].link, "第_卷/a.htm");
  EXPECT_EQ(contents[0].children[0].link, "Text/第_章.xhtml");
}

}  // namespace
}  // namespace ebook
