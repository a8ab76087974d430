// A CHM's sitemap as contents: the nesting forms help compilers write, links
// resolved from the sitemap's folder, GBK sitemaps, bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/gbk.h"
#include "core/contents_outline.h"
#include "import/chm_import.h"

namespace ebook {
namespace {

// Checks ReadSitemap, which turns a CHM sitemap's HTML into outline nodes, by comparing
// FormatOutline's text against expected outlines. Item builds one list entry with a Name and a
// Local param. NestingAndLinks is table-driven: both nesting forms, links resolved from a base
// folder, letter case, and objects that are not entries. GbkNamesAndBounds checks GBK input and
// the caps on entry count and depth, each cut reported by one note.
std::string Item(const std::string& name, const std::string& local) {
  return "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"" + name +
         "\"><param name=\"Local\" value=\"" + local + "\"></object>\n";
}

TEST(Sitemap, NestingAndLinks) {
  struct Case {
    const char* what;
    std::string html;
    std::string base;
    std::string outline;
  };
  // Each expected outline line is a name, a tab, then the link, with children indented two spaces.
  // The link is empty where the item has none, or where it climbs above the root, as
  // "../../up.htm" does from "help/", or leaves the archive.
  const std::vector<Case> cases = {
      {"a list inside its item",
       "<ul>" + Item("A", "a.htm") + "<ul>" + Item("B", "b.htm") + "</ul>" + Item("C", "c.htm") + "</ul>", "",
       "A\ta.htm\n  B\tb.htm\nC\tc.htm\n"},
      {"a list after its closed item",
       "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"A\"></object></li><ul>" +
           Item("B", "b.htm") + "</ul></ul>",
       "", "A\t\n  B\tb.htm\n"},
      {"links from the sitemap's folder, ms-its, fragments kept, outside",
       "<ul>" + Item("A", "a.htm#x") + Item("B", "../b.htm") + Item("C", "mk:@MSITStore:x.chm::/d/c.htm") +
           Item("D", "../../up.htm") + Item("E", "http://example.com/") + "</ul>",
       "help/", "A\thelp/a.htm#x\nB\tb.htm\nC\td/c.htm\nD\t\nE\t\n"},
      {"letter case of tags and attributes",
       "<UL><LI><OBJECT TYPE=\"text/sitemap\"><PARAM NAME=\"name\" VALUE=\"A\"><PARAM NAME=\"LOCAL\" "
       "VALUE=\"a.htm\"></OBJECT></UL>",
       "", "A\ta.htm\n"},
      {"other objects are no entries",
       "<object type=\"text/site properties\"><param name=\"Name\" value=\"X\"></object><ul>" + Item("A", "a.htm") +
           "</ul>",
       "", "A\ta.htm\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> notes;
    EXPECT_EQ(FormatOutline(ReadSitemap(c.html, c.base, notes)), c.outline) << c.what;
    // None of these inputs is cut, so none should leave a note.
    EXPECT_TRUE(notes.empty()) << c.what;
  }
}

TEST(Sitemap, GbkNamesAndBounds) {
  std::string gbk;
  ASSERT_TRUE(Utf8ToGbkStrict("<ul>" + Item("第一章", "第一章.htm") + "</ul>", gbk));
  std::vector<std::string> notes;
  EXPECT_EQ(FormatOutline(ReadSitemap(gbk, "", notes)), "第一章\t第一章.htm\n");

  // Too many entries, too deep: cut, with one note each time.
  std::string many = "<ul>";
  // Ten entries past the bound: exactly kMaxSitemapNodes are kept, and only one note is added for
  // all the dropped entries.
  for (size_t i = 0; i < kMaxSitemapNodes + 10; ++i) many += Item("n", "a.htm");
  many += "</ul>";
  EXPECT_EQ(ReadSitemap(many, "", notes).size(), kMaxSitemapNodes);
  EXPECT_EQ(notes.size(), 1u);
  std::string deep;
  // No list is ever closed, so each of the 200 items nests inside the one before it.
  for (int i = 0; i < 200; ++i) deep += "<ul>" + Item("d", "a.htm");
  notes.clear();
  size_t depth = 0;
  std::vector<OutlineNode> nodes = ReadSitemap(deep, "", notes);
  // Depth is counted by following each level's first child down to an empty level.
  for (const std::vector<OutlineNode>* level = &nodes; !level->empty(); level = &level->front().children) ++depth;
  EXPECT_LE(depth, 70u);
  EXPECT_EQ(notes.size(), 1u);
}

}  // namespace
}  // namespace ebook
