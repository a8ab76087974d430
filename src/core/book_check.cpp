/*
 * Checks a whole book image against the reader's lookup, enumeration, settings, contents, picture
 * and splash rules, and returns every problem found with its kind, severity, entry and GBK
 * message. One Checker serves one call. Control entries are inflated once each and recorded in a
 * per-name lookup cache, which the record walk and the link checks reuse. The record walk pairs
 * each enumerated name with its start marker, finds the record's end marker and compares what the
 * lookup reaches with what the record holds. The problems of the records are listed first, then
 * those of settings and home, contents and pictures.
 */
#include "core/book_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <zlib.h>

#include "codec/text_kinds.h"
#include "core/addressing.h"
#include "core/bitmap_file.h"
#include "core/book_format.h"
#include "core/book_image.h"
#include "core/contents_tree.h"
#include "core/errors.h"
#include "core/extraction.h"
#include "core/inflate.h"
#include "core/marker_scan.h"
#include "core/memory_stream.h"
#include "core/page_reference.h"
#include "core/settings.h"
#include "core/text.h"

namespace ebook {

// These short names appear in formatted problem lines, and a value outside the enumeration gives
// "unknown".
std::string_view ProblemKindName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kNoReaderConstant: return "no-reader-constant";
    case ProblemKind::kExtraReaderConstant: return "extra-reader-constant";
    case ProblemKind::kTruncatedRecord: return "truncated-record";
    case ProblemKind::kMissingEndMarker: return "missing-end-marker";
    case ProblemKind::kStrayStartMarker: return "stray-start-marker";
    case ProblemKind::kInflateFailed: return "inflate";
    case ProblemKind::kLowerCaseName: return "lower-case-name";
    case ProblemKind::kTerminatorInName: return "b6-in-name";
    case ProblemKind::kBlankAtNameEnd: return "blank-at-name-end";
    case ProblemKind::kEmptyName: return "empty-name";
    case ProblemKind::kPrefixStoredAfter: return "prefix-stored-after";
    case ProblemKind::kLookupMismatch: return "lookup-mismatch";
    case ProblemKind::kDuplicateName: return "duplicate-name";
    case ProblemKind::kUnsafeName: return "unsafe-name";
    case ProblemKind::kLongName: return "long-name";
    case ProblemKind::kNoSettings: return "no-settings";
    case ProblemKind::kShortData: return "short-data";
    case ProblemKind::kBadInteger: return "bad-integer";
    case ProblemKind::kBadBoolean: return "bad-boolean";
    case ProblemKind::kBadColor: return "bad-colour";
    case ProblemKind::kBadHome: return "bad-home";
    case ProblemKind::kNoContents: return "no-contents";
    case ProblemKind::kBadContentsStream: return "bad-contents-stream";
    case ProblemKind::kBadContentsLink: return "bad-contents-link";
    case ProblemKind::kBadPicture: return "bad-picture";
    case ProblemKind::kBadSplashDuration: return "bad-splash-duration";
    case ProblemKind::kCharsetMismatch: return "charset-mismatch";
    case ProblemKind::kBrokenLink: return "broken-link";
  }
  return "unknown";
}

// For example, an error of kind kEmptyName for entry A with message m gives "error [empty-name] A:
// m". An empty entry drops the "A: " part.
std::string FormatProblem(const BookProblem& problem) {
  std::string line = problem.severity == ProblemSeverity::kError ? "error" : "warning";
  line.append(" [").append(ProblemKindName(problem.kind)).append("] ");
  if (!problem.entry.empty()) line.append(problem.entry).append(": ");
  return line.append(problem.message);
}

namespace {

// Start-marker texts that may occur by chance inside one record's stored data
// before the search for that record's end gives up.
constexpr int kMaxStrayMarkersPerRecord = 8;

// "位图图像无效" (Bitmap image is not valid), the picture loader's message.
constexpr std::string_view kInvalidBitmapMessage = "\xCE\xBB\xCD\xBC\xCD\xBC\xCF\xF1\xCE\xDE\xD0\xA7";

std::string Quoted(std::string_view text) { return '"' + CutForMessage(text) + '"'; }

// Offsets print in upper-case hex, so 255 gives "0xFF".
std::string Offset(size_t position) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%zX", position);
  return text;
}

