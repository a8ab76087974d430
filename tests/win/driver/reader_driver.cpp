/*
 * Runs the reader as a child process and drives it from outside. Controls are found by a window
 * property whose value is a global atom holding the control name. Controls are read through timed
 * sends and driven by posted messages. Tree-view items are read through a buffer allocated inside
 * the target process. Test books are built into temporary folders. Every wait goes through
 * WaitUntil, whose Patience keeps waiting past the deadline while watched processes still use
 * processor time; each ReaderProcess adds its pid to that shared watch list when built and removes
 * it when destroyed.
 */
#include "reader_driver.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "codec/utf16.h"
#include "core/book_image.h"
#include "core/contents_outline.h"

namespace ebook::driver {
namespace {

// The property ControlName reads: its value is a global atom, and the atom's name is the control
// name.
constexpr wchar_t kControlNameProperty[] = L"EbookControlName";
// A target that is hung or slower than this makes Send return false instead of blocking the test.
constexpr UINT kSendTimeoutMs = 3000;

// GetLastError is read when this is called, so it must come right after the failing call, before
// anything else can reset the error.
std::string LastErrorText(const char* what) {
  return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

// SendMessageTimeoutW that never hangs on a busy target; false when the
// window did not answer in time.
bool Send(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result = nullptr) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(hwnd, msg, wparam, lparam, SMTO_ABORTIFHUNG, kSendTimeoutMs, &answer)) return false;
  // The result is written only on success, so callers keep their initial value when the send
  // fails.
  if (result) *result = static_cast<LRESULT>(answer);
  return true;
}

// Case-insensitive, so a class registered as "BUTTON" matches "Button".
bool ClassIs(HWND hwnd, const wchar_t* name) { return lstrcmpiW(ClassName(hwnd).c_str(), name) == 0; }

// The pid stays 0 when the call does not fill it, for example for a window that is gone.
DWORD ProcessOf(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid;
}

// A block of memory in another process, for messages that carry a pointer.
class RemoteBuffer {
 public:
  // Opens the process with memory rights and commits `size` read-write bytes in it. It throws on
  // either failure. The object owns both the handle and the allocation, which is why copying is
  // deleted.
  RemoteBuffer(DWORD pid, size_t size) : size_(size) {
    process_ =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process_) throw std::runtime_error(LastErrorText("OpenProcess"));
    address_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!address_) {
      // The message is built before CloseHandle, which could overwrite the last error.
      std::string message = LastErrorText("VirtualAllocEx");
      CloseHandle(process_);
      throw std::runtime_error(message);
    }
  }
  // Size 0 with MEM_RELEASE frees the whole allocation.
  ~RemoteBuffer() {
    VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  // An address in the target's address space: it is only passed in messages to that process or to
  // Write and ReadAt, and is never dereferenced here.
  char* address(size_t offset = 0) const { return address_ + offset; }
  void Write(size_t offset, const void* data, size_t size) const {
    SIZE_T written = 0;
    // A range past the allocation throws before anything is written, and so does a short write.
    if (offset + size > size_ || !WriteProcessMemory(process_, address_ + offset, data, size, &written) ||
        written != size)
      throw std::runtime_error(LastErrorText("WriteProcessMemory"));
  }
  // Reads from any address of the target process.
  bool ReadAt(const void* remote, void* data, size_t size) const {
    SIZE_T read = 0;
    // Not bounded by this buffer. True only when every requested byte came over.
    return ReadProcessMemory(process_, remote, data, size, &read) && read == size;
  }

 private:
  HANDLE process_ = nullptr;
  char* address_ = nullptr;
  size_t size_;
};

// Builds a command-line token that the standard argv parsing turns back into `arg`. A non-empty
// argument without space, tab or quote passes unchanged, and an empty one becomes "". Example:
// a\"b (a, backslash, quote, b) becomes "a\\\"b": the one backslash before the quote becomes 2*1+1
// = 3.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace

// ---------------------------------------------------------------------------
// Patience

