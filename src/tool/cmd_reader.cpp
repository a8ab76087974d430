// reader: writes the bare reader this tool carries, for packing by hand or
// for a tool that carries none.
#include "core/output_file.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/embedded_reader.h"

namespace ebook::tool {
namespace {

int Reader(const Invocation& inv) {
  std::vector<std::string> args = inv.args;
  std::string out;
  if (!TakeOption(args, "--out", out)) throw UsageError{"--out FILE is required"};
  const bool force = TakeFlag(args, "--force");
  ExpectArgs(args, 0);
  const std::string_view reader = EmbeddedReader();
  if (reader.empty()) throw CannotWork(std::string(kNoEmbeddedReader));
  OutputFile file(PathFromArgument(out), force, true);
  file.Write(reader);
  file.Commit();
  WriteTextLine(stderr, Utf8Text("wrote " + EscapeControls(out) + ": the bare reader, " +
                                 std::to_string(reader.size()) + " bytes\n"));
  return 0;
}

EBOOK_TOOL_COMMAND("reader", "reader --out FILE [--force]",
                   "writes the bare reader (ebook.exe) that this ebook-tool carries; an existing FILE is left "
                   "alone unless --force; status 2 when it carries none",
                   Reader);

}  // namespace
}  // namespace ebook::tool
