/*
 * Builds and locates one Xapian index per book, named by a format prefix plus the book's
 * fingerprint. BuildIndex writes the pages into a uniquely named partial database, compacts it
 * into a single file, and renames that file into place. HasIndex looks only for that final file.
 * Documents are added one step behind, so the byte terms gathered over a block of pages land on
 * the block's last page. ForEachOnThreads shares one atomic counter among a pool that includes the
 * calling thread.
 */
#include "index/book_index.h"

#include <xapian.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/book_image.h"
#include "core/errors.h"
#include "core/search.h"
#include "core/settings.h"
#include "codec/gbk.h"
#include "index/page_bytes.h"
#include "index/page_text.h"
#include "index/term_rules.h"

namespace ebook::index {

namespace fs = std::filesystem;

namespace {

// Bumped whenever what goes into an index changes: older ones are rebuilt.
constexpr const char* kFormat = "v4-";
// Partial work folders begin with this rather than kFormat, so a leftover one is never taken for
// an index.
constexpr const char* kPartial = ".partial-";

// The value is zero-padded to `digits` hex digits; for example Hex(0xab, 8) gives "000000ab".
std::string Hex(uint64_t value, int digits) {
  char text[17];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

fs::path EnvironmentPath(const char* name) {
#ifdef _WIN32
  // The variable's name is widened byte by byte, and the value is read through the wide call.
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide.c_str());
#else
  const char* value = std::getenv(name);
#endif
  // An unset or empty variable gives an empty path, which lets the caller fall back.
  if (!value || !*value) return {};
  return fs::path(value);
}

}  // namespace

// The text is lower-cased code point by code point, then trimmed of spaces, tabs, CR and LF. For
// example " Lu Xun " with "XA" gives "XAlu xun". The length limit is measured before trimming.
std::string BookTerm(std::string_view prefix, std::string_view utf8) {
  std::string lowered;
  for (Xapian::Utf8Iterator it(utf8.data(), utf8.size()), end; it != end; ++it)
    Xapian::Unicode::append_utf8(lowered, Xapian::Unicode::tolower(*it));
  const size_t first = lowered.find_first_not_of(" \t\r\n"), last = lowered.find_last_not_of(" \t\r\n");
  if (first == std::string::npos || lowered.size() > kMostBookTermBytes) return {};
  return std::string(prefix) + lowered.substr(first, last + 1 - first);
}

fs::path DefaultIndexFolder() {
#ifdef _WIN32
  const fs::path base = EnvironmentPath("LOCALAPPDATA");
  return base.empty() ? base : base / "ebook-reader" / "index";
#else
  fs::path base = EnvironmentPath("XDG_CACHE_HOME");
  if (base.empty()) {
    const fs::path home = EnvironmentPath("HOME");
    if (home.empty()) return {};
    base = home / ".cache";
  }
  return base / "ebook-reader" / "index";
#endif
}

// This is "v4-", then 16 hex digits of fnv, 8 of crc, "-", and the size in decimal.
std::string IndexName(const BookFingerprint& f) {
  return kFormat + Hex(f.fnv, 16) + Hex(f.crc, 8) + "-" + std::to_string(f.size);
}

fs::path IndexPath(const fs::path& folder, const BookFingerprint& fingerprint) {
  return folder / IndexName(fingerprint);
}

bool HasIndex(const fs::path& folder, const BookFingerprint& fingerprint) {
  std::error_code error;
  // Only a regular file counts; a partial database is a folder. An unreadable folder reads as
  // having no index instead of throwing.
  return fs::is_regular_file(IndexPath(folder, fingerprint), error);
}

IndexOutcome BuildIndex(const BookImage& book, const fs::path& folder) {
  const fs::path target = IndexPath(folder, book.Fingerprint());
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw FileError("Cannot make the index folder " + folder.string() + ": " + error.message());
  // The thread hash together with a process-wide serial gives concurrent builds of one book
  // separate partial folders. Any leftover of the same name is removed first.
  static std::atomic<unsigned> serial{0};
  const fs::path partial =
      folder / (std::string(kPartial) + IndexName(book.Fingerprint()) + "-" +
                std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 1000000) + "-" +
                std::to_string(serial++));
  fs::remove_all(partial, error);