namespace {

using Clock = std::chrono::steady_clock;
// The span of samples over which the processor share of watched processes is judged.
constexpr auto kWorkWindow = std::chrono::seconds(5);
// Samples are taken at most this often, however often Lasts is called.
constexpr auto kSampleInterval = std::chrono::milliseconds(250);
// After the deadline, a progress note is printed at most this often.
constexpr auto kNoteInterval = std::chrono::seconds(30);
// Counts as working at 2 % of wall time or more: over 5 s that is 100 ms of processor time.
constexpr int64_t kWorkingShareInPercent = 2;

// Guards `watched`, which holds the pids of live ReaderProcess objects. UnwatchProcess removes
// every copy of a pid.
std::mutex watched_mutex;
std::vector<DWORD> watched;

// The processor time of every watched process that still runs, together, in
// 100 ns units: from the system's process list, as GetProcessTimes of
// another process stays at its first value under Wine. Nothing when none runs.
std::optional<int64_t> WatchedProcessorTime() {
  std::vector<DWORD> pids;
  {
    std::lock_guard lock(watched_mutex);
    // Copied under the lock so the slow system query runs without holding it.
    pids = watched;
  }
  if (pids.empty()) return std::nullopt;
  using Query = LONG(NTAPI*)(ULONG, void*, ULONG, ULONG*);
  // Looked up once for the whole program. Without it, no processor time is known and Working
  // reports none.
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return std::nullopt;
  // Starts at 1 MiB. Any failed status doubles the list, or grows it to `needed` plus 64 KiB,
  // since processes can appear between calls. It gives up once the list reaches 64 MiB: 1, 2, 4 …
  // 64 MiB.
  std::vector<unsigned char> list(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(SystemProcessInformation, list.data(), static_cast<ULONG>(list.size()), &needed);
    if (status >= 0) break;
    if (list.size() >= (64u << 20)) return std::nullopt;
    list.resize(std::max<size_t>(list.size() * 2, needed + 65536));
  }
  // Stays empty when no watched pid is in the list, meaning every watched process has ended.
  std::optional<int64_t> total;
  for (size_t at = 0;;) {
    const auto* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(list.data() + at);
    // The pid is stored in a handle-typed field.
    const auto pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(process->UniqueProcessId));
    if (std::find(pids.begin(), pids.end(), pid) != pids.end())
      total = total.value_or(0) + process->UserTime.QuadPart + process->KernelTime.QuadPart;
    // An offset of 0 marks the last entry.
    if (process->NextEntryOffset == 0) break;
    at += process->NextEntryOffset;
  }
  return total;
}

}  // namespace

void WatchProcess(DWORD pid) {
  std::lock_guard lock(watched_mutex);
  watched.push_back(pid);
}

void UnwatchProcess(DWORD pid) {
  std::lock_guard lock(watched_mutex);
  watched.erase(std::remove(watched.begin(), watched.end(), pid), watched.end());
}

// The first note can come only 30 s after the deadline.
Patience::Patience(Millis timeout)
    : start_(Clock::now()), deadline_(start_ + timeout), next_note_(deadline_ + kNoteInterval) {}

// Seconds since construction, used in the progress note.
double Patience::Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

// A new sample is taken only when there is none or the last one is 250 ms old; otherwise the
// existing samples are judged again. When nothing watched runs, the samples are cleared and the
// answer is false.
bool Patience::Working(Clock::time_point now) {
  if (samples_.empty() || now - samples_.back().at >= kSampleInterval) {
    const std::optional<int64_t> cpu = WatchedProcessorTime();
    if (!cpu) {  // none runs: nothing more will come
      samples_.clear();
      return false;
    }
    samples_.push_back({now, *cpu});
    while (samples_.size() > 2 && now - samples_[1].at >= kWorkWindow) samples_.erase(samples_.begin());
  }
  if (samples_.empty()) return false;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const int64_t wall_100ns = std::chrono::duration_cast<std::chrono::microseconds>(last.at - first.at).count() * 10;
  // Too short a view to judge: counted as work, so that the window fills.
  if (wall_100ns <= 0 || last.at - first.at < kWorkWindow / 2) return true;
  // Example: samples at 0 s and 5 s give a wall time of 50,000,000 units. A processor difference
  // of 2,000,000 gives 200,000,000 ≥ 100,000,000, so the process counts as working.
  return (last.cpu_100ns - first.cpu_100ns) * 100 >= wall_100ns * kWorkingShareInPercent;
}

