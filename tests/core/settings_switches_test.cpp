/*
 * Tests the conversion between two forms of a book's settings text. In the packed form, the switch
 * string is a DATA= line under [cSettings]. In the named form, each switch is a NAME=VALUE line in
 * its own [DATA] section. ComposeNamedSwitches packs the named lines into a DATA= line and drops
 * the [DATA] section. NameSwitches unpacks the DATA line into named lines and returns notes for
 * anything it cannot name. Most checks compare the parsed result of ReadBookSettingsFromText
 * rather than raw text, and they also cover round trips and error messages that name the offending
 * line.
 */
#include "core/settings_switches.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/settings.h"

namespace ebook {
namespace {

// The message of the error ComposeNamedSwitches raises, or "" when none.
std::string ComposeError(const std::string& text) {
  // Only std::invalid_argument is caught, so any other exception escapes and fails the test
  // instead of reading as an error message.
  try {
    ComposeNamedSwitches(text);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(NamedSwitches, ComposeIntoTheFirstSettingsSection) {
  const std::string text =
      "; comment\n"
      "[cSettings]\n"
      "home=index.htm\n"
      "[DATA]\n"
      "; the toolbar\n"
      "ShowBack=1\n"
      "  frameStyle = 2 \n"
      "ToolbarBottom=1\n"
      "\n"
      "[cInfo]\n"
      "title=T\n"
      "[cSettings]\n"
      "DATA=ignored by the reader\n";
  // The [DATA] lines are matched without regard to letter case or blanks around the name and
  // value, as "  frameStyle = 2 " shows.
  const std::string composed = ComposeNamedSwitches(text);
  // Offsets with no named switch are filled with '0' up to 34 characters: ShowBack sets offset 0,
  // frameStyle offset 28 and ToolbarBottom offset 33.
  std::string data(34, '0');
  data[0] = '1';
  data[28] = '2';
  data[33] = '1';
  // The [DATA] section, its comment and its trailing blank line vanish, and DATA= goes directly
  // under the first [cSettings] header, ahead of home. The later [cSettings] section is copied
  // through untouched.
  EXPECT_EQ(composed, "; comment\n[cSettings]\nDATA=" + data +
                          "\nhome=index.htm\n[cInfo]\ntitle=T\n[cSettings]\nDATA=ignored by the reader\n");
  const BookSettings s = ReadBookSettingsFromText(composed);
  // The reader takes the DATA composed into the first section, not the one in the later
  // [cSettings] section.
  EXPECT_EQ(s.DATA, data);
  EXPECT_EQ(s.home, "index.htm");
  EXPECT_EQ(s.title, "T");
}

TEST(NamedSwitches, ComposeMakesTheSettingsSectionWhenAbsent) {
  // With no [cSettings] section, one is created at the very start, the CR LF line ends are kept,
  // and the lower case [data] header still counts as the switch section.
  const std::string composed = ComposeNamedSwitches("[cInfo]\r\ntitle=T\r\n[data]\r\nExtractMode=1\r\n");
  EXPECT_EQ(composed.rfind("[cSettings]\r\nDATA=", 0), 0u) << composed;
  const BookSettings s = ReadBookSettingsFromText(composed);
  EXPECT_EQ(s.ExtractMode(), '1');
  EXPECT_EQ(s.DATA.size(), 34u);
  EXPECT_EQ(s.title, "T");
  // The switch name does not survive in the output; only its packed character does.
  EXPECT_EQ(composed.find("ExtractMode"), std::string::npos);
}

TEST(NamedSwitches, TextWithoutSwitchesIsUnchanged) {
  // The text comes back byte for byte when there is no [DATA] section, and [DATA2] does not count
  // as one.
  for (const std::string text : {"", "[cSettings]\r\nDATA=1010\r\n", "no sections at all", "[DATA2]\nShowBack=1"})
    EXPECT_EQ(ComposeNamedSwitches(text), text);
}

TEST(NamedSwitches, ErrorsNameTheLine) {
  struct Case {
    std::string text;
    std::string message_start;
  };
  // Line numbers count from 1. The cases cover a misspelled name, a value that is not exactly one
  // byte (two characters, none, or a two-byte character), the same name twice in any letter case,
  // a line with no '=', a second [DATA] section even with another section between, and a DATA key
  // that already exists.
  const Case cases[] = {
      {"[DATA]\nShowBack=1\nShowBak=1\n", "line 3: no switch is named 'ShowBak'"},
      {"[DATA]\nShowBack=11\n", "line 2: ShowBack takes one character"},
      {"[DATA]\nShowBack=\n", "line 2: ShowBack takes one character"},
      {"[DATA]\nShowBack=\xD6\xD0\n", "line 2: ShowBack takes one character"},
      {"[DATA]\nShowBack=1\nshowback=0\n", "line 3: ShowBack is given twice"},
      {"[DATA]\nShowBack\n", "line 2: a named switch is written NAME=VALUE"},
      {"[DATA]\nShowBack=1\n[cInfo]\n[DATA]\n", "line 4: a second [DATA] section"},
      {"[cSettings]\nhome=a\nDATA=1\n[DATA]\nShowBack=1\n", "line 3: DATA is given here and as named switches"},
  };
  for (const Case& c : cases) {
    const std::string error = ComposeError(c.text);
    // rfind with position 0 tests only for a prefix, so the message may carry more text after the
    // expected start.
    EXPECT_EQ(error.rfind(c.message_start, 0), 0u) << c.text << "\n gave: " << error;
  }
}

TEST(NamedSwitches, NamedFormReadsTheSame) {
  const std::string data = "1111111111000000000000000000201110";
  const std::string text = "[cSettings]\r\nDATA=" + data + "\r\nhome=index.htm\r\n[cInfo]\r\ntitle=T\r\n";
  const NamedSwitchesText named = NameSwitches(text);
  // No notes, because every nonzero character of this DATA sits at a named offset.
  EXPECT_TRUE(named.notes.empty());
  EXPECT_EQ(named.text.find("DATA="), std::string::npos) << named.text;
  // The new [DATA] section is not at the start of the text, since the match requires a CR LF
  // before its header.
  EXPECT_NE(named.text.find("\r\n[DATA]\r\nShowBack=1\r\n"), std::string::npos) << named.text;
  // The name is written as FrameStyle, with a capital F, for the '2' at offset 28.
  EXPECT_NE(named.text.find("FrameStyle=2\r\n"), std::string::npos);
  // Equality is checked on the parsed settings, not the text, because naming and packing may move
  // lines.
  EXPECT_EQ(ReadBookSettingsFromText(ComposeNamedSwitches(named.text)), ReadBookSettingsFromText(text));
}

TEST(NamedSwitches, UnpackThenPackGivesTheSettingsBack) {
  // Whatever the settings end with (a key, a comment, a blank line), the
  // named form packs into the very text it came from, every time.
  const std::string data = "1111111111000000000000000000201110";
  for (const std::string end : {"UseTOC=1\r\n", "UseTOC=1\r\n; switches follow\r\n", "UseTOC=1\r\n\r\n"}) {
    const std::string text = "[cSettings]\r\nDATA=" + data + "\r\nhome=index.htm\r\n[PFiles]\r\n" + end;
    std::string packed = text;
    // A second round shows the result is stable: packing the text that naming produced from packed
    // text gives the same bytes again.
    for (int round = 1; round <= 2; ++round) {
      packed = ComposeNamedSwitches(NameSwitches(packed).text);
      EXPECT_EQ(packed, text) << "round " << round;
    }
  }
}

TEST(NamedSwitches, WhatTheNamedFormCannotSayStaysAsItWas) {
  struct Case {
    std::string data;
    std::string note;
  };
  const Case cases[] = {
      {"1111", "it has 4 characters, not 34"},
      {"1111111111000010000000000000201110", "offset 14, which has no name, holds '1'"},
      {"1111111111000000000000000000201 10", "offset 31 is not a printable ASCII character"},
  };
  for (const Case& c : cases) {
    const std::string text = "[cSettings]\r\nDATA=" + c.data + "\r\n[cInfo]\r\ntitle=T\r\n";
    const NamedSwitchesText named = NameSwitches(text);
    // What cannot be named leaves the text exactly as given, and one note explains why.
    EXPECT_EQ(named.text, text);
    ASSERT_EQ(named.notes.size(), 1u) << c.data;
    EXPECT_NE(named.notes[0].find(c.note), std::string::npos) << named.notes[0];
  }
}

TEST(NamedSwitches, AnOwnDataSectionIsLeftOutWithANote) {
  // The reader never reads a section named DATA; pack would take it for
  // switches (and refuse this one), so the named form leaves it out.
  const std::string text = "[cInfo]\r\ntitle=T\r\n[DATA]\r\nnot a switch\r\n[cEve]\r\nwidth=700\r\n";
  const NamedSwitchesText named = NameSwitches(text);
  // The foreign [DATA] section and its line are removed, while the sections on either side stay in
  // their order.
  EXPECT_EQ(named.text, "[cInfo]\r\ntitle=T\r\n[cEve]\r\nwidth=700\r\n");
  ASSERT_EQ(named.notes.size(), 1u);
  EXPECT_NE(named.notes[0].find("[DATA] section is left out"), std::string::npos);
}

TEST(NamedSwitches, OnlyTheDataKeyTheReaderReadsIsNamed) {
  // A second cSettings section and a DATA key after another DATA key are not read.
  const std::string data(34, '1');
  // Only the zeros of the first DATA key in the first [cSettings] section are expected. Any '1'
  // reaching the result would mean a later DATA line was named.
  std::string expected_data(34, '0');
  const std::string text =
      "[cSettings]\nDATA=" + std::string(34, '0') + "\nDATA=" + data + "\n[cSettings]\nDATA=" + data + "\n";
  const NamedSwitchesText named = NameSwitches(text);
  EXPECT_EQ(ReadBookSettingsFromText(ComposeNamedSwitches(named.text)).DATA, expected_data);
}

}  // namespace
}  // namespace ebook
