// A progress bar on standard error, for work that may take a while: drawn
// only when standard error is a terminal and the work has lasted about a
// second, redrawn at most ten times a second, and wiped when done.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ebook::tool {

class Progress {
 public:
  Progress(std::string what, uint64_t total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  void Update(uint64_t done);

 private:
  std::string what_;
  uint64_t total_;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace ebook::tool
