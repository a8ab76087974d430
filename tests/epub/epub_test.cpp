// The EPUB writer's parts: charsets, references, style sheets, pictures and
// the XHTML written from tag soup (always well-formed XML).
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <string>
#include <vector>

#include "codec/charsets.h"
#include "codec/gbk.h"
#include "epub/css_text.h"
#include "epub/book_language.h"
#include "epub/page_charset.h"
#include "epub/picture.h"
#include "epub/references.h"
#include "epub/svg_picture.h"
#include "epub/xhtml_page.h"

namespace ebook::epub {
namespace {

// Labels are trimmed and compared without case, and every GBK family label gives GB18030; a label
// with no known encoding, including the empty one, gives the empty string.
TEST(Charsets, LabelsNameTheEncodingBrowsersUse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gbk", "GB18030"},
      {" GB2312 ", "GB18030"},
      {"gb18030", "GB18030"},
      {"x-gbk", "GB18030"},
      {"BIG5", "Big5"},
      {"utf-8", "UTF-8"},
      {"latin1", "windows-1252"},
      {"Shift_JIS", "Shift_JIS"},
      {"euc-kr", "EUC-KR"},
      {"klingon", ""},
      {"", ""},
  };
  for (const auto& [label, encoding] : cases) EXPECT_EQ(EncodingForLabel(label), encoding) << label;
}

// Each case decodes bytes with a named encoding; a bad or cut-off sequence becomes U+FFFD and the
// text after it is still decoded.
TEST(Charsets, DecodingNeverFailsAndKeepsWhatFollowsABadSequence) {
  struct Case {
    std::string encoding, bytes, utf8;
  };
  const std::vector<Case> cases = {
      {"GB18030", "\xD6\xD0\xCE\xC4", "中文"},
      {"GB18030", "\xD6\xD0\xFF\xCE\xC4", "中\xEF\xBF\xBD文"},  // a byte that is no GBK
#ifndef _WIN32
      // A four-byte sequence. Windows decodes it through code page 54936,
      // which Wine's tables lack (it gives U+FFFD for each pair); not checked
      // there.
      {"GB18030", "\x81\x30\x81\x30", "\xC2\x80"},
#endif
      {"GB18030", "\xD6", "\xEF\xBF\xBD"},  // cut short at the end
      {"Big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"UTF-8", "a\xE4\xB8\xAD\xC3(b", "a中\xEF\xBF\xBD(b"},
      {"UTF-8", "\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"UTF-16LE", std::string("\x2D\x4E\x00\xD8", 4), "中\xEF\xBF\xBD"},  // a lone surrogate
      {"UTF-16BE", std::string("\x4E\x2D\x00", 3), "中\xEF\xBF\xBD"},      // an odd last byte
      {"windows-1252", "\x80", "€"},
  };
  // The encoding is streamed on failure so the failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(DecodeToUtf8(c.bytes, c.encoding), c.utf8) << c.encoding;
}

// A byte order mark decides first and is reported by its length; otherwise a declaration must lie
// in the first 1024 bytes, else the default is GB18030 for HTML and UTF-8 for XHTML.
TEST(PageCharset, BomThenDeclarationInTheFirst1024BytesElseByType) {
  // 1100 spaces push the declaration past the first 1024 bytes, so it is not seen and the HTML
  // default applies.
  const std::string far_meta = std::string(1100, ' ') + "<meta charset=big5>";
  // `bom` is the expected count of byte order mark bytes, and `xhtml` says whether the page is
  // sniffed as XHTML.
  struct Case {
    std::string bytes, encoding;
    size_t bom;
    bool xhtml = false;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF<meta charset=big5>", "UTF-8", 3},
      {"\xFF\xFE<\0", "UTF-16LE", 2},
      {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=gb2312\">", "GB18030", 0},
      {"<meta content='text/html; charset=big5' http-equiv='content-type'>", "Big5", 0},
      {"<meta charset=\"utf-8\">", "UTF-8", 0},
      {"<meta charset=utf-16>", "UTF-8", 0},              // the bytes say otherwise
      {"<meta content=\"charset=big5\">", "GB18030", 0},  // no http-equiv
      {"<!-- <meta charset=big5> --><p>", "GB18030", 0},
      {"<meta charset=klingon>", "GB18030", 0},
      {far_meta, "GB18030", 0},
      {"<p>no declaration</p>", "GB18030", 0},
      // The XML declaration, then XML's default for XHTML.
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><html><p>", "UTF-8", 0},
      {"<?xml version='1.0' encoding='gb2312'?><meta charset=utf-8>", "GB18030", 0, true},
      {"<?xml version=\"1.0\"?><meta charset=big5>", "Big5", 0, true},
      {"<p>no declaration</p>", "UTF-8", 0, true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"gbk\"?>", "UTF-8", 3, true},
  };
  // Only the last path part's extension counts, in any case: a folder named like an XHTML file
  // does not make its page XHTML.
  EXPECT_TRUE(IsXhtmlName("OEBPS/Text/ch1.XHTML"));
  EXPECT_FALSE(IsXhtmlName("a.xhtml/page.htm"));
  for (const Case& c : cases) {
    const PageCharset got = SniffPageCharset(c.bytes, c.xhtml);
    EXPECT_EQ(got.encoding, c.encoding) << c.bytes.substr(0, 80);
    EXPECT_EQ(got.bom_bytes, c.bom) << c.bytes.substr(0, 80);
  }
  // DecodePage drops the UTF-8 byte order mark before returning the text.
  EXPECT_EQ(DecodePage("\xEF\xBB\xBFok"), "ok");
  // Text files are not searched for a meta tag, so they always take the GB18030 default here.
  EXPECT_EQ(SniffTextCharset("<meta charset=utf-8>").encoding, "GB18030");  // text files declare nothing
}

// A valid lang on the html element wins; otherwise the letters' script decides: kana gives ja, Han
// gives zh-CN, Cyrillic gives ru, and mostly Latin text gives en despite one Han character.
TEST(BookLanguage, ThePagesOwnElseTheirScript) {
  struct Case {
    std::string page, language;
  };
  const std::vector<Case> cases = {
      {"<html lang=\"fr-CA\"><body>Bonjour</body></html>", "fr-CA"},
      {"<html><body><p>Руководство пользователя</p></body></html>", "ru"},
      {"<html><body><p>吾輩は猫である。名前はまだ無い。</p></body></html>", "ja"},
      {"<html><body><p>床前明月光，疑是地上霜。Chapter</p></body></html>", "zh-CN"},
      {"<html><body><p>The keeper climbed the stairs. 第</p></body></html>", "en"},
      {"<html lang=\"x y\"><body><p>123</p></body></html>", "und"},  // no valid tag, no letters
  };
  // A fresh guess for each case keeps one page's letters from tipping the next page's result.
  for (const Case& c : cases) {
    LanguageGuess guess;
    guess.Add(c.page);
    EXPECT_EQ(guess.Language(), c.language) << c.page;
  }
}

TEST(References, ResolveAsTheReaderDoes) {
  using K = Reference::Kind;
  struct Case {
    std::string ref, base, entry;
    K kind;
    std::string fragment;
  };
  // Entry names and base are GBK; references are the page's UTF-8 text.
  const std::vector<Case> cases = {
      {"b.htm", "a/index.htm", "a/b.htm", K::kEntry, ""},
      {"../b.htm#Top", "a/c/index.htm", "a/b.htm", K::kEntry, "Top"},
      {"..\\..\\..\\b.htm", "a/index.htm", "b.htm", K::kEntry, ""},
      {" sub\\Page.HTM ", "index.htm", "sub/Page.HTM", K::kEntry, ""},
      {"/top.htm", "a/index.htm", "top.htm", K::kEntry, ""},
      {"HTTP://EBOOK/x/y.htm", "a/index.htm", "x/y.htm", K::kEntry, ""},
      {"中文/页.htm", "index.htm", "\xD6\xD0\xCE\xC4/\xD2\xB3.htm", K::kEntry, ""},
      {"%E4%B8%AD.htm", "index.htm", "\xD6\xD0.htm", K::kEntry, ""},  // escaped UTF-8
      {"%D6%D0.htm", "index.htm", "\xD6\xD0.htm", K::kEntry, ""},     // escaped GBK
      {"a%20b.htm", "index.htm", "a b.htm", K::kEntry, ""},
      {"#%E7%AB%A0", "index.htm", "", K::kFragment, "章"},
      {"#DO#SHOW#hello", "index.htm", "", K::kCommand, ""},
      {"page.htm#DO#EXIT#", "index.htm", "", K::kCommand, ""},
      {"JavaScript:alert(1)", "index.htm", "", K::kScript, ""},
      {"https://example.com/", "index.htm", "", K::kExternal, ""},
      {"mailto:a@b", "index.htm", "", K::kExternal, ""},
      {"file:///c:/x.htm", "index.htm", "", K::kOther, ""},
      {"", "index.htm", "", K::kOther, ""},
  };
  // Each reference is resolved alone, and kind, entry and fragment are checked for it.
  for (const Case& c : cases) {
    const Reference r = ResolveReference(c.ref, c.base);
    EXPECT_EQ(r.kind, c.kind) << c.ref;
    EXPECT_EQ(r.entry, c.entry) << c.ref;
    EXPECT_EQ(r.fragment, c.fragment) << c.ref;
  }
  // Lookup keys ignore case and which slash separates folders.
  EXPECT_EQ(LookupKey("Sub\\page.htm"), LookupKey("SUB/PAGE.HTM"));
}

// Converts test text to GBK strictly; a character that GBK cannot hold fails the calling test, and
// whatever was produced is still returned.
std::string Gbk(std::string_view utf8) {
  std::string gbk;
  EXPECT_TRUE(Utf8ToGbkStrict(utf8, gbk)) << utf8;
  return gbk;
}

// The walker finds every reference the reader follows or loads, where it
// stands, how it is used and what it resolves to: a GBK page in a Chinese
// folder, and its style sheet in UTF-8 and in GBK.
TEST(References, EntryLinksFindAndResolveEveryReference) {
  using K = Reference::Kind;
  using U = ReferenceUse;
  // One expected link: its 1-based line in the page, the element and attribute it sits in (empty
  // for text inside a style element), how it is used and how it resolves.
  struct Expected {
    long line;
    std::string element, attribute;
    U use;
    K kind;
    std::string entry;  // UTF-8 here, GBK in the link
    std::string fragment;
  };
  // The page sits in the folder "卷", so a relative reference gains that folder, while "../",
  // "..\\" and "/" lead out of it to the root; references inside the style element and inside
  // noscript are found too.
  const std::string page =
      Gbk("<html><head><link rel=stylesheet href=\"../css/a.css\"><style>\n"
          "p { background: url(bg.png) }\n"
          "@import \"more.css\";</style></head>\n"
          "<body background=\"http://ebook/pics/b.gif\">\n"
          "<a href=\"%E7%AC%AC%E4%BA%8C.htm#top\">x</a> <a href=\"#DO#SHOW#x\">c</a> <a href=\"#here\">f</a>\n"
          "<img src=\"..\\图.png\"><p style=\"background:url('/root.png')\">\n"
          "<script src=\"s.js\"></script><iframe src=\"框.htm\"></iframe><a href=\"https://example.com/\">e</a>\n"
          "<noscript><img src=\"%D6%D0.png\"></noscript>");
  const std::vector<Expected> expected = {
      {1, "link", "href", U::kStyleSheet, K::kEntry, "css/a.css", ""},
      {2, "style", "", U::kCssUrl, K::kEntry, "卷/bg.png", ""},
      {3, "style", "", U::kCssImport, K::kEntry, "卷/more.css", ""},
      {4, "body", "background", U::kPicture, K::kEntry, "pics/b.gif", ""},
      {5, "a", "href", U::kLink, K::kEntry, "卷/第二.htm", "top"},
      {5, "a", "href", U::kLink, K::kCommand, "", ""},
      {5, "a", "href", U::kLink, K::kFragment, "", "here"},
      {6, "img", "src", U::kPicture, K::kEntry, "图.png", ""},
      {6, "p", "style", U::kCssUrl, K::kEntry, "root.png", ""},
      {7, "script", "src", U::kScript, K::kEntry, "卷/s.js", ""},
      {7, "iframe", "src", U::kFrame, K::kEntry, "卷/框.htm", ""},
      {7, "a", "href", U::kLink, K::kExternal, "", ""},
      {8, "img", "src", U::kPicture, K::kEntry, "卷/中.png", ""},  // escaped GBK
  };
  // The base entry name is passed in GBK, like every entry name.
  const std::vector<PageLink> links = EntryLinks(page, Gbk("卷/一.HTM"));
  ASSERT_EQ(links.size(), expected.size());
  for (size_t i = 0; i < links.size(); ++i) {
    const PageLink& l = links[i];
    const Expected& e = expected[i];
    EXPECT_EQ(l.line, e.line) << i << ": " << l.written;
    EXPECT_EQ(l.element, e.element) << i;
    EXPECT_EQ(l.attribute, e.attribute) << i;
    EXPECT_EQ(l.use, e.use) << i;
    EXPECT_EQ(l.target.kind, e.kind) << i;
    // The walker gives entries in GBK, so the UTF-8 expectation is converted first; an empty entry
    // stays empty.
    EXPECT_EQ(l.target.entry, Gbk(e.entry)) << i;
    EXPECT_EQ(l.target.fragment, e.fragment) << i;
  }

  // A style sheet by its @charset, or GBK without one; lines counted in it.
  const std::string sheet = "@charset \"utf-8\";\nbody{}\n.x{background:url(\"../图/灯.png\")}\n@import url(b.css);";
  for (const std::string& bytes : {sheet, Gbk(sheet.substr(18))}) {
    const std::vector<PageLink> in_sheet = EntryLinks(bytes, "CSS/A.CSS");
    ASSERT_EQ(in_sheet.size(), 2u) << bytes;
    EXPECT_EQ(in_sheet[0].target.entry, Gbk("图/灯.png"));
    EXPECT_EQ(in_sheet[0].line, bytes == sheet ? 3 : 2);
    EXPECT_EQ(in_sheet[0].use, U::kCssUrl);
    // The base folder keeps its spelling "CSS" while the sheet's own "b.css" keeps its case, so
    // resolving does not change case.
    EXPECT_EQ(in_sheet[1].target.entry, "CSS/b.css");
    EXPECT_EQ(in_sheet[1].use, U::kCssImport);
  }
  // Only pages and style sheets are walked, judged by the entry's name, so HTML bytes under a
  // picture's name give no links.
  EXPECT_TRUE(EntryLinks("<a href=x.htm>", "PIC.PNG").empty());  // no page, no sheet
}

// Container paths turn GBK names into UTF-8 paths with "/" between parts; spaces and the
// characters ":", "?" and "*" become "_", a folder's final "." becomes "_", each unreadable byte
// becomes "_", and a given extension replaces the old one.
TEST(References, ContainerPathsAndHrefs) {
  EXPECT_EQ(ContainerPath("\xD6\xD0\xCE\xC4\\a b.htm", ".xhtml"), "中文/a_b.xhtml");
  EXPECT_EQ(ContainerPath("x:y?*.bmp", ".png"), "x_y__.png");
  EXPECT_EQ(ContainerPath("dir./\xFF\xFF.gif"), "dir_/__.gif");  // no final ".", no U+FFFD
  // Hrefs run from the first file's folder to the second, with "../" for each folder left and
  // non-ASCII characters percent-escaped as UTF-8; a file linking to itself gets its own name.
  EXPECT_EQ(RelativeHref("EPUB/a/p.xhtml", "EPUB/a/q.xhtml"), "q.xhtml");
  EXPECT_EQ(RelativeHref("EPUB/a/b/p.xhtml", "EPUB/中/q.xhtml"), "../../%E4%B8%AD/q.xhtml");
  EXPECT_EQ(RelativeHref("EPUB/p.xhtml", "EPUB/p.xhtml"), "p.xhtml");
  // A leading digit gets a "_" prefix, spaces and colons become "_", and Chinese characters are
  // kept.
  EXPECT_EQ(IdFor("1st part"), "_1st_part");
  EXPECT_EQ(IdFor("章节"), "章节");
  EXPECT_EQ(IdFor("a:b"), "a_b");
}

// The callback's answer replaces each reference, and a refused one becomes "none", or removes its
// whole @import rule. Quotes are normalised to double quotes, comments and strings stay untouched,
// direction and unicode-bidi declarations are dropped only where they are properties, and braces
// are balanced.
TEST(Css, CharsetRuleRemovedAndReferencesRewritten) {
  // Refuses only "gone.png"; otherwise it marks the reference with "I:" for an @import and "U:"
  // for a url().
  auto rewrite = [](std::string_view ref, bool import) -> std::optional<std::string> {
    if (ref == "gone.png") return std::nullopt;
    return std::string(import ? "I:" : "U:") + std::string(ref);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@charset \"gbk\";\nbody{}", "\nbody{}"},
      {"a{background:url(x.png)}", "a{background:url(\"U:x.png\")}"},
      {"a{background:URL( 'y z.png' )}", "a{background:url(\"U:y z.png\")}"},
      {"a{background:url(gone.png) no-repeat}", "a{background:none no-repeat}"},
      {"@import \"s.css\";p{}", "@import url(\"I:s.css\");p{}"},
      {"@import url(gone.png);p{}", "p{}"},
      {"/* url(c.png) */a{}", "/* url(c.png) */a{}"},
      {"a{content:\"url(q)\"}", "a{content:\"url(q)\"}"},
      {"a{b:url(\"q\\\".png\")}", "a{b:url(\"U:q\\\".png\")}"},
      // What EPUB style sheets may not hold, and what is kept beside it.
      {"p{direction:rtl;color:red}", "p{color:red}"},
      {"p{color:red; Unicode-Bidi : embed ;margin:0}", "p{color:red; margin:0}"},
      {"p{color:red;direction:\"a;}\"}q{}", "p{color:red;}q{}"},
      {"@media print{p{direction:ltr}}", "@media print{p{}}"},
      {"direction:x{} p{text-direction:x;x-direction:y}", "direction:x{} p{text-direction:x;x-direction:y}"},
      {"p{color:blue", "p{color:blue}"},
      {"@media screen{p{color:blue}", "@media screen{p{color:blue}}"},
      {"}p{}}", "p{}"},
      {"p{content:\"}\"}/* } */", "p{content:\"}\"}/* } */"},
  };
  // The input is streamed on failure so the failing case can be found.
  for (const auto& [css, expected] : cases) EXPECT_EQ(RewriteCss(css, rewrite), expected) << css;
}

// References as a test double: everything is kept as written, except
// "absent.htm" which is dropped; every request is recorded.
class KeepAll : public PageReferences {
 public:
  // Every page these references serve claims the entry name INDEX.HTM.
  std::string_view EntryName() const override { return "INDEX.HTM"; }
  // The id set is ignored; each request is recorded with its use before the answer, and commands
  // starting "#DO#" are refused along with "absent.htm".
  std::optional<std::string> Rewrite(const PageLink& link, const std::set<std::string>&) override {
    const std::string& ref = link.written;
    seen.emplace_back(ref, link.use);
    if (ref == "absent.htm" || ref.rfind("#DO#", 0) == 0) return std::nullopt;
    return ref;
  }
  std::vector<std::pair<std::string, ReferenceUse>> seen;
};

// libxml2 parses the text as UTF-8 with network access off and messages silenced; a parse that
// yields a document counts as well-formed, and the document is freed at once.
bool WellFormed(const std::string& xml) {
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  xmlFreeDoc(doc);
  return true;
}

// 6 is the length of "<body>"; the result is the text between the first "<body>" and the first
// "</body>", so it expects a body written without attributes.
std::string BodyOf(const std::string& xhtml) {
  const size_t start = xhtml.find("<body>") + 6;
  return xhtml.substr(start, xhtml.find("</body>") - start);
}

// Misnested tags are closed in order, implied ends are added, and entities come out as UTF-8 or
// XML escapes. Presentational tags and attributes become styles, and blocks inside inline elements
// turn those into div. Scripts and event handlers are dropped, refused links are unwrapped to
// their text, and a repeated id is dropped.
TEST(XhtmlPage, TagSoupBecomesWellFormedXhtmlOfTheSameText) {
  struct Case {
    std::string html, body;
  };
  const std::vector<Case> cases = {
      {"<B>bold <I>both</B> italic</I>", "<b>bold <i>both</i></b> italic"},
      {"<P>one<P>two", "<p>one</p><p>two</p>"},
      {"<p>a & b &nbsp;&amp; c</p>", "<p>a &amp; b \xC2\xA0&amp; c</p>"},
      {"<FONT COLOR=red SIZE=+1 FACE='宋体, serif'>x</FONT>",
       "<span style=\"color:red; font-size:larger; font-family:&quot;宋体&quot;, &quot;serif&quot;\">x</span>"},
      {"<center>c</center>", "<div style=\"text-align:center\">c</div>"},
      {"<span><p>block in inline</p></span>", "<div><p>block in inline</p></div>"},
      {"<b><div>x</div></b>", "<div><div>x</div></div>"},
      {"<li>orphan</li>", "<div>orphan</div>"},
      {"<ul>stray<li>item</li></ul>", "<ul><li>stray</li><li>item</li></ul>"},
      // The parser gives stray text a row or cell of its own; the text is
      // written once, before the table.
      {"<table>before<tr><td>cell</td></tr></table>", "before<table><tr></tr><tr><td>cell</td></tr></table>"},
      {"<table><tr>row text<td>c</td></tr></table>", "row text<table><tr><td></td><td>c</td></tr></table>"},
      {"<p onclick=\"x()\" align=center>t<script>evil()</script></p>", "<p style=\"text-align:center\">t</p>"},
      {"<a href=\"#DO#SHOW#hi\">command</a>", "command"},
      {"<a href=\"absent.htm\">gone</a>", "gone"},
      {"<a href=a.htm>1<a href=b.htm>2</a></a>", "<a href=\"a.htm\">1</a><a href=\"b.htm\">2</a>"},
      {"<img src=p.bmp width=50% align=right>", "<img src=\"p.bmp\" alt=\"\" style=\"width:50%; float:right\"/>"},
      {"<img src=absent.htm>", ""},
      {"<p id=1 name=x>a</p><p id=1>b</p>", "<p id=\"_1\">a</p><p>b</p>"},
      {"<p>ctl\x01"
       "char</p>",
       "<p>ctlchar</p>"},
      {"<xyz:tag attr=1>unknown</xyz:tag>", "<span>unknown</span>"},
      {"<iframe src=side.htm></iframe>", "<div><a href=\"side.htm\">side.htm</a></div>"},
      {"<table border=0 width=100 bgcolor=#fff><tr><td nowrap valign=top>x",
       "<table style=\"width:100px; background-color:#fff\"><tr><td style=\"white-space:nowrap; "
       "vertical-align:top\">x</td></tr></table>"},
  };
  // A new KeepAll for each case keeps every case's requests apart.
  for (const Case& c : cases) {
    KeepAll refs;
    const XhtmlPage page = ConvertHtmlPage(c.html, "zh-CN", "t", {}, refs);
    EXPECT_TRUE(WellFormed(page.xhtml)) << c.html << "\n" << page.xhtml;
    std::string body = BodyOf(page.xhtml);
    EXPECT_EQ(body, c.body) << c.html;
  }
}

// The html element's lang overrides the given language, the title's spaces are collapsed and
// trimmed, comment markers leave the style element, and the meta charset disappears.
TEST(XhtmlPage, HeadTitleStylesAndWantedAnchors) {
  KeepAll refs;
  const XhtmlPage page = ConvertHtmlPage(
      "<html lang=en><head><title> A  title </title><style><!-- p{background:url(bg.gif)} --></style>"
      "<link rel=stylesheet href=s.css><meta charset=gbk></head><body><p id=here>x</p></body></html>",
      "zh-CN", "fallback", {"here", "later"}, refs);
  EXPECT_TRUE(WellFormed(page.xhtml)) << page.xhtml;
  EXPECT_EQ(page.title, "A title");
  EXPECT_NE(page.xhtml.find("<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">"),
            std::string::npos);
  EXPECT_NE(page.xhtml.find("<style type=\"text/css\"> p{background:url(\"bg.gif\")} </style>"), std::string::npos);
  EXPECT_NE(page.xhtml.find("<link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\"/>"), std::string::npos);
  EXPECT_EQ(page.xhtml.find("charset"), std::string::npos);
  // An anchor for the id other pages link to and this page lacks; none for one it has.
  EXPECT_NE(page.xhtml.find("<span id=\"later\"></span>"), std::string::npos);
  EXPECT_EQ(page.xhtml.find("<span id=\"here\">"), std::string::npos);
  // The page's ids hold both the ids it had and the anchors that were added.
  EXPECT_EQ(page.ids, (std::set<std::string>{"here", "later"}));
}

// The writer rewrites what the walker finds and it writes, nothing of what it
// leaves out (scripts, what scripts show, links that are no style sheet).
TEST(XhtmlPage, RewritesOnlyTheReferencesItWrites) {
  // Only the table background, the style attribute's url, the link and the refused picture reach
  // Rewrite, in page order; the icon link, script, noscript picture and body background are never
  // asked.
  KeepAll refs;
  const XhtmlPage page = ConvertHtmlPage(
      "<link rel=icon href=i.ico><script src=s.js></script><noscript><img src=n.png></noscript>"
      "<body background=b.png><table background=t.png><tr><td>x</td></tr></table>"
      "<p style=\"background:url(p.png)\"><a href=a.htm>a</a><img src=absent.htm></p>",
      "zh-CN", "t", {}, refs);
  const std::vector<std::pair<std::string, ReferenceUse>> expected = {
      {"t.png", ReferenceUse::kPicture},
      {"p.png", ReferenceUse::kCssUrl},
      {"a.htm", ReferenceUse::kLink},
      {"absent.htm", ReferenceUse::kPicture},
  };
  EXPECT_EQ(refs.seen, expected);
  // Inside an attribute the rewritten url's quotes are written as &quot;, and the refused picture
  // leaves no img element.
  EXPECT_NE(page.xhtml.find("<p style=\"background:url(&quot;p.png&quot;)\"><a href=\"a.htm\">a</a></p>"),
            std::string::npos)
      << page.xhtml;
}

// 100000 nested pairs test depth, but only the survival of the text is checked, not
// well-formedness.
TEST(XhtmlPage, DeepNestingAndTextPagesStayWellFormed) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div><span>";
  deep += "x";
  KeepAll refs;
  const XhtmlPage page = ConvertHtmlPage(deep, "zh-CN", "deep", {}, refs);
  EXPECT_NE(page.xhtml.find('x'), std::string::npos);
  // A text page escapes "<" and "&", drops the control character and wraps the text in a pre
  // element; the title is escaped too.
  const XhtmlPage text = TextPage("a < b & c\n\x02", "zh-CN", "t & t", {});
  EXPECT_TRUE(WellFormed(text.xhtml)) << text.xhtml;
  EXPECT_NE(text.xhtml.find("<pre style=\"white-space:pre-wrap\">a &lt; b &amp; c\n</pre>"), std::string::npos);
  EXPECT_NE(text.xhtml.find("<title>t &amp; t</title>"), std::string::npos);
}

// Builds a 24-bit bitmap with little-endian fields; with `claim_only` the header claims the size
// but no pixel bytes follow.
std::string Bmp(int width, int height, bool claim_only = false) {
  // Each row of 3 bytes per pixel is rounded up to a multiple of 4: width 3 gives 9 + 3 = 12, and
  // 12 & ~3 stays 12.
  const int row = (width * 3 + 3) & ~3;
  // A 3 by 2 picture has 12 * 2 = 24 pixel bytes; a claimed giant has none.
  const uint32_t pixels = claim_only ? 0 : uint32_t(row * height);
  std::string b = "BM";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
  };
  auto u16 = [&](uint16_t v) { b += char(v & 255), b += char(v >> 8); };
  // 54 is the 14 bytes written up to this point plus the 40 written from u32(40) on, so the pixels
  // start just after both headers.
  u32(54 + pixels), u32(0), u32(54), u32(40), u32(uint32_t(width)), u32(uint32_t(height)), u16(1), u16(24);
  u32(0), u32(pixels), u32(2835), u32(2835), u32(0), u32(0);
  b += std::string(pixels, '\x40');
  return b;
}

// A 30000 by 30000 claim with no pixels behind it is refused as out of bounds; a bitmap converts
// to PNG, but only PNG and GIF count as core types here.
TEST(Picture, BmpBecomesPngAndClaimedGiantsAreRefused) {
  std::string reason;
  const std::optional<std::string> png = ConvertToPng(Bmp(3, 2), reason);
  ASSERT_TRUE(png) << reason;
  EXPECT_EQ(CorePictureType(*png), "image/png");
  EXPECT_FALSE(ConvertToPng(Bmp(30000, 30000, true), reason));
  EXPECT_NE(reason.find("out of bounds"), std::string::npos) << reason;
  EXPECT_FALSE(ConvertToPng("not a picture", reason));
  EXPECT_EQ(CorePictureType("GIF89a..."), "image/gif");
  EXPECT_EQ(CorePictureType(Bmp(1, 1)), "");
}

// The Radiance picture whose run of length 0 made an older decoder loop
// forever: 58 bytes, whatever name they come under.
std::string EndlessRadiance() {
  // Padded with zero bytes to the 58 bytes the comment names.
  std::string b = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n\x02\x02";
  b += std::string("\x00\x08", 2);
  b.resize(58, '\0');
  return b;
}

// An icon of one image: `image` (a PNG, or a bitmap without its file header
// and with its rows counted twice) said to be `side` pixels square.
std::string Icon(const std::string& image, int side) {
  // A 6-byte header, then one 16-byte entry (two size bytes, six more, then the size and offset),
  // so the image starts at byte 22, the offset written.
  std::string b("\0\0\1\0\1\0", 6);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i));
  };
  b += char(side), b += char(side), b += std::string("\0\0\1\0\x18\0", 6);
  u32(uint32_t(image.size())), u32(22);
  return b + image;
}

