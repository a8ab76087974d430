// What an entry's or file's name says about it: the one table of extensions
// that the reader's protocol handler and search, the server, the EPUB writer,
// the importers and extraction all answer from, so that a page is a page
// everywhere.
#pragma once

#include <string_view>

namespace ebook {

enum class NameKind {
  kPage,        // HTML: shown, searched, its links followed
  kText,        // plain text: shown and searched
  kStyleSheet,  // CSS
  kScript,
  kPicture,
  kFont,
  kAudio,
  kVideo,
  kOther,  // known, but none of the above (XML, PDF, an archive ...)
  kUnknown,
};

struct NameMeaning {
  std::string_view extension;  // in lower case, with its dot; empty when not in the table
  NameKind kind = NameKind::kUnknown;
  // The type a browser is sent (and the Windows reader's engine told). Every
  // page is HTML: the viewer inserts its script into a page, which an XML
  // parser would refuse, and tag soup named ".xhtml" still shows.
  std::string_view media_type = "application/octet-stream";
  // The charset text is read with when it declares none; empty for bytes
  // that are no text a reader decodes.
  std::string_view default_charset;

  bool IsPage() const { return kind == NameKind::kPage; }
  // Pages and plain text: the entries the reader shows and searches, and
  // whose charset rule applies.
  bool IsText() const { return kind == NameKind::kPage || kind == NameKind::kText; }
};

// The meaning of `name` (a book's GBK entry name or a file name in UTF-8)
// from its extension, the text after its last ".", in any letter case. A "."
// is never part of a GBK or UTF-8 multi-byte character, and every extension
// of the table is ASCII letters and digits, so both encodings read alike.
const NameMeaning& MeaningOf(std::string_view name);

}  // namespace ebook