// True before the deadline. After it, true only while the watched processes keep working, with a
// note printed every 30 s. A wait on a busy reader therefore has no fixed upper bound.
bool Patience::Lasts() {
  const Clock::time_point now = Clock::now();
  // Sampled before the deadline check, so the samples fill during the ordinary wait and a
  // judgement is ready the moment the deadline passes.
  const bool working = Working(now);
  if (now < deadline_) return true;
  if (!working) return false;
  if (now >= next_note_) {
    next_note_ = now + kNoteInterval;
    std::printf("(still waiting after %.0f s: the reader is working)\n", Elapsed());
    std::fflush(stdout);
  }
  return true;
}

// Polls `ready` every kPollInterval. `ready` runs at least once, even for a timeout of zero. One
// last try after patience ends catches a condition that became true during the final sleep.
bool WaitUntil(const std::function<bool()>& ready, Millis timeout) {
  Patience patience(timeout);
  for (;;) {
    if (ready()) return true;
    if (!patience.Lasts()) return ready();
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::wstring GbkToWide(std::string_view gbk) { return GbkToUtf16Lossy(gbk); }
std::string WideToGbk(std::wstring_view wide) { return Utf16ToGbkLossy(wide); }
std::wstring Utf8ToWide(std::string_view utf8) { return Utf8ToUtf16Lossy(utf8); }
std::string WideToUtf8(std::wstring_view wide) { return Utf16ToUtf8Lossy(wide); }
// Goes through UTF-16 on the way.
std::string Utf8ToGbk(std::string_view utf8) { return Utf16ToGbkLossy(Utf8ToUtf16Lossy(utf8)); }

std::filesystem::path HostPath(std::string_view path) {
  // A path starting with '/' gets "Z:" in front: "/work/a.exe" becomes "Z:/work/a.exe". Any other
  // path, including an empty one, only changes encoding.
  if (!path.empty() && path.front() == '/') return std::filesystem::path(Utf8ToWide("Z:" + std::string(path)));
  return std::filesystem::path(Utf8ToWide(path));
}

// ---------------------------------------------------------------------------
// Test books

TempFolder::TempFolder() {
  // Shared by all instances and atomic, so two threads never build the same name. The name also
  // carries the pid and the tick count.
  static std::atomic<unsigned> counter{0};
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // A length above MAX_PATH means the buffer was too small.
  if (n == 0 || n > MAX_PATH) throw std::runtime_error(LastErrorText("GetTempPathW"));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = L"ebook-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++);
    std::filesystem::path candidate = std::filesystem::path(temp) / name;
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // Only a name clash is retried, up to 100 times; any other error throws.
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error(LastErrorText("CreateDirectoryW"));
  }
  throw std::runtime_error("no unused temporary folder name found");
}

// The moved-from object is left with an empty path, so its destructor removes nothing.
TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

// Retries removal for 3 s, or longer while a watched process is working. Errors are swallowed, so
// the destructor never throws; the folder can outlive it.
TempFolder::~TempFolder() {
  if (path_.empty()) return;
  // A process that has just ended may hold its file open for a moment.
  WaitUntil(
      [&] {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        return !std::filesystem::exists(path_, error);
      },
      Millis(3000));
}

// Reads the whole bare reader at once; a missing file throws.
BookBuilder::BookBuilder(const std::filesystem::path& bare_reader) : bare_(ReadFileBytes(bare_reader)) {}

// The unused int keeps this overload apart from the path constructor, which a std::string also
// converts to.
BookBuilder::BookBuilder(std::string bare_reader, int) : bare_(std::move(bare_reader)) {}

BookBuilder BookBuilder::FromBytes(std::string bare_reader) { return BookBuilder(std::move(bare_reader), 0); }

// Entries keep insertion order here, duplicates included; they are sorted only when the image is
// built.
BookBuilder& BookBuilder::Add(std::string name, std::string content) {
  files_.push_back({std::move(name), std::move(content)});
  return *this;
}

// Puts CR before each LF that lacks one: "a\nb\r\n" becomes "a\r\nb\r\n". The result is added as
// entry XSE1.KEVU.
BookBuilder& BookBuilder::Settings(std::string_view gbk_ini) {
  std::string text;
  text.reserve(gbk_ini.size() + gbk_ini.size() / 16);
  for (size_t i = 0; i < gbk_ini.size(); ++i) {
    if (gbk_ini[i] == '\n' && (i == 0 || gbk_ini[i - 1] != '\r')) text += '\r';
    text += gbk_ini[i];
  }
  return Add("XSE1.KEVU", std::move(text));
}

BookBuilder& BookBuilder::Contents(std::string_view gbk_outline) {
  // ParseOutline runs before Add, so a refused outline throws with nothing added.
  return Add("XTOC.KEVU", WriteContentsStream(ParseOutline(gbk_outline)));
}

BookBuilder& BookBuilder::AddStored(std::string_view name, std::string_view stored) {
  // Goes into the tail, after every packed entry and unsorted, so AddStored and AppendBytes keep
  // their call order.
  tail_ += MakeRecordFromStored(name, stored);
  return *this;
}

BookBuilder& BookBuilder::AppendBytes(std::string_view bytes) {
  tail_.append(bytes);
  return *this;
}

// Sorts a copy, leaving the builder unchanged so Image and Write can be called any number of
// times.
std::string BookBuilder::Image() const {
  std::vector<BookFile> files = files_;
  SortForStorage(files);
  return BuildBook(bare_, files) + tail_;
}

// Writes into the builder's own folder, which goes when the builder does. The stream is checked
// after close, so a failed flush also throws.
std::filesystem::path BookBuilder::Write(const std::wstring& file_name) const {
  const std::filesystem::path path = folder_.path() / file_name;
  const std::string image = Image();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write the book " + WideToUtf8(path.wstring()));
  return path;
}

// ---------------------------------------------------------------------------
// Windows of another process

std::wstring ControlName(HWND hwnd) {
  HANDLE value = GetPropW(hwnd, kControlNameProperty);
  // A window without the property has an empty name, and ListControls skips it.
  if (!value) return {};
  wchar_t name[256];
  // Room for 255 characters plus the terminator. A failed lookup returns 0, which gives an empty
  // name.
  UINT n = GlobalGetAtomNameW(static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(value)), name, 256);
  return std::wstring(name, n);
}

