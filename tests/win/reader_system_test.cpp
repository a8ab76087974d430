// The reader's own system work under Wine: extraction into the real temporary folder, the
// shell's file operation, the bookmark in Wine's registry, Delay with window
// messages, and the hand-off's deletion, replacement and clean-up on real files.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/addressing.h"
#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/errors.h"
#include "support/test_book.h"
#include "win/process_book.h"
#include "win/hand_off.h"
#include "win/registry_bookmark.h"
#include "win/temp_extraction.h"
#include "codec/utf16.h"

namespace ebook::win {
namespace {

namespace fs = std::filesystem;

const std::string kZhongWen = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
const std::wstring kZhongWenW = L"\u4E2D\u6587";

// Converts a GBK path to a UTF-16 std::filesystem path. The tests keep paths in GBK, as the reader
// does, and widen them only where they touch the file system.
fs::path WidePath(const std::string& gbk) { return fs::path(GbkToUtf16Lossy(gbk)); }

// Uses the error_code overload, so a missing path or an access error gives false instead of
// throwing.
bool IsFolder(const std::string& gbk) {
  std::error_code ec;
  return fs::is_directory(WidePath(gbk), ec);
}

// A folder of its own under the system's temporary folder, removed afterwards.
class ScratchFolder {
 public:
  // The name joins the process id and a per-process counter, so parallel test processes and
  // several folders in one process get distinct names. TempFolderPath() is appended to directly,
  // so it must already end with a separator.
  ScratchFolder() {
    path_ =
        TempFolderPath() + "simexe_test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter_++);
    fs::create_directories(WidePath(path_));
  }
  // Every entry's attributes are reset first because read-only files, which several tests create,
  // resist plain deletion. The error_code overloads keep the destructor from throwing.
  ~ScratchFolder() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(WidePath(path_), ec))
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(WidePath(path_), ec);
  }
  const std::string& path() const { return path_; }
  // Returns a GBK string rather than an fs::path, so results can be passed straight to the
  // reader's GBK functions.
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  // Shared by every ScratchFolder in the process and incremented once per construction.
  static inline int counter_ = 0;
  std::string path_;
};

// Attributes are set only after SaveBytes has written the content, because a file already marked
// read-only could not be written.
void WriteFile(const std::string& gbk_path, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  SaveBytes(bytes, gbk_path);
  SetFileAttributesW(GbkToUtf16Lossy(gbk_path).c_str(), attributes);
}

// --- Extraction ---

