// The book protocol handler: directly against a recording sink, and for real
// through urlmon (class object + "http" namespace + an asynchronous bind).
#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>
#include <urlmon.h>

#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/errors.h"
#include "support/test_book.h"
#include "win/main_window.h"
#include "win/process_book.h"
#include "win/system/com_ptr.h"
#include "win/book_protocol.h"
#include "codec/utf16.h"

namespace ebook::win {
namespace {

const std::string& kBare = test::kBareReader;

const std::string kIndex = "<html><body>index</body></html>";
const std::string kChineseName = "\xD6\xD0\xCE\xC4.HTM";  // 中文.HTM in GBK

// Builds n bytes that do not repeat with a short period: byte i is (i*7 + i/251) mod 256, so i=1
// gives 7 and i=251 gives (1757+1)&0xFF = 222.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}
// 10000 bytes is more than two 4096-byte reads: 4096 + 4096 + 1808, which the Read tests count on.
const std::string kBig = Pattern(10000);
// The explicit length 16 keeps the zero bytes inside the header; 20 more zero bytes and ';'
// follow, 37 bytes in all, so the served body holds embedded zeros.
const std::string kPicture = std::string("GIF89a\1\0\1\0\x80\0\0\xff\0\0", 16) + std::string(20, '\0') + ";";

// The book that every BookProtocolTest serves: nine well-formed entries plus one damaged one.
BookImage MakeTestBook() {
  std::vector<BookFile> files = {
      {"INDEX.HTM", kIndex}, {"MY PAGE.HTM", "spaced"}, {"A%2FB.HTM", "escaped"},
      {"A/B.HTM", "folder"}, {"PAGE.HTM", "page"},      {kChineseName, "chinese"},
      {"BIG.HTM", kBig},     {"PIC.GIF", kPicture},     {"EMPTY.HTM", std::string()},
  };
  // The list is sorted in place before building, so the order written above is not the stored
  // order.
  SortForStorage(files);
  // The damaged record is appended after the built book with bytes that are not a zlib stream, so
  // GetEntry("BAD.HTM") throws EZDecompressionError instead of returning content.
  return BookImage(BuildBook(kBare, files) + MakeRecordFromStored("BAD.HTM", "not a zlib stream"));
}

// Records what the handler reports and counts the references it takes. It
// lives on the stack: its own reference is the initial 1.
class RecordingSink final : public IInternetProtocolSink {
 public:
  // One ReportData call as received.
  struct Data {
    DWORD flags;
    ULONG progress, max;
  };
  // One ReportResult call as received; a null text is kept as an empty string.
  struct Result {
    HRESULT hr;
    DWORD error;
    std::wstring text;
  };
  // Release never deletes, so tests compare refs with 1 to see that the handler gave back every
  // reference it took.
  LONG refs = 1;
  std::vector<Data> data;
  std::vector<Result> results;
  // The order of calls lets a test require, for example, exactly data then result.
  std::vector<std::string> calls;                        // "data", "result", "switch", "progress"
  std::vector<std::pair<ULONG, std::wstring>> progress;  // status and text of each progress report
  // When set, ReportData reads the whole document at once, as a consumer may.
  IInternetProtocol* read_on_data = nullptr;
  // Everything the read_on_data loop got during the data notification.
  std::string read_in_report;
  // When set, ReportData ends the request (Terminate) and then drops the
  // consumer's reference to the protocol, as a consumer that is done may.
  IInternetProtocol* terminate_on_data = nullptr;
  // Only used together with terminate_on_data; the release happens after Terminate.
  bool release_on_data = false;
  // Stays -1 unless that release ran.
  long live_after_release = -1;  // BookProtocol::LiveObjects() right after that release

