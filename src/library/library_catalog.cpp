#include "library/library_catalog.h"

#include <algorithm>
#include <optional>

#include "codec/gbk.h"
#include "core/bitmap_file.h"
#include "core/book_check.h"
#include "core/book_format.h"
#include "core/book_image.h"
#include "core/errors.h"
#include "core/markup_text.h"
#include "core/settings.h"
#include "library/opds_feed.h"

namespace ebook::library {
namespace {

constexpr uint64_t kMostCheckedBytes = uint64_t{64} << 20;

bool TitleOrder(const std::shared_ptr<const BookCard>& a, const std::shared_ptr<const BookCard>& b) {
  if (a->title != b->title) return a->title < b->title;
  return a->relative < b->relative;
}

// The file's name without its folder, as the title of a book not read yet.
std::string NameOf(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

}  // namespace

std::string CoverEntry(const BookImage& book) {
  for (std::string_view entry : {kLogoEntry, kSplashPictureEntry}) {
    try {
      const std::string picture = book.GetEntry(entry);
      if (!picture.empty() && BitmapProblem(picture).empty()) return std::string(entry);
    } catch (const Exception&) {
    }
  }
  return {};
}

void Describe(const BookImage& book, BookCard& card) {
  const BookSettings settings = ReadBookSettings(book);
  card.title = GbkToUtf8Lossy(settings.title);
  card.author = GbkToUtf8Lossy(settings.author);
  card.about = GbkToUtf8Lossy(settings.about);
  card.cover_entry = CoverEntry(book);
  card.damage.clear();
  // The checker reads the structure around every marker and needs the book
  // in memory: a book larger than kMostCheckedBytes is not checked (it is
  // read a piece at a time when opened, and a damaged entry is a page's error),
  // nor one too dense with markers for an index (whose index alone, held
  // whole, would take several times the book).
  std::optional<BookImage> whole;
  if (!book.whole() && FitsWhole(book, kMostCheckedBytes)) whole.emplace(book.Read(0, size_t(book.size())));
  const BookImage* checked = book.whole() ? &book : whole ? &*whole : nullptr;
  if (!checked) {
    card.described = true;
    return;
  }
  for (const BookProblem& problem : CheckBook(*checked))
    if (problem.severity == ProblemSeverity::kError) {
      card.damage = GbkToUtf8Lossy(FormatProblem(problem));
      break;
    }
  card.described = true;
}

Catalog::Catalog(std::vector<std::filesystem::path> roots, size_t most_files)
    : roots_(std::move(roots)), most_files_(most_files), sorted_(std::make_shared<Cards>()) {}

Catalog::~Catalog() { Stop(); }

size_t Catalog::FirstLook() {
  Look();
  std::lock_guard lock(mutex_);
  return by_id_.size();
}

void Catalog::Look() {
  std::vector<std::filesystem::path> folders;
  const std::vector<FoundFile> found = FindBooks(roots_, most_files_, nullptr, &seen_, &folders);
  // Root files are watched themselves.
  for (const std::filesystem::path& root : roots_) {
    std::error_code error;
    if (std::filesystem::is_regular_file(root, error)) folders.push_back(root);
  }
  folder_watch_.Watch(folders);
  std::map<std::string, std::shared_ptr<const BookCard>> before;
  {
    std::lock_guard lock(mutex_);
    before = by_id_;
  }
  std::map<std::string, std::shared_ptr<const BookCard>> now;
  std::vector<std::string> gone;
  for (const FoundFile& file : found) {
    std::string id = BookId(file.relative);
    // Two served folders with a file at the same place: the later one's
    // address comes from its whole path.
    if (now.count(id)) id = BookId(file.relative + "\n" + file.path.generic_string());
    if (now.count(id)) continue;
    const auto old = before.find(id);
    if (old != before.end() && old->second->path == file.path && old->second->identity == file.identity) {
      now[id] = old->second;
      continue;
    }
    if (old != before.end()) gone.push_back(id);  // replaced
    auto card = std::make_shared<BookCard>();
    card->id = id;
    card->uuid = BookUuid(id);
    card->path = file.path;
    card->relative = file.relative;
    card->identity = file.identity;
    card->title = XmlCharacters(NameOf(file.relative));  // the name as valid UTF-8
    now[id] = std::move(card);
  }
  for (const auto& [id, card] : before)
    if (!now.count(id)) gone.push_back(id);
  Publish(std::move(now));
  if (on_gone_)
    for (const std::string& id : gone) on_gone_(id);
}

void Catalog::Publish(std::map<std::string, std::shared_ptr<const BookCard>> by_id) {
  auto sorted = std::make_shared<Cards>();
  sorted->reserve(by_id.size());
  for (const auto& [id, card] : by_id)
    if (!card->not_a_book) sorted->push_back(card);
  std::sort(sorted->begin(), sorted->end(), TitleOrder);
  std::lock_guard lock(mutex_);
  by_id_ = std::move(by_id);
  // The same books as before keep the same list, so that what was kept for
  // it (a search's answer) stays good.
  if (*sorted != *sorted_) sorted_ = std::move(sorted);
}

void Catalog::DescribeWaiting() {
  std::vector<std::shared_ptr<const BookCard>> waiting;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, card] : by_id_)
      if (!card->described) waiting.push_back(card);
  }
  describing_ = !waiting.empty();
  auto last_publish = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<const BookCard>> done;
  const auto publish = [&] {
    std::lock_guard lock(mutex_);
    auto by_id = by_id_;
    for (auto& card : done) {
      const auto at = by_id.find(card->id);
      // Only when the folder still holds this version.
      if (at != by_id.end() && at->second->path == card->path && at->second->identity == card->identity)
        at->second = card;
    }
    done.clear();
    auto sorted = std::make_shared<Cards>();
    for (const auto& [id, card] : by_id)
      if (!card->not_a_book) sorted->push_back(card);
    std::sort(sorted->begin(), sorted->end(), TitleOrder);
    by_id_ = std::move(by_id);
    sorted_ = std::move(sorted);
  };
  for (const auto& card : waiting) {
    {
      std::lock_guard lock(wake_mutex_);
      if (stopping_) return;
    }
    auto described = std::make_shared<BookCard>(*card);
    try {
      FileIdentity read;
      const BookImage book = OpenVersion(card->path, read);
      if (!(read == card->identity)) continue;  // changed since it was found: the next look finds it again
      bool any = false;                         // the first name is enough: a damaged book may list millions
      book.ForEachEntryName([&any](std::string_view) { return !(any = true); });
      if (!any) {
        // A bare reader, or another program: no book. Known, and not listed.
        described->described = true;
        described->not_a_book = true;
      } else {
        Describe(book, *described);
      }
    } catch (const std::exception& e) {
      described->described = true;
      described->damage = e.what();
    }
    done.push_back(std::move(described));
    if (std::chrono::steady_clock::now() - last_publish > std::chrono::milliseconds(200)) {
      publish();
      last_publish = std::chrono::steady_clock::now();
    }
  }
  publish();
  describing_ = false;
}

