// ebook-tool's subcommands. Each lives in its own file and registers itself
// with EBOOK_TOOL_COMMAND; main() dispatches on the first argument.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace ebook::tool {

// Arguments after the subcommand's name, with the shared options taken out.
struct Invocation {
  std::vector<std::string> args;  // positional arguments and subcommand options, in order
  bool raw = false;               // --raw: write stored bytes, no GBK to UTF-8 conversion
};

// A usage error: main() prints the message and the command's usage, status 2.
struct UsageError {
  std::string message;
};

// The command could not do its work (a port taken, a source import cannot
// read, an output that exists): main() prints the message (UTF-8), status 2.
struct CannotWork : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string name;
  std::string usage;    // one line: "name ARGS"
  std::string summary;  // one line
  std::function<int(const Invocation&)> run;
};

std::vector<Command>& Commands();

struct CommandRegistrar {
  explicit CommandRegistrar(Command c) { Commands().push_back(std::move(c)); }
};

#define EBOOK_TOOL_CONCAT2(a, b) a##b
#define EBOOK_TOOL_CONCAT(a, b) EBOOK_TOOL_CONCAT2(a, b)
#define EBOOK_TOOL_COMMAND(...)                                                 \
  static ::ebook::tool::CommandRegistrar EBOOK_TOOL_CONCAT(ebook_tool_command_, \
                                                           __LINE__)(::ebook::tool::Command{__VA_ARGS__})

// Takes "--name VALUE" out of args; returns false when absent. Raises
// UsageError when the option has no value.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string& value);
// Takes every "--name" out of args; whether there was one.
bool TakeFlag(std::vector<std::string>& args, const std::string& name);
// Argument `index` as GBK: arguments arrive as UTF-8 text and are converted,
// or are taken as the bytes given with --raw. Raises UsageError naming `what`
// when the text has characters that GBK does not have.
std::string GbkArgument(const Invocation& inv, size_t index, const std::string& what);
// A command-line argument (UTF-8, as every argument arrives) as a file system
// path, never re-read as GBK: on Windows the text back in UTF-16, so any
// character reaches the file system; elsewhere its bytes. Every path a command
// takes goes through here.
std::filesystem::path PathFromArgument(const std::string& argument);
// The other way: a path as the UTF-8 text an argument or a message holds (on
// Linux its bytes, whatever they are).
std::string PathText(const std::filesystem::path& path);
// Raises UsageError unless exactly `count` arguments remain.
void ExpectArgs(const std::vector<std::string>& args, size_t count);

}  // namespace ebook::tool
