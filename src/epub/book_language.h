// The language of a book for its EPUB: what its pages say they are in, else
// what their text is written in.
#pragma once

#include <string>
#include <string_view>

namespace ebook::epub {

// Gathers pages (UTF-8 HTML) until it can tell.
class LanguageGuess {
 public:
  // Takes one page; true once the language is known (more pages add nothing).
  bool Add(std::string_view html);
  // The page's own lang when one gave it; else the language of the script
  // most of the letters are in (zh-CN for Chinese, ja when kana are among
  // the Chinese characters, ko, ru, el, ar, he, th; en for Latin letters);
  // "und" when the pages hold no letters.
  std::string Language() const;

 private:
  std::string declared_;
  size_t han_ = 0, kana_ = 0, hangul_ = 0, cyrillic_ = 0, greek_ = 0, arabic_ = 0, hebrew_ = 0, thai_ = 0, latin_ = 0;
  size_t letters() const { return han_ + kana_ + hangul_ + cyrillic_ + greek_ + arabic_ + hebrew_ + thai_ + latin_; }
  void Count(std::string_view text);
};

}  // namespace ebook::epub
