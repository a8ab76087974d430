/*
 * Opens a CHM help file held in memory with libmspack and extracts its files into strings.
 * libmspack does all its reading and writing through kMemorySystem, whose file "names" are
 * pointers to MemoryFile records: the archive's source for reading, or a sink bounded to one
 * file's length for each extraction. The constructor works around one header quirk, opens the
 * header and lists the directory; Read extracts one entry by its index, which indexes files_ and
 * State::entries alike.
 */
#include "import/chm_archive.h"

#include <mspack.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/inflate.h"
#include "import/imported_book.h"
#include "import/zip_archive.h"

namespace ebook {
namespace {

// libmspack reads and writes through a table of functions; here every
// "file" is a piece of memory: the help file's bytes, or the string a file
// is extracted into. The names libmspack passes on are pointers to these.
struct MemoryFile {
  std::string_view in;         // reading
  std::string* out = nullptr;  // writing
  // Write refuses anything past this, so an extraction can never grow beyond the length the
  // directory gave.
  uint64_t most = 0;           // writing: bytes allowed
  off_t at = 0;
  std::string_view second_guid;  // reading: shown at kSecondGuidAt instead of what is there
};

// The file header's two GUIDs. Free Pascal's chmcmd writes the first one
// twice; libmspack, rightly strict, refuses that, so the reader is shown the
// standard second GUID there (a header with any other GUIDs stays refused).
constexpr size_t kFirstGuidAt = 0x18, kSecondGuidAt = 0x28, kGuidBytes = 16;
constexpr std::string_view kFirstGuid("\x10\xFD\x01\x7C\xAA\x7B\xD0\x11\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC", 16);
constexpr std::string_view kSecondGuid("\x11\xFD\x01\x7C\xAA\x7B\xD0\x11\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC", 16);

// A read open is accepted only for a record without `out`, a write open only for one with it; the
// file handed back is a heap copy, so each open has its own position, and Close frees it.
mspack_file* Open(mspack_system*, const char* name, int mode) {
  auto* source = reinterpret_cast<const MemoryFile*>(name);
  if (mode != MSPACK_SYS_OPEN_READ && mode != MSPACK_SYS_OPEN_WRITE) return nullptr;
  if ((mode == MSPACK_SYS_OPEN_WRITE) != (source->out != nullptr)) return nullptr;
  return reinterpret_cast<mspack_file*>(new MemoryFile(*source));
}
void Close(mspack_file* file) { delete reinterpret_cast<MemoryFile*>(file); }
int Read(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<MemoryFile*>(file);
  if (bytes < 0 || f->at < 0) return -1;
  const size_t at = static_cast<size_t>(f->at);
  // n is 0 at or past the end. The bytes of second_guid that fall inside [at, at + n) then
  // overwrite the copy: a read of 0x30 bytes from 0x20 gets all 16 of them, at buffer offsets 8 to
  // 23.
  const size_t n = at >= f->in.size() ? 0 : std::min(f->in.size() - at, static_cast<size_t>(bytes));
  if (n) std::memcpy(buffer, f->in.data() + at, n);
  // The part of the substituted GUID this read covers.
  for (size_t i = 0; i < f->second_guid.size(); ++i)
    if (kSecondGuidAt + i >= at && kSecondGuidAt + i < at + n)
      static_cast<char*>(buffer)[kSecondGuidAt + i - at] = f->second_guid[i];
  f->at += static_cast<off_t>(n);
  return static_cast<int>(n);
}
int Write(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<MemoryFile*>(file);
  // A write that would take the output past `most` fails whole and appends nothing.
  if (bytes < 0 || !f->out || f->out->size() + static_cast<size_t>(bytes) > f->most) return -1;
  f->out->append(static_cast<const char*>(buffer), static_cast<size_t>(bytes));
  return bytes;
}
// Positions stay within 0 to the size of `in`; a write sink has an empty `in`, so it can only be
// at 0.
int Seek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<MemoryFile*>(file);
  const auto size = static_cast<off_t>(f->in.size());
  off_t to = offset;
  if (mode == MSPACK_SYS_SEEK_CUR) to = f->at + offset;
  if (mode == MSPACK_SYS_SEEK_END) to = size + offset;
  if (to < 0 || to > size) return -1;
  f->at = to;
  return 0;
}
off_t Tell(mspack_file* file) { return reinterpret_cast<MemoryFile*>(file)->at; }
void Message(mspack_file*, const char*, ...) {}
void* Alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void Free(void* p) { std::free(p); }
// libmspack passes the source first, the reverse of memmove's order.
void Copy(void* from, void* to, size_t bytes) { std::memmove(to, from, bytes); }

mspack_system kMemorySystem = {Open, Close, Read, Write, Seek, Tell, Message, Alloc, Free, Copy, nullptr};

// Paths in error messages are cut to 200 bytes.
std::string Shown(std::string_view path) { return std::string(path.substr(0, 200)); }

}  // namespace

