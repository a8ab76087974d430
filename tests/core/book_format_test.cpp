#include "core/book_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/extraction.h"
#include "core/project.h"
#include "core/settings.h"
#include "core/settings_switches.h"
#include "core/text.h"

namespace ebook {
namespace {

// Each flag reads its own offset, through its accessor and by its name in a
// [DATA] section, and no two flags share an offset or a name.
TEST(BookFormatTest, EveryDataFlagHasItsOwnOffset) {
  std::set<size_t> offsets;
  std::set<std::string> names;
  for (const DataFlagInfo& f : kDataFlags) {
    EXPECT_LT(f.offset, kDataLength) << f.name;
    EXPECT_TRUE(offsets.insert(f.offset).second) << f.name;
    EXPECT_TRUE(names.insert(UpperAscii(f.name)).second) << f.name;
    EXPECT_FALSE(f.what.empty()) << f.name;

    const std::string data =
        ReadBookSettingsFromText(ComposeNamedSwitches("[DATA]\r\n" + std::string(f.name) + "=7\r\n")).DATA;
    ASSERT_EQ(data.size(), kDataLength) << f.name;
    EXPECT_EQ(data[f.offset], '7') << f.name;
    EXPECT_EQ(std::count(data.begin(), data.end(), '7'), 1) << f.name;
  }
  EXPECT_EQ(offsets.count(kDataLength - 1), 1u) << "the last offset the reader reads has a name";

  // The accessors: a DATA whose every character differs, each accessor
  // reading the one at its flag's offset.
  BookSettings s;
  for (size_t i = 0; i < kDataLength; ++i) s.DATA += static_cast<char>('A' + i);
#define EBOOK_CHECK_ACCESSOR(name, offset, what) EXPECT_EQ(s.name(), static_cast<char>('A' + (offset))) << #name;
  EBOOK_DATA_FLAGS(EBOOK_CHECK_ACCESSOR)
#undef EBOOK_CHECK_ACCESSOR
  // Toolbar button n shows by the flag at offset n - 1, named Show...
  for (int n = 1; n <= kToolbarButtonCount; ++n)
    EXPECT_EQ(kDataFlags[static_cast<size_t>(n - 1)].name.substr(0, 4), "Show") << n;
}

// Every key of the table is read into a field of its own: a text giving each
// key a different value reads back each value from that key.
TEST(BookFormatTest, EverySettingKeyFillsItsOwnField) {
  std::string text;
  std::string section;
  auto value_of = [](size_t i, SettingKind kind) -> std::string {
    switch (kind) {
      case SettingKind::kText: return "text " + std::to_string(i);
      case SettingKind::kColour: return "$" + std::to_string(100 + i);
      case SettingKind::kInteger: return std::to_string(1000 + i);
      case SettingKind::kSwitch: return "1";  // every switch is off by default
    }
    return "";
  };
  std::set<std::string> keys;
  for (size_t i = 0; i < std::size(kSettingKeys); ++i) {
    const SettingKey& k = kSettingKeys[i];
    EXPECT_TRUE(keys.insert(UpperAscii(k.section) + "/" + UpperAscii(k.key)).second) << k.key;
    if (k.section != section) text += "[" + std::string(section = k.section) + "]\r\n";
    text += std::string(k.key) + "=" + value_of(i, k.kind) + "\r\n";
  }
  const BookSettings read = ReadBookSettingsFromText(text);
  const BookSettings defaults;
  for (size_t i = 0; i < std::size(kSettingKeys); ++i) {
    const SettingKey& k = kSettingKeys[i];
    EXPECT_EQ(SettingText(read, k), value_of(i, k.kind)) << k.section << "/" << k.key << " (" << k.field << ")";
    EXPECT_NE(SettingText(read, k), SettingText(defaults, k)) << k.key;
  }
}

// A key written with its default's text reads as the absent key does, and an
// integer or switch that is no integer falls back to the default.
TEST(BookFormatTest, DefaultsReadBackAsTheyAreWritten) {
  const BookSettings defaults;
  EXPECT_EQ(ReadBookSettingsFromText(""), defaults);
  for (const SettingKey& k : kSettingKeys) {
    const std::string head = "[" + std::string(k.section) + "]\r\n" + std::string(k.key) + "=";
    EXPECT_EQ(ReadBookSettingsFromText(head + SettingText(defaults, k) + "\r\n"), defaults) << k.key;
    if (k.kind == SettingKind::kInteger) EXPECT_EQ(ReadBookSettingsFromText(head + "twelve\r\n"), defaults) << k.key;
  }
}

// The control entries: named as the lookup finds them (upper case), all
// control entries, every picture with its project file.
TEST(BookFormatTest, ControlEntryNames) {
  std::vector<std::string_view> entries = {kSettingsEntry, kContentsEntryName, kSplashSecondsEntry, kSplashPictureEntry,
                                           kLogoEntry};
  entries.insert(entries.end(), kButtonPictureEntries.begin(), kButtonPictureEntries.end());
  std::set<std::string_view> distinct(entries.begin(), entries.end());
  EXPECT_EQ(distinct.size(), entries.size());
  for (std::string_view name : entries) {
    EXPECT_TRUE(IsControlEntryName(name)) << name;
    EXPECT_EQ(UpperAscii(name), name) << name;
  }
  for (std::string_view name : {kSplashSecondsEntry, kSplashPictureEntry, kLogoEntry})
    EXPECT_NE(RoleOfEntry(name), nullptr) << name;
  for (int n = 1; n <= kToolbarButtonCount; ++n) {
    const ControlRole* role = RoleOfEntry(ButtonPictureEntry(n));
    ASSERT_NE(role, nullptr) << n;
    EXPECT_EQ(role->file.substr(0, 6 + std::to_string(n).size() + 1), "button" + std::to_string(n) + "-") << n;
  }
  EXPECT_EQ(ButtonPictureEntry(0), "");
  EXPECT_EQ(ButtonPictureEntry(kToolbarButtonCount + 1), "");

  std::vector<int> order(kToolbarButtonOrder.begin(), kToolbarButtonOrder.end());
  std::sort(order.begin(), order.end());
  for (int n = 1; n <= kToolbarButtonCount; ++n) EXPECT_EQ(order[static_cast<size_t>(n - 1)], n);
}

}  // namespace
}  // namespace ebook
