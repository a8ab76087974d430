// The settings file of a new book project: every key the reader reads, with
// what it does and its default, and the values a new book starts with.
#pragma once

#include <string>

namespace ebook::tool {

struct ProjectSettingsValues {
  std::string title;   // UTF-8, the characters GBK holds
  std::string author;  // UTF-8, may be empty
  std::string home;    // the home page's entry name
};

// The settings.ini text (UTF-8) that new and import write.
std::string ProjectSettingsFile(const ProjectSettingsValues& values);

}  // namespace ebook::tool
