// reader: writes the bare reader this tool carries, for packing by hand or
// for a tool that carries none.
#include <fstream>

#include "core/errors.h"
#include "tool/command.h"
#include "tool/embedded_reader.h"

namespace ebook::tool {
namespace {

int Reader(const Invocation& inv) {
  std::vector<std::string> args = inv.args;
  std::string out;
  if (!TakeOption(args, "--out", out)) throw UsageError{"--out FILE is required"};
  ExpectArgs(args, 0);
  const std::string_view reader = EmbeddedReader();
  if (reader.empty()) throw std::runtime_error(std::string(kNoEmbeddedReader));
  std::ofstream file(PathFromArgument(out), std::ios::binary | std::ios::trunc);
  if (!file) throw FileError::CannotCreate(out);
  file.write(reader.data(), static_cast<std::streamsize>(reader.size()));
  if (!file.flush()) throw FileError::WriteError();
  return 0;
}

EBOOK_TOOL_COMMAND("reader", "reader --out FILE",
                   "writes the bare reader (ebook.exe) that this ebook-tool carries; status 1 when it carries none",
                   Reader);

}  // namespace
}  // namespace ebook::tool
