// What a file to import is, from its first bytes (never from its name).
#pragma once

#include <string_view>

namespace ebook {

enum class SourceKind {
  kText,  // anything else: a novel's text
  kEpub,  // a zip archive (an EPUB's container; the importer checks its mimetype)
  kChm,   // Windows HTML Help: the "ITSF" signature
};

inline SourceKind SourceKindOf(std::string_view bytes) {
  if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return SourceKind::kEpub;
  if (bytes.substr(0, 4) == "ITSF") return SourceKind::kChm;
  return SourceKind::kText;
}

}  // namespace ebook
