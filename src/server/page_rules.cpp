#include "server/page_rules.h"

#include <array>
#include <cstdio>
#include <utility>

#include "core/address_decoding.h"
#include "core/search.h"
#include "core/text.h"
#include "codec/gbk.h"

namespace ebook::server {

std::string EntryNameFromTarget(std::string_view raw_after_prefix) {
  return DecodeAddress(raw_after_prefix,
                       [](std::string_view utf8, std::string& gbk) { return Utf8ToGbkStrict(utf8, gbk); });
}

std::string_view MediaTypeFor(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
      {".htm", "text/html"},        {".html", "text/html"},     {".txt", "text/plain"},
      {".css", "text/css"},         {".js", "text/javascript"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},    {".gif", "image/gif"},
      {".bmp", "image/bmp"},        {".ico", "image/x-icon"},   {".svg", "image/svg+xml"},
      {".webp", "image/webp"},      {".xml", "text/xml"},       {".json", "application/json"},
      {".pdf", "application/pdf"},  {".mp3", "audio/mpeg"},     {".wav", "audio/wav"},
      {".mid", "audio/midi"},       {".mp4", "video/mp4"},      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  }};
  const std::string ext = LowerAscii(PageExtension(name));
  for (const auto& [known, type] : kTypes)
    if (ext == known) return type;
  return "application/octet-stream";
}

bool IsBookText(std::string_view media_type) { return media_type == "text/html" || media_type == "text/plain"; }

bool DeclaresCharset(std::string_view content) {
  const std::string_view head = content.substr(0, 1024);
  for (size_t at = FindLowered(head, "charset"); at != std::string_view::npos;
       at = FindLowered(head, "charset", at + 1)) {
    size_t i = at + 7;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
    if (i < head.size() && head[i] == '=') return true;
  }
  return false;
}

std::string ContentTypeFor(std::string_view name, std::string_view content) {
  const std::string_view type = MediaTypeFor(name);
  if (IsBookText(type) && !DeclaresCharset(content)) return std::string(type) + "; charset=gbk";
  return std::string(type);
}

std::string RewriteBookLinks(std::string_view html) {
  constexpr std::string_view kAbsolute = "http://ebook/";
  std::string out;
  size_t from = 0;
  for (size_t at = FindLowered(html, kAbsolute); at != std::string_view::npos;
       at = FindLowered(html, kAbsolute, from)) {
    out.append(html.substr(from, at - from));
    out.append(kPagePrefix);
    from = at + kAbsolute.size();
  }
  if (from == 0) return std::string(html);
  out.append(html.substr(from));
  return out;
}

size_t RewrittenSize(std::string_view html) {
  constexpr std::string_view kAbsolute = "http://ebook/";
  size_t links = 0;
  for (size_t at = FindLowered(html, kAbsolute); at != std::string_view::npos;
       at = FindLowered(html, kAbsolute, at + kAbsolute.size()))
    ++links;
  return html.size() - links * (kAbsolute.size() - kPagePrefix.size());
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
