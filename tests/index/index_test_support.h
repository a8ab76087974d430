// What the index's tests share: a folder of their own, GBK text from UTF-8.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "codec/gbk.h"

namespace ebook::test {

// A folder under the temporary folder, empty at the start, removed at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& what)
      : path_(std::filesystem::temp_directory_path() / ("index-test-" + what + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string Gbk(const std::string& utf8) {
  std::string gbk;
  EXPECT_TRUE(Utf8ToGbkStrict(utf8, gbk)) << utf8;
  return gbk;
}

}  // namespace ebook::test
