// Style sheet text split into tokens as a browser splits it (the CSS Syntax
// tokenization: escapes, strings, url() tokens, comments), so that what a
// rewriter sees is what the browser will act on: `\75 rl(` is the function
// url, `@\69mport` the at-rule import.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ebook::epub {

enum class CssTokenType {
  kWhitespace,
  kComment,
  kIdent,
  kFunction,   // name and "("
  kAtKeyword,  // "@" and name
  kHash,
  kString,
  kBadString,
  kUrl,  // url(...) without quotes
  kBadUrl,
  kNumber,
  kPercentage,
  kDimension,
  kDelim,
  kColon,
  kSemicolon,
  kComma,
  kOpenSquare,
  kCloseSquare,
  kOpenParen,
  kCloseParen,
  kOpenCurly,
  kCloseCurly,
  kCdo,
  kCdc,
};

struct CssToken {
  CssTokenType type = CssTokenType::kDelim;
  size_t begin = 0;  // where its text lies in the preprocessed sheet
  size_t end = 0;
  std::string value;   // escapes undone: the name of an ident, function, at-keyword or hash, a string's or url's text
  bool closed = true;  // a comment, string or url ended by its own end, not by the sheet's
};

// The sheet as the tokenizer reads it: CR LF, CR and FF as LF, NUL as U+FFFD.
std::string PreprocessCss(std::string_view css);

// The tokens of a preprocessed sheet, in order; together they cover it.
std::vector<CssToken> TokenizeCss(std::string_view preprocessed);

// Whether `name` equals `lower` (ASCII lower case) in any ASCII letter case.
bool CssNameIs(std::string_view name, std::string_view lower);

}  // namespace ebook::epub