// Each case names its format by bytes alone; a decoded picture must be 3 by 2 with 3 bytes per
// pixel, and a refused one must give a reason holding the expected words.
TEST(Picture, KnownByBytesDecodedWithinBounds) {
  std::string reason;
  const std::string bmp = Bmp(3, 2);
  const std::optional<std::string> png = ConvertToPng(bmp, reason);
  ASSERT_TRUE(png) << reason;
  // The icon's image: the bitmap's information header on, rows counted twice
  // (the transparency mask's rows follow the colours'), mask rows added.
  std::string dib = bmp.substr(14);
  // After the 14-byte file header is cut, byte 8 is the height's low byte; it goes from 2 to 4,
  // counting the mask rows.
  dib[8] = 4;
  // Two mask rows of 4 bytes each.
  dib += std::string(2 * 4, '\0');
  struct Case {
    std::string what, bytes;
    PictureFormat format;
    bool decoded;
    std::string reason;  // part of it, when refused
  };
  // The bitmap one byte short, the icon cut to 30 bytes (8 of its image), the GIF holding only its
  // header and size, and the SVG text are all recognised but refused.
  const std::vector<Case> cases = {
      {"the endless Radiance picture", EndlessRadiance(), PictureFormat::kNone, false, "not a PNG"},
      {"a PNG", *png, PictureFormat::kPng, true, ""},
      {"a bitmap", bmp, PictureFormat::kBmp, true, ""},
      {"a bitmap the reader's rule refuses", bmp.substr(0, bmp.size() - 1), PictureFormat::kBmp, false,
       "not a sound bitmap"},
      {"an icon holding a PNG", Icon(*png, 3), PictureFormat::kIco, true, ""},
      {"an icon holding a bitmap", Icon(dib, 3), PictureFormat::kIco, true, ""},
      {"an icon whose image lies outside it", Icon(*png, 3).substr(0, 30), PictureFormat::kIco, false, "outside"},
      {"a JPEG of endless scans",
       "\xFF\xD8\xFF\xE0" +
           [] {
             std::string scans;
             // The loop runs kMostJpegScans + 1 times, one scan more than the limit.
             for (size_t i = 0; i <= kMostJpegScans; ++i) scans += "\xFF\xDA";
             return scans;
           }(),
       PictureFormat::kJpeg, false, "scans"},
      {"a GIF cut short", std::string("GIF89a\x03\0\x02\0", 10), PictureFormat::kGif, false, "cannot be"},
      {"SVG text", "<svg xmlns='http://www.w3.org/2000/svg'/>", PictureFormat::kSvg, false, "not a PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PictureFormatOf(c.bytes), c.format);
    // Clearing stops an earlier case's reason from satisfying this case's search.
    reason.clear();
    const std::optional<Pixels> pixels = DecodePicture(c.bytes, 3, reason);
    EXPECT_EQ(pixels.has_value(), c.decoded) << reason;
    if (pixels) {
      EXPECT_EQ(pixels->width, 3);
      EXPECT_EQ(pixels->height, 2);
      EXPECT_EQ(pixels->data.size(), size_t(pixels->width) * pixels->height * 3);
    } else {
      // A decoded case expects an empty reason, which any reason contains, so only refused cases
      // check it.
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

// A grey JPEG 8 pixels wide of `blocks` 8x8 blocks, each adding `diff` (1
// to 32767) to the running DC value: a baseline one (DC quantiser `quant`,
// every block ended at once) or a progressive one's first DC scan.
std::string DcJpeg(bool progressive, int blocks, int diff, int quant) {
  // The category is diff's bit count: 1 gives 1, 100 gives 7 and 32767 gives 15.
  int category = 0;
  while ((diff >> category) != 0) ++category;
  // The quantisation table's first value is `quant` and its other 63 are 1.
  std::string b("\xFF\xD8\xFF\xDB\x00\x43\x00", 7);
  b += char(quant), b += std::string(63, '\1');
  b += progressive ? "\xFF\xC2" : "\xFF\xC0";
  // The height, 8 * blocks, goes out as a high and a low byte: 2 blocks give 16 rows, the height
  // the test expects.
  b += std::string("\x00\x0B\x08", 3), b += char(8 * blocks >> 8), b += char(8 * blocks & 255);
  b += std::string("\x00\x08\x01\x01\x11\x00", 6);
  // One code each, "0": the DC difference's bit count; the end of a block.
  b += std::string("\xFF\xC4\x00\x14\x00\x01", 6) + std::string(15, '\0') + char(category);
  // Only baseline blocks need an end-of-block code.
  if (!progressive) b += std::string("\xFF\xC4\x00\x14\x10\x01", 6) + std::string(15, '\0') + '\0';
  b += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00", 8) + (progressive ? '\0' : '\x3F') + '\0';
  // For each block: the one-bit code "0", then diff's bits from the highest down, and a "0" ending
  // the block for baseline; progressive, diff 1, 2 blocks gives "0101".
  std::string bits;
  for (int i = 0; i < blocks; ++i) {
    bits += '0';
    for (int k = category - 1; k >= 0; --k) bits += (diff >> k & 1) ? '1' : '0';
    if (!progressive) bits += '0';
  }
  while (bits.size() % 8) bits += '1';
  for (size_t at = 0; at < bits.size(); at += 8) {
    // stoi reads the eight characters in base 2.
    const char byte = char(std::stoi(bits.substr(at, 8), nullptr, 2));
    b += byte;
    if (byte == '\xFF') b += '\0';  // a coded 0xFF is followed by 0
  }
  return b + "\xFF\xD9";
}

// A DC value that outgrows what a coefficient holds (the running sum, or its
// product with the quantiser) is a damaged picture, refused; the same
// pictures with small values decode.
TEST(Picture, JpegDcOverflowIsRefused) {
  struct Case {
    std::string what, bytes;
    bool decoded;
  };
  // Two steps of 32767 sum to 65534, and 32767 times 2 is also 65534; two steps of 100 times 2
  // reach only 400.
  const std::vector<Case> cases = {
      {"progressive, two DC steps of 32767", DcJpeg(true, 2, 32767, 1), false},
      {"progressive, two DC steps of 1", DcJpeg(true, 2, 1, 1), true},
      {"baseline, DC 32767 times a quantiser of 2", DcJpeg(false, 1, 32767, 2), false},
      {"baseline, two DC steps of 32767", DcJpeg(false, 2, 32767, 1), false},
      {"baseline, DC 100 times a quantiser of 2", DcJpeg(false, 2, 100, 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    const std::optional<Pixels> pixels = DecodePicture(c.bytes, 1, reason);
    EXPECT_EQ(pixels.has_value(), c.decoded) << reason;
    if (pixels) {
      // Only the two-block cases decode, so every decoded picture is 8 by 16.
      EXPECT_EQ(pixels->width, 8);
      EXPECT_EQ(pixels->height, 16);
    } else {
      EXPECT_NE(reason.find("cannot be decoded"), std::string::npos) << reason;
    }
  }
}

// Escapes are undone in function names, at-rule names and urls before matching, image-set strings
// count as urls, and broken or unclosed urls, strings and functions are closed or turned to none.
// @namespace urls and urls inside strings are never reported.
TEST(Css, EveryReferenceSeenWhateverItsSpelling) {
  std::vector<std::string> seen;
  // Records each reference, marking imports, and refuses any that starts with "http".
  auto rewrite = [&](std::string_view ref, bool import) -> std::optional<std::string> {
    seen.push_back(std::string(import ? "import " : "") + std::string(ref));
    if (ref.rfind("http", 0) == 0) return std::nullopt;
    return "K:" + std::string(ref);
  };
  struct Case {
    std::string css, expected, seen;
  };
  const std::vector<Case> cases = {
      {"a{b:\\75 rl(http://x/1)}", "a{b:none}", "http://x/1"},
      {"a{b:u\\rl(http://x/2)}", "a{b:none}", "http://x/2"},
      {"a{b:\\55\\52\\4c(\"http://x/3\")}", "a{b:none}", "http://x/3"},
      {"a{b:url(ht\\74p://x/4)}", "a{b:none}", "http://x/4"},
      {"a{b:image-set(\"http://x/5\" 1x, url(p.png) 2x)}", "a{b:image-set(none 1x, url(\"K:p.png\") 2x)}",
       "http://x/5|p.png"},
      {"a{b:-webkit-image-set('q.png' 1x)}", "a{b:-webkit-image-set(url(\"K:q.png\") 1x)}", "q.png"},
      {"@\\69mport \"http://x/6\";p{}", "p{}", "import http://x/6"},
      {"@IMPORT url( 'r.css' ) screen;p{}", "@import url(\"K:r.css\") screen;p{}", "import r.css"},
      {"a{b:url(bad(x)}", "a{b:none}", ""},
      {"@namespace svg url(http://www.w3.org/2000/svg);", "@namespace svg url(http://www.w3.org/2000/svg);", ""},
      {"a{b:\"url(http://x/7)\"}", "a{b:\"url(http://x/7)\"}", ""},
      {"a{b:url(s.png", "a{b:url(\"K:s.png\")}", "s.png"},
      {"a{content:\"open", "a{content:\"open\"}", ""},
      {"a{b:f(1}", "a{b:f(1)}", ""},
      {"a\r\n{b:url(t\\\r\n.png)}", "a\n{b:none}", ""},
  };
  for (const Case& c : cases) {
    seen.clear();
    EXPECT_EQ(RewriteCss(c.css, rewrite), c.expected) << c.css;
    std::string joined;
    // Joins the recorded references with "|" so each case's expected string lists them in order.
    for (const std::string& s : seen) joined += (joined.empty() ? "" : "|") + s;
    EXPECT_EQ(joined, c.seen) << c.css;
  }
}

// Scripts, handlers, outside references, the external entity, foreignObject, animate and xml:base
// must go, while local gradients, uses and the mapped picture stay.
TEST(Svg, NothingActiveLeft) {
  const std::string hostile =
      "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>"
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' onload='alert(1)' "
      "width='10' height='10' xml:base='http://evil.example/'>"
      "<script>alert(2)</script><style>@import 'http://evil.example/a.css'; rect{fill:url(http://evil.example/p)}"
      "</style><defs><linearGradient id='g'><stop offset='0'/></linearGradient></defs>"
      "<rect width='5' height='5' fill='url(#g)' onclick='alert(3)' style='background:url(http://evil.example/s)'/>"
      "<circle r='2' filter='url(http://evil.example/f#x)'/>"
      "<image xlink:href='http://evil.example/i.png' width='1' height='1'/>"
      "<image href='local.png' width='1' height='1'/>"
      "<use xlink:href='http://evil.example/u.svg#a'/><use href='#g'/>"
      "<foreignObject><iframe xmlns='http://www.w3.org/1999/xhtml' src='http://evil.example/'/></foreignObject>"
      "<a xlink:href='javascript:alert(4)'><text>link</text></a>"
      "<animate attributeName='href' to='javascript:alert(5)'/><text>&e;kept</text></svg>";
  std::vector<std::string> asked;
  std::string reason;
  const std::optional<std::string> clean = SanitiseSvg(
      hostile,
      [&](std::string_view ref, bool) -> std::optional<std::string> {
        asked.emplace_back(ref);
        if (ref.find("evil") != std::string_view::npos) return std::nullopt;
        return "pictures/" + std::string(ref);
      },
      reason);
  ASSERT_TRUE(clean) << reason;
  EXPECT_TRUE(WellFormed(*clean)) << *clean;
  for (std::string_view gone : {"evil", "script", "alert", "onload", "onclick", "foreignObject", "iframe", "javascript",
                                "animate", "xml:base", "passwd", "@import"})
    EXPECT_EQ(clean->find(gone), std::string::npos) << gone << " in " << *clean;
  // The output is serialised again: attribute values are double-quoted, with inner quotes as
  // &quot;, and empty elements get a separate end tag.
  for (std::string_view kept : {"fill=\"url(&quot;#g&quot;)\"", "<stop offset=\"0\"></stop>",
                                "<image href=\"pictures/local.png\"", "<use href=\"#g\"></use>", "kept</text>"})
    EXPECT_NE(clean->find(kept), std::string::npos) << kept << " not in " << *clean;
  // An unparsable document and a root other than svg are both refused.
  EXPECT_FALSE(SanitiseSvg(
      "<svg", [](std::string_view, bool) { return std::nullopt; }, reason));
  EXPECT_FALSE(SanitiseSvg(
      "<html xmlns='http://www.w3.org/1999/xhtml'/>", [](std::string_view, bool) { return std::nullopt; }, reason));
}
}  // namespace
}  // namespace ebook::epub
