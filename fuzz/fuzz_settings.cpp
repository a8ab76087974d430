// Any bytes as a settings text: parsing, every value and the colour
// conversions must never crash; a bad colour raises only the conversion error.
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ebook::BookSettings settings = ebook::ReadBookSettingsFromText(text);
  for (const std::string* colour : {&settings.bgColor, &settings.txColor}) {
    try {
      (void)ebook::StringToColor(*colour);
    } catch (const ebook::EConvertError&) {
    }
  }
  for (const auto& flag : ebook::kDataFlags) (void)settings.DataFlag(flag.offset);
  return 0;
}
