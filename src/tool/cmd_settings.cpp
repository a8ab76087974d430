// settings: the values the reader takes from a book's settings entry.
#include <cstdio>
#include <string>

#include "core/book_image.h"
#include "core/errors.h"
#include "core/settings.h"
#include "tool/book_input.h"
#include "tool/command.h"
#include "tool/console_text.h"

namespace ebook::tool {
namespace {

// A colour text as the reader converts it where it applies it: the value
// shown (GBK, as the book's texts), else the reader's message (UTF-8).
struct Colour {
  GbkText shown;
  std::string message;
};
Colour ConvertColour(const std::string& text) {
  if (text.empty()) return {};
  try {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(StringToColor(text)));
    return {GbkText(hex), {}};
  } catch (const EConvertError& e) {
    return {{}, e.what()};
  }
}

int Settings(const Invocation& inv) {
  ExpectArgs(inv.args, 1);
  const BookSettings s = ReadBookSettings(OpenBook(inv.args.at(0)));
  auto show = [&](const std::string& key, const std::string& value) { PrintLine(GbkText(key + "=" + value), inv.raw); };
  for (const SettingKey& k : kSettingKeys) {
    // The search texts' keys are bare numbers: they are shown with their section.
    const std::string name =
        k.section == kSearchSection ? std::string(k.section) + "." + std::string(k.key) : std::string(k.key);
    const std::string value = SettingText(s, k);
    if (k.kind != SettingKind::kColour) {
      show(name, value);
      continue;
    }
    const Colour colour = ConvertColour(value);
    if (colour.message.empty())
      show(name, colour.shown.bytes());
    else
      PrintShownLine(Shown(GbkText(name + "="), inv.raw) + ShownMessage(colour.message));
  }
  for (const DataFlagInfo& f : kDataFlags) {
    show(std::string(f.name), f.offset < s.DATA.size() ? std::string(1, s.DataFlag(f.offset)) : std::string());
  }
  return 0;
}

EBOOK_TOOL_COMMAND("settings", "settings BOOK",
                   "the book's settings as the reader reads them, key=value in reading order (colours as "
                   "0x%08X values), then the DATA flags by name",
                   Settings);

}  // namespace
}  // namespace ebook::tool
