// settings: the values the reader takes from a book's settings entry.
#include <cstdio>
#include <string>

#include "core/book_image.h"
#include "core/errors.h"
#include "core/settings.h"
#include "tool/command.h"
#include "tool/console_text.h"

namespace ebook::tool {
namespace {

std::string Number(int32_t value) { return std::to_string(value); }
std::string Flag(bool value) { return value ? "1" : "0"; }

// A colour text as the reader converts it where it applies it.
std::string Colour(const std::string& text) {
  if (text.empty()) return "";
  try {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(StringToColor(text)));
    return hex;
  } catch (const EConvertError& e) {
    return e.what();
  }
}

int Settings(const Invocation& inv) {
  ExpectArgs(inv.args, 1);
  const BookSettings s = ReadBookSettings(BookImage::FromFile(PathFromArgument(inv.args.at(0))));
  auto show = [&](const std::string& key, const std::string& value) { PrintLine(key + "=" + value, inv.raw); };
  show("DATA", s.DATA);
  show("home", s.home);
  show("start", s.start);
  show("close", s.close);
  show("width", Number(s.width));
  show("height", Number(s.height));
  show("bookmark", Flag(s.bookmark));
  show("title", s.title);
  show("enumber", s.enumber);
  show("author", s.author);
  show("email", s.email);
  show("web", s.web);
  show("about", s.about);
  show("logoURL", s.logoURL);
  show("bgColor", Colour(s.bgColor));
  show("txColor", Colour(s.txColor));
  show("buttonheight", Number(s.buttonheight));
  show("buttonwidth", Number(s.buttonwidth));
  for (size_t i = 0; i < s.BL.size(); ++i) show("BL" + std::to_string(i + 1), s.BL[i]);
  for (size_t i = 0; i < s.search.size(); ++i)
    show(std::string(kSearchSection) + "." + std::to_string(i + 1), s.search[i]);
  show("UseTOCauto", Flag(s.UseTOCauto));
  show("UseTOC", Flag(s.UseTOC));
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
