// A book as a person makes it from an EPUB (ebook-tool import, then pack),
// opened by the real reader: it starts at the book's home page (seen in the
// bookmark the reader writes at close, which holds the view's address), and
// its search finds a word of a page that was UTF-8 in the EPUB and that pack
// converted to GBK. imported_book_e2e.sh makes the book and names it here:
//   EBOOK_IMPORTED_BOOK   the book (a Unix or Windows path)
//   EBOOK_IMPORTED_TITLE  its title, fresh for this run: the bookmark's key
//   EBOOK_IMPORTED_HOME   its home page as the settings name it
//   EBOOK_IMPORTED_WORD   a word of one page only
//   EBOOK_IMPORTED_PAGE   that page's title, as the results list it
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/reader_driver.h"

namespace ebook::driver {
namespace {

// A variable as the script set it, in UTF-16 (the narrow form is in the
// system's code page, not UTF-8).
std::wstring Env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? value : L"";
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  return text;
}

// An address with its percent escapes undone (UTF-8, else GBK), "\" as "/".
std::wstring Unescaped(const std::wstring& address) {
  std::string bytes = WideToUtf8(address);
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && isxdigit(static_cast<unsigned char>(bytes[i + 1])) &&
        isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
      out += static_cast<char>(std::stoi(bytes.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += bytes[i] == '\\' ? '/' : bytes[i];
    }
  }
  const int strict =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, out.data(), static_cast<int>(out.size()), nullptr, 0);
  return strict > 0 || out.empty() ? Utf8ToWide(out) : GbkToWide(out);
}

TEST(ImportedBookE2e, OpensAtItsHomePageAndSearchFindsAConvertedUtf8Page) {
  const std::string book = WideToUtf8(Env(L"EBOOK_IMPORTED_BOOK"));
  ASSERT_FALSE(book.empty()) << "run by imported_book_e2e.sh, which makes the book";
  const std::wstring key = L"Software\\TESKAR eBook\\" + Env(L"EBOOK_IMPORTED_TITLE");
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  {
    ReaderProcess reader(HostPath(book));
    ASSERT_NE(reader.WaitForMainWindow(Millis(20000)), nullptr);
    Click(reader.WaitFor(L"SearchButton"));
    ASSERT_TRUE(WaitForShown(reader.Find(L"SearchPanel")));
    HWND query = reader.Find(L"QueryEdit");
    HWND status = reader.Find(L"StatusLabel");
    HWND results = reader.Find(L"ResultsTree");
    ASSERT_TRUE(query && status && results);
    ASSERT_TRUE(SetText(query, Env(L"EBOOK_IMPORTED_WORD")));
    SendKey(query, VK_RETURN);
    EXPECT_TRUE(WaitForText(status, Utf8ToWide("1 页面找到"), Millis(15000))) << WideToUtf8(TextW(status));
    const std::vector<TreeItem> found = ReadTree(results);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, Env(L"EBOOK_IMPORTED_PAGE"));
    ASSERT_TRUE(reader.CloseMainWindow());
    ASSERT_TRUE(reader.WaitForExit(Millis(15000)));
  }
  // The search opened no page: the one shown at close is the one it started at.
  wchar_t value[1024] = {};
  DWORD size = sizeof(value);
  const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"bookmark", RRF_RT_REG_SZ, nullptr, value, &size);
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  ASSERT_EQ(read, ERROR_SUCCESS) << "no bookmark written";
  EXPECT_EQ(Upper(Unescaped(value)), Upper(L"http://ebook/" + Env(L"EBOOK_IMPORTED_HOME"))) << WideToUtf8(value);
}

}  // namespace
}  // namespace ebook::driver
