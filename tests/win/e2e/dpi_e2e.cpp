// The real reader at 96 and 144 DPI: every size of the design and of the book
// is a 96-DPI value shown at the window's DPI. Wine takes the DPI from
// HKCU\Control Panel\Desktop LogPixels when a process starts; the test sets it
// for the reader it starts and restores it afterwards (this process keeps the
// DPI it started with, 96, so its measurements are in real pixels).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "driver/reader_driver.h"

namespace ebook::driver {
namespace {

// Sets LogPixels for the processes started while it lives; restores the old value (or its absence).
class LogPixels {
 public:
  explicit LogPixels(DWORD dpi) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD old = 0, size = sizeof old, type = 0;
    if (RegQueryValueExW(key_, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&old), &size) == ERROR_SUCCESS &&
        type == REG_DWORD) {
      old_ = old;
    }
    RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  }
  ~LogPixels() {
    if (!key_) return;
    if (old_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*old_), sizeof *old_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  LogPixels(const LogPixels&) = delete;
  LogPixels& operator=(const LogPixels&) = delete;
  bool ok() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
  std::optional<DWORD> old_;
};

// DATA: every toolbar button, a sizeable window (28 '2') centred (29 '0') with its boxes (30..32 '1').
const std::string kData = std::string("1111111111") + "0000000000" + "00000000" + "201110";

struct Measured {
  int width = 0, height = 0;  // the main window
  int button_height = 0;      // a toolbar button
  int side_panel = 0;         // the side panel, opened
};

Measured OpenAt(DWORD dpi) {
  Measured m;
  BookBuilder book(HostPath(EBOOK_EXE));
  book.Settings("[cSettings]\nDATA=" + kData + "\nhome=INDEX.HTM\n[cEve]\nwidth=800\nheight=600\n")
      .Add("INDEX.HTM", "<html><body>page</body></html>");
  std::optional<ReaderProcess> reader;
  {
    LogPixels setting(dpi);
    EXPECT_TRUE(setting.ok());
    reader.emplace(book.Write());
    // The setting is read as the reader starts: wait for its window before restoring it.
    EXPECT_NE(reader->WaitForMainWindow(), nullptr);
  }
  const HWND main = reader->MainWindow();
  if (!main) return m;
  const RECT r = WindowRect(main);
  m.width = Width(r);
  m.height = Height(r);
  const HWND button = reader->WaitFor(L"HomeButton");
  WaitForShown(button);
  m.button_height = Height(WindowRect(button));
  Click(reader->Find(L"ContentsButton"));  // the contents panel
  const HWND panel = reader->WaitFor(L"SidePanel");
  WaitForShown(panel);
  m.side_panel = Width(WindowRect(panel));
  reader->CloseMainWindow();
  EXPECT_TRUE(reader->WaitForExit());
  return m;
}

TEST(DpiE2E, BookSizesAndDesignSizesAreScaledByTheDpi) {
  const Measured at96 = OpenAt(96);
  EXPECT_EQ(at96.width, 800);
  EXPECT_EQ(at96.height, 600);
  EXPECT_EQ(at96.button_height, 45);
  EXPECT_EQ(at96.side_panel, 240);

  const Measured at144 = OpenAt(144);
  std::printf("at 144 DPI: window %d x %d, toolbar button %d high, side panel %d wide\n", at144.width, at144.height,
              at144.button_height, at144.side_panel);
  EXPECT_EQ(at144.width, 1200);
  EXPECT_EQ(at144.height, 900);
  EXPECT_GE(at144.button_height, 67);
  EXPECT_EQ(at144.side_panel, 360);
}

}  // namespace
}  // namespace ebook::driver