  IndexOutcome outcome;
  try {
    Xapian::WritableDatabase db(partial.string(), Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS |
                                                      Xapian::DB_NO_TERMLIST | Xapian::DB_NO_SYNC);
    Xapian::TermGenerator terms = MakeTermGenerator();
    const BookSettings settings = ReadBookSettings(book);
    db.set_metadata("title", GbkToUtf8Lossy(settings.title));
    db.set_metadata("author", GbkToUtf8Lossy(settings.author));
    const std::string author = GbkToUtf8Lossy(settings.author), title = GbkToUtf8Lossy(settings.title);
    std::set<std::string, std::less<>> seen;
    bool complete = true;
    // A page's document waits for the next one, so that the last of a block
    // (or of the book) can take the block's byte terms.
    ByteTerms block;
    std::optional<Xapian::Document> pending;
    Xapian::docid in_block = 0;
    // Each new document sends the held one to the database. Every kPagesPerByteBlock-th document,
    // unreadable pages included, takes the block's byte terms, and the count restarts.
    const auto add = [&](Xapian::Document doc) {
      if (pending) db.add_document(*pending);
      pending = std::move(doc);
      if (++in_block == kPagesPerByteBlock) {
        block.MoveTo(*pending);
        in_block = 0;
      }
    };
    book.ForEachEntryName([&](std::string_view name) {
      if (!IsSearchedPage(name) || !seen.insert(std::string(name)).second) return true;
      // The bounds are checked before a page is read, so the text total may pass
      // kMostBookTextBytes by one page. After that, every later page is skipped and the index is
      // marked incomplete.
      if (outcome.pages >= kMostPages || outcome.text_bytes >= kMostBookTextBytes) {
        ++outcome.pages_skipped;
        complete = false;
        return true;
      }
      Xapian::Document doc;
      doc.add_value(kEntryValue, std::string(name));
      PageText text;
      try {
        const std::string stored = book.GetEntry(name);
        text = ExtractPageText(stored, name, kMostPageTextBytes);
        block.AddPage(stored);
      } catch (const std::exception&) {
        // The walk reports such a page as an error: an exact search reads it
        // again, the others find the rest of the book.
        ++outcome.pages_skipped;
        // An unreadable page still gets a document carrying its entry name and kWalkTerm. It
        // counts as skipped but leaves `complete` unchanged.
        doc.add_boolean_term(std::string(kWalkTerm));
        add(std::move(doc));
        return true;
      }
      terms.set_document(doc);
      AddPageText(terms, text.title, text.body, false);
      if (const std::string term = BookTerm(kAuthorPrefix, author); !term.empty()) doc.add_boolean_term(term);
      if (const std::string term = BookTerm(kBookTitlePrefix, title); !term.empty()) doc.add_boolean_term(term);
      doc.add_value(kTitleValue, text.title);
      outcome.text_bytes += text.body.size() + text.title.size();
      add(std::move(doc));
      ++outcome.pages;
      return true;
    });
    // The last document takes the byte terms of an unfinished block. When in_block is zero, that
    // block's terms have already been moved.
    if (pending) {
      if (in_block) block.MoveTo(*pending);
      db.add_document(*pending);
    }
    db.set_metadata("pages", std::to_string(outcome.pages));
    db.set_metadata(kCompleteKey, complete ? "1" : "0");
    db.commit();
    db.close();
  } catch (const Xapian::Error& e) {
    // Any failure removes the partial folder; a failure to remove it is ignored.
    fs::remove_all(partial, error);
    throw FileError("Cannot write the index in " + folder.string() + ": " + e.get_description());
  } catch (...) {
    fs::remove_all(partial, error);
    throw;
  }
  // One file per book: smaller, and one handle for each book a search opens.
  const fs::path compact = partial.string() + ".db";
  try {
    Xapian::Database(partial.string()).compact(compact.string(), Xapian::DBCOMPACT_SINGLE_FILE);
  } catch (const Xapian::Error& e) {
    fs::remove_all(partial, error);
    fs::remove(compact, error);
    throw FileError("Cannot write the index in " + folder.string() + ": " + e.get_description());
  }
  fs::remove_all(partial, error);
  // The index takes its final name only here, already whole, which is what HasIndex relies on.
  fs::rename(compact, target, error);
  if (error) {
    fs::remove(compact, error);  // another process made the same index meanwhile
    if (!fs::is_regular_file(target, error)) throw FileError("Cannot move the index into " + target.string());
  }
  return outcome;
}

IndexState EnsureIndex(const BookImage& book, const fs::path& folder) {
  // Two processes may both build the same index. The rename step tolerates the second one to
  // finish.
  if (HasIndex(folder, book.Fingerprint())) return IndexState::kUnchanged;
  BuildIndex(book, folder);
  return IndexState::kBuilt;
}

size_t IndexingThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // For example, 8 cores give 7 threads; a count of 0 (unknown) or 1 gives 1.
  return cores > 1 ? cores - 1 : 1;
}

void ForEachOnThreads(size_t count, size_t threads, const std::function<void(size_t)>& work,
                      const std::atomic<bool>& stop) {
  std::atomic<size_t> next{0};
  const auto run = [&] {
    // Each i is taken by exactly one thread through next++. `stop` is checked before each take, so
    // work already started finishes.
    for (size_t i; !stop && (i = next++) < count;) work(i);
  };
  std::vector<std::thread> pool;
  // The calling thread runs too, so at most min(threads, count) − 1 extra threads start. With a
  // count of zero, none start and nothing runs.
  for (size_t t = 1; t < std::min(threads, count); ++t) pool.emplace_back(run);
  run();
  for (std::thread& t : pool) t.join();
}

}  // namespace ebook::index