TEST(TempExtractionTest, WritesEveryBookFileIntoANewFolderUnderTheTempFolder) {
  // Six entries, of which four are expected on disk. The XSE1.KEVU entry and the empty EMPTY.TXT
  // are not written, so files_written is 4.
  const BookImage book(test::BookOf({{"INDEX.HTM", "<html>index</html>"},
                                     {"IMAGES/LOGO.GIF", "GIF89a"},
                                     {"A/B/C.HTM", "deep"},
                                     {"XSE1.KEVU", "[cSettings]"},
                                     {"EMPTY.TXT", ""},
                                     {kZhongWen + "/" + kZhongWen + ".HTM", "gbk"}}));
  std::string page_base;
  ExtractionReport report;
  // page_base is an output parameter; the report is filled through the pointer.
  ExtractBook(book, page_base, &report);

  // C:/users/<name>/Temp/TMP<r1>-<r2>/ : the temporary folder, "/" separators, a final "/".
  const std::string temp = ReplacePathChar(TempFolderPath(), '\\', '/');
  // compare(0, n, temp) == 0 is a prefix test: page_base must start with the temporary folder.
  ASSERT_EQ(page_base.compare(0, temp.size(), temp), 0) << page_base;
  std::smatch m;
  const std::string rest = page_base.substr(temp.size());
  // Two decimal numbers without leading zeros, then one "/". For example "TMP123-4567/" matches
  // with m[1] = "123" and m[2] = "4567", while "TMP012-1/" does not.
  ASSERT_TRUE(std::regex_match(rest, m, std::regex("TMP(0|[1-9][0-9]*)-(0|[1-9][0-9]*)/"))) << page_base;
  EXPECT_LT(std::stoi(m[1]), 30000);
  EXPECT_LT(std::stoi(m[2]), 20000);
  // No backslash remains anywhere, including the temporary-folder part converted above.
  EXPECT_EQ(page_base.find('\\'), std::string::npos);

  // The folder comes back without a final separator, since the joins below add "\\" themselves.
  const std::string folder = FolderFromPageBase(page_base);
  ASSERT_TRUE(IsFolder(folder));
  EXPECT_EQ(ReadFileBytes(WidePath(folder + "\\INDEX.HTM")), "<html>index</html>");
  EXPECT_EQ(ReadFileBytes(WidePath(folder + "\\IMAGES\\LOGO.GIF")), "GIF89a");
  EXPECT_EQ(ReadFileBytes(WidePath(folder + "\\A\\B\\C.HTM")), "deep");
  // The GBK name reaches the file system as the Chinese characters themselves.
  EXPECT_EQ(ReadFileBytes(fs::path(GbkToUtf16Lossy(folder)) / kZhongWenW / (kZhongWenW + L".HTM")), "gbk");
  EXPECT_FALSE(fs::exists(WidePath(folder + "\\XSE1.KEVU")));
  EXPECT_FALSE(fs::exists(WidePath(folder + "\\EMPTY.TXT")));
  EXPECT_EQ(report.files_written, 4);

  // RemoveFolder reports success once and false for the same folder afterwards, so its result
  // reflects this call.
  EXPECT_TRUE(RemoveFolder(folder));
  EXPECT_FALSE(IsFolder(folder));
  EXPECT_FALSE(RemoveFolder(folder)) << "a folder that is gone";
}

TEST(TempExtractionTest, HostileNamesAreRefusedAndANameGivenTwiceIsWrittenOnce) {
  // "INDEX.HTM" and "index.htm" differ only in case, so the second is a duplicate. "A" is written
  // as a file, so "A/B.HTM" cannot have a folder A and is refused. The refused list keeps the
  // book's order.
  const BookImage book(test::BookOf({{"INDEX.HTM", "first"},
                                     {"index.htm", "second"},
                                     {"E\x1B[2J.HTM", "escape"},
                                     {"..\\UP.HTM", "outside"},
                                     {"A", "file"},
                                     {"A/B.HTM", "under the file"}}));
  std::string page_base;
  ExtractionReport report;
  ExtractBook(book, page_base, &report);
  const std::string folder = FolderFromPageBase(page_base);
  EXPECT_EQ(ReadFileBytes(WidePath(folder + "\\INDEX.HTM")), "first");
  EXPECT_EQ(ReadFileBytes(WidePath(folder + "\\A")), "file");
  EXPECT_EQ(report.files_written, 2);
  EXPECT_EQ(report.duplicates, std::vector<std::string>{"index.htm"});
  ASSERT_EQ(report.refused.size(), 3u);
  EXPECT_EQ(report.refused[0].name, "E\x1B[2J.HTM");
  EXPECT_EQ(report.refused[1].name, "..\\UP.HTM");
  EXPECT_EQ(report.refused[2].name, "A/B.HTM");
  // Had "..\\UP.HTM" been accepted, it would have landed in the temporary folder itself, outside
  // the extraction folder.
  EXPECT_FALSE(fs::exists(WidePath(folder + "\\..\\UP.HTM")));
  size_t items = 0;
  // Counts files and folders recursively; two means no folder A and nothing else was created.
  for ([[maybe_unused]] const auto& item : fs::recursive_directory_iterator(WidePath(folder))) ++items;
  EXPECT_EQ(items, 2u) << "INDEX.HTM and A, nothing else";
  EXPECT_TRUE(RemoveFolder(folder));
}

