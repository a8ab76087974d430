// The real reader's hand-off: a new book copied as "temp0a0.exe" next to the
// book it replaces and started with that book's path writes its own image over
// it, starts it with "deltemp" and ends; the replaced book, started so,
// deletes the copy and runs as a normal reader.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/book_image.h"
#include "driver/reader_driver.h"

namespace ebook::driver {
namespace {

using namespace std::chrono_literals;

// DATA: no toolbar buttons; a sizeable window, centred, with its title-bar boxes.
const std::string kData = std::string("0000000000") + "0000000000" + "00000000" + "201110";

BookBuilder Book(const std::string& page) {
  BookBuilder book(HostPath(EBOOK_EXE));
  book.Settings("[cSettings]\nDATA=" + kData + "\nhome=INDEX.HTM\n[cEve]\nwidth=400\nheight=300\n")
      .Add("INDEX.HTM", "<html><body>" + page + "</body></html>");
  return book;
}

std::string FileBytes(const std::filesystem::path& path) {
  try {
    return ReadFileBytes(path);
  } catch (...) {
    return {};  // not there, or still being written
  }
}

// A process started by someone else, found by its file name; its work keeps
// the driver's waits going as a ReaderProcess does. Ended when the test is
// over if it still runs.
class OtherProcess {
 public:
  ~OtherProcess() {
    if (!handle_) return;
    if (WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(handle_, 1);
      WaitForSingleObject(handle_, 5000);
    }
    UnwatchProcess(pid_);
    CloseHandle(handle_);
  }
  bool Find(const std::wstring& file_name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !handle_; more = Process32NextW(snapshot, &entry)) {
      if (_wcsicmp(entry.szExeFile, file_name.c_str()) != 0) continue;
      handle_ =
          OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
      if (handle_) {
        pid_ = entry.th32ProcessID;
        WatchProcess(pid_);
      }
    }
    CloseHandle(snapshot);
    return handle_ != nullptr;
  }
  DWORD pid() const { return pid_; }
  bool WaitForExit(Millis timeout) {
    return WaitUntil([this] { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }, timeout);
  }

 private:
  HANDLE handle_ = nullptr;
  DWORD pid_ = 0;
};

TEST(HandOffE2E, TheCopyReplacesTheBookWhichThenDeletesTheCopy) {
  const BookBuilder old_book = Book("old");
  const BookBuilder new_book = Book("new");
  // A name GBK cannot hold (an emoji, Hangul): the target's path reaches the
  // copy only through the UTF-16 command line.
  const std::wstring target_name = L"handoff_\U0001F4D6_\uD55C_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  BOOL lossy = FALSE;  // asked of the system itself, independently of the reader's own conversions
  WideCharToMultiByte(936, 0, target_name.c_str(), -1, nullptr, 0, nullptr, &lossy);
  ASSERT_TRUE(lossy) << "the name must be one GBK cannot hold";
  const std::filesystem::path target = old_book.Write(target_name);
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);  // the copy clears the bit to delete it

  const std::string new_image = new_book.Image();
  const std::filesystem::path copy = old_book.folder() / L"temp0a0.exe";
  {
    std::ofstream out(copy, std::ios::binary);
    out.write(new_image.data(), static_cast<std::streamsize>(new_image.size()));
  }
  ASSERT_NE(FileBytes(target), new_image);

  OtherProcess started_target;  // declared before the copy: ends after it
  {
    ReaderProcess temp_copy(copy, {target.wstring()});
    EXPECT_TRUE(WaitUntil([&] { return FileBytes(target) == new_image; }, 15s)) << "the target holds the copy's image";
    // The copy runs its start-up to the end, and its message loop ends at once.
    EXPECT_TRUE(temp_copy.WaitForExit(15s)) << "the copy ends by itself";
    EXPECT_EQ(temp_copy.ExitCode().value_or(99), 0u);
  }

  // The target was started with "deltemp": it deletes the copy once the copy has ended.
  ASSERT_TRUE(WaitUntil([&] { return started_target.Find(target_name); }, 10s)) << "the target is running";
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(copy); }, 15s)) << "temp0a0.exe deleted";

  // ... and then runs as a normal reader.
  const HWND main = WaitForControl(started_target.pid(), L"MainWindow", 15s);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(WaitForShown(main, true, 10s));
  PostClose(main);
  EXPECT_TRUE(started_target.WaitForExit(15s));
  EXPECT_EQ(FileBytes(target), new_image);
}

}  // namespace
}  // namespace ebook::driver