  // Answers only IUnknown and the sink interface, each with an AddRef that shows up in refs.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolSink) {
      *ppv = static_cast<IInternetProtocolSink*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP Switch(PROTOCOLDATA*) override {
    calls.push_back("switch");
    return S_OK;
  }
  STDMETHODIMP ReportProgress(ULONG status, LPCWSTR text) override {
    calls.push_back("progress");
    progress.push_back({status, text ? text : L""});
    return S_OK;
  }
  STDMETHODIMP ReportData(DWORD flags, ULONG progress, ULONG max) override {
    calls.push_back("data");
    data.push_back({flags, progress, max});
    if (read_on_data) {
      char buf[4096];
      ULONG n = 0;
      HRESULT hr = S_OK;
      // Reads until Read stops returning S_OK; the guard bounds the loop at 10000 calls if it
      // never does.
      for (int guard = 0; hr == S_OK && guard < 10000; ++guard) {
        hr = read_on_data->Read(buf, sizeof buf, &n);
        read_in_report.append(buf, n);
      }
    }
    if (terminate_on_data) {
      terminate_on_data->Terminate(0);
      if (release_on_data) {
        // Clearing the pointer as it is released means a second ReportData cannot release the same
        // protocol again.
        std::exchange(terminate_on_data, nullptr)->Release();
        // Sampled right after the consumer's last reference is gone, while Start is still on the
        // stack.
        live_after_release = BookProtocol::LiveObjects();
      }
    }
    return S_OK;
  }
  STDMETHODIMP ReportResult(HRESULT hr, DWORD error, LPCWSTR text) override {
    calls.push_back("result");
    results.push_back({hr, error, text ? text : L""});
    return S_OK;
  }
};

// Each test runs in a single-threaded apartment opened in SetUp and closed in TearDown.
class ComApartment : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

class BookProtocolTest : public ComApartment {
 protected:
  void SetUp() override {
    ComApartment::SetUp();
    // The source is shared with the factory and read when a request starts, so a test that changes
    // entries or serving after SetUp affects every protocol created afterwards.
    source_->entries = [this](std::string_view name) { return book_.GetEntry(name); };
    source_->serving = true;
    // The factory is made once per test; NewProtocol asks it for a fresh object per request.
    factory_ = CreateProtocolFactory(source_);
  }
  void TearDown() override {
    // The factory is released before CoUninitialize so its COM object goes while the apartment is
    // still open.
    factory_.Reset();
    ComApartment::TearDown();
  }

  ComPtr<IInternetProtocol> NewProtocol() {
    ComPtr<IInternetProtocol> protocol;
    EXPECT_EQ(
        factory_->CreateInstance(nullptr, IID_IInternetProtocol, reinterpret_cast<void**>(protocol.GetAddressOf())),
        S_OK);
    return protocol;
  }
  // The cast holds because every protocol here comes from this factory, which makes BookProtocol
  // objects.
  static BookProtocol* Object(const ComPtr<IInternetProtocol>& p) { return static_cast<BookProtocol*>(p.Get()); }

  // Reads the whole document in `chunk`-byte calls, recording each call.
  struct ReadCall {
    HRESULT hr;
    ULONG got;
  };
  // When calls is given, every Read's result and reported count are appended in order, including
  // the last one.
  static std::string ReadAll(IInternetProtocol* protocol, ULONG chunk, std::vector<ReadCall>* calls = nullptr) {
    std::string body;
    std::vector<char> buf(chunk);
    for (int guard = 0; guard < 10000; ++guard) {
      // A sentinel: if Read leaves the count unwritten, nothing is appended, so an unset count
      // cannot add garbage bytes.
      ULONG got = 12345;
      const HRESULT hr = protocol->Read(buf.data(), chunk, &got);
      if (calls) calls->push_back({hr, got});
      if (got != 12345) body.append(buf.data(), got);
      // Stops on the first result other than S_OK, so the call that returns S_FALSE is the last
      // one recorded.
      if (hr != S_OK) break;
    }
    return body;
  }