TEST(TempExtractionTest, EachExtractionMakesItsOwnFolder) {
  const BookImage book(test::BookOf({{"INDEX.HTM", "x"}}));
  std::string first, second;
  ExtractBook(book, first);
  ExtractBook(book, second);  // within the same millisecond the clock seed repeats: the next name is drawn
  // Two calls must yield two distinct folders even when the clock seed repeats.
  EXPECT_NE(first, second);
  EXPECT_TRUE(RemoveFolder(FolderFromPageBase(first)));
  EXPECT_TRUE(RemoveFolder(FolderFromPageBase(second)));
}

TEST(TempExtractionTest, AFailedEntryLeavesThePageBaseNamingTheFolder) {
  // A valid record, a stored record whose body is not zlib data, then another valid record.
  const BookImage book(test::BookOf({{"A.HTM", "a"}}) + MakeRecordFromStored("B.HTM", "not zlib data") +
                       MakeRecord("C.HTM", "c"));
  std::string page_base;
  EXPECT_THROW(ExtractBook(book, page_base), EZDecompressionError);
  // The page base is set before the walk fails, so the caller can still remove the partly filled
  // folder.
  ASSERT_FALSE(page_base.empty());
  const std::string folder = FolderFromPageBase(page_base);
  EXPECT_TRUE(fs::exists(WidePath(folder + "\\A.HTM")));
  EXPECT_FALSE(fs::exists(WidePath(folder + "\\C.HTM"))) << "the walk stops at the failed entry";
  EXPECT_TRUE(RemoveFolder(folder));
}

// --- The extraction folder at shut-down ---

// A file of the folder held open without delete sharing, as the browser holds
// the page it showed last; a thread timer lets go of it after a while.
HANDLE held_file = INVALID_HANDLE_VALUE;
// Counts down on each timer tick; the handle is closed on the tick that reaches zero. With 2, the
// first 30 ms tick leaves 1 and the second releases the file.
int releases_after_ticks = 0;
// A thread timer (null window) runs its callback only when the thread dispatches its WM_TIMER
// message. The released-late case therefore passes only if RemoveExtractionFolder dispatches
// messages while it pauses between attempts.
void CALLBACK ReleaseHeldFile(HWND, UINT, UINT_PTR timer, DWORD) {
  if (--releases_after_ticks > 0) return;
  KillTimer(nullptr, timer);
  CloseHandle(held_file);
  held_file = INVALID_HANDLE_VALUE;
}

