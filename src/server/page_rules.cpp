#include "server/page_rules.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "core/address_decoding.h"
#include "core/book_format.h"
#include "core/charset_declaration.h"
#include "core/name_meaning.h"
#include "core/search.h"
#include "core/text.h"
#include "codec/gbk.h"
#include "server/web_assets.h"

namespace ebook::server {

namespace {
constexpr char kPagePolicyText[] =
    // First, so that a page opened on its own in a tab is sandboxed too: the
    // page gets an origin of its own, so it reads no cookies of this machine's
    // other servers, no storage of the viewer (bookmarks), registers no service
    // worker and cannot reach into the viewer. Scripts run (books have them),
    // and alerts and printing work (allow-modals). Nothing else is allowed:
    // no navigation of the viewer, no windows, no downloads, no forms.
    "sandbox allow-scripts allow-modals; "
    // The rest of a page comes from the book, or is written inline.
    "default-src 'self' data:; "
    "script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; "
    "media-src 'self'; "
    // No plugins.
    "object-src 'none'; "
    // A page fetches nothing: it can neither read the viewer's JSON nor send
    // the book elsewhere.
    "connect-src 'none'; "
    // Forms submit nowhere.
    "form-action 'none'; "
    // No peer-to-peer connection either, where the browser knows the
    // directive (Chromium does not yet, and ignores it: docs/deploy.md).
    "webrtc 'block'; "
    // A <base> cannot send the page's relative links to another site.
    // No frame-ancestors: a page in a page (a frameset) has a sandboxed
    // parent, whose origin no source matches, so 'self' would refuse it;
    // another site framing a page gets nothing from it, as it has an origin
    // of its own.
    "base-uri 'self'";

constexpr char kViewerPolicyText[] =
    // The viewer's script, style and JSON come from this server only; no
    // inline script.
    "default-src 'self'; "
    // Toolbar pictures, and the data: pictures made from them on a canvas.
    "img-src 'self' data:; "
    // The frame shows this server's pages only.
    "frame-src 'self'; "
    "object-src 'none'; "
    "base-uri 'none'; "
    // The search boxes are read by the script, never submitted.
    "form-action 'none'; "
    // No other site frames the viewer to steer clicks.
    "frame-ancestors 'none'";

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
}  // namespace

const std::string_view kPagePolicy = kPagePolicyText;
const std::string_view kViewerPolicy = kViewerPolicyText;

std::string EntryNameFromTarget(std::string_view raw_after_prefix) {
  return DecodeAddress(raw_after_prefix,
                       [](std::string_view utf8, std::string& gbk) { return Utf8ToGbkStrict(utf8, gbk); });
}

std::string DeclaredCharset(std::string_view content) {
  const std::optional<CharsetDeclaration> found = FindCharsetDeclaration(content);
  if (!found) return {};
  const std::string& value = found->label;
  // A meta element's UTF-16 is read as UTF-8 (its bytes are not UTF-16
  // when the declaration could be read as ASCII); in the header it would hold.
  if (value.rfind("utf-16", 0) == 0 || value == "unicode" || value == "ucs-2" || value == "csunicode" ||
      value == "iso-10646-ucs-2" || value == "unicodefeff" || value == "unicodefffe")
    return "utf-8";
  return value;
}

std::string ContentTypeFor(std::string_view name, std::string_view content) {
  const NameMeaning& meaning = MeaningOf(name);
  if (!meaning.IsText()) return std::string(meaning.media_type);
  const std::string declared = DeclaredCharset(content);
  return std::string(meaning.media_type) +
         "; charset=" + (declared.empty() ? std::string(meaning.default_charset) : declared);
}

std::string RewriteBookLinks(std::string_view html, std::string_view prefix) {
  constexpr std::string_view kAbsolute = kBookAddressPrefix;
  std::string out;
  size_t from = 0;
  for (size_t at = FindLowered(html, kAbsolute); at != std::string_view::npos;
       at = FindLowered(html, kAbsolute, from)) {
    out.append(html.substr(from, at - from));
    out.append(prefix);
    from = at + kAbsolute.size();
  }
  if (from == 0) return std::string(html);
  out.append(html.substr(from));
  return out;
}

namespace {
bool TakesScript(std::string_view html) { return html.substr(0, 2) != "\xFF\xFE" && html.substr(0, 2) != "\xFE\xFF"; }
constexpr size_t kScriptTags = sizeof "<script></script>" - 1;
}  // namespace

std::string InsertPageScript(std::string_view html, std::string_view script) {
  if (!TakesScript(html)) return std::string(html);
  const size_t start = html.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  size_t at = start;
  // What may stand before a doctype without changing the page's mode.
  for (;;) {
    while (at < html.size() && IsHtmlSpace(html[at])) ++at;
    const std::string_view rest = html.substr(at);
    size_t end = std::string_view::npos;
    if (rest.substr(0, 4) == "<!--") {
      end = rest.find("-->", 4);
      if (end != std::string_view::npos) end += 3;
    } else if (rest.substr(0, 2) == "<?") {
      end = rest.find('>');
      if (end != std::string_view::npos) end += 1;
    }
    if (end == std::string_view::npos) break;  // no such item, or it never closes
    at += end;
  }
  size_t insert = start;
  if (FindLowered(html.substr(at, 9), "<!doctype") == 0) {
    const size_t close = html.find('>', at);
    if (close != std::string_view::npos) insert = close + 1;
  }
  std::string out;
  out.reserve(html.size() + script.size() + kScriptTags);
  out.append(html.substr(0, insert));
  out.append("<script>").append(script).append("</script>");
  out.append(html.substr(insert));
  return out;
}

std::string_view PageBridge() {
  // Every page carries it: its comment lines and indentation stay home.
  static const std::string sent = [] {
    const std::string_view source = FindWebAsset("page_bridge.js").data;
    std::string out;
    size_t from = 0;
    while (from < source.size()) {
      size_t end = source.find('\n', from);
      if (end == std::string_view::npos) end = source.size();
      const std::string_view line = Trim(source.substr(from, end - from));
      if (!line.empty() && line.substr(0, 2) != "//") out.append(line).append("\n");
      from = end + 1;
    }
    return out;
  }();
  return sent;
}

std::string PrepareHtmlPage(std::string_view html, std::string_view prefix) {
  return InsertPageScript(RewriteBookLinks(html, prefix), PageBridge());
}

PageShape ShapeOf(std::string_view content) {
  constexpr std::string_view kAbsolute = kBookAddressPrefix;
  PageShape shape;
  shape.size = content.size();
  for (size_t at = FindLowered(content, kAbsolute); at != std::string_view::npos;
       at = FindLowered(content, kAbsolute, at + kAbsolute.size()))
    ++shape.book_links;
  shape.takes_script = TakesScript(content);
  shape.charset = DeclaredCharset(content);
  return shape;
}

size_t PreparedSize(const PageShape& shape, std::string_view prefix, bool with_bridge) {
  const size_t script = with_bridge && shape.takes_script ? PageBridge().size() + kScriptTags : 0;
  return shape.size - shape.book_links * kBookAddressPrefix.size() + shape.book_links * prefix.size() + script;
}

RangeAnswer FitRanges(ByteRanges& ranges, size_t size) {
  if (ranges.empty()) return RangeAnswer::kWhole;
  if (ranges.size() > kMostRanges) {
    ranges.clear();
    return RangeAnswer::kWhole;
  }
  const auto end = static_cast<int64_t>(size);
  ByteRanges fitted;
  for (auto [first, last] : ranges) {
    if (first < 0) {  // the last `last` bytes
      if (last <= 0 || end == 0) continue;
      first = last >= end ? 0 : end - last;
      last = end - 1;
    } else {
      if (first >= end) continue;
      if (last >= 0 && last < first) continue;
      last = last < 0 || last >= end ? end - 1 : last;
    }
    fitted.emplace_back(first, last);
  }
  ranges = std::move(fitted);
  return ranges.empty() ? RangeAnswer::kUnsatisfiable : RangeAnswer::kPartial;
}

std::string EntityTag(uint64_t book_identity, size_t stored_offset, size_t stored_size) {
  char text[64];
  std::snprintf(text, sizeof text, "W/\"%016llx-%zx-%zx\"", static_cast<unsigned long long>(book_identity),
                stored_offset, stored_size);
  return text;
}

bool IfNoneMatchHits(std::string_view header, std::string_view etag) {
  const auto opaque = [](std::string_view tag) {
    tag = Trim(tag);
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    return tag;
  };
  size_t from = 0;
  while (from <= header.size()) {
    size_t comma = header.find(',', from);
    if (comma == std::string_view::npos) comma = header.size();
    const std::string_view tag = Trim(header.substr(from, comma - from));
    if (tag == "*" || (!tag.empty() && opaque(tag) == opaque(etag))) return true;
    from = comma + 1;
  }
  return false;
}

}  // namespace ebook::server
