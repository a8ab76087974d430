// A progress bar on standard error, for work that may take a while: drawn
// only when standard error is a terminal (a console on Windows) and the
// command's work (from its first Progress on) has lasted about a second,
// redrawn at most ten times a second, and wiped when done. A line written
// while it lives calls WipeProgressBefore first, so that results, notes and
// errors never share a line with it.
//
// The environment variable EBOOK_TOOL_PROGRESS_DELAY_MS sets that delay in
// milliseconds (the tests give 0 to see the bar on small books). It changes
// when the bar appears on a terminal, nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ebook::tool {

class Progress {
 public:
  Progress(std::string what, uint64_t total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  void Update(uint64_t done);
  // Erases the bar when it is shown; a later Update draws it again.
  void Wipe();

 private:
  friend void WipeProgressBefore(std::FILE* stream);

  std::string what_;
  uint64_t total_;
  bool terminal_;         // standard error is a terminal
  bool stdout_terminal_;  // so is standard output: its lines land beside the bar
  bool shown_ = false;    // the bar is on the terminal now
  bool ever_drawn_ = false;
  std::chrono::steady_clock::duration delay_;
  std::chrono::steady_clock::time_point start_;  // of the command's work
  std::chrono::steady_clock::time_point last_drawn_;
  Progress* outer_;  // the bar this one replaced while it lives
};

// Call before writing a line to `stream` (stdout or stderr): erases the bar
// of the Progress alive when the line would land on the bar's terminal.
void WipeProgressBefore(std::FILE* stream);

// Whether standard output or standard error is a terminal: a console on
// Windows (the NUL device is a character device, not a console).
bool IsTerminal(std::FILE* stream);

}  // namespace ebook::tool