TEST(ExtractionFolderRemovalTest, AFolderWhoseFileIsReleasedLateIsRemovedAndOneHeldForEverIsLeftSilently) {
  struct Case {
    const char* what;
    int release_after_ticks;  // 0: never released during the removal
    bool removed;
  } cases[] = {
      {"released after two pauses", 2, true},
      {"held for ever", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    const std::string folder = scratch / "TMP1-2";
    fs::create_directories(WidePath(folder));
    WriteFile(folder + "\\PAGE.HTM", "page");
    // Shares only reading, not deletion, so neither the file nor its folder can be removed while
    // the handle is open.
    held_file = CreateFileW(WidePath(folder + "\\PAGE.HTM").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held_file, INVALID_HANDLE_VALUE);
    // Confirms that the hold really blocks removal before testing the retries.
    ASSERT_FALSE(RemoveFolder(folder)) << "the held file keeps the folder";
    releases_after_ticks = c.release_after_ticks;
    // The held-for-ever case sets no timer, and 0 marks that for the clean-up below.
    UINT_PTR timer = c.release_after_ticks ? SetTimer(nullptr, 0, 30, ReleaseHeldFile) : 0;

    // The held case must return false without throwing, leaving the folder in place.
    EXPECT_EQ(RemoveExtractionFolder(folder, 5, 50), c.removed);
    EXPECT_EQ(IsFolder(folder), !c.removed);
    // The handle is closed before ScratchFolder's destructor runs, otherwise the scratch folder
    // could not be removed either.
    if (timer) KillTimer(nullptr, timer);
    if (held_file != INVALID_HANDLE_VALUE) CloseHandle(held_file);
    held_file = INVALID_HANDLE_VALUE;
  }
}

// --- The shell's file operation ---

TEST(ShellFileOpTest, OperationsOnFolders) {
  ScratchFolder scratch;
  const std::string source = scratch / "SRC";
  fs::create_directories(WidePath(source + "\\SUB"));
  // A read-only file inside, which the copy and the later removal must both carry through.
  WriteFile(source + "\\SUB\\F.TXT", "f", FILE_ATTRIBUTE_READONLY);

  // Operation names are accepted in any letter case: "copy", "Move" and "RENAME" all succeed.
  EXPECT_TRUE(ShellFileOp("copy", false, true, true, false, source, scratch / "COPY"));
  EXPECT_EQ(ReadFileBytes(WidePath(scratch / "COPY\\SUB\\F.TXT")), "f");
  EXPECT_TRUE(ShellFileOp("Move", false, true, true, false, scratch / "COPY", scratch / "MOVED"));
  EXPECT_FALSE(IsFolder(scratch / "COPY"));
  EXPECT_TRUE(ShellFileOp("RENAME", false, true, true, false, scratch / "MOVED", scratch / "RENAMED"));
  EXPECT_TRUE(IsFolder(scratch / "RENAMED\\SUB"));

  // Unknown or empty operation names return false and leave the source untouched.
  EXPECT_FALSE(ShellFileOp("ERASE", false, true, true, false, source, "")) << "no such operation";
  EXPECT_FALSE(ShellFileOp("", false, true, true, false, source, ""));
  EXPECT_TRUE(IsFolder(source));
  // DELETE is refused for a file, a missing folder and an empty path alike.
  EXPECT_FALSE(ShellFileOp("DELETE", false, true, true, false, source + "\\SUB\\F.TXT", "")) << "a file";
  EXPECT_FALSE(ShellFileOp("DELETE", false, true, true, false, scratch / "MISSING", ""));
  EXPECT_FALSE(ShellFileOp("DELETE", false, true, true, false, "", ""));
  EXPECT_TRUE(IsFolder(source));

  // A read-only file inside does not stop the removal.
  EXPECT_TRUE(RemoveFolder(source));
  EXPECT_FALSE(IsFolder(source));
  // Removed here as well, though ScratchFolder's destructor would also clear it.
  EXPECT_TRUE(RemoveFolder(scratch / "RENAMED"));
}

TEST(ShellFileOpTest, PathsMustFitTheRequestsBuffers) {
  ScratchFolder scratch;
  const std::string prefix = scratch.path() + "\\";
  // Keeps the padding lengths positive. With a 40-byte prefix, for instance, fits has 214 'a's
  // (254 bytes) and too_long has 215 'b's (255 bytes); lengths are GBK bytes, and the padding is
  // ASCII.
  ASSERT_LT(prefix.size(), 200u);
  // 254 bytes fit with the two terminating zeros; 255 do not.
  const std::string fits = prefix + std::string(254 - prefix.size(), 'a');
  const std::string too_long = prefix + std::string(255 - prefix.size(), 'b');
  fs::create_directory(WidePath(fits));
  fs::create_directory(WidePath(too_long));
  ASSERT_TRUE(IsFolder(fits) && IsFolder(too_long));

  EXPECT_FALSE(RemoveFolder(too_long));
  EXPECT_TRUE(IsFolder(too_long)) << "refused without calling the shell";
  // The source fits, but a destination of 256 bytes is refused.
  EXPECT_FALSE(ShellFileOp("COPY", false, true, true, false, fits, too_long + "x")) << "destination too long";
  EXPECT_TRUE(RemoveFolder(fits));
  EXPECT_FALSE(IsFolder(fits));
  // A 300-byte path is refused even though no such folder exists.
  EXPECT_FALSE(RemoveFolder(prefix + std::string(300, 'c')));
}

// --- Drives ---

TEST(DrivePlaceholderTest, WindowsAndExecutableDrives) {
  wchar_t windows[MAX_PATH + 1] = {};
  GetWindowsDirectoryW(windows, MAX_PATH + 1);
  // The drive is the Windows directory's first character plus a colon; drive letters are ASCII, so
  // the narrowing cast keeps them intact.
  EXPECT_EQ(WindowsDrive(), std::string(1, static_cast<char>(windows[0])) + ":");
  const std::string folder = ExecutableFolder();
  EXPECT_EQ(ExecutableDrive(), folder.substr(0, 2));
  EXPECT_EQ(ExecutableDrive()[1], ':');
  // ExecutablePath() begins with the executable folder followed by one backslash, so
  // ExecutableFolder() has no final separator.
  EXPECT_EQ(GbkToUtf16Lossy(folder) + L"\\", ExecutablePath().substr(0, folder.size() + 1));
}

// --- The bookmark ---

class RegistryBookmarkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Removes every key handed out by Key(), whether or not the test wrote it; errors for keys
    // never created are ignored.
    for (const std::wstring& key : created_) RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  }
  // A title no other run uses.
  static std::string Title(const std::string& stem) {
    // The process id keeps concurrent runs from sharing registry keys.
    return "ReaderSystemTest " + stem + " " + std::to_string(GetCurrentProcessId());
  }
  // The path of the book key `subkey` below HKEY_CURRENT_USER; deleted afterwards.
  std::wstring Key(const std::string& subkey) {
    // The key name is the title with the number appended directly, with no separator. For example,
    // title "T" and number "7" give the subkey "T7".
    created_.push_back(L"Software\\TESKAR eBook\\" + GbkToUtf16Lossy(subkey));
    return created_.back();
  }
  static bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    // Any failure to open, not only a missing key, counts as absent.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  std::vector<std::wstring> created_;
};

