/*
 * Reads the book's settings text into BookSettings and converts the integer and colour texts it
 * holds. ForEachSettingsLine splits the text into capped lines, IniText keeps only the values of
 * the keys it is given, and the Read methods turn those values into strings, integers and
 * switches, falling back to the value the caller passes. The list macro EBOOK_SETTING_KEYS drives
 * the defaults, the type checks, SettingText and ReadBookSettingsFromIni. The last two walk
 * kSettingKeys in step with the macro, so both must list the keys in the same order.
 */
#include "core/settings.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

#include "codec/text_kinds.h"
#include "core/book_image.h"
#include "core/errors.h"
#include "core/percent_encoding.h"
#include "core/text.h"

namespace ebook {

void ForEachSettingsLine(std::string_view text, const std::function<void(std::string_view)>& visit) {
  text = Trim(text);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    // A longer line is cut here, but pos still moves to the real line end, so the tail is dropped
    // rather than read as a line of its own.
    visit(text.substr(pos, std::min(end - pos, kMaxSettingsLineBytes)));
    pos = end;
    // A CR is consumed first, then an LF that stands alone (pos == end) or follows that CR, so
    // each line end is consumed as one unit and a second LF or CR starts an empty line. For
    // "a\r\n\nb" the visits are "a", "" and "b".
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n' && (pos == end || text[pos - 1] == '\r')) ++pos;
  }
}

// values_ is sized from keys_ after the move, which works only because keys_ is declared before
// values_ in the class; with the declarations swapped, values_ would read keys_ before it is
// built.
IniText::IniText(std::string_view text, std::vector<IniKey> keys) : keys_(std::move(keys)), values_(keys_.size()) {
  // The sections named by the keys, each with the keys it holds. Only the
  // first section of each name is read; every other line costs nothing.
  struct Wanted {
    std::string_view name;
    std::vector<size_t> keys;  // indices into keys_
    bool seen = false;
  };
  // Each name views the section text held in keys_, which is not changed after this point.
  std::vector<Wanted> sections;
  for (size_t i = 0; i < keys_.size(); ++i) {
    auto it = std::find_if(sections.begin(), sections.end(),
                           [&](const Wanted& w) { return EqualsNoCase(w.name, keys_[i].section); });
    // Sections are grouped without regard to letter case, so keys given under "cInfo" and "CINFO"
    // share one entry.
    if (it == sections.end()) it = sections.insert(sections.end(), Wanted{keys_[i].section, {}});
    it->keys.push_back(i);
  }
  // current points into sections, which no longer grows, so the pointer stays valid for the whole
  // parse.
  Wanted* current = nullptr;
  ForEachSettingsLine(text, [&](std::string_view raw) {
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') return;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string_view name = Trim(line.substr(1, line.size() - 2));
      // Every header resets current, so the key lines of a section nobody asked for are ignored;
      // "[]" opens a section with an empty name.
      current = nullptr;
      for (Wanted& w : sections) {
        if (!EqualsNoCase(w.name, name)) continue;
        // Only a section's first header can make it current; a repeat leaves current null, so its
        // key lines are ignored even when keys were missing from the first one.
        if (!w.seen) current = &w;
        w.seen = true;
        break;
      }
      return;
    }
    if (current == nullptr) return;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = Trim(line.substr(0, eq));
    for (size_t i : current->keys) {
      // The first line of a key wins and later lines of it are ignored. If the same section and
      // key were given twice to the constructor, both slots take the value.
      if (values_[i] || !EqualsNoCase(keys_[i].key, key)) continue;
      values_[i].emplace(Trim(line.substr(eq + 1)));
    }
  });
}

std::optional<std::string> IniText::Find(std::string_view section, std::string_view key) const {
  // Returns a copy of the slot of the first matching key given to the constructor; a key never
  // given finds nothing even when the text holds it.
  for (size_t i = 0; i < keys_.size(); ++i)
    if (EqualsNoCase(keys_[i].section, section) && EqualsNoCase(keys_[i].key, key)) return values_[i];
  return std::nullopt;
}

