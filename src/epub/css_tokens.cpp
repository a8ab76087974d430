/*
 * Splits preprocessed CSS into tokens the way a browser's CSS tokenizer does. PreprocessCss first
 * turns CR, CR LF and FF into LF and NUL into U+FFFD, so the tokenizer sees only LF line ends and
 * reads '\0' as the end of input. Tokenizer then walks the text once with one cursor; each token
 * records its begin and end offsets in the preprocessed text, and the tokens are contiguous. Each
 * token's value holds its name, string or url with escapes undone, and closed is false for a
 * comment, string or url that reaches the end unclosed.
 */
#include "epub/css_tokens.h"

#include <cstdint>

#include "core/percent_encoding.h"

namespace ebook::epub {
namespace {

bool IsHex(char c) { return HexDigitValue(c) >= 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// CR and FF are not listed because preprocessing has already turned them into LF.
bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n'; }
// Letters, "_" and every byte of a non-ASCII character.
bool IsNameStart(char c) {
  // Every byte of a UTF-8 character is 0x80 or above, so non-ASCII names pass byte by byte.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsName(char c) { return IsNameStart(c) || IsDigit(c) || c == '-'; }
bool IsNonPrintable(char c) {
  const auto b = static_cast<unsigned char>(c);
  // Tab, LF, FF (0C) and CR (0D) are excluded. Any of these bytes in an unquoted url makes it a
  // bad url.
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1F) || b == 0x7F;
}

void AppendUtf8(std::string& out, uint32_t c) {
  // For example, the escape "\2014 " gives 0x2014, which is written as E2 80 94.
  if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view css) : s_(css) {}

  // Each call of Next consumes at least one byte, so the loop ends, and the offsets between begin
  // and end cover the text with no gaps.
  std::vector<CssToken> Run() {
    std::vector<CssToken> tokens;
    while (i_ < s_.size()) {
      CssToken t;
      t.begin = i_;
      Next(t);
      t.end = i_;
      tokens.push_back(std::move(t));
    }
    return tokens;
  }

 private:
  // Past the end, '\0' is returned. This is unambiguous only because preprocessing has removed
  // every NUL.
  char At(size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  bool Has(size_t k) const { return i_ + k < s_.size(); }
  // A backslash at the very end counts as a valid escape and yields U+FFFD. A backslash before LF
  // is not an escape.
  bool ValidEscape(size_t k) const { return Has(k) && At(k) == '\\' && (!Has(k + 1) || At(k + 1) != '\n'); }
  // An identifier starts with a name character or an escape; after a leading "-", it needs a name
  // start, a second "-" or an escape. "-a", "--x" and "-\31" all start an identifier.
  bool StartsIdent(size_t k) const {
    if (!Has(k)) return false;
    if (At(k) == '-') return (Has(k + 1) && (IsNameStart(At(k + 1)) || At(k + 1) == '-')) || ValidEscape(k + 1);
    if (IsNameStart(At(k))) return true;
    return ValidEscape(k);
  }
  // Matches "7", ".5", "+1" and "-.5", but not "+." or "-x".
  bool StartsNumber(size_t k) const {
    if (!Has(k)) return false;
    if (At(k) == '+' || At(k) == '-') {
      if (Has(k + 1) && IsDigit(At(k + 1))) return true;
      return Has(k + 2) && At(k + 1) == '.' && IsDigit(At(k + 2));
    }
    if (At(k) == '.') return Has(k + 1) && IsDigit(At(k + 1));
    return IsDigit(At(k));
  }

  // After the backslash of a valid escape: its character.
  void ConsumeEscape(std::string& out) {
    if (!Has(0)) {
      AppendUtf8(out, 0xFFFD);
      return;
    }
    // Up to six hex digits, followed by one optional whitespace character that the escape
    // swallows. For example, "\41 b" gives "A" followed by "b".
    if (IsHex(At(0))) {
      uint32_t c = 0;
      for (int n = 0; n < 6 && Has(0) && IsHex(At(0)); ++n, ++i_)
        c = c * 16 + static_cast<uint32_t>(HexDigitValue(At(0)));
      if (Has(0) && IsWhitespace(At(0))) ++i_;
      AppendUtf8(out, c);
      return;
    }
    // A non-hex escape stands for its own byte, so "\)" gives ")".
    out += s_[i_++];
  }

  std::string ConsumeName() {
    std::string name;
    for (;;) {
      if (Has(0) && IsName(At(0))) {
        name += s_[i_++];
      } else if (ValidEscape(0)) {
        ++i_;
        ConsumeEscape(name);
      } else {
        return name;
      }
    }
  }

  // A plain number or percentage keeps no value; only a dimension stores its unit. For example,
  // "12.5em" is a dimension with value "em", and "50%" is a percentage.
  void ConsumeNumeric(CssToken& t) {
    if (At(0) == '+' || At(0) == '-') ++i_;
    while (Has(0) && IsDigit(At(0))) ++i_;
    if (At(0) == '.' && Has(1) && IsDigit(At(1))) {
      i_ += 2;
      while (Has(0) && IsDigit(At(0))) ++i_;
    }
    // An exponent needs a digit after "e", or a sign and then a digit. So "1e3" is a number, while
    // "1em" stays a dimension.
    if ((At(0) == 'e' || At(0) == 'E') &&
        (IsDigit(At(1)) || ((At(1) == '+' || At(1) == '-') && Has(2) && IsDigit(At(2))))) {
      i_ += IsDigit(At(1)) ? 1 : 2;
      while (Has(0) && IsDigit(At(0))) ++i_;
    }
    if (StartsIdent(0)) {
      t.type = CssTokenType::kDimension;
      t.value = ConsumeName();
    } else if (At(0) == '%' && Has(0)) {
      ++i_;
      t.type = CssTokenType::kPercentage;
    } else {
      t.type = CssTokenType::kNumber;
    }
  }

  // The opening quote has already been consumed. An unescaped LF makes a bad string and stays for
  // the next token. A backslash before LF continues the line and adds nothing, and a backslash at
  // the end adds nothing either.
  void ConsumeString(CssToken& t, char quote) {
    t.type = CssTokenType::kString;
    for (;;) {
      if (!Has(0)) {
        t.closed = false;
        return;
      }
      const char c = s_[i_];
      if (c == quote) {
        ++i_;
        return;
      }
      if (c == '\n') {  // left for the next token
        t.type = CssTokenType::kBadString;
        return;
      }
      if (c == '\\') {
        if (!Has(1)) {
          ++i_;
        } else if (At(1) == '\n') {
          i_ += 2;
        } else {
          ++i_;
          ConsumeEscape(t.value);
        }
        continue;
      }
      t.value += c;
      ++i_;
    }
  }

  // The rest of a bad url, up to its ")" or the end.
  void ConsumeBadUrl(CssToken& t) {
    // Escapes are consumed whole, so an escaped ")" does not end the bad url.
    t.type = CssTokenType::kBadUrl;
    while (Has(0)) {
      if (At(0) == ')') {
        ++i_;
        return;
      }
      if (ValidEscape(0)) {
        ++i_;
        std::string ignored;
        ConsumeEscape(ignored);
      } else {
        ++i_;
      }
    }
  }

  // Whitespace is allowed only at the start and just before ")". "url( a.png )" gives "a.png",
  // while "url(a b)" becomes a bad url.
  void ConsumeUrl(CssToken& t) {
    t.type = CssTokenType::kUrl;
    while (Has(0) && IsWhitespace(At(0))) ++i_;
    for (;;) {
      if (!Has(0)) {
        t.closed = false;
        return;
      }
      const char c = At(0);
      if (c == ')') {
        ++i_;
        return;
      }
      if (IsWhitespace(c)) {
        while (Has(0) && IsWhitespace(At(0))) ++i_;
        if (!Has(0)) {
          t.closed = false;
          return;
        }
        if (At(0) == ')') {
          ++i_;
          return;
        }
        ConsumeBadUrl(t);
        return;
      }
      // A quote, "(" or non-printable byte inside an unquoted url makes it bad.
      if (c == '"' || c == '\'' || c == '(' || IsNonPrintable(c)) {
        ConsumeBadUrl(t);
        return;
      }
      if (c == '\\') {
        if (!ValidEscape(0)) {
          ConsumeBadUrl(t);
          return;
        }
        ++i_;
        ConsumeEscape(t.value);
        continue;
      }
      t.value += c;
      ++i_;
    }
  }

  // A url name followed by optional whitespace and a quote becomes a function token named "url".
  // The cursor stays just after "(", so the whitespace and the string come out as separate tokens.
  // Any other url( is read as a url token, whose value is the url text.
  void ConsumeIdentLike(CssToken& t) {
    t.value = ConsumeName();
    if (CssNameIs(t.value, "url") && At(0) == '(') {
      ++i_;
      size_t k = 0;
      while (Has(k) && IsWhitespace(At(k))) ++k;
      if (Has(k) && (At(k) == '"' || At(k) == '\'')) {
        t.type = CssTokenType::kFunction;  // the whitespace is a token of its own
        return;
      }
      t.value.clear();  // the url's text, not the name
      ConsumeUrl(t);
      return;
    }
    // Any other name followed directly by "(" is a function, such as "rgb(".
    if (At(0) == '(' && Has(0)) {
      ++i_;
      t.type = CssTokenType::kFunction;
      return;
    }
    t.type = CssTokenType::kIdent;
  }

  // The checks run in order: comments before "/" delims, and numbers and "-->" before identifiers
  // starting with "-". A "-" matching none of these only advances the cursor.
  void Next(CssToken& t) {
    const char c = s_[i_];
    if (c == '/' && At(1) == '*' && Has(1)) {
      t.type = CssTokenType::kComment;
      const size_t end = s_.find("*/", i_ + 2);
      t.closed = end != std::string_view::npos;
      i_ = t.closed ? end + 2 : s_.size();
      return;
    }
    if (IsWhitespace(c)) {
      t.type = CssTokenType::kWhitespace;
      while (Has(0) && IsWhitespace(At(0))) ++i_;
      return;
    }
    if (c == '"' || c == '\'') {
      ++i_;
      ConsumeString(t, c);
      return;
    }
    // The hash's value is its name without "#", with escapes undone.
    if (c == '#' && Has(1) && (IsName(At(1)) || ValidEscape(1))) {
      ++i_;
      t.type = CssTokenType::kHash;
      t.value = ConsumeName();
      return;
    }
    if ((c == '+' || c == '.') && StartsNumber(0)) {
      ConsumeNumeric(t);
      return;
    }
    if (c == '-') {
      if (StartsNumber(0)) {
        ConsumeNumeric(t);
      } else if (At(1) == '-' && At(2) == '>') {
        i_ += 3;
        t.type = CssTokenType::kCdc;
      } else if (StartsIdent(0)) {
        ConsumeIdentLike(t);
      } else {
        ++i_;
      }
      return;
    }
    if (c == '<' && s_.substr(i_, 4) == "<!--") {
      i_ += 4;
      t.type = CssTokenType::kCdo;
      return;
    }
    // Escapes are undone in the name, so "@\69mport" gives the value "import".
    if (c == '@' && StartsIdent(1)) {
      ++i_;
      t.type = CssTokenType::kAtKeyword;
      t.value = ConsumeName();
      return;
    }
    // A valid escape begins an identifier, such as "\75rl(" which reads as url(.
    if (c == '\\' && ValidEscape(0)) {
      ConsumeIdentLike(t);
      return;
    }
    if (IsDigit(c)) {
      ConsumeNumeric(t);
      return;
    }
    if (IsNameStart(c)) {
      ConsumeIdentLike(t);
      return;
    }
    // Every other byte is a token of one character. An unlisted byte becomes a delim, whose value
    // is that byte.
    ++i_;
    switch (c) {
      case '(': t.type = CssTokenType::kOpenParen; break;
      case ')': t.type = CssTokenType::kCloseParen; break;
      case '[': t.type = CssTokenType::kOpenSquare; break;
      case ']': t.type = CssTokenType::kCloseSquare; break;
      case '{': t.type = CssTokenType::kOpenCurly; break;
      case '}': t.type = CssTokenType::kCloseCurly; break;
      case ',': t.type = CssTokenType::kComma; break;
      case ':': t.type = CssTokenType::kColon; break;
      case ';': t.type = CssTokenType::kSemicolon; break;
      default: t.type = CssTokenType::kDelim; t.value = std::string(1, c);
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// A CR LF pair becomes a single LF, so the output can be shorter than the input. Token offsets
// refer to this output, not to `css`.
std::string PreprocessCss(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  for (size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < css.size() && css[i + 1] == '\n') ++i;
    } else if (c == '\f') {
      out += '\n';
    } else if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// The input must be PreprocessCss output.
std::vector<CssToken> TokenizeCss(std::string_view preprocessed) { return Tokenizer(preprocessed).Run(); }

// Only `name` is lowered, and only for ASCII letters, so `lower` must already be lower-case. For
// example, "URL" matches "url".
bool CssNameIs(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c) != lower[i]) return false;
  }
  return true;
}

}  // namespace ebook::epub