TEST_F(RegistryBookmarkTest, RoundTripPerTitleAndNumber) {
  const std::string title = Title(kZhongWen);
  const std::wstring key7 = Key(title + "7");
  // Both keys are registered before anything is saved, so TearDown removes them even if an
  // assertion ends the test early.
  Key(title + "8");
  const std::string address = "http://ebook/" + kZhongWen + "/P1.HTM#top";
  // Reading before any save gives an empty string rather than an error.
  EXPECT_EQ(ReadStoredBookmark(title, "7"), "") << "nothing stored yet";

  SaveBookmark(title, "7", address);
  EXPECT_EQ(ReadStoredBookmark(title, "7"), address);
  EXPECT_EQ(ReadStoredBookmark(title, "8"), "") << "another number keeps its own bookmark";
  SaveBookmark(title, "8", "http://ebook/B.HTM");
  EXPECT_EQ(ReadStoredBookmark(title, "7"), address);
  EXPECT_EQ(ReadStoredBookmark(title, "8"), "http://ebook/B.HTM");

  // The stored value: REG_SZ with the terminating zero, the Chinese characters themselves.
  wchar_t data[256] = {};
  DWORD type = 0, size = sizeof data;
  // Reads the raw value with RRF_RT_ANY so that the stored type can be checked.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, key7.c_str(), L"bookmark", RRF_RT_ANY, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(data), L"http://ebook/" + kZhongWenW + L"/P1.HTM#top");
  // In bytes, with the terminator. The address has 13 + 2 + 11 = 26 UTF-16 characters, so the size
  // is 27 × 2 = 54 bytes, although the GBK address is 28 bytes long.
  EXPECT_EQ(size, (GbkToUtf16Lossy(address).size() + 1) * sizeof(wchar_t));

  SaveBookmark(title, "7", "");
  EXPECT_EQ(ReadStoredBookmark(title, "7"), "") << "an empty address is stored as an empty string";
}