std::string IniText::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  std::optional<std::string> value = Find(section, key);
  return value ? std::move(*value) : std::string(fallback);
}

int32_t IniText::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
  // An absent key reads as "", which TextToInt rejects, so absent, empty and non-numeric values
  // all give fallback.
  return TextToInt(ReadString(section, key, "")).value_or(fallback);
}

bool IniText::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // For example "2" gives true, "0" gives false and "yes" gives the fallback.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

std::optional<int32_t> TextToInt(std::string_view text) {
  std::string replaced;
  // Only a "0x" at the very first byte is rewritten: " 0x10" keeps it, reads "0" as a decimal
  // digit and fails at "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    replaced = "$";
    replaced += text.substr(2);
    text = replaced;
  }
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  }
  // A text of only spaces, a sign or a base mark has no digits and gives nullopt. Trailing spaces
  // are not digits and fail too.
  if (i == text.size()) return std::nullopt;
  // The magnitude may reach 2^31 only for a negative number.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = base == 16 ? HexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + digit;
    // Checking after each digit keeps magnitude at most 2^31 before the next multiply, so the
    // int64 never overflows. "2147483648" fails while "-2147483648" gives the minimum; "$FFFFFFFF"
    // exceeds the positive limit and fails.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

namespace {

struct ColorName {
  std::string_view name;
  uint32_t value;
};

// A system colour: the Windows system-colour index (COLOR_...) of the element.
constexpr uint32_t SystemColor(uint32_t index) { return 0x80000000u + index; }

// Plain colours hold red in the low byte and blue in the high byte, as clRed 0x0000FF and clBlue
// 0xFF0000 show.
constexpr ColorName kColorNames[] = {
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clActiveBorder", SystemColor(10)},
    {"clActiveCaption", SystemColor(2)},
    {"clAppWorkSpace", SystemColor(12)},
    {"clBackground", SystemColor(1)},
    {"clBtnFace", SystemColor(15)},
    {"clBtnHighlight", SystemColor(20)},
    {"clBtnShadow", SystemColor(16)},
    {"clBtnText", SystemColor(18)},
    {"clCaptionText", SystemColor(9)},
    {"clDefault", 0x20000000},
    {"clGradientActiveCaption", SystemColor(27)},
    {"clGradientInactiveCaption", SystemColor(28)},
    {"clGrayText", SystemColor(17)},
    {"clHighlight", SystemColor(13)},
    {"clHighlightText", SystemColor(14)},
    {"clHotLight", SystemColor(26)},
    {"clInactiveBorder", SystemColor(11)},
    {"clInactiveCaption", SystemColor(3)},
    {"clInactiveCaptionText", SystemColor(19)},
    {"clInfoBk", SystemColor(24)},
    {"clInfoText", SystemColor(23)},
    {"clMenu", SystemColor(4)},
    {"clMenuBar", SystemColor(30)},
    {"clMenuHighlight", SystemColor(29)},
    {"clMenuText", SystemColor(7)},
    {"clNone", 0x1FFFFFFF},
    {"clScrollBar", SystemColor(0)},
    {"cl3DDkShadow", SystemColor(21)},
    {"cl3DLight", SystemColor(22)},
    {"clWindow", SystemColor(5)},
    {"clWindowFrame", SystemColor(6)},
    {"clWindowText", SystemColor(8)},
};
static_assert(std::size(kColorNames) == 52);

}  // namespace

std::optional<int32_t> ColorNameToValue(std::string_view name) {
  for (const ColorName& c : kColorNames)
    if (EqualsNoCase(c.name, name)) return static_cast<int32_t>(c.value);
  return std::nullopt;
}

std::string NotAnIntegerMessage(std::string_view gbk) {
  return ReplaceAll(kNotAnIntegerMessage, "%s", ToUtf8Lossy(GbkText(gbk)).view());
}

int32_t StringToColor(std::string_view text) {
  // Names are tried first, so a name is never read as a number: "clRed" gives 0x0000FF and "$FF"
  // gives 255.
  if (std::optional<int32_t> named = ColorNameToValue(text)) return *named;
  if (std::optional<int32_t> number = TextToInt(text)) return *number;
  throw EConvertError(NotAnIntegerMessage(text));
}

