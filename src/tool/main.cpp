// ebook-tool: makes books and looks inside them.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "codec/utf16.h"
#include "core/errors.h"
#include "tool/book_input.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/embedded_reader.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace ebook::tool {

// A function-local static, so the registrars that other files run during static initialization
// find the vector already built, whatever order those files initialize in.
std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

// Only the first "--name" is taken, and the word after it is the value even when it begins with
// "--". With {"a", "--out", "x"}, value becomes "x" and args become {"a"}. A second "--out" stays
// in args, and ExpectArgs then rejects it as an unknown option.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string& value) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  if (it + 1 == args.end()) throw UsageError{"option " + name + " needs a value"};
  value = *(it + 1);
  args.erase(it, it + 2);
  return true;
}

// std::remove moves every copy to the end, so {"--force", "a", "--force"} becomes {"a"} and the
// result is true.
bool TakeFlag(std::vector<std::string>& args, const std::string& name) {
  const auto end = std::remove(args.begin(), args.end(), name);
  const bool found = end != args.end();
  args.erase(end, args.end());
  return found;
}

// With --raw the argument's bytes are returned unchecked. Otherwise it must convert strictly, or a
// UsageError names `what`.
std::string GbkArgument(const Invocation& inv, size_t index, const std::string& what) {
  const std::string& arg = inv.args.at(index);
  if (inv.raw) return arg;
  std::optional<ebook::GbkText> gbk = ToGbkStrict(ebook::Utf8Text(arg));
  if (!gbk) throw UsageError{"the " + what + " is not UTF-8 text that GBK can hold (give GBK bytes with --raw)"};
  return gbk->bytes();
}

std::filesystem::path PathFromArgument(const std::string& argument) {
#ifdef _WIN32
  return std::filesystem::path(Utf8ToUtf16Lossy(argument));
#else
  return std::filesystem::path(argument);
#endif
}

// u8string holds char8_t, so its bytes are copied one by one into a plain std::string.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Any argument longer than one character that starts with "--" counts as an unknown option, "--"
// itself included, while "-" or "-x" pass. Commands must take their own options out before calling
// this.
void ExpectArgs(const std::vector<std::string>& args, size_t count) {
  for (const std::string& a : args)
    if (a.size() > 1 && a.rfind("--", 0) == 0) throw UsageError{"unknown option " + a};
  if (args.size() != count) throw UsageError{"expected " + std::to_string(count) + " argument(s)"};
}

namespace {

// Sorts a copy by name, so the registration order in Commands() is left as it is.
void PrintHelp(std::FILE* to) {
  std::vector<Command> sorted = Commands();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  std::fprintf(to, "usage: ebook-tool COMMAND [--raw] ARGS...\n       ebook-tool --version\n\n");
  for (const Command& c : sorted) std::fprintf(to, "  ebook-tool %s\n      %s\n", c.usage.c_str(), c.summary.c_str());
  std::fprintf(to,
               "\nBook texts are GBK; they are shown as UTF-8 unless --raw is given.\n"
               "Exit status, for every command:\n"
               "  0  done (check: the book is clean)\n"
               "  1  the book or a page has problems (check's findings, a damaged entry, notes of\n"
               "     what could not be carried over)\n"
               "  2  the command could not do its work: a usage error, a file that is not a book,\n"
               "     a file that cannot be read or written, an output that exists (see --force)\n");
}

void PrintVersion() {
  const std::string reader = EmbeddedReaderVersion();
  std::printf("ebook-tool %s\n", EBOOK_TOOL_VERSION);
  if (!EmbeddedReader().empty())
    std::printf("bare reader ebook.exe %s (carried, %zu bytes)\n",
                reader.empty() ? "of unknown version" : reader.c_str(), EmbeddedReader().size());
  else
    std::printf("no bare reader carried (pack needs --reader)\n");
}

}  // namespace
}  // namespace ebook::tool

namespace {

// Arguments as UTF-8 on every system. Windows hands a program's narrow argv
// over in the ANSI code page, so take the wide command line instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide && i < count; ++i) args.push_back(ebook::Utf16ToUtf8Lossy(wide[i]));
  LocalFree(wide);
  // When CommandLineToArgvW fails (wide is null), args stay empty, and when its count differs from
  // argc, the narrow argv is used instead.
  if (static_cast<int>(args.size()) == argc) return args;
#endif
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace

int main(int argc, char** raw_argv) {
  using namespace ebook::tool;
  // argv_utf8 points into the strings of `arguments`, which must live as long as argv is used.
  const std::vector<std::string> arguments = Utf8Arguments(argc, raw_argv);
  std::vector<const char*> argv_utf8;
  for (const std::string& a : arguments) argv_utf8.push_back(a.c_str());
  const char* const* argv = argv_utf8.data();
  // With no command, help goes to standard error with status 2. Asking for help explicitly prints
  // it to standard output with status 0.
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" || std::string(argv[1]) == "help") {
    PrintHelp(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::string(argv[1]) == "--version") {
    PrintVersion();
    return 0;
  }
  const std::string name = argv[1];
  const auto& commands = Commands();
  auto it = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == name; });
  if (it == commands.end()) {
    std::fprintf(stderr, "ebook-tool: unknown command '%s' (see ebook-tool --help)\n", name.c_str());
    return 2;
  }
  Invocation inv;
  // --raw and --help are recognised in any position after the command name. So a --help that was
  // meant as an option's value still prints the usage and exits 0 without running the command.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--raw")
      inv.raw = true;
    else if (a == "--help" || a == "-h") {
      std::printf("usage: ebook-tool %s\n  %s\n", it->usage.c_str(), it->summary.c_str());
      return 0;
    } else
      inv.args.push_back(a);
  }
  // Messages are UTF-8, the core's as the tool's own.
  const auto fail = [&](const char* message, int status) {
    // ShownMessage escapes controls and shows any byte that is not UTF-8 as U+FFFD before the line
    // is written.
    WriteTextLine(stderr, ebook::Utf8Text("ebook-tool " + name + ": " + ShownMessage(message) + "\n"));
    return status;
  };
  // CannotWork derives from std::runtime_error, so its handler must come before the std::exception
  // one, which gives status 1. UsageError and NotABook are caught by their own types.
  try {
    return it->run(inv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ebook-tool %s: %s\nusage: ebook-tool %s\n", name.c_str(), e.message.c_str(),
                 it->usage.c_str());
    return 2;
  } catch (const NotABook& e) {
    WriteTextLine(stderr, ebook::Utf8Text("ebook-tool " + name + ": " + e.message + "\n"));
    return 2;
  } catch (const CannotWork& e) {
    return fail(e.what(), 2);
  } catch (const ebook::FileError& e) {
    return fail(e.what(), 2);
  } catch (const std::exception& e) {
    return fail(e.what(), 1);
  }
}
