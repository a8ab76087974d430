// The book checker: everything in a book image that would make the reader
// misbehave, found before a user meets it. ebook-tool check prints the
// problems; ebook-tool pack refuses to write a book with errors.
//
// Texts are GBK byte strings: entry names as stored, messages in English with
// names and setting values quoted as they are in the book.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/work_progress.h"

namespace ebook {

class BookImage;

enum class ProblemSeverity {
  kError,    // the reader shows an error, stops a step of its set-up, or cannot reach content
  kWarning,  // the reader silently falls back to a default or ignores something
};

enum class ProblemKind {
  kNoReaderConstant,     // the bare reader's start-marker constant is missing or not the first occurrence
  kExtraReaderConstant,  // the start-marker text occurs again before the first record
  kTruncatedRecord,      // a start marker with no name terminator after it (the book ends inside a record)
  kMissingEndMarker,     // a record whose end marker is missing
  kStrayStartMarker,     // start-marker text inside another record's stored data
  kInflateFailed,        // stored data that cannot be inflated
  kLowerCaseName,        // a name with a-z: the lookup never finds it
  kTerminatorInName,     // a name with the byte 0xB6: the enumeration cuts it
  kBlankAtNameEnd,       // a name with bytes <= 0x20 at either end: the enumeration trims them
  kEmptyName,            // a record with no name
  kPrefixStoredAfter,    // a name that is a prefix of an earlier record's name
  kLookupMismatch,       // the lookup reads other bytes than the record holds
  kDuplicateName,        // a second record of a name: never read
  kUnsafeName,           // a name that extraction refuses to write
  kLongName,             // a name longer than any page address the browser takes
  kNoSettings,           // no settings entry
  kShortData,            // DATA shorter than the flags the reader reads
  kBadInteger,           // an integer setting that falls back to its default
  kBadBoolean,           // a boolean setting written as a word
  kBadColor,             // bgColor/txColor: the window's set-up stops
  kBadHome,              // the home page names no entry
  kNoContents,           // UseTOC is on but the book has no contents entry
  kBadContentsStream,    // a malformed contents stream
  kBadContentsLink,      // a contents link that names no entry
  kBadPicture,           // a toolbar or splash picture that is not a Windows bitmap
  kBadSplashDuration,    // "XSEI.KEVU" that is not a decimal number
  kCharsetMismatch,      // a page whose bytes contradict the charset it declares (or GBK, declaring none)
  kBrokenLink,           // a link, picture, style sheet, script or frame of a page that names no entry
};

struct BookProblem {
  ProblemKind kind;
  ProblemSeverity severity;
  std::string entry;    // the entry (or link) concerned; empty when there is none
  std::string message;  // what is wrong and what goes wrong in the reader
};

// Short tag of a kind, such as "inflate" or "lower-case-name".
std::string_view ProblemKindName(ProblemKind kind);

// One line: "error" or "warning", the kind's tag in brackets, the entry and a
// colon when there is one, and the message.
std::string FormatProblem(const BookProblem& problem);

// Every problem of the book, in the order of the records, then the settings,
// the contents and the control pictures. An empty result is a clean book.
// One walk of the entry enumeration; every entry is inflated once.
// `progress` hears, before each record is checked, the bytes of the image
// before its name (BookImage::OffsetOf). The book is held whole.
std::vector<BookProblem> CheckBook(const BookImage& book, const ProgressCallback& progress = {});

inline bool HasErrors(const std::vector<BookProblem>& problems) {
  for (const BookProblem& p : problems)
    if (p.severity == ProblemSeverity::kError) return true;
  return false;
}

}  // namespace ebook
