#include "win/book_protocol.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>
#include <utility>

#include "core/book_format.h"
#include "core/address_decoding.h"
#include "core/errors.h"
#include "core/name_meaning.h"
#include "core/text.h"
#include "win/process_book.h"
#include "codec/gbk.h"
#include "codec/utf16.h"

namespace ebook::win {

namespace {

constexpr std::string_view kBookPrefix = kBookAddressPrefix;  // compared lower-cased
constexpr DWORD kWholeDocument = BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE;

LONG g_live_objects = 0;  // handlers alive in this process, for inspection

bool IsBookAddress(std::string_view url) {
  return url.size() >= kBookPrefix.size() && LowerAscii(url.substr(0, kBookPrefix.size())) == kBookPrefix;
}

// An error text for ReportResult, converted without allocating (the caller
// may be handling an out-of-memory error).
struct ErrorText {
  wchar_t text[256] = {};
  void Set(const char* utf8) {
    const std::string_view all(utf8);
    Utf8ToUtf16LossyInto(all.substr(0, std::min<size_t>(all.size(), 127)), text, std::size(text));
  }
  const wchar_t* get() const { return text[0] ? text : nullptr; }
};

class BookProtocolFactory final : public IClassFactory {
 public:
  explicit BookProtocolFactory(std::shared_ptr<const BookProtocolSource> source) : source_(std::move(source)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* protocol = new (std::nothrow) BookProtocol(source_);
    if (!protocol) return E_OUTOFMEMORY;
    const HRESULT hr = protocol->QueryInterface(riid, ppv);
    protocol->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  LONG refs_ = 1;
  std::shared_ptr<const BookProtocolSource> source_;
};

}  // namespace

std::string DecodeBrowserAddress(std::string_view address) { return DecodeAddress(address, Utf8ToGbkStrict); }

BookProtocol::BookProtocol(std::shared_ptr<const BookProtocolSource> source) : source_(std::move(source)) {
  InterlockedIncrement(&g_live_objects);
}
BookProtocol::~BookProtocol() { InterlockedDecrement(&g_live_objects); }
long BookProtocol::LiveObjects() { return g_live_objects; }

STDMETHODIMP BookProtocol::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IInternetProtocolRoot || riid == IID_IInternetProtocol) {
    *ppv = static_cast<IInternetProtocol*>(this);
  } else if (riid == IID_ISupportErrorInfo) {
    *ppv = static_cast<ISupportErrorInfo*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BookProtocol::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) BookProtocol::Release() {
  const LONG left = InterlockedDecrement(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// The whole document is produced here, before the sink hears of it: one data
// notification with the full size, then the final result. Nothing is thrown
// out of this function. A damaged entry or exhausted memory is reported to the
// sink once, as a failed request with its text, and Start itself then returns
// S_OK: the request's outcome travels by one channel only.
//
// The sink may end the request (Terminate) or drop its last reference to this
// object from inside ReportData. Start holds its own references to the sink and
// to itself for the whole report, and tells a terminated request nothing more.
STDMETHODIMP BookProtocol::Start(LPCWSTR szUrl, IInternetProtocolSink* pOIProtSink, IInternetBindInfo*, DWORD,
                                 HANDLE_PTR) {
  try {
    std::string url = szUrl ? Utf16ToGbkLossy(szUrl) : std::string();
    if (!IsBookAddress(url)) return INET_E_USE_DEFAULT_PROTOCOLHANDLER;
    if (!pOIProtSink) return E_POINTER;
    url_ = std::move(url);
  } catch (...) {
    return E_OUTOFMEMORY;  // only the conversion can fail here; the sink has heard nothing
  }
  const ComPtr<BookProtocol> self(this);
  const ComPtr<IInternetProtocolSink> sink(pOIProtSink);
  delivered_ = 0;
  sink_ = sink;
  terminated_ = false;

  HRESULT hr = E_FAIL;
  ErrorText why;
  try {
    hr = BuildDocument();
  } catch (const Exception& e) {  // a damaged entry, or the book image unreadable
    hr = INET_E_DOWNLOAD_FAILURE;
    why.Set(e.what());
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) {
    stream_.Reset();
    size_ = 0;
    sink->ReportResult(hr, 0, why.get());
    return S_OK;
  }
  // The engine knows ".htm" and ".html" as HTML by itself; any other page
  // of the name table (".xhtml", ".shtml" ...) is told so, or it would be
  // offered for download or parsed as XML.
  const NameMeaning& meaning = MeaningOf(url_);
  if (meaning.IsPage() && meaning.extension != ".htm" && meaning.extension != ".html")
    sink->ReportProgress(BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE, L"text/html");
  if (terminated_) return S_OK;
  sink->ReportData(kWholeDocument, static_cast<ULONG>(size_), static_cast<ULONG>(size_));
  if (!terminated_) sink->ReportResult(S_OK, 0, nullptr);
  return S_OK;
}

HRESULT BookProtocol::BuildDocument() {
  std::string bytes;
  if (source_ && source_->serving) {
    // "%20" and the escapes of non-ASCII characters are decoded; a query or
    // fragment stays part of the name.
    const std::string name = DecodeBrowserAddress(std::string_view(url_).substr(kBookPrefix.size()));
    bytes = source_->entries ? source_->entries(name) : GetEntry(name);
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return E_OUTOFMEMORY;  // beyond what a request can report

  ComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf());
  if (FAILED(hr)) return hr;
  if (!bytes.empty()) {
    ULONG written = 0;
    hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    if (written != bytes.size()) return E_OUTOFMEMORY;
    const LARGE_INTEGER origin{};
    hr = stream->Seek(origin, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
  }
  stream_ = std::move(stream);
  size_ = static_cast<int32_t>(bytes.size());
  return S_OK;
}

// Without a stream (never started, failed, or terminated) there is nothing
// more to read: S_FALSE with no bytes, so that a reader's loop ends.
STDMETHODIMP BookProtocol::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead) *pcbRead = 0;
  if (!stream_) return S_FALSE;
  ULONG got = 0;
  if (cb > 0) {
    if (!pv) return E_POINTER;
    stream_->Read(pv, cb, &got);
  }
  delivered_ += static_cast<int32_t>(got);
  if (pcbRead) *pcbRead = got;
  return delivered_ == size_ ? S_FALSE : S_OK;
}

STDMETHODIMP BookProtocol::Terminate(DWORD) {
  terminated_ = true;
  stream_.Reset();
  sink_.Reset();
  return S_OK;
}

STDMETHODIMP BookProtocol::Continue(PROTOCOLDATA*) { return S_OK; }
STDMETHODIMP BookProtocol::Abort(HRESULT, DWORD) { return E_NOTIMPL; }
STDMETHODIMP BookProtocol::Suspend() { return E_NOTIMPL; }
STDMETHODIMP BookProtocol::Resume() { return E_NOTIMPL; }
STDMETHODIMP BookProtocol::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) { return E_NOTIMPL; }
STDMETHODIMP BookProtocol::LockRequest(DWORD) { return S_OK; }
STDMETHODIMP BookProtocol::UnlockRequest() { return S_OK; }
STDMETHODIMP BookProtocol::InterfaceSupportsErrorInfo(REFIID) { return S_FALSE; }

ComPtr<IClassFactory> CreateProtocolFactory(std::shared_ptr<const BookProtocolSource> source) {
  ComPtr<IClassFactory> factory;
  factory.Attach(new BookProtocolFactory(std::move(source)));
  return factory;
}

HRESULT RegisterProtocolClassObject(IClassFactory* factory, DWORD* cookie) {
  return CoRegisterClassObject(kBookProtocolClsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

void RevokeProtocolClassObject(DWORD& cookie) {
  if (cookie) CoRevokeClassObject(cookie);
  cookie = 0;
}

BookNamespace::~BookNamespace() { Unregister(); }

HRESULT BookNamespace::Register() {
  if (registered_) return S_OK;
  HRESULT hr = CoGetClassObject(kBookProtocolClsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, nullptr,
                                IID_IClassFactory, reinterpret_cast<void**>(factory_.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) return hr;
  hr = CoInternetGetSession(0, session_.ReleaseAndGetAddressOf(), 0);
  if (FAILED(hr)) return hr;
  if (!factory_ || !session_) return E_POINTER;
  hr = session_->RegisterNameSpace(factory_.Get(), kBookProtocolClsid, L"http", 0, nullptr, 0);
  registered_ = SUCCEEDED(hr);
  return hr;
}

void BookNamespace::Unregister() {
  if (registered_) session_->UnregisterNameSpace(factory_.Get(), L"http");
  registered_ = false;
}

}  // namespace ebook::win
