// New files below a folder on Windows: every folder on the way is held open
// without delete sharing (so it cannot be renamed, removed or replaced by a
// reparse point while we write below it) and checked to be a real folder;
// files are created with CREATE_NEW, which fails on any existing name.
#include "windows_headers.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <system_error>
#include <vector>

#include "core/new_files.h"

#include "codec/utf16.h"

namespace ebook {

namespace {

// Owns one handle and is only movable. Closing it in the destructor is what ends the hold on the
// folder, so a folder stays held exactly as long as its OpenFolder lives.
class OpenFolder {
 public:
  explicit OpenFolder(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  // The source is left with INVALID_HANDLE_VALUE, so its destructor closes nothing.
  OpenFolder(OpenFolder&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
  // Swapping hands the old handle to `o`, which closes it when it is destroyed; in `handle->folder
  // = OpenNoFollow(path)` the temporary takes the default invalid handle and closes nothing.
  OpenFolder& operator=(OpenFolder&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~OpenFolder() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// Opens the entry itself (never what a reparse point leads to), sharing
// reading and writing but not deletion.
OpenFolder OpenNoFollow(const NativePath& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. A failed open yields
  // INVALID_HANDLE_VALUE, which valid() reports, and the reason is left in GetLastError for the
  // caller.
  return OpenFolder(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Both bits matter: a junction or a symbolic link to a folder carries the directory bit as well,
// so the reparse bit must also be clear.
bool IsRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Reads through the held handle, so attributes and id describe the object actually opened, not
// whatever the name leads to later. The id joins the volume serial with the 64-bit file index; for
// example, high 1 and low 2 give index 0x100000002. On failure it returns false and leaves both
// outputs untouched.
bool Inspect(const OpenFolder& folder, DWORD& attributes, FolderId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.get(), &info)) return false;
  attributes = info.dwFileAttributes;
  id = FolderId{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
}

// Falls back to the bare number, for example "error 5", when the system has no text for the code.
std::string SystemText(DWORD error) {
  const std::string text = SystemMessage(error);
  return text.empty() ? "error " + std::to_string(error) : text;
}

// Makes the folders above `path` that do not exist, outermost first; one
// that cannot be made shows when `path` itself is made.
void MakeParentFolders(const NativePath& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (!IsNativeSeparator(path[i]) || IsNativeSeparator(path[i - 1]) || path[i - 1] == L':') continue;
    CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
}

// The reparse test comes first, because a link to a folder also has the directory bit and would
// otherwise pass as a folder.
void RefuseUnlessFolder(const NativePath& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    throw FolderRefused(MessagePath(path), "is a symbolic link or another reparse point");
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw FolderRefused(MessagePath(path), "exists and is not a folder");
}

// A failed first find counts as empty only on ERROR_FILE_NOT_FOUND; any other failure, such as
// access denied, reads as not empty. The scan stops at the first name other than "." and "..".
bool IsEmptyFolder(const NativePath& path) {
  WIN32_FIND_DATAW item{};
  HANDLE find = FindFirstFileW(JoinPath(path, L"*").c_str(), &item);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool empty = true;
  do {
    const std::wstring name = item.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (empty && FindNextFileW(find, &item));
  FindClose(find);
  return empty;
}

// CreateDirectoryW reports an existing name as ERROR_ALREADY_EXISTS, and CreateFileW with
// CREATE_NEW reports it as ERROR_FILE_EXISTS; both mean the name is in use.
bool NameTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

}  // namespace

// Keeps the root folder open for as long as its NewFileRoot lives.
struct NewFileRoot::Handle {
  OpenFolder folder;
};

// The held folders stay open until the cursor is destroyed, so no folder between the root and
// path_ can be renamed or removed meanwhile.
struct FolderCursor::State {
  std::vector<OpenFolder> held;  // every folder below the root on the way, outermost first
};

// FormatMessageW allocates the buffer itself, and it must be released with LocalFree. `n` counts
// wide characters without the terminator, and zero means no text was found. Trailing line breaks,
// spaces and tabs are stripped, since system messages end with a line break. An empty result is
// turned into a number by SystemText.
std::string SystemMessage(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'\t'))
    text.pop_back();
  return Utf16ToUtf8Lossy(text);
}

// The lossy conversion signals failure only by an empty result from a non-empty input, so an empty
// GBK name gives an empty path rather than nullopt.
std::optional<NativePath> NativeFromGbk(std::string_view gbk, bool strict) {
  if (strict) return GbkToUtf16Strict(gbk);
  std::wstring wide = GbkToUtf16Lossy(gbk);
  if (wide.empty() && !gbk.empty()) return std::nullopt;
  return wide;
}

std::string MessagePath(const NativePath& path) { return Utf16ToUtf8Lossy(path); }

NewFileRoot::NewFileRoot(NativePath path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
NewFileRoot::NewFileRoot(NewFileRoot&&) noexcept = default;
NewFileRoot& NewFileRoot::operator=(NewFileRoot&&) noexcept = default;
NewFileRoot::~NewFileRoot() = default;

// Only a name that is not found leads to creating the folder; any other failure to read its
// attributes throws. ERROR_ALREADY_EXISTS from CreateDirectoryW is accepted, because the folder
// may have been made meanwhile. The folder is checked by name, then opened and checked again
// through the handle, and must be empty.
NewFileRoot NewFileRoot::Claim(const NativePath& given) {
  // With the final separator gone, "out\" and "out" name the same folder, and MakeParentFolders
  // stops short of the folder itself.
  const NativePath path = WithoutFinalSeparator(given);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      throw FileError("Cannot open folder " + MessagePath(path) + ": " + SystemText(error));
    MakeParentFolders(path);
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      throw FileError("Cannot create folder " + MessagePath(path) + ": " + SystemText(GetLastError()));
    attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      throw FileError("Cannot open folder " + MessagePath(path) + ": " + SystemText(GetLastError()));
  }
  // Refusing by name first gives a precise message before anything is opened.
  RefuseUnlessFolder(path, attributes);

  auto handle = std::make_unique<Handle>();
  handle->folder = OpenNoFollow(path);
  if (!handle->folder.valid())
    throw FileError("Cannot open folder " + MessagePath(path) + ": " + SystemText(GetLastError()));
  FolderId id;
  if (!Inspect(handle->folder, attributes, id)) throw FileError("Cannot open folder " + MessagePath(path));
  RefuseUnlessFolder(path, attributes);  // what we hold now, whatever was there before
  // Emptiness is checked only once the folder is held, so the folder checked is the one kept.
  if (!IsEmptyFolder(path)) throw FolderRefused(MessagePath(path), "is a folder that is not empty");
  return NewFileRoot(path, std::move(handle));
}

// The cursor starts at the root's path with no folders of its own held.
FolderCursor::FolderCursor(const NewFileRoot& root) : path_(root.path()), state_(std::make_unique<State>()) {}

FolderCursor::~FolderCursor() = default;

// CreateDirectoryW fails on any existing name, so only a newly made folder is claimed. It is then
// opened, checked through the handle and required to be empty, since it could have been swapped
// between making and opening.
NewFileRoot NewFileRoot::MakeSubfolder(const NativePath& name) const {
  const NativePath path = JoinPath(path_, name);
  if (!CreateDirectoryW(path.c_str(), nullptr))
    throw FileError("Cannot create folder " + MessagePath(path) + ": " + SystemText(GetLastError()));
  auto handle = std::make_unique<Handle>();
  handle->folder = OpenNoFollow(path);
  DWORD attributes = 0;
  FolderId id;
  if (!handle->folder.valid() || !Inspect(handle->folder, attributes, id) || !IsRealFolder(attributes) ||
      !IsEmptyFolder(path))
    throw FileError("Cannot create folder " + MessagePath(path) + ": replaced while it was made");
  return NewFileRoot(path, std::move(handle));
}

// A taken name is returned as kNameTaken rather than thrown. `id` receives the new folder's
// identity for a later Enter to compare. `made` is closed on return, so the folder is not held
// until Enter.
Creation FolderCursor::MakeFolder(const NativePath& name, FolderId& id) {
  const NativePath path = JoinPath(path_, name);
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (NameTaken(error)) return Creation::kNameTaken;
    throw FileError("Cannot create folder " + MessagePath(path) + ": " + SystemText(error));
  }
  const OpenFolder made = OpenNoFollow(path);
  DWORD attributes = 0;
  if (!made.valid() || !Inspect(made, attributes, id) || !IsRealFolder(attributes))
    throw FileError("Cannot create folder " + MessagePath(path) + ": replaced while it was made");
  return Creation::kCreated;
}

// Unlike MakeFolder, this does not open or check the folder after making it.
Creation MakeNewFolder(const NativePath& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return Creation::kCreated;
  const DWORD error = GetLastError();
  if (NameTaken(error)) return Creation::kNameTaken;
  throw FileError("Cannot create folder " + MessagePath(path) + ": " + SystemText(error));
}

// Proceeds only if the name is still a real folder with the id MakeFolder recorded. Otherwise it
// returns false and leaves the cursor unchanged. The handle is kept before path_ is extended.
bool FolderCursor::Enter(const NativePath& name, const FolderId& id) {
  OpenFolder folder = OpenNoFollow(JoinPath(path_, name));
  DWORD attributes = 0;
  FolderId found;
  if (!folder.valid() || !Inspect(folder, attributes, found) || !IsRealFolder(attributes) || !(found == id))
    return false;
  state_->held.push_back(std::move(folder));
  path_ = JoinPath(path_, name);
  return true;
}

// CREATE_NEW fails on any existing name. A share mode of 0 keeps others from opening the file
// while it is written.
Creation FolderCursor::WriteNewFile(const NativePath& name, std::string_view bytes) {
  const NativePath path = JoinPath(path_, name);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder of that name answers "access denied" rather than "exists".
    if (NameTaken(error) ||
        (error == ERROR_ACCESS_DENIED && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES))
      return Creation::kNameTaken;
    // Any other failure throws.
    throw FileError::CannotCreate(MessagePath(path));
  }
  const char* data = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (ok && left > 0) {
    // Each call writes at most 1 GiB (1 << 30), which keeps the count within a DWORD; for example,
    // 3 GiB takes three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
    DWORD written = 0;
    // A write of zero bytes counts as failure; otherwise the loop would never end.
    ok = WriteFile(file, data, chunk, &written, nullptr) && written > 0;
    data += written;
    left -= written;
  }
  // The handle is closed before `ok` is checked, so a failed write still closes it.
  if (!CloseHandle(file) || !ok) throw FileError::WriteError();
  return Creation::kCreated;
}

}  // namespace ebook