TEST_F(RegistryBookmarkTest, ALeadingBackslashStaysUnderTheReadersKey) {
  const std::string stem = Title("lead");
  const std::wstring key = Key(stem);
  // The leading backslash must not take the key to the root of HKEY_CURRENT_USER. Reading with or
  // without it gives the same value.
  SaveBookmark("\\" + stem, "", "http://ebook/X.HTM");
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, key));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, GbkToUtf16Lossy(stem))) << "nothing written at the root";
  EXPECT_EQ(ReadStoredBookmark("\\" + stem, ""), "http://ebook/X.HTM");
  EXPECT_EQ(ReadStoredBookmark(stem, ""), "http://ebook/X.HTM");
}

TEST_F(RegistryBookmarkTest, AValueOfAnotherTypeIsAnError) {
  const std::string title = Title("dword");
  const DWORD number = 5;
  // RegSetKeyValueW creates the key if needed and stores a DWORD where text is expected.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, Key(title).c_str(), L"bookmark", REG_DWORD, &number, sizeof number),
            ERROR_SUCCESS);
  try {
    ReadStoredBookmark(title, "");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid data type for 'bookmark'");
  }
  // A key without the value reads as empty.
  const std::string bare = Title("novalue");
  // L"x" with its terminator is two wchar_t, which is 4 bytes.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, Key(bare).c_str(), L"other", REG_SZ, L"x", 4), ERROR_SUCCESS);
  EXPECT_EQ(ReadStoredBookmark(bare, ""), "");
}

// --- Delay ---

LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_APP + 7) {
    // The counter's address is stored in GWLP_USERDATA before the message is posted, so the
    // pointer is set when the message arrives.
    ++*reinterpret_cast<int*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

TEST(DelayTest, ProcessesMessagesWhileItWaits) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"DelayTestWindow";
  RegisterClassW(&wc);
  // HWND_MESSAGE makes a message-only window: never shown, but able to receive posted messages.
  HWND window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  int seen = 0;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen));

  // The message is posted before Delay starts, so it is counted only if Delay dispatches messages.
  ASSERT_TRUE(PostMessageW(window, WM_APP + 7, 0, 0));
  const auto start = std::chrono::steady_clock::now();
  Delay(30);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(seen, 1);
  EXPECT_GE(elapsed.count(), 25);  // the tick count may advance in steps
  EXPECT_LT(elapsed.count(), 1000);
  DestroyWindow(window);
}

TEST(DelayTest, EndTimeIsSigned32Bit) {
  struct Case {
    uint32_t tick;
    int ms;
    int32_t end;
  } cases[] = {
      {1000, 10, 1010},
      {0x7FFFFFF5u, 10, 0x7FFFFFFF},
      {0x7FFFFFF6u, 10, INT32_MIN},  // about 24.86 days up: negative, Delay returns at once
      {0xFFFFFFF0u, 0x20, 0x10},     // past 49.7 days it wraps to a small end, already passed
  };
  // The end time is tick + ms kept as a signed 32-bit value. 0x7FFFFFF5 + 10 reaches INT32_MAX
  // exactly; one more wraps to INT32_MIN. 0xFFFFFFF0 + 0x20 = 0x100000010, which wraps to 0x10
  // (16).
  for (const Case& c : cases) EXPECT_EQ(DelayEndTime(c.tick, c.ms), c.end) << c.tick << " + " << c.ms;
}

// --- The hand-off ---

class HandOffOnRealFilesTest : public ::testing::Test {
 protected:
  // Some tests move the current directory into the scratch folder. TearDown restores it before the
  // fixture's ScratchFolder is destroyed, because a folder that is the current directory cannot be
  // removed.
  void SetUp() override {
    wchar_t cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    saved_cwd_ = cwd;
  }
  void TearDown() override { SetCurrentDirectoryW(saved_cwd_.c_str()); }

