// What a book holds, in one place: the names of its control entries, the
// address its pages have in the reader, the layout of the DATA flags and every
// settings key the reader reads (section, key, the BookSettings field it
// fills, its kind and its default).
//
// Everything that reads or writes a book names these: the settings reader,
// `check`, `settings`, `new`, `pack`, `unpack`, the server's /api/book and the
// reader. Texts are GBK byte strings.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ebook {

// ---- Entry names ----

// Entries named *.KEVU are the book's control entries: the reader reads them
// itself and never shows or extracts them as pages.
inline constexpr std::string_view kControlEntryExtension = ".KEVU";

inline constexpr std::string_view kSettingsEntry = "XSE1.KEVU";       // the settings, an INI text
inline constexpr std::string_view kContentsEntryName = "XTOC.KEVU";   // the contents stream
inline constexpr std::string_view kSplashSecondsEntry = "XSEI.KEVU";  // the splash's whole seconds, decimal text
inline constexpr std::string_view kSplashPictureEntry = "XSE0.KEVU";  // the splash picture, a BMP file
inline constexpr std::string_view kLogoEntry = "LOGO.KEVU";           // the toolbar's logo, a BMP file

// The toolbar buttons: 1 Back, 2 Forward, 3 Reload, 4 Home, 5 Stop, 6 Search,
// 7 Print, 8 About, 9 Exit, 10 Contents.
inline constexpr int kToolbarButtonCount = 10;
// Button n's own picture (a BMP file) is entry kButtonPictureEntries[n - 1].
inline constexpr std::array<std::string_view, kToolbarButtonCount> kButtonPictureEntries = {
    "B1.KEVU", "B2.KEVU", "B3.KEVU", "B4.KEVU", "B5.KEVU", "B6.KEVU", "B7.KEVU", "B8.KEVU", "B9.KEVU", "B10.KEVU"};
inline constexpr std::string_view ButtonPictureEntry(int n) {
  return n >= 1 && n <= kToolbarButtonCount ? kButtonPictureEntries[static_cast<size_t>(n - 1)] : std::string_view();
}
// The order in which the reader places the buttons from the left.
inline constexpr std::array<int, kToolbarButtonCount> kToolbarButtonOrder = {1, 2, 5, 3, 4, 10, 6, 7, 8, 9};

// ---- Addresses ----

// A page of the book, read from the book itself (protocol mode), is at this
// prefix followed by its entry name.
inline constexpr std::string_view kBookAddressPrefix = "http://ebook/";

// ---- DATA ----

// The DATA flags: one character each at a fixed offset of the [cSettings]
// DATA text. X(name, offset, what its values do). Button n shows when the
// character at offset n - 1 is '1'.
#define EBOOK_DATA_FLAGS(X)                                                                                           \
  X(ShowBack, 0, "'1': toolbar button 1, Back, is shown")                                                             \
  X(ShowForward, 1, "'1': button 2, Forward, is shown")                                                               \
  X(ShowReload, 2, "'1': button 3, Reload, is shown")                                                                 \
  X(ShowHome, 3, "'1': button 4, Home, is shown")                                                                     \
  X(ShowStop, 4, "'1': button 5, Stop, is shown")                                                                     \
  X(ShowSearch, 5, "'1': button 6, Search, is shown")                                                                 \
  X(ShowPrint, 6, "'1': button 7, Print, is shown")                                                                   \
  X(ShowAbout, 7, "'1': button 8, About, is shown")                                                                   \
  X(ShowExit, 8, "'1': button 9, Exit, is shown")                                                                     \
  X(ShowContents, 9, "'1': button 10, Contents, is shown")                                                            \
  X(NoContextMenu, 10, "'1': no context menu on pages")                                                               \
  X(LogoMode, 15, "'1': logo from controls/logo.bmp; '2': no logo; other: the built-in logo")                         \
  X(LogoStretch, 16, "'1' (with LogoMode 1): the logo is stretched to its area")                                      \
  X(ExtractMode, 17, "'1': pages are written to a temporary folder and opened from there; other: read from the book") \
  X(HideToolbar, 18, "'1': no toolbar at all")                                                                        \
  X(StepContents, 19,                                                                                                 \
    "'1': Back and Forward step through the contents; '0': through the page history; other: they do nothing")         \
  X(FrameStyle, 28, "'0' no frame, '1' fixed, '2' sizeable, '3' fixed tool window, '4' sizeable tool window")         \
  X(Placement, 29, "with FrameStyle 1 or 2: '0' centred, '1' minimised, '2' maximised, other: the system's choice")   \
  X(MinimizeIcon, 30, "with FrameStyle 1 or 2: '0' removes the minimise box")                                         \
  X(MaximizeIcon, 31, "with FrameStyle 1 or 2: '0' removes the maximise box")                                         \
  X(SystemMenuIcon, 32, "with FrameStyle 1 or 2: '0' removes the system menu and the close box")                      \
  X(ToolbarBottom, 33, "'1': the toolbar at the bottom of the window")

struct DataFlagInfo {
  std::string_view name;
  size_t offset;
  std::string_view what;  // what its values do, for authors
};

#define EBOOK_DATA_FLAG_INFO(name, offset, what) DataFlagInfo{#name, offset, what},
inline constexpr DataFlagInfo kDataFlags[] = {EBOOK_DATA_FLAGS(EBOOK_DATA_FLAG_INFO)};
#undef EBOOK_DATA_FLAG_INFO

// The offsets of the flags by name: DataOffset::kShowBack ...
struct DataOffset {
#define EBOOK_DATA_FLAG_OFFSET(name, offset, what) static constexpr size_t k##name = offset;
  EBOOK_DATA_FLAGS(EBOOK_DATA_FLAG_OFFSET)
#undef EBOOK_DATA_FLAG_OFFSET
};