struct ChmArchive::State {
  MemoryFile source;
  mspack_system system = kMemorySystem;
  mschm_decompressor* decompressor = nullptr;
  mschmd_header* header = nullptr;
  std::vector<mschmd_file*> entries;  // beside files_

  // The header is closed through the decompressor that opened it, so it must go before the
  // decompressor does.
  ~State() {
    if (header) decompressor->close(decompressor, header);
    if (decompressor) mspack_destroy_chm_decompressor(decompressor);
  }
};

ChmArchive::ChmArchive(std::string_view bytes) : state_(std::make_unique<State>()) {
  state_->source.in = bytes;
  // Only a header whose two GUID slots both hold the first GUID is shown the second one in its
  // place; a file shorter than 0x38 bytes is passed on untouched.
  if (bytes.size() >= kSecondGuidAt + kGuidBytes && bytes.substr(kFirstGuidAt, kGuidBytes) == kFirstGuid &&
      bytes.substr(kSecondGuidAt, kGuidBytes) == kFirstGuid)
    state_->source.second_guid = kSecondGuid;
  state_->decompressor = mspack_create_chm_decompressor(&state_->system);
  if (!state_->decompressor) throw ImportError("the CHM reader cannot start");
  state_->header = state_->decompressor->open(state_->decompressor, reinterpret_cast<const char*>(&state_->source));
  if (!state_->header)
    throw ImportError("a CHM file that cannot be opened (damaged?): error " +
                      std::to_string(state_->decompressor->last_error(state_->decompressor)));
  // The directory is a linked list; past kMaxArchiveEntries the rest are not listed and cut_ is
  // set. A negative length is taken as 0 and a missing name as empty.
  for (mschmd_file* f = state_->header->files; f; f = f->next) {
    if (files_.size() >= kMaxArchiveEntries) {
      cut_ = true;
      break;
    }
    files_.push_back({f->filename ? f->filename : "", f->length < 0 ? 0 : static_cast<uint64_t>(f->length)});
    state_->entries.push_back(f);
  }
}

ChmArchive::~ChmArchive() = default;

std::string ChmArchive::Read(size_t index, size_t& total) {
  const File& file = files_.at(index);
  // Both limits are checked before anything is decompressed; total grows only when a read
  // succeeds.
  if (file.length > kMaxInflatedSize) throw ImportError(Shown(file.path) + ": larger than 64 MiB (refused)");
  if (total + file.length > kMaxArchiveTotal) throw ImportError("the help file holds more than 1 GiB (refused)");
  std::string out;
  if (file.length == 0) return out;
  out.reserve(static_cast<size_t>(file.length));
  MemoryFile sink;
  sink.out = &out;
  // The sink accepts exactly the declared length, and a shorter result also counts as damage.
  sink.most = file.length;
  const int error =
      state_->decompressor->extract(state_->decompressor, state_->entries[index], reinterpret_cast<const char*>(&sink));
  if (error != MSPACK_ERR_OK || out.size() != file.length)
    throw ImportError(Shown(file.path) + ": damaged (cannot be read whole)");
  total += out.size();
  return out;
}

}  // namespace ebook
