/*
 * Maps a name's extension to its kind, media type and default charset through one fixed table. The
 * table is searched in order, comparing ASCII letters without regard to case. A name without a
 * dot, or with an extension not in the table, gets a default-constructed entry: kUnknown,
 * application/octet-stream and no charset. Each returned reference points into static constexpr
 * storage, so it stays valid for the whole run.
 */
#include "core/name_meaning.h"

#include <array>

namespace ebook {

namespace {

// The book's pages are GBK; so is text that names no charset.
constexpr std::string_view kBookCharset = "gbk";

// Each page gets text/html and the book's GBK charset.
constexpr NameMeaning Page(std::string_view ext) { return {ext, NameKind::kPage, "text/html", kBookCharset}; }
// Entries built here have an empty charset, because their bytes are not text the reader decodes.
constexpr NameMeaning Of(std::string_view ext, NameKind kind, std::string_view type) { return {ext, kind, type, {}}; }

// Every extension here is lower case with its dot, since only the name side is lowered. Each
// extension appears once, so the first match is the only match.
constexpr std::array kTable = {
    Page(".htm"),
    Page(".html"),
    Page(".xhtml"),
    Page(".xht"),
    Page(".shtml"),
    Page(".hta"),
    NameMeaning{".txt", NameKind::kText, "text/plain", kBookCharset},
    Of(".css", NameKind::kStyleSheet, "text/css"),
    Of(".js", NameKind::kScript, "text/javascript"),
    Of(".vbs", NameKind::kScript, "text/vbscript"),
    Of(".png", NameKind::kPicture, "image/png"),
    Of(".jpg", NameKind::kPicture, "image/jpeg"),
    Of(".jpeg", NameKind::kPicture, "image/jpeg"),
    Of(".jpe", NameKind::kPicture, "image/jpeg"),
    Of(".gif", NameKind::kPicture, "image/gif"),
    Of(".bmp", NameKind::kPicture, "image/bmp"),
    Of(".dib", NameKind::kPicture, "image/bmp"),
    Of(".ico", NameKind::kPicture, "image/x-icon"),
    Of(".svg", NameKind::kPicture, "image/svg+xml"),
    Of(".webp", NameKind::kPicture, "image/webp"),
    Of(".tif", NameKind::kPicture, "image/tiff"),
    Of(".tiff", NameKind::kPicture, "image/tiff"),
    Of(".tga", NameKind::kPicture, "image/x-tga"),
    Of(".pnm", NameKind::kPicture, "image/x-portable-anymap"),
    Of(".ppm", NameKind::kPicture, "image/x-portable-pixmap"),
    Of(".pgm", NameKind::kPicture, "image/x-portable-graymap"),
    Of(".psd", NameKind::kPicture, "image/vnd.adobe.photoshop"),
    Of(".ttf", NameKind::kFont, "font/ttf"),
    Of(".otf", NameKind::kFont, "font/otf"),
    Of(".woff", NameKind::kFont, "font/woff"),
    Of(".woff2", NameKind::kFont, "font/woff2"),
    Of(".mp3", NameKind::kAudio, "audio/mpeg"),
    Of(".m4a", NameKind::kAudio, "audio/mp4"),
    Of(".wav", NameKind::kAudio, "audio/wav"),
    Of(".mid", NameKind::kAudio, "audio/midi"),
    Of(".midi", NameKind::kAudio, "audio/midi"),
    Of(".mp4", NameKind::kVideo, "video/mp4"),
    Of(".xml", NameKind::kOther, "application/xml"),
    Of(".json", NameKind::kOther, "application/json"),
    Of(".pdf", NameKind::kOther, "application/pdf"),
    Of(".zip", NameKind::kOther, "application/zip"),
    Of(".swf", NameKind::kOther, "application/x-shockwave-flash"),
};

// Returned for unknown names. Its extension is empty and its media type is
// application/octet-stream.
constexpr NameMeaning kUnknown{};

// Only ASCII A-Z are lowered, so GBK and UTF-8 bytes compare exactly. For example, ".HTML" matches
// ".html", but `lower` itself must already be lower case.
bool SameLowered(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

const NameMeaning& MeaningOf(std::string_view name) {
  // The last dot decides: "a.tar.gz" gives ".gz". A dot inside a folder name, as in "dir.d/page",
  // gives ".d/page", which matches nothing.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kUnknown;
  // The extension keeps its dot, matching the table's form; "name." gives ".", which is not in the
  // table.
  const std::string_view ext = name.substr(dot);
  for (const NameMeaning& m : kTable)
    if (SameLowered(ext, m.extension)) return m;
  return kUnknown;
}

}  // namespace ebook
