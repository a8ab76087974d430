#include "server/epub_download.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "codec/gbk.h"
#include "codec/utf8.h"
#include "core/book_image.h"
#include "core/errors.h"
#include "core/new_files.h"
#include "core/text.h"
#include "epub/epub_book.h"
#include "epub/output_file.h"
#include "server/http_answers.h"

namespace ebook::server {
namespace {

namespace fs = std::filesystem;

// The making of the EPUB, ended because the server stops.
struct MakingStopped : std::runtime_error {
  MakingStopped() : std::runtime_error("The server is stopping.") {}
};

// Requests that wait for a making at once, at most; and how often a waiting
// one looks whether the server stops.
constexpr size_t kMostWaiting = 8;
constexpr std::chrono::milliseconds kStopLook{100};

// The file's bytes are read and sent in pieces of this size.
constexpr size_t kReadPiece = size_t{64} << 10;

std::string Shown(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

bool IsFileNameSpecial(uint32_t c) {
  return c < 0x80 && std::string_view("/\\:*?\"<>|").find(char(c)) != std::string_view::npos;
}

bool IsControl(uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

uint32_t CodePoint(std::string_view sequence) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

// The title as a file name, UTF-8, without its extension: controls left out,
// what a file name may not hold as "_", blanks and dots trimmed at the ends,
// at most kMostNameBytes bytes (whole characters); "book" when nothing is left.
constexpr size_t kMostNameBytes = 150;
std::string NameFromTitle(std::string_view title_gbk) {
  const std::string utf8 = GbkToUtf8Lossy(title_gbk);
  std::string name;
  for (size_t i = 0; i < utf8.size();) {
    size_t invalid = 0;
    const size_t length = Utf8SequenceAt(std::string_view(utf8).substr(i), invalid);
    if (length == 0) {  // not made by the lossy conversion; left out all the same
      i += invalid;
      continue;
    }
    const std::string_view sequence = std::string_view(utf8).substr(i, length);
    i += length;
    const uint32_t c = CodePoint(sequence);
    if (IsControl(c)) continue;
    if (name.size() + length > kMostNameBytes) break;
    if (IsFileNameSpecial(c))
      name += '_';
    else
      name += sequence;
  }
  const size_t first = name.find_first_not_of(" .");
  if (first == std::string::npos) return "book";
  const size_t last = name.find_last_not_of(" .");
  return name.substr(first, last - first + 1);
}

// The ASCII name: every other character, and "%" (which some clients
// decode), as "_"; "book" when the title has no letter or digit of ASCII.
std::string AsciiName(std::string_view utf8_name) {
  std::string out;
  bool meaningful = false;
  for (size_t i = 0; i < utf8_name.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8_name[i]);
    if (b < 0x80) {
      out += b == '%' ? '_' : char(b);
      meaningful = meaningful || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    } else if ((b & 0xC0) != 0x80) {
      out += '_';  // the first byte of a character; its others are skipped
    }
  }
  return meaningful ? out : std::string("book");
}

}  // namespace

std::string EpubDisposition(std::string_view title_gbk) {
  const std::string name = NameFromTitle(title_gbk);
  // filename*: RFC 5987's attr-chars as they are, every other byte escaped.
  return "attachment; filename=\"" + AsciiName(name) + ".epub\"; filename*=UTF-8''" +
         PercentEscape(name + ".epub", "!#$&+-.^_`|~");
}

// The EPUB once made: its file and what is said of it.
struct EpubDownload::Made {
  fs::path path;
  size_t size = 0;
  std::string etag;
};

struct EpubDownload::State {
  State(const BookImage& b, std::string title, MemoryBudget& m, std::chrono::milliseconds w, const std::atomic<bool>& s)
      : book(b), disposition(EpubDisposition(title)), budget(m), wait(w), stopping(s) {}

  const BookImage& book;
  const std::string disposition;
  MemoryBudget& budget;
  const std::chrono::milliseconds wait;
  const std::atomic<bool>& stopping;

  std::mutex mutex;
  std::condition_variable done;
  fs::path folder;  // empty until the first making
  std::shared_ptr<const Made> made;
  bool making = false;
  size_t waiting = 0;          // requests waiting for the making
  uint64_t makings = 0;        // started so far
  uint64_t failed_making = 0;  // the number of the last that failed
  std::exception_ptr failure;  // and why