  BookImage book_ = MakeTestBook();
  std::shared_ptr<BookProtocolSource> source_ = std::make_shared<BookProtocolSource>();
  ComPtr<IClassFactory> factory_;
};

// A page whose name the engine does not know as HTML (".xhtml", ".shtml" ...,
// pages of the name table) is told so before its data; ".htm" and ".html"
// pages and other entries are served as before.
TEST_F(BookProtocolTest, PagesOfOtherNamesAreToldToBeHtml) {
  // told marks the pages that must get a MIME-type progress report before their data.
  const struct {
    const wchar_t* url;
    bool told;
  } cases[] = {
      {L"http://ebook/ch.xhtml", true},   {L"http://ebook/A.XHT", true},    {L"http://ebook/a.SHTML", true},
      {L"http://ebook/index.htm", false}, {L"http://ebook/pic.gif", false}, {L"http://ebook/notes.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToGbkLossy(c.url));
    ComPtr<IInternetProtocol> protocol = NewProtocol();
    RecordingSink sink;
    EXPECT_EQ(protocol->Start(c.url, &sink, nullptr, 0, 0), S_OK);
    if (c.told) {
      ASSERT_EQ(sink.calls, (std::vector<std::string>{"progress", "data", "result"}));
      // The single progress report carries the verified MIME type status and the text "text/html".
      EXPECT_EQ(sink.progress[0].first, static_cast<ULONG>(BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE));
      EXPECT_EQ(sink.progress[0].second, L"text/html");
    } else {
      EXPECT_EQ(sink.calls, (std::vector<std::string>{"data", "result"}));
    }
  }
}

// Each book address serves the entry that its name (after the prefix, with
// only "%20" decoded) names, or an empty document, always as one complete
// data notification and a successful result.
TEST_F(BookProtocolTest, BookAddressesServeTheNamedEntry) {
  struct Case {
    const wchar_t* url;
    std::string body;
  } cases[] = {
      {L"http://ebook/index.htm", kIndex},
      {L"HTTP://EBOOK/index.htm", kIndex},
      {L"Http://eBook/INDEX.HTM", kIndex},
      {L"http://ebook/my%20page.htm", "spaced"},
      {L"http://ebook/a%2Fb.htm", "escaped"},  // other escapes stay as they are
      {L"http://ebook/a/b.htm", "folder"},
      {L"http://ebook/page.htm?x=1", ""},                   // a query is part of the name
      {L"http://ebook/page.htm#top", ""},                   // so is a fragment
      {L"http://ebook/\x4E2D\x6587.htm", "chinese"},        // UTF-16 to GBK
      {L"http://ebook/%E4%B8%AD%E6%96%87.htm", "chinese"},  // escaped as UTF-8, as the browser sends it
      {L"http://ebook/%e4%b8%ad%e6%96%87.HTM", "chinese"},
      {L"http://ebook/%D6%D0%CE%C4.htm", "chinese"},  // escaped in the page's code page
      {L"http://ebook/%D6%D0%CE%C4%2Ehtm", ""},       // an ASCII escape stays: no such entry
      {L"http://ebook/missing.htm", ""},
      {L"http://ebook/empty.htm", ""},
      {L"http://ebook/", ""},
      {L"http://ebook/big.htm", kBig},
      {L"http://ebook/pic.gif", kPicture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToGbkLossy(c.url));
    ComPtr<IInternetProtocol> protocol = NewProtocol();
    RecordingSink sink;
    EXPECT_EQ(protocol->Start(c.url, &sink, nullptr, 0, 0), S_OK);
    ASSERT_EQ(sink.calls, (std::vector<std::string>{"data", "result"}));
    // Every served request gets the same flag value, whatever its size, including empty documents.
    EXPECT_EQ(sink.data[0].flags, 0x0Du);
    // Progress and maximum both equal the full size already at the first notification, for example
    // 10000 for big.htm.
    EXPECT_EQ(sink.data[0].progress, c.body.size());
    EXPECT_EQ(sink.data[0].max, c.body.size());
    EXPECT_EQ(sink.results[0].hr, S_OK);
    EXPECT_EQ(sink.results[0].error, 0u);
    EXPECT_EQ(sink.results[0].text, L"");
    // Url() holds the whole address as GBK, query and fragment included.
    EXPECT_EQ(Object(protocol)->Url(), Utf16ToGbkLossy(c.url));  // letter case kept
    EXPECT_EQ(ReadAll(protocol.Get(), 4096), c.body);
    // Terminate after a complete read still succeeds.
    EXPECT_EQ(protocol->Terminate(0), S_OK);
  }
}

TEST_F(BookProtocolTest, OtherAddressesGoBackToTheSystemWithNothingStored) {
  const wchar_t* urls[] = {L"http://other/index.htm",
                           L"http://ebook",
                           L"https://ebook/index.htm",
                           L"http://ebookx/index.htm",
                           L"ftp://ebook/index.htm",
                           L"about:blank",
                           L"",
                           L"http:/ebook/index.htm"};
  for (const wchar_t* url : urls) {
    SCOPED_TRACE(Utf16ToGbkLossy(url));
    ComPtr<IInternetProtocol> protocol = NewProtocol();
    RecordingSink sink;
    // Start refuses with this code and reports nothing, so no sink reference is taken and no
    // address or stream is kept.
    EXPECT_EQ(protocol->Start(url, &sink, nullptr, 0, 0), static_cast<HRESULT>(0x800C0011));
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(sink.refs, 1);
    EXPECT_EQ(Object(protocol)->Url(), "");
    EXPECT_FALSE(Object(protocol)->HoldsSink());
    EXPECT_FALSE(Object(protocol)->HoldsStream());
  }
  ComPtr<IInternetProtocol> protocol = NewProtocol();
  // A null address is refused the same way as a foreign one, even with no sink.
  EXPECT_EQ(protocol->Start(nullptr, nullptr, nullptr, 0, 0), static_cast<HRESULT>(0x800C0011));
  EXPECT_EQ(protocol->Start(L"http://ebook/index.htm", nullptr, nullptr, 0, 0), E_POINTER);  // no sink to report to
}

TEST_F(BookProtocolTest, ReadReturnsFalseOnTheCallThatDeliversTheLastByte) {
  ComPtr<IInternetProtocol> protocol = NewProtocol();
  RecordingSink sink;
  ASSERT_EQ(protocol->Start(L"http://ebook/big.htm", &sink, nullptr, 0, 0), S_OK);
  std::vector<ReadCall> calls;
  EXPECT_EQ(ReadAll(protocol.Get(), 4096, &calls), kBig);
  // 10000 bytes in 4096-byte chunks take exactly three calls: 4096, 4096, then 1808 with S_FALSE.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].hr, S_OK);
  EXPECT_EQ(calls[0].got, 4096u);
  EXPECT_EQ(calls[1].hr, S_OK);
  EXPECT_EQ(calls[1].got, 4096u);
  EXPECT_EQ(calls[2].hr, S_FALSE);
  EXPECT_EQ(calls[2].got, 1808u);
  char buf[16];
  ULONG got = 99;
  // Once everything is delivered, further reads keep returning S_FALSE and set the count to 0.
  EXPECT_EQ(protocol->Read(buf, sizeof buf, &got), S_FALSE);  // after the end
  EXPECT_EQ(got, 0u);
  // Delivered() and Size() both reach 10000 after the last byte.
  EXPECT_EQ(Object(protocol)->Delivered(), 10000);
  EXPECT_EQ(Object(protocol)->Size(), 10000);
}

TEST_F(BookProtocolTest, MissingEntryIsAnEmptyDocumentWhoseFirstReadEnds) {
  ComPtr<IInternetProtocol> protocol = NewProtocol();
  RecordingSink sink;
  ASSERT_EQ(protocol->Start(L"http://ebook/nothing.htm", &sink, nullptr, 0, 0), S_OK);
  ASSERT_EQ(sink.data.size(), 1u);
  EXPECT_EQ(sink.data[0].flags, 0x0Du);
  EXPECT_EQ(sink.data[0].progress, 0u);
  EXPECT_EQ(sink.data[0].max, 0u);
  char buf[64];
  ULONG got = 99;
  // An empty document ends on the very first Read with zero bytes.
  EXPECT_EQ(protocol->Read(buf, sizeof buf, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
}

TEST_F(BookProtocolTest, DocumentIsCompleteBeforeTheSinkHearsOfIt) {
  ComPtr<IInternetProtocol> protocol = NewProtocol();
  RecordingSink sink;
  // With read_on_data set, the sink reads inside ReportData; getting all 10000 bytes there shows
  // the body is ready before the notification.
  sink.read_on_data = protocol.Get();
  ASSERT_EQ(protocol->Start(L"http://ebook/big.htm", &sink, nullptr, 0, 0), S_OK);
  EXPECT_EQ(sink.read_in_report, kBig);
}

TEST_F(BookProtocolTest, ASourceNotServingYetGivesEmptyDocuments) {
  // Set before the protocol is created; a request then gets an empty document with a successful
  // result, not a failure.
  source_->serving = false;
  ComPtr<IInternetProtocol> protocol = NewProtocol();
  RecordingSink sink;
  ASSERT_EQ(protocol->Start(L"http://ebook/index.htm", &sink, nullptr, 0, 0), S_OK);
  ASSERT_EQ(sink.data.size(), 1u);
  EXPECT_EQ(sink.data[0].progress, 0u);
  ASSERT_EQ(sink.results.size(), 1u);
  EXPECT_EQ(sink.results[0].hr, S_OK);
  EXPECT_EQ(ReadAll(protocol.Get(), 4096), "");
}

TEST_F(BookProtocolTest, SinkIsHeldOnceUntilTerminateOrDestruction) {
  // LiveObjects is a process-wide count, so tests compare against this starting value instead of
  // zero.
  const long alive = BookProtocol::LiveObjects();
  RecordingSink sink;
  {
    ComPtr<IInternetProtocol> protocol = NewProtocol();
    ASSERT_EQ(protocol->Start(L"http://ebook/index.htm", &sink, nullptr, 0, 0), S_OK);
    // Start takes exactly one reference on the sink.
    EXPECT_EQ(sink.refs, 2);
    EXPECT_TRUE(Object(protocol)->HoldsStream());
    EXPECT_EQ(protocol->Terminate(0), S_OK);  // no Read at all
    EXPECT_EQ(sink.refs, 1);
    EXPECT_FALSE(Object(protocol)->HoldsSink());
    EXPECT_FALSE(Object(protocol)->HoldsStream());
    // A second Terminate neither releases the sink again nor fails.
    EXPECT_EQ(protocol->Terminate(0), S_OK);  // twice changes nothing
    EXPECT_EQ(sink.refs, 1);
  }
  EXPECT_EQ(sink.refs, 1);  // destruction released nothing more
  EXPECT_EQ(BookProtocol::LiveObjects(), alive);
  {
    ComPtr<IInternetProtocol> protocol = NewProtocol();
    ASSERT_EQ(protocol->Start(L"http://ebook/index.htm", &sink, nullptr, 0, 0), S_OK);
    EXPECT_EQ(sink.refs, 2);
  }
  // Without Terminate, the sink reference is given back when the last protocol reference goes.
  EXPECT_EQ(sink.refs, 1);  // destroyed without Terminate: released with the object
  EXPECT_EQ(BookProtocol::LiveObjects(), alive);
}

// A damaged entry is reported to the sink as a failed request (with zlib's
// text), never thrown through Start and never served as an empty page.
TEST_F(BookProtocolTest, DamagedEntryFailsTheRequestWithoutThrowing) {
  std::string expected_text;
  // The expected text comes from the book itself, so the test compares the exact message zlib
  // produced.
  try {
    book_.GetEntry("BAD.HTM");
  } catch (const EZDecompressionError& e) {
    expected_text = e.what();
  }
  ASSERT_FALSE(expected_text.empty());

  ComPtr<IInternetProtocol> protocol = NewProtocol();
  RecordingSink sink;
  HRESULT hr = S_OK;
  EXPECT_NO_THROW(hr = protocol->Start(L"http://ebook/bad.htm", &sink, nullptr, 0, 0));
  EXPECT_EQ(hr, S_OK);  // the failure goes to the sink, once, and not a second time through the result
  // Only a result is reported: no data notification precedes the failure.
  ASSERT_EQ(sink.calls, std::vector<std::string>{"result"});
  EXPECT_EQ(sink.results[0].hr, INET_E_DOWNLOAD_FAILURE);
  // The GBK exception text reaches the sink converted to UTF-16.
  EXPECT_EQ(sink.results[0].text, GbkToUtf16Lossy(expected_text));
  char buf[16];
  ULONG got = 99;
  EXPECT_EQ(protocol->Read(buf, sizeof buf, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(protocol->Terminate(0), S_OK);
  // The failed request still gives its sink reference back on Terminate.
  EXPECT_EQ(sink.refs, 1);
  EXPECT_EQ(sink.calls, std::vector<std::string>{"result"});
}

TEST_F(BookProtocolTest, NoLookupFailureCrossesStart) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    HRESULT reported;
  } cases[] = {
      {"decompression error", [] { throw EZDecompressionError("buffer error"); }, INET_E_DOWNLOAD_FAILURE},
      {"unreadable image", [] { throw FileError::ReadError(); }, INET_E_DOWNLOAD_FAILURE},
      {"out of memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"foreign exception", [] { throw std::logic_error("x"); }, E_FAIL},
      {"not an exception class", [] { throw 42; }, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every lookup in this iteration throws the case's exception; the lambda keeps a reference to
    // c, which lives for the whole iteration.
    source_->entries = [&c](std::string_view) -> std::string {
      c.fail();
      return {};
    };
    ComPtr<IInternetProtocol> protocol = NewProtocol();
    RecordingSink sink;
    HRESULT hr = S_OK;
    EXPECT_NO_THROW(hr = protocol->Start(L"http://ebook/index.htm", &sink, nullptr, 0, 0));
    EXPECT_EQ(hr, S_OK);
    ASSERT_EQ(sink.results.size(), 1u);
    // Each kind of throw maps to its own result: zlib and file errors to a download failure,
    // bad_alloc to out-of-memory, anything else to E_FAIL.
    EXPECT_EQ(sink.results[0].hr, c.reported);
    // A failed lookup is never followed by a data notification.
    EXPECT_TRUE(sink.data.empty());
  }
}

// The consumer may end the request from inside the data notification, and
// drop its last reference to the protocol there too: Start keeps the sink and
// itself alive until it returns, and tells the ended request nothing more.
TEST_F(BookProtocolTest, TerminateInsideReportDataEndsTheReport) {
  const long alive = BookProtocol::LiveObjects();
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "and the protocol released" : "terminated only");
    ComPtr<IInternetProtocol> protocol = NewProtocol();
    IInternetProtocol* raw = protocol.Get();
    RecordingSink sink;
    sink.terminate_on_data = raw;
    sink.release_on_data = release;
    // Detach takes the test's reference out of the ComPtr, so the one the sink releases inside
    // ReportData is the last.
    if (release) raw = protocol.Detach();  // the sink's release is the last one
    EXPECT_EQ(raw->Start(L"http://ebook/big.htm", &sink, nullptr, 0, 0), S_OK);
    // After Terminate inside the notification, Start sends no result.
    EXPECT_EQ(sink.calls, std::vector<std::string>{"data"});  // no result after Terminate
    EXPECT_EQ(sink.refs, 1);                                  // every reference on the sink given back
    if (release) {
      // One more than the baseline means Start still held the object while the notification
      // returned.
      EXPECT_EQ(sink.live_after_release, alive + 1);  // still alive while Start ran
      EXPECT_EQ(BookProtocol::LiveObjects(), alive);  // gone once it returned
      // In the release case protocol is empty after Detach, so the holds checks below do not
      // apply.
      continue;
    }
    EXPECT_FALSE(Object(protocol)->HoldsSink());
    EXPECT_FALSE(Object(protocol)->HoldsStream());
  }
}

TEST_F(BookProtocolTest, ReadAfterTerminateEndsWithNoBytes) {
  ComPtr<IInternetProtocol> protocol = NewProtocol();
  RecordingSink sink;
  ASSERT_EQ(protocol->Start(L"http://ebook/big.htm", &sink, nullptr, 0, 0), S_OK);
  char buf[4096];
  ULONG got = 0;
  // A partial read, so Terminate ends a request that still has bytes left.
  ASSERT_EQ(protocol->Read(buf, sizeof buf, &got), S_OK);  // part of the document only
  ASSERT_EQ(got, sizeof buf);
  ASSERT_EQ(protocol->Terminate(0), S_OK);
  for (int i = 0; i < 2; ++i) {
    got = 99;
    EXPECT_EQ(protocol->Read(buf, sizeof buf, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
  }
  // Null buffer and null count after Terminate still give S_FALSE.
  EXPECT_EQ(protocol->Read(nullptr, 16, nullptr), S_FALSE);
  // A new object that never started has nothing to read either.
  ComPtr<IInternetProtocol> fresh = NewProtocol();
  got = 99;
  // A never-started object behaves like an ended one: S_FALSE and zero bytes.
  EXPECT_EQ(fresh->Read(buf, sizeof buf, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
}

TEST_F(BookProtocolTest, InterfacesAndFixedAnswers) {
  ComPtr<IInternetProtocol> protocol = NewProtocol();
  ComPtr<IUnknown> identity;
  ASSERT_EQ(protocol.As(&identity), S_OK);
  struct Iid {
    const IID& iid;
    HRESULT expected;
  } iids[] = {
      {IID_IUnknown, S_OK},           {IID_IInternetProtocolRoot, S_OK},      {IID_IInternetProtocol, S_OK},
      {IID_ISupportErrorInfo, S_OK},  {IID_IInternetPriority, E_NOINTERFACE}, {IID_IInternetProtocolEx, E_NOINTERFACE},
      {IID_IDispatch, E_NOINTERFACE},
  };
  for (const Iid& i : iids) {
    ComPtr<IUnknown> answer;
    // The answer goes into an IUnknown ComPtr so it is released whichever interface came back.
    EXPECT_EQ(protocol->QueryInterface(i.iid, reinterpret_cast<void**>(answer.GetAddressOf())), i.expected);
    if (i.expected != S_OK) {
      EXPECT_FALSE(answer);
      continue;
    }
    ComPtr<IUnknown> back;
    ASSERT_EQ(answer.As(&back), S_OK);
    // Every interface that answers leads back to the same IUnknown, as COM identity requires.
    EXPECT_EQ(back.Get(), identity.Get());  // one COM identity
  }
  ComPtr<ISupportErrorInfo> error_info;
  ASSERT_EQ(protocol.As(&error_info), S_OK);
  // ISupportErrorInfo is exposed but answers S_FALSE for IInternetProtocol.
  EXPECT_EQ(error_info->InterfaceSupportsErrorInfo(IID_IInternetProtocol), S_FALSE);

  // Continue, LockRequest and UnlockRequest succeed and do nothing visible; the other operations
  // are not supported.
  EXPECT_EQ(protocol->Continue(nullptr), S_OK);
  EXPECT_EQ(protocol->Abort(E_ABORT, 0), E_NOTIMPL);
  EXPECT_EQ(protocol->Suspend(), E_NOTIMPL);
  EXPECT_EQ(protocol->Resume(), E_NOTIMPL);
  EXPECT_EQ(protocol->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), E_NOTIMPL);
  EXPECT_EQ(protocol->LockRequest(0), S_OK);
  EXPECT_EQ(protocol->UnlockRequest(), S_OK);
}

TEST_F(BookProtocolTest, FactoryMakesANewObjectPerRequestAndRefusesAggregation) {
  ComPtr<IInternetProtocol> a = NewProtocol(), b = NewProtocol();
  EXPECT_NE(a.Get(), b.Get());
  RecordingSink outer;
  // Set to a non-null value first, so the test sees CreateInstance clear the output on each
  // failure.
  void* raw = reinterpret_cast<void*>(1);
  // Any outer object is refused, even one that is a valid IUnknown.
  EXPECT_EQ(factory_->CreateInstance(&outer, IID_IUnknown, &raw), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IDispatch, &raw), E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);
}

// --- through urlmon, as the browser fetches pages ---

// Binds asynchronously to a URL and collects the bytes that arrive.
class BindCallback final : public IBindStatusCallback {
 public:
  // All bytes read across every OnDataAvailable call, in order.
  std::string data;
  // Stays E_PENDING until OnStopBinding reports the real result.
  HRESULT result = E_PENDING;
  bool done = false;
  // Counted so a test can require that the end is reported exactly once.
  int stops = 0;  // OnStopBinding calls

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
      *ppv = static_cast<IBindStatusCallback*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Constant counts: the callback lives on FetchAsync's stack and must not be deleted by urlmon.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
  STDMETHODIMP OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override { return S_OK; }
  STDMETHODIMP OnStopBinding(HRESULT hr, LPCWSTR) override {
    ++stops;
    result = hr;
    done = true;
    return S_OK;
  }
  // Asks for an asynchronous pull-model bind that neither reuses nor writes the cache.
  STDMETHODIMP GetBindInfo(DWORD* flags, BINDINFO* info) override {
    *flags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_PULLDATA | BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE;
    // The caller's cbSize is kept across ZeroMemory so the structure keeps the size urlmon gave
    // it.
    const DWORD size = info->cbSize;
    ZeroMemory(info, size);
    info->cbSize = size;
    info->dwBindVerb = BINDVERB_GET;
    return S_OK;
  }
  STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) override {
    // Only stream media carry data here; other media are acknowledged and ignored.
    if (!medium || medium->tymed != TYMED_ISTREAM) return S_OK;
    char buf[4096];
    ULONG n = 0;
    HRESULT hr;
    do {
      n = 0;
      hr = medium->pstm->Read(buf, sizeof buf, &n);
      data.append(buf, n);
    } while (hr == S_OK && n > 0);
    return S_OK;
  }
  STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
};

// The bind's final result, the bytes that arrived, and how many OnStopBinding calls came.
struct Fetched {
  HRESULT hr;
  std::string body;
  int stops = 0;
};

// Starts an asynchronous bind to url and pumps messages until urlmon reports the end.
Fetched FetchAsync(const wchar_t* url) {
  BindCallback callback;
  ComPtr<IMoniker> moniker;
  ComPtr<IBindCtx> context;
  ComPtr<IStream> stream;
  HRESULT hr = CreateURLMonikerEx(nullptr, url, moniker.GetAddressOf(), URL_MK_UNIFORM);
  if (SUCCEEDED(hr)) hr = CreateAsyncBindCtx(0, &callback, nullptr, context.GetAddressOf());
  if (SUCCEEDED(hr))
    hr = moniker->BindToStorage(context.Get(), nullptr, IID_IStream, reinterpret_cast<void**>(stream.GetAddressOf()));
  // A failure to create or start the bind is returned at once, without pumping.
  if (FAILED(hr)) return {hr, callback.data, callback.stops};
  const DWORD begin = GetTickCount();
  // The bind runs on window messages, so they are pumped for up to 10000 ms or until
  // OnStopBinding.
  while (!callback.done && GetTickCount() - begin < 10000) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Sleeps up to 20 ms or until a message arrives, instead of spinning.
    if (!callback.done) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  // Time for a second, late report of the end to arrive.
  for (const DWORD end = GetTickCount() + 200; callback.done && GetTickCount() < end;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  // A bind that never finished within the time limit is reported as E_ABORT.
  return {callback.done ? callback.result : E_ABORT, callback.data, callback.stops};
}

// The system's namespace service: it serves the book only when both the class
// object and the namespace registered, and reports the first failure as it came.
TEST_F(BookProtocolTest, SystemNamespaceServiceServesOnlyWhenEveryRegistrationSucceeded) {
  DWORD cookie = 0;
  // The class object is registered once for all cases; each case only varies the namespace
  // registration.
  ASSERT_EQ(RegisterProtocolClassObject(factory_.Get(), &cookie), S_OK);
  struct Case {
    const char* what;
    bool with_source;
    HRESULT class_registration;
    HRESULT expected;
  } cases[] = {
      {"everything registered", true, S_OK, S_OK},
      {"class object refused", true, CO_E_OBJISREG, CO_E_OBJISREG},
      {"out of memory", true, E_OUTOFMEMORY, E_OUTOFMEMORY},
      {"no protocol source", false, S_OK, E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source_->serving = false;
    // The services are built with the shared source or none, and with the class registration
    // result forced to the case's value.
    MainWindowServices services = SystemServices(c.with_source ? source_ : nullptr, c.class_registration);
    EXPECT_EQ(services.RegisterNamespace(), c.expected);
    // Serving is switched on only when a source exists and every registration succeeded.
    EXPECT_EQ(source_->serving, c.with_source && SUCCEEDED(c.expected));
    services.UnregisterNamespace();
    // Unregistering always leaves the source not serving, whatever registration did.
    EXPECT_FALSE(source_->serving);
  }
  RevokeProtocolClassObject(cookie);
}

TEST_F(BookProtocolTest, RegisteredNamespaceServesBookPagesThroughUrlmon) {
  DWORD cookie = 0;
  ASSERT_EQ(RegisterProtocolClassObject(factory_.Get(), &cookie), S_OK);
  ComPtr<IClassFactory> found;
  ASSERT_EQ(CoGetClassObject(kBookProtocolClsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(found.GetAddressOf())),
            S_OK);
  // COM hands back the very factory that was registered.
  EXPECT_EQ(found.Get(), factory_.Get());
  found.Reset();
  {
    BookNamespace space;
    ASSERT_EQ(space.Register(), S_OK);
    EXPECT_TRUE(space.registered());

    // Taken after registration, so only the protocols these binds create are counted.
    const long alive = BookProtocol::LiveObjects();
    struct Case {
      const wchar_t* url;
      std::string body;
    } cases[] = {
        {L"http://ebook/index.htm", kIndex},
        {L"http://ebook/my%20page.htm", "spaced"},
        {L"http://ebook/pic.gif", kPicture},  // binary, with zero bytes
        {L"http://ebook/big.htm", kBig},      // more than one Read
        {L"http://ebook/%E4%B8%AD%E6%96%87.htm", "chinese"},
        {L"http://ebook/\x4E2D\x6587.htm", "chinese"},  // however urlmon passes it on
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(Utf16ToGbkLossy(c.url));
      const Fetched got = FetchAsync(c.url);
      EXPECT_EQ(got.hr, S_OK);
      EXPECT_EQ(got.body.size(), c.body.size());
      // Compared as whole strings so embedded zero bytes of the picture count too.
      EXPECT_TRUE(got.body == c.body);
      EXPECT_EQ(got.stops, 1);
    }
    // A damaged entry fails the bind instead of arriving as an empty page.
    const Fetched bad = FetchAsync(L"http://ebook/bad.htm");
    EXPECT_TRUE(FAILED(bad.hr)) << std::hex << bad.hr;
    EXPECT_EQ(bad.body, "");
    EXPECT_EQ(bad.stops, 1);                        // the failure is reported once
    // Back to the baseline after every bind, including the failed one.
    EXPECT_EQ(BookProtocol::LiveObjects(), alive);  // urlmon released every request

    space.Unregister();
    EXPECT_FALSE(space.registered());
  }
  RevokeProtocolClassObject(cookie);
  // RevokeProtocolClassObject clears the cookie.
  EXPECT_EQ(cookie, 0u);
  // After revoking, the class can no longer be found.
  EXPECT_TRUE(FAILED(CoGetClassObject(kBookProtocolClsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(found.GetAddressOf()))));
}

// --- the running reader's own image ---

TEST_F(ComApartment, ReadBookImageHoldsTheWholeExecutable) {
  // Loads the running executable's bytes as the process book image.
  ReadBookImage();
  std::ifstream file(ExecutablePath().c_str(), std::ios::binary);
  ASSERT_TRUE(file);
  const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ProcessBookImage().bytes().size(), expected.size());
  // The image is the whole file, byte for byte.
  EXPECT_TRUE(ProcessBookImage().bytes() == expected);
  EXPECT_EQ(ProcessBookImage().bytes().substr(0, 2), "MZ");
  // Looking up a name the executable does not hold gives an empty string, not an error.
  EXPECT_EQ(GetEntry("NO SUCH ENTRY.HTM"), "");
}

}  // namespace
}  // namespace ebook::win
