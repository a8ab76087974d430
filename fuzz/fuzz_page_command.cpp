// Any bytes as a navigation address: parsing the page command and replacing
// the placeholders of OPEN# must never crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/page_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string address(reinterpret_cast<const char*>(data), size);
  const auto command = ebook::ParsePageCommand(address);
  if (command) {
    (void)ebook::ReplaceOpenPlaceholders(command->argument, "D:\\BOOKS", "C:\\WINDOWS");
    (void)ebook::ReplaceOpenPlaceholders(command->argument, "", "");
  } else if (address.find("#DO#") != std::string::npos) {
    std::abort();  // every address with the marker is a command
  }
  return 0;
}