  std::shared_ptr<const Made> Get();
  std::shared_ptr<const Made> Make(uint64_t number);
};

// The EPUB made before, or made now. A request that comes while another
// makes it waits for that making and shares its outcome, but at most
// kMostWaiting of them wait, each for at most `wait` and never past a stop:
// the others are told to come back (503), so that one book whose EPUB is
// slow to make never holds the threads that other books' requests need.
std::shared_ptr<const EpubDownload::Made> EpubDownload::State::Get() {
  std::unique_lock lock(mutex);
  if (making) {
    if (waiting >= kMostWaiting) throw ServerBusy("The EPUB is being made; try again.");
    const uint64_t awaited = makings;
    ++waiting;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (making && !stopping && std::chrono::steady_clock::now() < deadline)
      done.wait_for(
          lock, std::min<std::chrono::steady_clock::duration>(kStopLook, deadline - std::chrono::steady_clock::now()));
    --waiting;
    if (stopping) throw MakingStopped();
    if (making) throw ServerBusy("The EPUB is being made; try again.");
    if (!made && failed_making == awaited && failure) std::rethrow_exception(failure);
  }
  if (made) return made;
  making = true;
  const uint64_t number = ++makings;
  lock.unlock();
  std::shared_ptr<const Made> result;
  std::exception_ptr error;
  try {
    result = Make(number);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  making = false;
  made = result;
  if (error) {
    failed_making = number;
    failure = error;
  }
  done.notify_all();
  if (error) std::rethrow_exception(error);
  return result;
}

std::shared_ptr<const EpubDownload::Made> EpubDownload::State::Make(uint64_t number) {
  const MemoryBudget::Reservation held = budget.Reserve(kBuildBytes, wait);
  {
    std::lock_guard lock(mutex);
    if (folder.empty()) folder = fs::path(MakeTemporaryFolder("ebook-serve-"));
  }
  auto result = std::make_shared<Made>();
  result->path = folder / ("book-" + std::to_string(number) + ".epub");
  {
    epub::OutputFile output(result->path, true);
    epub::EpubOptions options;
    options.modified = epub::ModifiedTime(book);
    epub::WriteEpub(
        book, output.stream(), options, [](const epub::EpubNote&) {},
        [this](uint64_t) {
          if (stopping) throw MakingStopped();
        });
    output.Commit();
  }
  // The tag names the bytes: the same book gives the same EPUB, and its tag.
  std::ifstream in(result->path, std::ios::binary);
  std::vector<char> piece(kReadPiece);
  uLong crc = crc32(0, nullptr, 0);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<size_t>(in.gcount());
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(got));
    result->size += got;
  }
  if (!in.eof()) throw FileError("cannot read " + Shown(result->path));
  char tag[40];
  std::snprintf(tag, sizeof tag, "\"epub-%08lx-%zx\"", static_cast<unsigned long>(crc), result->size);
  result->etag = tag;
  return result;
}

EpubDownload::EpubDownload(const BookImage& book, std::string title_gbk, MemoryBudget& budget,
                           std::chrono::milliseconds wait, const std::atomic<bool>& stopping)
    : state_(std::make_unique<State>(book, std::move(title_gbk), budget, wait, stopping)) {}

EpubDownload::~EpubDownload() {
  if (state_->folder.empty()) return;
  std::error_code ec;
  fs::remove_all(state_->folder, ec);
}

void EpubDownload::Serve(const Request& req, Answer& res) {
  std::shared_ptr<const Made> made;
  try {
    made = state_->Get();
  } catch (const ServerBusy& e) {
    SetBusyPage(req, res, e);
    return;
  } catch (const MakingStopped& e) {
    SetBusyPage(req, res, ServerBusy(e.what()));
    return;
  } catch (const std::exception& e) {
    SetErrorPage(res, 500, std::string("The EPUB could not be made: ") + e.what());
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_header("ETag", made->etag);
  if (IfNoneMatchHits(req.get_header_value("If-None-Match"), made->etag)) {
    res.status = 304;
    return;
  }
  res.set_header("Content-Disposition", state_->disposition);
  constexpr const char* kType = "application/epub+zip";
  if (req.method == "HEAD") {
    res.set_content_provider(made->size, kType, [](size_t, size_t, DataSink&) { return false; });
    return;
  }
  auto in = std::make_shared<std::ifstream>(made->path, std::ios::binary);
  if (!*in) {
    SetErrorPage(res, 500, "The EPUB made before cannot be read.");
    return;
  }
  res.set_content_provider(
      made->size, kType, [in, made, piece = std::vector<char>()](size_t offset, size_t length, DataSink& sink) mutable {
        if (offset >= made->size) return false;
        piece.resize(std::min({length, made->size - offset, kReadPiece}));
        in->seekg(static_cast<std::streamoff>(offset));
        in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (static_cast<size_t>(in->gcount()) != piece.size()) return false;
        return sink.write(piece.data(), piece.size());
      });
}

}  // namespace ebook::server
