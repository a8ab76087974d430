#include "epub/css_text.h"

#include <cctype>

namespace ebook::epub {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool AtNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(text[at + i]) != word[i]) return false;
  return true;
}

// A quoted string from `i` (at the quote); returns its value with CSS
// escapes of the quote and backslash undone, and moves past it.
std::string ReadString(std::string_view css, size_t& i) {
  const char quote = css[i++];
  std::string value;
  while (i < css.size() && css[i] != quote && css[i] != '\n') {
    if (css[i] == '\\' && i + 1 < css.size()) {
      if (css[i + 1] != '\n') value += css[i + 1];
      i += 2;
    } else {
      value += css[i++];
    }
  }
  if (i < css.size() && css[i] == quote) ++i;
  return value;
}

// At `i`, a declaration of a property that EPUB style sheets may not hold
// (the text's direction is the document's to say): its name, spaces and ":".
bool AtForbiddenDeclaration(std::string_view css, size_t i) {
  for (std::string_view name : {std::string_view("direction"), std::string_view("unicode-bidi")}) {
    if (!AtNoCase(css, i, name)) continue;
    size_t j = i + name.size();
    while (j < css.size() && IsSpace(css[j])) ++j;
    if (j < css.size() && css[j] == ':') return true;
  }
  return false;
}

// The inside of url( ... ) from `i` (after the parenthesis): its value, and
// `i` past the closing parenthesis.
std::string ReadUrl(std::string_view css, size_t& i) {
  while (i < css.size() && IsSpace(css[i])) ++i;
  std::string value;
  if (i < css.size() && (css[i] == '"' || css[i] == '\'')) {
    value = ReadString(css, i);
  } else {
    while (i < css.size() && css[i] != ')') {
      if (css[i] == '\\' && i + 1 < css.size()) {
        value += css[i + 1];
        i += 2;
      } else {
        value += css[i++];
      }
    }
    while (!value.empty() && IsSpace(value.back())) value.pop_back();
  }
  while (i < css.size() && css[i] != ')') ++i;
  if (i < css.size()) ++i;
  return value;
}

}  // namespace

std::string CssString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n' || c == '\r' || c == '\f') {
      out += "\\a ";
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

std::string RewriteCss(std::string_view css, const CssReferenceRewriter& rewrite) {
  std::string out;
  out.reserve(css.size());
  size_t depth = 0;                // blocks open
  bool declaration_start = false;  // inside a block, after "{" or ";"
  size_t i = 0;
  while (i < css.size()) {
    const char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const size_t end = css.find("*/", i + 2);
      const size_t stop = end == std::string_view::npos ? css.size() : end + 2;
      out.append(css.substr(i, stop - i));
      if (end == std::string_view::npos) out += "*/";
      i = stop;
      continue;
    }
    if (IsSpace(c)) {
      out += c;
      ++i;
      continue;
    }
    const bool at_declaration = declaration_start && depth > 0;
    declaration_start = false;
    if (at_declaration && AtForbiddenDeclaration(css, i)) {
      // Left out up to its end: the next ";" (taken) or "}" (kept).
      while (i < css.size() && css[i] != ';' && css[i] != '}') {
        if (css[i] == '"' || css[i] == '\'') {
          ReadString(css, i);
        } else {
          ++i;
        }
      }
      if (i < css.size() && css[i] == ';') ++i;
      declaration_start = true;
    } else if (c == '{' || c == ';') {
      if (c == '{') ++depth;
      out += c;
      ++i;
      declaration_start = true;
    } else if (c == '}') {
      // A "}" that closes nothing is a parse error: left out.
      if (depth > 0) {
        --depth;
        out += c;
      }
      ++i;
      declaration_start = true;
    } else if (c == '"' || c == '\'') {
      const size_t start = i;
      ReadString(css, i);
      out.append(css.substr(start, i - start));
    } else if (c == '@' && AtNoCase(css, i, "@charset")) {
      const size_t end = css.find(';', i);
      i = end == std::string_view::npos ? css.size() : end + 1;
    } else if (c == '@' && AtNoCase(css, i, "@import")) {
      size_t j = i + 7;
      while (j < css.size() && IsSpace(css[j])) ++j;
      std::string ref;
      if (j < css.size() && (css[j] == '"' || css[j] == '\'')) {
        ref = ReadString(css, j);
      } else if (AtNoCase(css, j, "url(")) {
        j += 4;
        ref = ReadUrl(css, j);
      }
      size_t end = css.find(';', j);
      end = end == std::string_view::npos ? css.size() : end + 1;
      if (const std::optional<std::string> href = rewrite(ref, true)) {
        out += "@import url(" + CssString(*href) + ")";
        out.append(css.substr(j, end - j));
      }
      i = end;
    } else if ((c == 'u' || c == 'U') && AtNoCase(css, i, "url(") &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(css[i - 1])) || css[i - 1] == '-'))) {
      size_t j = i + 4;
      const std::string ref = ReadUrl(css, j);
      const std::optional<std::string> href = rewrite(ref, false);
      out += href ? "url(" + CssString(*href) + ")" : "none";
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  // Blocks left open at the end are closed, as a browser closes them.
  out.append(depth, '}');
  return out;
}

}  // namespace ebook::epub
