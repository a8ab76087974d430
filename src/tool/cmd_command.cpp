// command: how the reader reads a page command link.
#include <string>

#include "core/page_command.h"
#include "tool/command.h"
#include "tool/console_text.h"

namespace ebook::tool {
namespace {

int CommandOf(const Invocation& inv) {
  ExpectArgs(inv.args, 1);
  const std::string address = GbkArgument(inv, 0, "address");
  const std::optional<PageCommand> command = ParsePageCommand(address);
  // An address that is no page command prints "none" and still ends with status 0.
  if (!command) {
    PrintLine(GbkText("none"), inv.raw);
    return 0;
  }
  // The word and then the decoded argument, one per line, so that each can be read as a line of
  // its own.
  PrintLine(GbkText(command->word), inv.raw);
  PrintLine(GbkText(command->argument), inv.raw);
  return 0;
}

EBOOK_TOOL_COMMAND("command", "command ADDRESS",
                   "the command word and the decoded argument of a \"#DO#\" page command link, on two lines; "
                   "\"none\" for an ordinary address",
                   CommandOf);

}  // namespace
}  // namespace ebook::tool