bool HasLowerCase(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// What the reader's lookup of one name gives.
struct Lookup {
  bool found = false;     // a start marker of the name exists
  std::string_view data;  // the stored data the lookup takes
  std::string error;      // zlib's text when inflating fails
  size_t size = 0;        // inflated size when it succeeds
  uint32_t crc = 0;       // CRC-32 of the content when it succeeds
};

// A record as it is stored, around one start marker the enumeration counts.
struct Record {
  size_t start = 0;              // position of "#1!#"
  std::string_view stored_name;  // the name bytes up to the record's real terminator
  std::string_view name;         // the name the enumeration yields
  bool closed = false;           // its end marker closes it just before the next record
  std::string_view data;         // its own stored data, when closed
};

class Checker {
 public:
  Checker(const BookImage& book, const ProgressCallback& progress)
      : book_(book), image_(book.bytes()), progress_(progress) {
    // The check reads the structure around every marker: the image held whole.
    if (!book.whole()) throw std::logic_error("CheckBook needs the book held whole");
  }

  // The control entries are checked first, so that each is inflated once and
  // its content dropped before the next; their problems are reported after
  // those of the records. Every other entry is inflated once, its content
  // only counted (LookUp).
  std::vector<BookProblem> Run() {
    // settings_from_text decides whether home is checked. When settings is nullopt or holds
    // defaults it stays false, so dereferencing settings for CheckHome is only reached when a
    // value exists.
    bool settings_from_text = false;
    const std::optional<BookSettings> settings = CheckSettings(settings_from_text);
    // This must be set before CheckRecords, which makes an unsafe name an error in extraction mode
    // and a warning otherwise. Settings that are unknown count as not extraction.
    extraction_mode_ = settings && ContentModeOf(settings->DATA) == ContentMode::kExtraction;
    // Each group's problems are taken out as soon as the group finishes. That lets the record
    // problems come first in the final list, while the control entries are still checked first.
    std::vector<BookProblem> settings_problems = TakeProblems();
    CheckPictures();
    std::vector<BookProblem> picture_problems = TakeProblems();
    CheckContents(settings);
    std::vector<BookProblem> contents_problems = TakeProblems();
    if (settings_from_text) CheckHome(*settings);
    // Problems of home join the settings group, which is appended after the records.
    Append(settings_problems, TakeProblems());
    // By now the control entries' lookups are cached, so the record walk does not inflate them
    // again.
    CheckRecords();
    Append(problems_, std::move(settings_problems));
    Append(problems_, std::move(contents_problems));
    Append(problems_, std::move(picture_problems));
    return std::move(problems_);
  }

 private:
  // std::exchange leaves problems_ empty for the next group.
  std::vector<BookProblem> TakeProblems() { return std::exchange(problems_, {}); }
  static void Append(std::vector<BookProblem>& to, std::vector<BookProblem> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }

  void Add(ProblemKind kind, ProblemSeverity severity, std::string_view entry, std::string message) {
    problems_.push_back({kind, severity, CutForMessage(entry), std::move(message)});
  }
  void Error(ProblemKind kind, std::string_view entry, std::string message) {
    Add(kind, ProblemSeverity::kError, entry, std::move(message));
  }
  void Warning(ProblemKind kind, std::string_view entry, std::string message) {
    Add(kind, ProblemSeverity::kWarning, entry, std::move(message));
  }

  // The lookup of `name` as GetEntry runs it, inflated once per name.
  const Lookup& LookUp(std::string_view name) {
    // The key is upper-cased, as the reader upper-cases every name it looks up, so "a.htm" and
    // "A.HTM" share one cache entry and one inflation.
    std::string key = UpperAscii(name);
    auto it = lookups_.find(key);
    if (it != lookups_.end()) return it->second;
    Lookup result;
    const BookImage::Stored stored = book_.FindStored(key);
    result.found = stored.found;
    result.data = stored.data;
    if (stored.found) {
      try {
        // Only the size and CRC-32 are kept, with kMaxInflatedSize as the limit. The content
        // itself is not held.
        result.size = InflatedSize(stored.data, kMaxInflatedSize, &result.crc);
      } catch (const EZDecompressionError& e) {
        result.error = e.what();
      }
    }
    // The find above missed, so emplace inserts. Callers keep the returned reference across later
    // lookups, which is sound because unordered_map never moves its elements on rehash.
    return lookups_.emplace(std::move(key), std::move(result)).first->second;
  }

  // How the lookup of `name` ends, as a phrase.
  std::string Outcome(std::string_view name) {
    const Lookup& l = LookUp(name);
    if (!l.found) return "finds nothing";
    if (!l.error.empty()) return "fails with " + Quoted(l.error);
    if (l.size == 0) return "gives empty content";
    return "gives " + std::to_string(l.size) + " bytes from elsewhere";
  }

  // The bytes after a start marker up to the next 0xB6, or a short piece of
  // them when none follows.
  std::string_view NameRunAt(size_t start) const {
    // start + 4 skips "#1!#". Clamping it keeps a marker at the very end of the image from going
    // out of range.
    const std::string_view rest = std::string_view(image_).substr(std::min(start + 4, image_.size()));
    const size_t terminator = rest.find(kNameTerminator);
    // Without a terminator only the first 40 bytes are used, which keeps messages short.
    return rest.substr(0, terminator == std::string_view::npos ? std::min<size_t>(rest.size(), 40) : terminator);
  }

  // Finds where the record that starts at `r.start` ends: its end marker
  // "!2!#" + name stands just before the next start marker or the end of the
  // image. A name with a 0xB6 inside shows as an end marker of the cut name
  // followed by 0xB6 and the rest of the name. A start-marker text inside the
  // stored data moves the expected end on to the following start marker.
  void CloseRecord(Record& r, size_t terminator, const std::vector<size_t>& starts) {
    // next is the first start marker after the name's terminator. The data and end marker are
    // expected before it.
    auto next = std::upper_bound(starts.begin(), starts.end(), terminator);
    const std::string closing = std::string(kEndMarker) + std::string(r.stored_name);
    const std::string_view image(image_);
    // Each failed try treats the start marker it stopped at as text inside the data and moves the
    // limit to the following one. After kMaxStrayMarkersPerRecord such moves the record is left
    // unclosed.
    for (int tries = 0; tries <= kMaxStrayMarkersPerRecord; ++tries) {
      const size_t limit = next == starts.end() ? image.size() : *next;
      const std::string_view region = image.substr(terminator + 1, limit - terminator - 1);
      // In the normal case the region ends exactly with "!2!#" and the stored name, and everything
      // before that is the data.
      if (region.size() >= closing.size() && region.substr(region.size() - closing.size()) == closing) {
        r.closed = true;
        r.data = region.substr(0, region.size() - closing.size());
        return;
      }
      // rfind takes the last such text, the one nearest the limit.
      const size_t cut = region.rfind(closing + kNameTerminator);
      if (cut != std::string_view::npos) {
        // The whole name is what follows "!2!#" up to the next record; the
        // record must begin with the same name and a 0xB6 after it.
        const std::string_view full = region.substr(cut + kEndMarker.size());
        const size_t name_at = r.start + kStartMarker.size();
        // For example, with a cut name "A" and a region ending in "!2!#A", 0xB6, "B", full is "A",
        // 0xB6, "B". The record must then begin with "A", 0xB6, "B", 0xB6, and its data run from
        // after that second 0xB6 up to the end marker.
        if (image.substr(name_at, full.size()) == full && name_at + full.size() < image.size() &&
            image[name_at + full.size()] == kNameTerminator) {
          r.stored_name = full;
          r.closed = true;
          const size_t data_at = name_at + full.size() + 1;
          r.data = image.substr(data_at, terminator + 1 + cut - data_at);
          return;
        }
      }
      // At the last start marker there is no further limit to try.
      if (next == starts.end()) return;
      ++next;
    }
  }

  void CheckReaderConstant(const std::vector<size_t>& starts) {
    // Without any marker text the reader's constant is missing, and the walk below finds no
    // record.
    if (starts.empty()) {
      Error(ProblemKind::kNoReaderConstant, "",
            "the image holds no start-marker text \"#1!#\" at all: it was not made from this reader, whose "
            "lookup needs that constant");
      return;
    }
    const size_t first = starts.front();
    // The first marker text is the one the enumeration skips as the reader's constant. A real
    // record there, not followed by a zero byte, is lost to the enumeration.
    if (first + 4 >= image_.size() || image_[first + 4] != '\0')
      Error(ProblemKind::kNoReaderConstant, NameRunAt(first),
            "the first start-marker text (offset " + Offset(first) +
                ") is not followed by a zero byte, so it is not the bare reader's own constant: the enumeration "
                "skips it as if it were, and extraction and search never see this entry");
  }

  void CheckRecords() {
    const MarkerPositions markers = ScanMarkers(image_);
    const std::vector<size_t>& starts = markers.starts;
    CheckReaderConstant(starts);

    std::vector<std::string_view> names;
    // Each name is a view into the image, and the walk below finds its position from that pointer.
    // Returning true lets the enumeration continue.
    book_.ForEachEntryName([&](std::string_view name) {
      names.push_back(name);
      return true;
    });
    // The enumeration yields one name per start marker after the first, in order.
    std::unordered_set<std::string_view> seen;
    std::vector<std::string_view> earlier;  // full stored names of the records so far
    size_t covered_until = 0;               // end of the last record closed
    std::string_view covering_name;
    // Name k belongs to starts[k + 1], since starts[0] is the reader's constant. The loop ends
    // when either names or markers run out.
    for (size_t k = 0; k < names.size() && k + 1 < starts.size(); ++k) {
      Record r;
      r.start = starts[k + 1];
      r.name = names[k];
      if (progress_) progress_(book_.OffsetOf(r.name));
      const size_t name_at = r.start + kStartMarker.size();
      // This is the position just past the enumerated name within the image.
      const size_t name_end = static_cast<size_t>(r.name.data() - image_.data()) + r.name.size();
      const void* hit =
          std::memchr(image_.data() + name_end, static_cast<unsigned char>(kNameTerminator), image_.size() - name_end);
      // Without a 0xB6 after the name there is no stored name to measure, so the record is
      // skipped.
      if (name_end < name_at || hit == nullptr) continue;  // not the marker this name came from
      const size_t terminator = static_cast<size_t>(static_cast<const char*>(hit) - image_.data());
      // The stored name runs from the marker to the first 0xB6 after the enumerated name, so it
      // keeps any blanks the enumeration trimmed.
      r.stored_name = std::string_view(image_).substr(name_at, terminator - name_at);
      if (r.name.size() > kMaxPageNameBytes) {
        // Checked no further: the lookups of such names would cost in
        // proportion to their length, once per marker.
        Error(ProblemKind::kLongName, r.name,
              "the record at offset " + Offset(r.start) + " has a name of " + std::to_string(r.name.size()) +
                  " bytes, longer than any address the browser takes: no page of this name can be opened");
        continue;
      }

      // A start marker inside the data of the last closed record is stray. It is reported against
      // that record's name and is not checked as a record of its own.
      if (r.start < covered_until) {
        Error(ProblemKind::kStrayStartMarker, covering_name,
              "its stored data hold the start-marker text by chance (offset " + Offset(r.start) +
                  "): the enumeration takes it for an entry named " + Quoted(r.name) + ", whose lookup " +
                  Outcome(r.name) + "; extraction and search stop there");
        continue;
      }
      // A zero byte right after the marker repeats the pattern of the reader's constant.
      if (!r.stored_name.empty() && r.stored_name.front() == '\0') {
        Error(ProblemKind::kExtraReaderConstant, "",
              "the start-marker text occurs again at offset " + Offset(r.start) +
                  ", followed by a zero byte like the reader's own constant: the enumeration takes it for an entry "
                  "whose name runs to the next byte 0xB6, and extraction or search fail on it");
        continue;
      }
      CloseRecord(r, terminator, starts);
      if (r.closed) {
        // covered_until is the end of the whole end marker: the data's end, plus "!2!#", plus the
        // stored name. For example, data ending at 0x100 with the name AB give 0x106.
        covered_until = static_cast<size_t>(r.data.data() - image_.data()) + r.data.size() + kEndMarker.size() +
                        r.stored_name.size();
        covering_name = r.stored_name;
      }
      CheckRecord(r, seen, earlier);
      // Stored names are pushed even for records with problems, so the prefix check of every later
      // record sees all the names stored before it.
      earlier.push_back(r.stored_name);
    }
    // Start markers after the last one the enumeration could follow.
    for (size_t k = names.size() + 1; k < starts.size(); ++k) {
      if (starts[k] < covered_until) continue;
      Error(ProblemKind::kTruncatedRecord, NameRunAt(starts[k]),
            "the record at offset " + Offset(starts[k]) +
                " has no byte 0xB6 after its name: the book ends inside it, and the reader never sees this entry");
    }
  }

  void CheckRecord(const Record& r, std::unordered_set<std::string_view>& seen,
                   const std::vector<std::string_view>& earlier) {
    const std::string_view stored = r.stored_name;
    bool reachable = true;  // the lookup of the enumerated name can reach this record
    // A 0xB6 can appear in the stored name only after CloseRecord has widened the name to its full
    // length.
    if (stored.find(kNameTerminator) != std::string_view::npos) {
      Error(ProblemKind::kTerminatorInName, stored,
            "the name holds the byte 0xB6, which ends a name: the enumeration cuts it to " + Quoted(r.name) +
                ", whose lookup " + Outcome(r.name) + "; the entry itself is never found");
      return;
    }
    // Emptiness is judged after trimming, so a name of blanks only counts as empty.
    if (Trim(stored).empty()) {
      Error(ProblemKind::kEmptyName, stored,
            "the record at offset " + Offset(r.start) + " has no name: nothing can open it and extraction refuses it");
      return;
    }
    if (stored != r.name) {
      Error(ProblemKind::kBlankAtNameEnd, stored,
            "the name begins or ends with a blank or control byte: the enumeration trims it to " + Quoted(r.name) +
                ", whose lookup " + Outcome(r.name) + ", not this record");
      // Such a record is still checked for duplicates and for an unsafe name, but its lookup is
      // not compared.
      reachable = false;
    }
    if (HasLowerCase(stored)) {
      Error(ProblemKind::kLowerCaseName, stored,
            "the name has lower-case letters: the reader upper-cases every name it looks up, so it never finds "
            "this entry");
      reachable = false;
    }
    // seen holds enumerated names, so the first record of a name is checked in full and each later
    // one is reported once as a duplicate.
    if (!seen.insert(r.name).second) {
      Error(ProblemKind::kDuplicateName, r.name,
            "a second record of this name (offset " + Offset(r.start) +
                "): every lookup gives the first record's content, so this one is never read");
      return;
    }
    // Control entries are exempt from the extraction name check.
    if (!IsControlEntryName(r.name)) {
      if (const std::string reason = UnsafeEntryNameReason(r.name); !reason.empty())
        Add(ProblemKind::kUnsafeName, extraction_mode_ ? ProblemSeverity::kError : ProblemSeverity::kWarning, r.name,
            "extraction refuses this name (" + reason +
                "): in extraction mode the file is not written and its page cannot be opened");
    }
    if (!reachable) return;

    const Lookup& lookup = LookUp(r.name);
    if (!r.closed) {
      Error(ProblemKind::kMissingEndMarker, r.name,
            "its record (offset " + Offset(r.start) + ") is not closed by the end marker " +
                Quoted(std::string(kEndMarker) + std::string(stored)) +
                " (the book is cut short or damaged): the lookup " + Outcome(r.name));
      return;
    }
    // The lookup must reach exactly this record's bytes, so position and length are both compared.
    if (lookup.data.data() != r.data.data() || lookup.data.size() != r.data.size()) {
      for (std::string_view longer : earlier) {
        // For example, with "AB" stored after "ABC", the text "!2!#AB" begins the earlier end
        // marker "!2!#ABC". The lookup of "AB" stops there first.
        if (longer.size() > stored.size() && longer.substr(0, stored.size()) == stored) {
          Error(ProblemKind::kPrefixStoredAfter, r.name,
                "the name is a prefix of " + Quoted(longer) +
                    ", which is stored before it: the lookup meets that record's end marker first and " +
                    Outcome(r.name) + "; store this record first");
          return;
        }
      }
      // Different bytes that inflate to the same size and CRC-32 count as the same content, so
      // nothing is reported.
      if (lookup.error.empty() && SameContent(lookup, r.data)) return;  // the stream ended before either end
      Error(ProblemKind::kLookupMismatch, r.name,
            "the end-marker text " + Quoted(std::string(kEndMarker) + std::string(stored)) +
                " also occurs outside this record's end: the lookup reads other bytes than the record holds and " +
                Outcome(r.name));
      return;
    }
    // This is reached only when the lookup lands on this record's own data.
    if (!lookup.error.empty())
      Error(ProblemKind::kInflateFailed, r.name,
            "its stored data cannot be inflated: " + Quoted(lookup.error) +
                "; the reader cannot show it, and extraction and search stop at this entry");
  }

  // Whether the stored data inflate to the lookup's content (compared by size
  // and CRC-32, without holding either content).
  static bool SameContent(const Lookup& lookup, std::string_view stored) {
    try {
      uint32_t crc = 0;
      return InflatedSize(stored, kMaxInflatedSize, &crc) == lookup.size && crc == lookup.crc;
    } catch (const EZDecompressionError&) {
      return false;
    }
  }

  // The content of a control entry, inflated here once and its lookup
  // recorded with it. nullopt when it is absent, empty or cannot be inflated
  // (the record walk reports that).
  std::optional<std::string> ControlEntry(std::string_view name) {
    std::string key = UpperAscii(name);
    // A cached failure or empty entry returns at once. A cached success is inflated again here,
    // because the cache keeps only its size and CRC.
    if (auto it = lookups_.find(key); it != lookups_.end()) {
      const Lookup& known = it->second;
      if (!known.found || !known.error.empty() || known.size == 0) return std::nullopt;
    }
    Lookup result;
    const BookImage::Stored stored = book_.FindStored(key);
    result.found = stored.found;
    result.data = stored.data;
    std::optional<std::string> content;
    if (stored.found) {
      try {
        content = InflateStored(stored.data);
        result.size = content->size();
        // The CRC-32 is recorded with the size so that SameContent can compare later without the
        // content.
        result.crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content->data()),
                                                 static_cast<uInt>(content->size())));
      } catch (const EZDecompressionError& e) {
        result.error = e.what();
      }
    }
    // insert_or_assign replaces any cached lookup of the same key, so LookUp afterwards sees this
    // result.
    lookups_.insert_or_assign(std::move(key), std::move(result));
    // Empty content counts as absent, as the reader takes an empty entry for an absent one.
    if (content && content->empty()) return std::nullopt;
    return content;
  }

  // `from_text`: the settings came from the entry's text (not defaults).
  std::optional<BookSettings> CheckSettings(bool& from_text) {
    std::optional<std::string> text = ControlEntry(kSettingsEntry);
    // This reads back the lookup that ControlEntry just cached; the settings are not inflated
    // again.
    const Lookup& lookup = LookUp(kSettingsEntry);
    // nullopt tells Run that the settings are unknown, so neither home nor extraction mode is
    // checked.
    if (lookup.found && !lookup.error.empty()) return std::nullopt;
    if (!text) {
      Warning(ProblemKind::kNoSettings, kSettingsEntry,
              "the book has no settings entry: every setting takes its default, and with no DATA flags the "
              "reader opens no page");
      // Absent or empty settings give the defaults, and from_text stays false.
      return BookSettings();
    }
    const IniText ini = ReadSettingsIni(*text);
    // The raw text is dropped once it is parsed, so only the parsed values stay in memory.
    text.reset();
    from_text = true;
    BookSettings settings = ReadBookSettingsFromIni(ini);
    const BookSettings defaults;

    const size_t data_size = settings.DATA.size();
    if (data_size == 0) {
      Warning(ProblemKind::kShortData, kSettingsEntry,
              "[cSettings] DATA is empty or absent: the reader prepares no content mode and opens no page");
    } else if (data_size < kDataLength) {
      // Each flag whose offset lies at or past the end of DATA is named. For example, a DATA of 3
      // characters lists every flag at offset 3 or later.
      std::string unset;
      for (const DataFlagInfo& flag : kDataFlags)
        if (flag.offset >= data_size) unset += (unset.empty() ? "" : ", ") + std::string(flag.name);
      Warning(ProblemKind::kShortData, kSettingsEntry,
              "[cSettings] DATA has " + std::to_string(data_size) + " characters, fewer than the " +
                  std::to_string(kDataLength) + " the reader reads: " + unset + " are taken as unset");
    }

    for (const SettingKey& k : kSettingKeys) {
      const std::string where = "[" + std::string(k.section) + "] " + std::string(k.key) + "=";
      switch (k.kind) {
        case SettingKind::kText: break;
        case SettingKind::kInteger:
        case SettingKind::kSwitch: {
          const std::optional<std::string> value = ini.Find(k.section, k.key);
          // An absent key, or a value that TextToInt accepts, raises nothing.
          if (!value || TextToInt(*value)) break;
          if (k.kind == SettingKind::kInteger)
            Warning(ProblemKind::kBadInteger, kSettingsEntry,
                    where + Quoted(*value) + " is not an integer: the reader uses " + SettingText(defaults, k));
          else
            Warning(ProblemKind::kBadBoolean, kSettingsEntry,
                    where + Quoted(*value) + " is not an integer (write 1 or 0): the reader takes it as false");
          break;
        }
        case SettingKind::kColour: {
          // The colour is read from the parsed settings, and an empty value is skipped.
          const std::string value = SettingText(settings, k);
          if (value.empty()) break;
          try {
            StringToColor(value);
          } catch (const EConvertError& e) {
            // Problems are GBK, as the texts they quote; the message is UTF-8.
            const auto message = ToGbkStrict(Utf8Text(e.what()));
            Error(ProblemKind::kBadColor, kSettingsEntry,
                  where + Quoted(value) +
                      " is neither a colour name nor an integer: the main window's set-up stops "
                      "with " +
                      (message ? Quoted(message->bytes()) : std::string("an error")) +
                      ", and the rest of it, the first page included, is skipped");
          }
          break;
        }
      }
    }
    return settings;
  }

  void CheckHome(const BookSettings& settings) {
    // Without DATA no page is opened, so home does not matter.
    if (settings.DATA.empty()) return;  // no page is opened at all
    const std::string& home = settings.home;
    if (home.empty()) {
      Warning(ProblemKind::kBadHome, kSettingsEntry,
              "[cSettings] home is empty: the start page is the page base itself, which is no page");
      return;
    }
    // The reader opens the page base followed by home, as a browser resolves it.
    const Reference target = ResolveBookLink(home);
    // A page command is not an entry, so there is nothing to look up.
    if (target.kind == Reference::Kind::kCommand) return;  // a page command: no page to find
    const Lookup& lookup = LookUp(target.entry);
    if (!lookup.found) {
      Error(ProblemKind::kBadHome, home,
            "[cSettings] home=" + Quoted(home) + " names no entry: the start page shows nothing");
    } else if (lookup.error.empty() && lookup.size == 0) {
      Error(ProblemKind::kBadHome, home,
            "[cSettings] home=" + Quoted(home) +
                " names an empty entry, which the reader takes for an absent one: the start page shows nothing");
    }
  }

  void CheckContents(const std::optional<BookSettings>& settings) {
    std::optional<std::string> bytes = ControlEntry(kContentsEntryName);
    const Lookup& lookup = LookUp(kContentsEntryName);
    if (lookup.found && !lookup.error.empty()) return;
    if (!bytes) {
      if (settings && settings->UseTOC)
        Warning(ProblemKind::kNoContents, kContentsEntryName,
                "[PFiles] UseTOC is on but the book has no contents entry: the contents panel stays empty");
      return;
    }
    // The stream takes over the content, so bytes is left moved-from.
    MemoryStream stream(std::move(*bytes));
    ContentsTree tree;
    size_t complete_at = 0;  // stream position after the last complete record
    // The position is recorded after each loaded node. A failed read can then be told apart: one
    // ending exactly on a record boundary, or one inside a record.
    tree.OnNodeLoaded = [&](ContentsTree&, ContentsNode&) { complete_at = stream.position(); };
    int32_t root_count = 0;
    if (!stream.ReadInt32(root_count)) {
      Error(ProblemKind::kBadContentsStream, kContentsEntryName,
            "the contents stream ends inside its record count (" + std::to_string(stream.size()) +
                " bytes): the contents panel stays empty");
      return;
    }
    complete_at = stream.position();
    bool whole = true;
    // Reading stops at the first incomplete node.
    for (int32_t i = 0; i < root_count && whole; ++i) whole = tree.ReadNode(&stream, nullptr);
    if (!whole) {
      // Nothing left, with the position still at the last complete record, means the count
      // promised more records than the stream holds.
      if (stream.remaining() == 0 && stream.position() == complete_at)
        Error(ProblemKind::kBadContentsStream, kContentsEntryName,
              "the contents stream announces more records than it holds (" + std::to_string(tree.size()) +
                  " read): its writer is faulty, and nodes may be missing from the contents");
      else
        Error(ProblemKind::kBadContentsStream, kContentsEntryName,
              "the contents stream ends inside a record after " + std::to_string(tree.size()) +
                  " complete records: the node being read and everything after it are missing from the contents");
    } else if (stream.remaining() != 0) {
      Error(ProblemKind::kBadContentsStream, kContentsEntryName,
            "the contents stream has " + std::to_string(stream.remaining()) +
                " bytes after its last record, which the reader never reads: its counts are probably wrong");
    }
    // Links are checked over the nodes that did load, in tree order.
    tree.ForEachInTreeOrder([&](const ContentsNode& node, size_t) {
      const std::optional<std::string> link = NodeLink(node);
      if (!link) return;
      if (link->empty()) {
        Error(ProblemKind::kBadContentsLink, *link,
              "the contents node " + Quoted(node.text) +
                  " has a link of blanks only: selecting it opens the page base itself, which is no page");
        return;
      }
      // The browser asks for the page as it resolves the link (no #fragment).
      const Reference resolved = ResolveBookLink(*link);
      if (resolved.kind == Reference::Kind::kCommand) return;
      const Lookup& target = LookUp(resolved.entry);
      if (!target.found)
        Error(ProblemKind::kBadContentsLink, *link,
              "the contents node " + Quoted(node.text) +
                  " links to a name that is not in the book: selecting it "
                  "shows nothing");
      else if (target.error.empty() && target.size == 0)
        Error(ProblemKind::kBadContentsLink, *link,
              "the contents node " + Quoted(node.text) +
                  " links to an empty entry, which the reader takes for an absent one: selecting it shows nothing");
    });
  }

  void CheckPictures() {
    // The logo and the button pictures share one message, since a broken one of them stops the
    // main window's set-up. The splash picture is checked on its own.
    std::vector<std::string_view> pictures = {kLogoEntry};
    pictures.insert(pictures.end(), kButtonPictureEntries.begin(), kButtonPictureEntries.end());
    for (const std::string_view name : pictures) {
      const std::optional<std::string> bytes = ControlEntry(name);
      if (!bytes) continue;
      if (const std::string problem = BitmapProblem(*bytes); !problem.empty())
        Error(ProblemKind::kBadPicture, name,
              "not a Windows bitmap (" + problem + "): loading it stops the main window's set-up with " +
                  Quoted(kInvalidBitmapMessage) + ", and the rest of it, the first page included, is skipped");
    }
    if (const std::optional<std::string> bytes = ControlEntry(kSplashPictureEntry)) {
      if (const std::string problem = BitmapProblem(*bytes); !problem.empty())
        Error(ProblemKind::kBadPicture, kSplashPictureEntry,
              "the splash picture is not a Windows bitmap (" + problem +
                  "): the splash window shows the loader's error instead of the picture");
    }
    if (const std::optional<std::string> text = ControlEntry(kSplashSecondsEntry)) {
      // An absent, empty or uninflatable duration entry gives nullopt above and is skipped.
      const std::optional<int32_t> seconds = TextToInt(*text);
      if (!seconds)
        Error(ProblemKind::kBadSplashDuration, kSplashSecondsEntry,
              "the splash duration " + Quoted(*text) +
                  " is not a whole number of seconds: the splash window shows the conversion error and stays, "
                  "empty, until the reader closes");
      else if (*seconds < 0)
        Error(ProblemKind::kBadSplashDuration, kSplashSecondsEntry,
              "the splash duration " + Quoted(*text) +
                  " is negative: the timer takes it as a huge unsigned count, and the splash window stays for weeks");
    }
  }

  // These refer to the caller's book and callback, and image_ views the book's bytes, so the
  // Checker must not outlive them.
  const BookImage& book_;
  const std::string_view image_;
  const ProgressCallback& progress_;
  std::vector<BookProblem> problems_;
  // The map is keyed by upper-cased name, and each Lookup's data is a view into the image.
  std::unordered_map<std::string, Lookup> lookups_;
  bool extraction_mode_ = false;  // the book's DATA selects extraction mode
};

}  // namespace

std::vector<BookProblem> CheckBook(const BookImage& book, const ProgressCallback& progress) {
  // A fresh Checker for each call means no problems or lookups carry over between books.
  return Checker(book, progress).Run();
}

}  // namespace ebook