// Every top-level window of the process, visible or hidden, in EnumWindows order.
std::vector<HWND> TopLevelWindows(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{pid, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        if (ProcessOf(hwnd) == s->pid) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Each named top-level window comes first with a null parent, followed by its named descendants,
// each with its direct parent.
std::vector<NamedControl> ListControls(DWORD pid) {
  std::vector<NamedControl> controls;
  auto add = [&](HWND hwnd, HWND parent) {
    std::wstring name = ControlName(hwnd);
    if (!name.empty()) controls.push_back({hwnd, std::move(name), ClassName(hwnd), parent});
  };
  for (HWND top : TopLevelWindows(pid)) {
    add(top, nullptr);
    // EnumChildWindows visits every descendant, not only the direct children.
    std::vector<HWND> children;
    EnumChildWindows(
        top,
        [](HWND hwnd, LPARAM param) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) add(child, GetAncestor(child, GA_PARENT));
  }
  return controls;
}

// Rebuilds the whole list on each call and returns the first match in ListControls order.
HWND FindControl(DWORD pid, std::wstring_view name) {
  for (const NamedControl& c : ListControls(pid))
    if (c.name == name) return c.hwnd;
  return nullptr;
}

// Returns the handle from the last try, or null when the wait ran out.
HWND WaitForControl(DWORD pid, std::wstring_view name, Millis timeout) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindControl(pid, name)) != nullptr; }, timeout);
  return found;
}

// A visible "#32770" window without a control name, so a named window of that class is not taken
// for a message box.
HWND FindDialog(DWORD pid) {
  for (HWND hwnd : TopLevelWindows(pid))
    if (IsWindowVisible(hwnd) && ClassName(hwnd) == L"#32770" && ControlName(hwnd).empty()) return hwnd;
  return nullptr;
}

HWND WaitForDialog(DWORD pid, Millis timeout) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindDialog(pid)) != nullptr; }, timeout);
  return found;
}

