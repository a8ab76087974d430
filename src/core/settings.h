// The book's settings: the INI text of the settings entry "XSE1.KEVU", read
// once while the main window is created, and the DATA flags.
//
// Texts are GBK byte strings. Section and key names compare without regard
// to the case of Latin letters, byte by byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/book_format.h"

namespace ebook {

class BookImage;

// A settings line keeps at most this many bytes; the rest of it is dropped.
inline constexpr size_t kMaxSettingsLineBytes = 4096;

// Calls `visit` with each line of the settings text, in order: the whole
// text is trimmed first; CR LF ends a line, and so do a lone LF and a lone CR
// (texts written by other tools); each line keeps at most its first
// kMaxSettingsLineBytes bytes. Nothing is copied.
void ForEachSettingsLine(std::string_view text, const std::function<void(std::string_view line)>& visit);

// A key of a section, both compared without regard to Latin letter case.
struct IniKey {
  std::string section;
  std::string key;
};

// The values of chosen keys of an INI text, parsed from its lines (as
// ForEachSettingsLine gives them):
// - each line is trimmed; empty lines and lines starting with ";" are skipped;
// - "[name]" opens a section named by the trimmed text between the brackets;
//   a later section of a name already seen is never consulted;
// - lines before the first section are skipped;
// - a line with "=" holds trimmed key "=" trimmed value, split at the first
//   "="; a line without "=" matches no key.
// Only the values of the keys given are kept, so memory stays the same however
// long the text is (a book's settings text may hold millions of lines).
class IniText {
 public:
  IniText(std::string_view text, std::vector<IniKey> keys);

  // The value of the first `key` line in the first section `section`, or
  // nullopt when either is absent or the key was not among those given. A
  // present key with nothing after its "=" gives an empty value.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // The value converted by TextToInt (after "0x"/"0X" becomes "$"), or
  // `fallback` when absent, empty or not an integer.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
  // An integer with default 1 (true) or 0 (false); true when not 0.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

 private:
  std::vector<IniKey> keys_;
  std::vector<std::optional<std::string>> values_;  // one per key
};

// Converts an integer text. A text longer than two bytes starting with "0x"
// or "0X" has those two replaced by "$". Then the whole text must be: optional
// spaces, an optional sign, and decimal digits, or hexadecimal digits after
// "$", "x" or "X"; the value must lie in the signed 32-bit range. Anything
// else gives nullopt.
std::optional<int32_t> TextToInt(std::string_view text);

// The value of a colour name (clBlack .. clWindowText, 52 names, any letter
// case), or nullopt. System colours are 0x80000000 plus the Windows
// system-colour index of the element.
std::optional<int32_t> ColorNameToValue(std::string_view name);

// A colour text: a colour name, else an integer as TextToInt converts it.
// Raises EConvertError with kNotAnIntegerMessage otherwise.
int32_t StringToColor(std::string_view text);

// "'%s' is not a valid integer value", as the reader words it.
inline constexpr std::string_view kNotAnIntegerMessage = "'%s' 不是有效的整数值";
// The message (UTF-8, as every message) with `gbk`, the setting's text, in
// place of %s.
std::string NotAnIntegerMessage(std::string_view gbk);

// Every value the reader takes from the settings, in the order it reads them
// (kSettingKeys names the key of each).
struct BookSettings {
  // Every value at its default.
  BookSettings();

  // cSettings
  std::string DATA;
  std::string home;
  // cEve
  std::string start;
  std::string close;
  int32_t width;
  int32_t height;
  bool bookmark;
  // cInfo
  std::string title;  // trimmed after reading
  std::string enumber;
  std::string author;
  std::string email;
  std::string web;
  std::string about;
  // cTool
  std::string logoURL;
  std::string bgColor;  // colour texts, converted by StringToColor where they are applied
  std::string txColor;
  int32_t buttonheight;
  int32_t buttonwidth;
  std::array<std::string, kToolbarButtonCount> BL;  // captions of toolbar buttons 1 to 10 (keys BL1 .. BL10)
  // 搜索, keys 1 to 5: the search panel's texts
  std::array<std::string, kSearchTextDefaults.size()> search;
  // PFiles
  bool UseTOCauto;
  bool UseTOC;

  // The DATA character at `offset`, or '\0' when DATA is shorter (matches no
  // tested value).
  char DataFlag(size_t offset) const { return offset < DATA.size() ? DATA[offset] : '\0'; }

#define EBOOK_DATA_FLAG_ACCESSOR(name, offset, what) \
  char name() const { return DataFlag(offset); }
  EBOOK_DATA_FLAGS(EBOOK_DATA_FLAG_ACCESSOR)
#undef EBOOK_DATA_FLAG_ACCESSOR

  bool operator==(const BookSettings&) const = default;
};

// The value of `key` (one of kSettingKeys) in `settings` as a settings text
// writes it: texts and colours as they are, integers in decimal, switches as
// "1" or "0".
std::string SettingText(const BookSettings& settings, const SettingKey& key);

// Every key the reader reads from the settings.
const std::vector<IniKey>& BookSettingKeys();
// The settings text parsed for BookSettingKeys().
inline IniText ReadSettingsIni(std::string_view text) { return IniText(text, BookSettingKeys()); }

// Reads every setting from the settings text (the entry's content).
BookSettings ReadBookSettingsFromIni(const IniText& ini);
inline BookSettings ReadBookSettingsFromText(std::string_view text) {
  return ReadBookSettingsFromIni(ReadSettingsIni(text));
}
// Reads every setting from the book's settings entry; an absent entry gives
// all defaults. Raises EZDecompressionError when the entry can't be inflated.
BookSettings ReadBookSettings(const BookImage& book);

}  // namespace ebook