namespace {

// Each field's type follows from its kind.
template <typename Field>
constexpr bool FitsKind(SettingKind kind) {
  // Text and colour fields are strings; colour texts stay text until StringToColor is applied
  // where they are used. A kind this switch does not list gives false, which fails the assertion
  // below.
  switch (kind) {
    case SettingKind::kText:
    case SettingKind::kColour: return std::is_same_v<Field, std::string>;
    case SettingKind::kInteger: return std::is_same_v<Field, int32_t>;
    case SettingKind::kSwitch: return std::is_same_v<Field, bool>;
  }
  return false;
}
#define EBOOK_SETTING_FITS(section, key, field, kind, fallback)                                                  \
  static_assert(FitsKind<std::remove_cvref_t<decltype(std::declval<BookSettings&>().field)>>(SettingKind::kind), \
                "the field of " section "/" key " does not hold its kind");
// Expands to one static_assert per setting, so a field whose type does not match its kind stops
// the build.
EBOOK_SETTING_KEYS(EBOOK_SETTING_FITS)
#undef EBOOK_SETTING_FITS

void ReadInto(const IniText& ini, const SettingKey& k, std::string& field) {
  // Each ReadInto passes the field's current value, the default set by the constructor, as
  // fallback, so an absent or unreadable key leaves the default in place; overload resolution
  // picks the reader by the field's type.
  field = ini.ReadString(k.section, k.key, field);
}
void ReadInto(const IniText& ini, const SettingKey& k, int32_t& field) {
  field = ini.ReadInteger(k.section, k.key, field);
}
void ReadInto(const IniText& ini, const SettingKey& k, bool& field) { field = ini.ReadBool(k.section, k.key, field); }

std::string AsText(const std::string& value) { return value; }
std::string AsText(int32_t value) { return std::to_string(value); }
std::string AsText(bool value) { return value ? "1" : "0"; }

}  // namespace

BookSettings::BookSettings() {
#define EBOOK_SETTING_DEFAULT(section, key, field, kind, fallback) field = fallback;
  EBOOK_SETTING_KEYS(EBOOK_SETTING_DEFAULT)
#undef EBOOK_SETTING_DEFAULT
}

std::string SettingText(const BookSettings& settings, const SettingKey& key) {
  // key must be an element of kSettingKeys. Its position counts down through the expansions below
  // in EBOOK_SETTING_KEYS order, so kSettingKeys[2] fails the first two tests (2, then 1) and
  // returns the third field.
  size_t index = static_cast<size_t>(&key - kSettingKeys);
#define EBOOK_SETTING_TEXT(section, key, field, kind, fallback) \
  if (index-- == 0) return AsText(settings.field);
  EBOOK_SETTING_KEYS(EBOOK_SETTING_TEXT)
#undef EBOOK_SETTING_TEXT
  return {};
}

const std::vector<IniKey>& BookSettingKeys() {
  // Built once, on the first call; every later call returns the same vector.
  static const std::vector<IniKey> keys = [] {
    std::vector<IniKey> k;
    for (const SettingKey& key : kSettingKeys) k.push_back({std::string(key.section), std::string(key.key)});
    return k;
  }();
  return keys;
}

BookSettings ReadBookSettingsFromIni(const IniText& ini) {
  BookSettings s;
  // key advances once per expansion, so a field takes the value of the key at its own position in
  // kSettingKeys.
  const SettingKey* key = kSettingKeys;
#define EBOOK_READ_SETTING(section, name, field, kind, fallback) ReadInto(ini, *key++, s.field);
  EBOOK_SETTING_KEYS(EBOOK_READ_SETTING)
#undef EBOOK_READ_SETTING
  s.title = TrimCopy(s.title);
  return s;
}

BookSettings ReadBookSettings(const BookImage& book) { return ReadBookSettingsFromText(book.GetEntry(kSettingsEntry)); }

}  // namespace ebook