// Two sends: the length first, then the text into a buffer one longer for the terminator. The
// system copies WM_GETTEXT text across processes, so a local buffer works here. The copied count
// is clamped in case the text changed between the sends. A timeout or empty text gives "".
std::wstring TextW(HWND hwnd) {
  LRESULT length = 0;
  if (!Send(hwnd, WM_GETTEXTLENGTH, 0, 0, &length) || length <= 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  LRESULT copied = 0;
  if (!Send(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), &copied)) return {};
  text.resize(std::clamp<size_t>(static_cast<size_t>(copied), 0, text.size() - 1));
  return text;
}

std::string TextGbk(HWND hwnd) { return WideToGbk(TextW(hwnd)); }

std::wstring ClassName(HWND hwnd) {
  wchar_t name[256];
  int n = GetClassNameW(hwnd, name, 256);
  // A failed call gives an empty name.
  return std::wstring(name, n > 0 ? n : 0);
}

// True only when the window and all its ancestors are visible; HasVisibleStyle looks at the
// window's own style bit alone.
bool IsShown(HWND hwnd) { return IsWindowVisible(hwnd) != FALSE; }
bool HasVisibleStyle(HWND hwnd) { return (Style(hwnd) & WS_VISIBLE) != 0; }
bool IsEnabled(HWND hwnd) { return IsWindowEnabled(hwnd) != FALSE; }
LONG_PTR Style(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_STYLE); }
LONG_PTR ExStyle(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_EXSTYLE); }