  // The hand-off takes UTF-16 paths, so these helpers work in UTF-16 throughout.
  std::wstring Path(const std::wstring& name) const { return GbkToUtf16Lossy(scratch_.path()) + L"\\" + name; }
  static bool Exists(const std::wstring& path) { return fs::exists(fs::path(path)); }
  static void Write(const std::wstring& path, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    {
      // The inner block closes the stream, so the file is complete and closed before its
      // attributes change.
      std::ofstream out(fs::path(path), std::ios::binary);
      out << bytes;
    }
    SetFileAttributesW(path.c_str(), attributes);
  }
  // A file opened without delete sharing: it cannot be deleted or replaced while open.
  static HANDLE Hold(const std::wstring& path) {
    // Returns INVALID_HANDLE_VALUE on failure; the caller must close the handle.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  // The names in the scratch folder, sorted.
  std::vector<std::wstring> Names() const {
    // Lists only the top level and sorts it, so comparisons do not depend on directory order.
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(WidePath(scratch_.path())))
      names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchFolder scratch_;
  std::wstring saved_cwd_;
};

TEST_F(HandOffOnRealFilesTest, DeletionRetriesUntilTheReadOnlyBitIsCleared) {
  const std::wstring file = Path(L"READONLY.EXE");
  Write(file, "old", FILE_ATTRIBUTE_READONLY);
  ASSERT_FALSE(DeleteFileW(file.c_str())) << "a read-only file resists a plain deletion";
  // Succeeds where the plain DeleteFileW failed above.
  EXPECT_TRUE(DeleteFileWithRetry(file, 5));
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(DeleteFileWithRetry(file, 5)) << "a missing file is nothing to delete";
}

TEST_F(HandOffOnRealFilesTest, DeletionGivesUpOnAFileThatStaysLocked) {
  const std::wstring file = Path(L"LOCKED.EXE");
  Write(file, "locked");
  HANDLE held = Hold(file);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(DeleteFileWithRetry(file, 4));
  // The bound is 25 ms rather than 30 ms because the tick count may advance in steps.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25)) << "three pauses of 10 ms";
  CloseHandle(held);
  // The locked file survives the failed deletion.
  EXPECT_TRUE(Exists(file));
}

TEST_F(HandOffOnRealFilesTest, TheCopyReplacesItsTargetAndStartsIt) {
  // Names GBK cannot hold (an emoji, Hangul) besides plain ones: the target
  // comes through from the UTF-16 argument unchanged.
  const std::wstring non_gbk = L"book_\U0001F4D6_\uD55C\uAE00.exe";
  BOOL lossy = FALSE;  // asked of the system itself, independently of the reader's own conversions
  // With no output buffer, WideCharToMultiByte only measures. lossy is set if any character had to
  // be replaced in code page 936.
  WideCharToMultiByte(936, 0, non_gbk.c_str(), -1, nullptr, 0, nullptr, &lossy);
  ASSERT_TRUE(lossy) << "the name must be one GBK cannot hold";
  for (const std::wstring& name : {std::wstring(L"BOOK.EXE"), non_gbk}) {
    const std::wstring target = Path(name);
    Write(target, "the old reader", FILE_ATTRIBUTE_READONLY);
    Write(target + L"~1.new", "left from an earlier attempt");  // never opened again
    const BookImage image(test::BookOf({{"INDEX.HTM", "new"}}));
    std::vector<std::wstring> started;
    // The lambda records the target instead of starting a process, so nothing is launched.
    EXPECT_TRUE(
        RunHandOffFor(Path(L"Temp0a0.Exe"), target, image, 20, [&](const std::wstring& t) { started.push_back(t); }));
    // The target now holds the image bytes, although it was read-only.
    EXPECT_EQ(ReadFileBytes(fs::path(target)), image.bytes());
    EXPECT_EQ(started, std::vector<std::wstring>{target});
    EXPECT_EQ(ReadFileBytes(fs::path(target + L"~1.new")), "left from an earlier attempt");
    // The leftover is untouched, and no temporary file of the hand-off itself remains.
    EXPECT_EQ(Names(), (std::vector<std::wstring>{name, name + L"~1.new"})) << "nothing else left behind";
    DeleteFileW((target + L"~1.new").c_str());
    DeleteFileW(target.c_str());
  }
}

TEST_F(HandOffOnRealFilesTest, AFailedReplacementLeavesTheOldTargetByteForByte) {
  const std::wstring target = Path(L"BUSY.EXE");
  // Built with an explicit length of 16, because the char* constructor would stop at the embedded
  // zero.
  const std::string old_reader = std::string("MZ old reader\0\xFF", 16);
  const BookImage image(test::BookOf({{"INDEX.HTM", std::string(100000, 'x')}}));
  bool started = false;
  auto start = [&](const std::wstring&) { started = true; };
  struct Case {
    const char* what;
    bool hold_target;  // the old reader still runs for longer than the bound
    ImageWriter writer;
  } cases[] = {
      {"still running", true, WriteAllBytes},
      {"disk full", false,
       [](HANDLE file, std::string_view bytes) {
         // Writes only part of the image and then fails, leaving a partial new file that the
         // hand-off must remove.
         WriteAllBytes(file, bytes.substr(0, bytes.size() / 2));
         throw FileError("There is not enough space on the disk.");
       }},
  };
  for (const Case& c : cases) {
    Write(target, old_reader);
    HANDLE held = c.hold_target ? Hold(target) : INVALID_HANDLE_VALUE;
    // Both cases end in FileError and never call the start function.
    EXPECT_THROW(RunHandOffFor(Path(L"TEMP0A0.EXE"), target, image, 3, start, c.writer), FileError) << c.what;
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(ReadFileBytes(fs::path(target)), old_reader) << c.what;
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"BUSY.EXE"}) << c.what << ": the written file is removed";
    EXPECT_FALSE(started) << c.what;
  }
}

