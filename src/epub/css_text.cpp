#include "epub/css_text.h"

#include <vector>

#include "epub/css_tokens.h"

namespace ebook::epub {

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
  return RewriteCssAt(css, [&](std::string_view ref, bool import, long) { return rewrite(ref, import); });
}

std::string RewriteCssAt(std::string_view css, const CssReferenceRewriterAt& rewrite) {
  const std::string text = PreprocessCss(css);
  const std::vector<CssToken> tokens = TokenizeCss(text);
  const auto source = [&](const CssToken& t) { return std::string_view(text).substr(t.begin, t.end - t.begin); };
  const auto skippable = [](const CssToken& t) {
    return t.type == CssTokenType::kWhitespace || t.type == CssTokenType::kComment;
  };
  // The next token from `k` that is neither whitespace nor a comment.
  const auto next_meaningful = [&](size_t k) {
    while (k < tokens.size() && skippable(tokens[k])) ++k;
    return k;
  };
  // The line of an offset of `text`, counted on from the last one asked
  // (references are met in order).
  long line = 1;
  size_t counted = 0;
  const auto line_at = [&](size_t offset) {
    for (; counted < offset && counted < text.size(); ++counted) line += text[counted] == '\n';
    return line;
  };
  const auto url = [&](const CssToken& t) {
    const std::optional<std::string> href = rewrite(t.value, false, line_at(t.begin));
    return href ? "url(" + CssString(*href) + ")" : std::string("none");
  };

  std::string out;
  out.reserve(text.size());
  // What is open: '{', '(' (a function or a parenthesis), '[' or, for an
  // image-set(), 'i', whose strings are references.
  std::string open;
  bool declaration_start = false;  // inside a block, after "{" or ";"
  // Tokens were left out just before: the text on either side must not join
  // into one token ("@\\69mpo}rt" without its "}" would be an @import).
  bool dropped = false;
  const auto apart = [](char c) { return std::string_view(" \t\n;{}").find(c) != std::string_view::npos; };
  for (size_t k = 0; k < tokens.size(); ++k) {
    const CssToken& t = tokens[k];
    if (dropped && !out.empty() && !apart(out.back()) && !apart(text[t.begin])) out += "/**/";
    dropped = false;
    if (skippable(t)) {
      out += source(t);
      if (t.type == CssTokenType::kComment && !t.closed) out += "*/";
      continue;
    }
    const bool at_declaration = declaration_start && open.find('{') != std::string::npos;
    declaration_start = false;
    const std::string_view name = t.value;
    if (at_declaration && t.type == CssTokenType::kIdent &&
        (CssNameIs(name, "direction") || CssNameIs(name, "unicode-bidi"))) {
      const size_t colon = next_meaningful(k + 1);
      if (colon < tokens.size() && tokens[colon].type == CssTokenType::kColon) {
        // Left out up to its end: the next ";" (taken) or "}" (kept) outside
        // whatever the value opens.
        size_t nesting = 0;
        for (k = colon + 1; k < tokens.size(); ++k) {
          const CssTokenType type = tokens[k].type;
          if (nesting == 0 && (type == CssTokenType::kSemicolon || type == CssTokenType::kCloseCurly)) break;
          if (type == CssTokenType::kFunction || type == CssTokenType::kOpenParen ||
              type == CssTokenType::kOpenSquare || type == CssTokenType::kOpenCurly)
            ++nesting;
          if ((type == CssTokenType::kCloseParen || type == CssTokenType::kCloseSquare ||
               type == CssTokenType::kCloseCurly) &&
              nesting > 0)
            --nesting;
        }
        if (k < tokens.size() && tokens[k].type == CssTokenType::kCloseCurly) --k;
        declaration_start = true;
        dropped = true;
        continue;
      }
    }
    switch (t.type) {
      case CssTokenType::kOpenCurly:
        open += '{';
        out += '{';
        declaration_start = true;
        break;
      case CssTokenType::kSemicolon:
        out += ';';
        declaration_start = true;
        break;
      case CssTokenType::kCloseCurly: {
        // A "}" that closes nothing is a parse error: left out. One that
        // closes a block closes what is open in it too.
        const size_t block = open.rfind('{');
        if (block != std::string::npos) {
          for (size_t n = open.size(); n-- > block + 1;) out += open[n] == '[' ? ']' : ')';
          open.resize(block);
          out += '}';
        } else {
          dropped = true;
        }
        declaration_start = true;
        break;
      }
      case CssTokenType::kOpenParen:
      case CssTokenType::kOpenSquare:
        open += t.type == CssTokenType::kOpenParen ? '(' : '[';
        out += source(t);
        break;
      case CssTokenType::kCloseParen:
      case CssTokenType::kCloseSquare:
        if (!open.empty() && open.back() != '{') open.pop_back();
        out += source(t);
        break;
      case CssTokenType::kUrl: out += url(t); break;
      case CssTokenType::kBadUrl: out += "none"; break;
      case CssTokenType::kString:
      case CssTokenType::kBadString:
        if (!open.empty() && open.back() == 'i' && t.type == CssTokenType::kString) {
          out += url(t);
        } else {
          out += source(t);
          if (t.type == CssTokenType::kString && !t.closed) out += source(t)[0];
        }
        break;
      case CssTokenType::kFunction:
        if (CssNameIs(name, "url")) {
          // url( "..." ): its one string, then ")".
          const size_t string_at = next_meaningful(k + 1);
          const size_t close = next_meaningful(string_at + 1);
          if (string_at < tokens.size() && tokens[string_at].type == CssTokenType::kString && close < tokens.size() &&
              tokens[close].type == CssTokenType::kCloseParen) {
            out += url(tokens[string_at]);
            k = close;
          } else {
            // Anything else is no url a browser reads: left out whole.
            size_t nesting = 1;
            for (++k; k < tokens.size() && nesting > 0; ++k) {
              const CssTokenType type = tokens[k].type;
              if (type == CssTokenType::kFunction || type == CssTokenType::kOpenParen) ++nesting;
              if (type == CssTokenType::kCloseParen) --nesting;
            }
            --k;
            out += "none";
          }
          break;
        }
        open += CssNameIs(name, "image-set") || CssNameIs(name, "-webkit-image-set") ? 'i' : '(';
        out += source(t);
        break;
      case CssTokenType::kAtKeyword:
        if (CssNameIs(name, "charset")) {
          while (k < tokens.size() && tokens[k].type != CssTokenType::kSemicolon) ++k;
          dropped = true;
          break;
        }
        if (CssNameIs(name, "namespace")) {
          // A namespace's name is never fetched: a rule of a prefix and a
          // name, then ";", is kept as it is. Anything else is no namespace
          // rule; its url()s are rewritten as everywhere.
          size_t end = k + 1;
          while (end < tokens.size() &&
                 (skippable(tokens[end]) || tokens[end].type == CssTokenType::kIdent ||
                  tokens[end].type == CssTokenType::kString || tokens[end].type == CssTokenType::kUrl))
            ++end;
          if (end < tokens.size() && tokens[end].type == CssTokenType::kSemicolon) {
            for (; k <= end; ++k) out += source(tokens[k]);
            --k;
            break;
          }
        }
        if (CssNameIs(name, "import")) {
          // @import "..." or url(...), then media queries and ";".
          const size_t ref_at = next_meaningful(k + 1);
          std::optional<std::string> ref;
          size_t ref_end = ref_at;
          const long ref_line = line_at(ref_at < tokens.size() ? tokens[ref_at].begin : text.size());
          if (ref_at < tokens.size()) {
            const CssToken& r = tokens[ref_at];
            if (r.type == CssTokenType::kString || r.type == CssTokenType::kUrl) {
              ref = r.value;
            } else if (r.type == CssTokenType::kFunction && CssNameIs(r.value, "url")) {
              const size_t string_at = next_meaningful(ref_at + 1);
              const size_t close = next_meaningful(string_at + 1);
              if (string_at < tokens.size() && tokens[string_at].type == CssTokenType::kString &&
                  close < tokens.size() && tokens[close].type == CssTokenType::kCloseParen) {
                ref = tokens[string_at].value;
                ref_end = close;
              }
            }
          }
          const std::optional<std::string> href = ref ? rewrite(*ref, true, ref_line) : std::nullopt;
          if (href) {
            out += "@import url(" + CssString(*href) + ")";
            k = ref_end;
          } else {
            while (k < tokens.size() && tokens[k].type != CssTokenType::kSemicolon) ++k;
            dropped = true;
          }
          break;
        }
        out += source(t);
        break;
      default: out += source(t);
    }
  }
  // What is left open at the end is closed, as a browser closes it.
  for (size_t n = open.size(); n-- > 0;) out += open[n] == '{' ? '}' : open[n] == '[' ? ']' : ')';
  return out;
}

}  // namespace ebook::epub