// Screen coordinates for a top-level window. A child's rectangle is mapped into its parent's
// client area: BackButton reads 5,3 inside Toolbar.
RECT WindowRect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  if (Style(hwnd) & WS_CHILD)
    MapWindowPoints(HWND_DESKTOP, GetAncestor(hwnd, GA_PARENT), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

RECT ClientRect(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r;
}

bool WaitForShown(HWND hwnd, bool shown, Millis timeout) {
  return WaitUntil([&] { return IsShown(hwnd) == shown; }, timeout);
}

bool WaitForText(HWND hwnd, std::wstring_view text, Millis timeout) {
  return WaitUntil([&] { return TextW(hwnd) == text; }, timeout);
}

bool WaitForWindowGone(HWND hwnd, Millis timeout) {
  return WaitUntil([&] { return !IsWindow(hwnd); }, timeout);
}

// A "Button" gets BM_CLICK. Anything else gets a mouse press and release at its client centre,
// (20,20) for a 40×40 control. Both are posted, so a modal box opened by the click does not block
// the caller.
void Click(HWND hwnd) {
  if (ClassIs(hwnd, L"Button")) {
    PostMessageW(hwnd, BM_CLICK, 0, 0);
    return;
  }
  RECT r = ClientRect(hwnd);
  ClickAt(hwnd, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

void ClickAt(HWND hwnd, POINT p) {
  // Client coordinates, x in the low and y in the high 16 bits. Posted mouse messages carry no
  // capture, so a release outside the control is judged by the control itself.
  const LPARAM at = MAKELPARAM(p.x, p.y);
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
}

bool SetText(HWND hwnd, std::wstring_view text) {
  // Copied so the text is terminated, which a string_view need not be. The send is synchronous, so
  // the text is in place when this returns.
  std::wstring copy(text);
  LRESULT ok = 0;
  return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str()), &ok) && ok;
}

bool SetTextGbk(HWND hwnd, std::string_view gbk) { return SetText(hwnd, GbkToWide(gbk)); }

// lParam 1 is a repeat count of one. A posted WM_CHAR is not produced by the target's
// TranslateMessage.
void SendChar(HWND hwnd, wchar_t ch) { PostMessageW(hwnd, WM_CHAR, ch, 1); }

void SendKey(HWND hwnd, UINT virtual_key) {
  // The scan code goes in bits 16–23 and the repeat count is 1. The key-up also sets bit 30 (key
  // was down) and bit 31 (release). The target's TranslateMessage may turn the posted key-down
  // into an extra WM_CHAR.
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(hwnd, WM_KEYDOWN, virtual_key, 1 | scan);
  PostMessageW(hwnd, WM_KEYUP, virtual_key, 1 | scan | (LPARAM(1) << 30) | (LPARAM(1) << 31));
}

void PostClose(HWND hwnd) { PostMessageW(hwnd, WM_CLOSE, 0, 0); }

// Collects the non-empty Static children of the dialog, ordered by top and then left. Stable, so
// equal positions keep enumeration order.
std::vector<std::wstring> DialogTexts(HWND dialog) {
  struct Found {
    LONG top;
    LONG left;
    std::wstring text;
  };
  std::vector<HWND> children;
  EnumChildWindows(
      dialog,
      [](HWND hwnd, LPARAM param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  std::vector<Found> found;
  for (HWND child : children) {
    if (!ClassIs(child, L"Static")) continue;
    std::wstring text = TextW(child);
    if (text.empty()) continue;
    RECT r = WindowRect(child);
    found.push_back({r.top, r.left, std::move(text)});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
  std::vector<std::wstring> texts;
  for (Found& f : found) texts.push_back(std::move(f.text));
  return texts;
}

std::wstring DialogMessage(HWND dialog) {
  std::wstring message;
  for (const std::wstring& text : DialogTexts(dialog)) {
    // Texts are joined with newlines.
    if (!message.empty()) message += L'\n';
    message += text;
  }
  return message;
}

void PressDialogButton(HWND dialog, int id) {
  // Posts the WM_COMMAND a clicked button would send. lParam is that button's handle, which is
  // null if the dialog has no such id.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

namespace {

HTREEITEM NextTreeItem(HWND tree, UINT relation, HTREEITEM item) {
  LRESULT result = 0;
  // Null on timeout as well as when there is no such item.
  if (!Send(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item), &result)) return nullptr;
  return reinterpret_cast<HTREEITEM>(result);
}

// Reads an item's text through `buffer`: a TVITEMW followed by room for the text.
constexpr int kMaxItemText = 1024;
// Layout of the remote buffer: the TVITEMW at offset 0, then room for 1024 characters of text.
constexpr size_t kTreeBufferSize = sizeof(TVITEMW) + kMaxItemText * sizeof(wchar_t);

// Clears the text slot and writes the request, sends TVM_GETITEMW, then reads the item back. Text
// longer than 1024 characters is cut, and any failure gives "".
std::wstring ReadItemText(HWND tree, HTREEITEM item, const RemoteBuffer& buffer) {
  TVITEMW request{};
  request.mask = TVIF_TEXT | TVIF_HANDLE;
  request.hItem = item;
  request.pszText = reinterpret_cast<wchar_t*>(buffer.address(sizeof(TVITEMW)));
  request.cchTextMax = kMaxItemText;
  const wchar_t empty = L'\0';
  // Cleared first, so a tree that reports success but writes no text yields "".
  buffer.Write(sizeof(TVITEMW), &empty, sizeof empty);
  buffer.Write(0, &request, sizeof request);
  LRESULT ok = 0;
  if (!Send(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(buffer.address()), &ok) || !ok) return {};
  // The tree may point pszText at its own copy of the text instead of filling ours.
  TVITEMW answer{};
  if (!buffer.ReadAt(buffer.address(), &answer, sizeof answer) || !answer.pszText) return {};
  std::wstring text(kMaxItemText, L'\0');
  size_t got = 0;
  // One character per read, so a string that ends at unreadable memory stops at that point instead
  // of failing the whole read.
  while (got < text.size() && buffer.ReadAt(answer.pszText + got, &text[got], sizeof(wchar_t)) && text[got] != L'\0')
    ++got;
  text.resize(got);
  return text;
}

}  // namespace

// Walks the tree depth-first, parents before children. Collapsed children are visited too, because
// TVGN_CHILD ignores expansion. The fake tree gives 第一章(0), 第一节(1), 第二节(1), then a climb back to
// depth 0 and 第二章. A root with no next sibling has a null parent, which ends the walk.
std::vector<TreeItem> ReadTree(HWND tree) {
  std::vector<TreeItem> items;
  // One remote buffer is reused for every item.
  RemoteBuffer buffer(ProcessOf(tree), kTreeBufferSize);
  // Depth-first in tree order; the bound keeps a tree that changes under us
  // from looping for ever.
  HTREEITEM item = NextTreeItem(tree, TVGN_ROOT, nullptr);
  int depth = 0;
  for (int guard = 0; item && guard < 1000000; ++guard) {
    HTREEITEM child = NextTreeItem(tree, TVGN_CHILD, item);
    items.push_back({item, ReadItemText(tree, item, buffer), depth, child != nullptr});
    if (child) {
      item = child;
      ++depth;
      continue;
    }
    while (item) {
      HTREEITEM next = NextTreeItem(tree, TVGN_NEXT, item);
      if (next) {
        item = next;
        break;
      }
      item = NextTreeItem(tree, TVGN_PARENT, item);
      --depth;
    }
  }
  return items;
}

std::wstring TreeItemText(HWND tree, HTREEITEM item) {
  RemoteBuffer buffer(ProcessOf(tree), kTreeBufferSize);
  return ReadItemText(tree, item, buffer);
}

int TreeItemCount(HWND tree) {
  LRESULT count = 0;
  // -1 when the tree did not answer in time.
  return Send(tree, TVM_GETCOUNT, 0, 0, &count) ? static_cast<int>(count) : -1;
}

// Null while nothing is selected.
HTREEITEM SelectedTreeItem(HWND tree) { return NextTreeItem(tree, TVGN_CARET, nullptr); }

bool SelectTreeItem(HWND tree, HTREEITEM item) {
  // Posted, so that a modal box opened by the change does not hold us.
  PostMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  return WaitUntil([&] { return SelectedTreeItem(tree) == item; });
}

bool IsTreeItemExpanded(HWND tree, HTREEITEM item) {
  LRESULT state = 0;
  // False on timeout as well as when the item is collapsed.
  return Send(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED, &state) &&
         (state & TVIS_EXPANDED) != 0;
}

// ---------------------------------------------------------------------------
// The reader process

ReaderProcess::ReaderProcess(const std::filesystem::path& exe, const std::vector<std::wstring>& args) {
  // The quoted exe followed by each quoted argument. The fake reader's argv splitting returns them
  // exactly: four arguments, paths with spaces included.
  std::wstring command = QuoteArgument(exe.wstring());
  for (const std::wstring& arg : args) command += L" " + QuoteArgument(arg);
  std::wstring folder = exe.parent_path().wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Starts in the exe's own folder, or in the inherited one when the path has no folder. No
  // handles are inherited.
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    throw std::runtime_error(LastErrorText("CreateProcessW") + " for " + WideToUtf8(exe.wstring()));
  // The thread handle is not needed; the process handle is kept for waits and the exit code.
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  // Registered so Patience counts this process's processor time.
  WatchProcess(pid_);
}

ReaderProcess::~ReaderProcess() {
  // Kill does nothing if the process already ended, and waits up to 5 s otherwise.
  Kill();
  UnwatchProcess(pid_);
  CloseHandle(process_);
}

// A zero wait that times out means the process is still running.
bool ReaderProcess::Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

bool ReaderProcess::WaitForExit(Millis timeout) {
  return WaitUntil([this] { return !Running(); }, timeout);
}

std::optional<DWORD> ReaderProcess::ExitCode() const {
  // Empty while the process runs or when the code cannot be read.
  if (Running()) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code)) return std::nullopt;
  return code;
}

void ReaderProcess::Kill() {
  if (!Running()) return;
  // Exit code 1 marks a killed process.
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, 5000);
}

HWND ReaderProcess::MainWindow() const {
  // Only a visible window counts, so a hidden one named "MainWindow" is ignored.
  for (HWND hwnd : TopLevelWindows(pid_))
    if (IsWindowVisible(hwnd) && ControlName(hwnd) == L"MainWindow") return hwnd;
  return nullptr;
}

HWND ReaderProcess::WaitForMainWindow(Millis timeout) {
  HWND found = nullptr;
  // Also stops once the process has ended, returning null well before the timeout.
  WaitUntil([&] { return (found = MainWindow()) != nullptr || !Running(); }, timeout);
  return found;
}

bool ReaderProcess::CloseMainWindow() {
  HWND main = MainWindow();
  if (!main) return false;
  // Only posted: true means WM_CLOSE was sent, not that the window closed; WaitForExit follows.
  PostClose(main);
  return true;
}

}  // namespace ebook::driver