TEST_F(HandOffOnRealFilesTest, TheTargetDeletesTheCopyOnlyForDeltempExactly) {
  // The clean-up deletes "temp0a0.exe" from the current directory, which
  // HandOff has made the executable's folder.
  ASSERT_TRUE(SetCurrentDirectoryW(GbkToUtf16Lossy(scratch_.path()).c_str()));
  const std::wstring copy = Path(L"temp0a0.exe");
  Write(copy, "copy", FILE_ATTRIBUTE_READONLY);
  const BookImage image(test::BookOf({}));
  auto never = [](const std::wstring&) { ADD_FAILURE() << "nothing is started by the clean-up"; };

  // Only the exact lowercase "deltemp" triggers the clean-up. "DELTEMP" and an empty target return
  // false and keep the copy.
  EXPECT_FALSE(RunHandOffFor(Path(L"BOOK.EXE"), L"DELTEMP", image, 5, never));
  EXPECT_FALSE(RunHandOffFor(Path(L"BOOK.EXE"), L"", image, 5, never));
  EXPECT_TRUE(Exists(copy));
  // Deletes the copy even though it is read-only, and returns false.
  EXPECT_FALSE(RunHandOffFor(Path(L"BOOK.EXE"), L"deltemp", image, 5, never));
  EXPECT_FALSE(Exists(copy));
}

TEST_F(HandOffOnRealFilesTest, ACopyStartedWithDeltempReplacesNothing) {
  ASSERT_TRUE(SetCurrentDirectoryW(GbkToUtf16Lossy(scratch_.path()).c_str()));
  const std::wstring copy = Path(L"temp0a0.exe");
  Write(copy, "copy");
  // A file actually named "deltemp" proves the argument is not treated as a target to replace.
  Write(Path(L"deltemp"), "not a reader");
  auto never = [](const std::wstring&) { ADD_FAILURE() << "nothing is started"; };
  // Here the executable is the copy itself. Neither "deltemp" nor the copy is touched.
  EXPECT_FALSE(RunHandOffFor(copy, L"deltemp", BookImage(test::BookOf({})), 5, never));
  EXPECT_EQ(ReadFileBytes(fs::path(Path(L"deltemp"))), "not a reader");
  EXPECT_EQ(ReadFileBytes(fs::path(copy)), "copy") << "the copy does not delete itself either";
}

}  // namespace
}  // namespace ebook::win