// The reader reads DATA offsets 0 to 33: a complete DATA has 34 characters.
inline constexpr size_t kDataLength = DataOffset::kToolbarBottom + 1;

// ---- Settings ----

// "搜索" (Search): the section of the search panel's texts.
#define EBOOK_SEARCH_SECTION "\xCB\xD1\xCB\xF7"
inline constexpr std::string_view kSearchSection = EBOOK_SEARCH_SECTION;
inline constexpr std::string_view kSettingsSection = "cSettings";
inline constexpr std::string_view kDataKey = "DATA";

// The defaults of the five 搜索 texts: "搜索当前页面:", "搜索这个页面",
// "搜索所有页面:", "搜索结果:" and "关闭" (search this page: / search this page /
// search all pages: / search results: / close).
#define EBOOK_SEARCH_TEXT_1 "\xCB\xD1\xCB\xF7\xB5\xB1\xC7\xB0\xD2\xB3\xC3\xE6:"
#define EBOOK_SEARCH_TEXT_2 "\xCB\xD1\xCB\xF7\xD5\xE2\xB8\xF6\xD2\xB3\xC3\xE6"
#define EBOOK_SEARCH_TEXT_3 "\xCB\xD1\xCB\xF7\xCB\xF9\xD3\xD0\xD2\xB3\xC3\xE6:"
#define EBOOK_SEARCH_TEXT_4 "\xCB\xD1\xCB\xF7\xBD\xE1\xB9\xFB:"
#define EBOOK_SEARCH_TEXT_5 "\xB9\xD8\xB1\xD5"
inline constexpr std::array<std::string_view, 5> kSearchTextDefaults = {
    EBOOK_SEARCH_TEXT_1, EBOOK_SEARCH_TEXT_2, EBOOK_SEARCH_TEXT_3, EBOOK_SEARCH_TEXT_4, EBOOK_SEARCH_TEXT_5};

// How the reader takes a setting's value.
enum class SettingKind {
  kText,     // the trimmed text after "=", as it is
  kInteger,  // TextToInt; the default when absent, empty or not an integer
  kSwitch,   // an integer, true when not 0; the default when absent, false when not an integer
  kColour,   // a text that StringToColor converts where the reader applies it
};

// Every key the reader reads, in the order it reads them:
// X(section, key, BookSettings field, kind, default).
#define EBOOK_SETTING_KEYS(X)                                                   \
  X("cSettings", "DATA", DATA, kText, "")                                       \
  X("cSettings", "home", home, kText, "")                                       \
  X("cEve", "start", start, kText, "")                                          \
  X("cEve", "close", close, kText, "")                                          \
  X("cEve", "width", width, kInteger, 640)                                      \
  X("cEve", "height", height, kInteger, 480)                                    \
  X("cEve", "bookmark", bookmark, kSwitch, false)                               \
  X("cInfo", "title", title, kText, "TESKAR eBook") /* trimmed after reading */ \
  X("cInfo", "enumber", enumber, kText, "")                                     \
  X("cInfo", "author", author, kText, "")                                       \
  X("cInfo", "email", email, kText, "")                                         \
  X("cInfo", "web", web, kText, "")                                             \
  X("cInfo", "about", about, kText, "")                                         \
  X("cTool", "logoURL", logoURL, kText, "")                                     \
  X("cTool", "bgColor", bgColor, kColour, "")                                   \
  X("cTool", "txColor", txColor, kColour, "")                                   \
  X("cTool", "buttonheight", buttonheight, kInteger, 45)                        \
  X("cTool", "buttonwidth", buttonwidth, kInteger, 48)                          \
  X("cTool", "BL1", BL[0], kText, "")                                           \
  X("cTool", "BL2", BL[1], kText, "")                                           \
  X("cTool", "BL3", BL[2], kText, "")                                           \
  X("cTool", "BL4", BL[3], kText, "")                                           \
  X("cTool", "BL5", BL[4], kText, "")                                           \
  X("cTool", "BL6", BL[5], kText, "")                                           \
  X("cTool", "BL7", BL[6], kText, "")                                           \
  X("cTool", "BL8", BL[7], kText, "")                                           \
  X("cTool", "BL9", BL[8], kText, "")                                           \
  X("cTool", "BL10", BL[9], kText, "")                                          \
  X(EBOOK_SEARCH_SECTION, "1", search[0], kText, EBOOK_SEARCH_TEXT_1)           \
  X(EBOOK_SEARCH_SECTION, "2", search[1], kText, EBOOK_SEARCH_TEXT_2)           \
  X(EBOOK_SEARCH_SECTION, "3", search[2], kText, EBOOK_SEARCH_TEXT_3)           \
  X(EBOOK_SEARCH_SECTION, "4", search[3], kText, EBOOK_SEARCH_TEXT_4)           \
  X(EBOOK_SEARCH_SECTION, "5", search[4], kText, EBOOK_SEARCH_TEXT_5)           \
  X("PFiles", "UseTOCauto", UseTOCauto, kSwitch, false)                         \
  X("PFiles", "UseTOC", UseTOC, kSwitch, false)

struct SettingKey {
  std::string_view section;
  std::string_view key;
  std::string_view field;  // the BookSettings member it fills
  SettingKind kind;
};

#define EBOOK_SETTING_KEY_INFO(section, key, field, kind, fallback) SettingKey{section, key, #field, SettingKind::kind},
inline constexpr SettingKey kSettingKeys[] = {EBOOK_SETTING_KEYS(EBOOK_SETTING_KEY_INFO)};
#undef EBOOK_SETTING_KEY_INFO

}  // namespace ebook
