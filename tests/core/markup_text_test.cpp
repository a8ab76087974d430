#include "core/markup_text.h"

#include <gtest/gtest.h>

#include <string>

namespace ebook {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(XmlCharacters, KeepsWhatXmlMayHoldAndReplacesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain <b> & ]]>", "plain <b> & ]]>"},  // escaped by the writer, not here
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("nul\0bell\x07", 9), "nul" + kFffd + "bell" + kFffd},
      {"\xC3\xA9 \xE6\x98\xA5 \xF0\x9F\x93\x96", "\xC3\xA9 \xE6\x98\xA5 \xF0\x9F\x93\x96"},
      {"bad \xB4\xBA end", "bad " + kFffd + kFffd + " end"},  // GBK bytes, not UTF-8
      {"\xC0\xAF", kFffd + kFffd},                            // overlong
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},                // a surrogate
      {"\xEF\xBF\xBE", kFffd},                                // U+FFFE
      {"cut \xE6\x98", "cut " + kFffd + kFffd},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(XmlCharacters(in), out) << in;
}

// One row a text; each column what one rule makes of it.
TEST(MarkupText, EachRuleEscapesWhatItsPlaceNeeds) {
  struct Case {
    std::string in, xml_text, xml_attribute, html_text, html_attribute;
  };
  const Case cases[] = {
      {"a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
      {"say \"hi\" 'x'", "say \"hi\" 'x'", "say &quot;hi&quot; 'x'", "say \"hi\" 'x'", "say &quot;hi&quot; 'x'"},
      {"&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"},  // never taken as already escaped
      {"t\tl\nc\r", "t\tl\nc\r", "t&#9;l&#10;c&#13;", "t\tl\nc\r", "t\tl\nc\r"},
      // XML cannot hold these at all; HTML keeps bytes as they are.
      {std::string("x\0\x01\x1B\xEF\xBF\xBEy", 8), "xy", "xy", std::string("x\0\x01\x1B\xEF\xBF\xBEy", 8),
       std::string("x\0\x01\x1B\xEF\xBF\xBEy", 8)},
      {"\xE7\xAC\xAC\xE4\xBA\x8C", "\xE7\xAC\xAC\xE4\xBA\x8C", "\xE7\xAC\xAC\xE4\xBA\x8C", "\xE7\xAC\xAC\xE4\xBA\x8C",
       "\xE7\xAC\xAC\xE4\xBA\x8C"},
      // GBK: trail bytes are 0x40 and above, so none is taken for markup.
      {"\xB5\xDA<\xB6\xFE>", "\xB5\xDA&lt;\xB6\xFE&gt;", "\xB5\xDA&lt;\xB6\xFE&gt;", "\xB5\xDA&lt;\xB6\xFE&gt;",
       "\xB5\xDA&lt;\xB6\xFE&gt;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XmlText(c.in), c.xml_text) << c.in;
    EXPECT_EQ(XmlAttribute(c.in), c.xml_attribute) << c.in;
    EXPECT_EQ(HtmlText(c.in), c.html_text) << c.in;
    EXPECT_EQ(HtmlAttribute(c.in), c.html_attribute) << c.in;
  }
}

TEST(MarkupText, AppendingAddsToWhatIsThere) {
  std::string out = "<p>";
  AppendXmlText(out, "1 < 2");
  out += "</p><a title=\"";
  AppendXmlAttribute(out, "\"q\"");
  EXPECT_EQ(out, "<p>1 &lt; 2</p><a title=\"&quot;q&quot;");
}

}  // namespace
}  // namespace ebook