void Catalog::Watch(std::chrono::milliseconds interval, std::function<void(const std::string& id)> on_gone) {
  on_gone_ = std::move(on_gone);
  describing_ = true;
  watcher_ = std::thread([this, interval] {
    constexpr std::chrono::milliseconds kStopLook{200};
    for (;;) {
      DescribeWaiting();
      const auto wait =
          folder_watch_.active() ? std::max<std::chrono::milliseconds>(interval, kReportedInterval) : interval;
      const auto deadline = std::chrono::steady_clock::now() + wait;
      bool changed = false;
      while (!Stopping() && !changed && std::chrono::steady_clock::now() < deadline) {
        if (folder_watch_.active()) {
          changed = folder_watch_.WaitForChange(kStopLook);
        } else {
          std::unique_lock lock(wake_mutex_);
          wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                   kStopLook, deadline - std::chrono::steady_clock::now()));
        }
      }
      // A change comes as a burst of reports (a file being copied): what
      // follows within a moment is taken in the same look.
      while (changed && !Stopping() && folder_watch_.WaitForChange(kStopLook)) {
      }
      if (Stopping()) return;
      Look();
    }
  });
}

bool Catalog::Stopping() {
  std::lock_guard lock(wake_mutex_);
  return stopping_;
}

void Catalog::Stop() {
  {
    std::lock_guard lock(wake_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::shared_ptr<const Catalog::Cards> Catalog::cards() const {
  std::lock_guard lock(mutex_);
  return sorted_;
}

std::shared_ptr<const BookCard> Catalog::Find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto at = by_id_.find(id);
  return at == by_id_.end() || at->second->not_a_book ? nullptr : at->second;
}

}  // namespace ebook::library
