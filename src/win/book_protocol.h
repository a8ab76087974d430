// The book protocol handler: answers every "http://ebook/NAME" request of this
// process with the inflated entry NAME of the book, whole and at once, and
// hands every other address back to the system. Its class factory is
// registered with COM for the running process, and page addressing registers
// it in the internet session as the namespace handler of "http".
#pragma once

#include <windows.h>
#include <ole2.h>
#include <urlmon.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "win/system/com_ptr.h"

namespace ebook::win {

// {82184935-B894-4AB2-8590-603BA7D74B71}
inline constexpr CLSID kBookProtocolClsid = {
    0x82184935, 0xB894, 0x4AB2, {0x85, 0x90, 0x60, 0x3B, 0xA7, 0xD7, 0x4B, 0x71}};

// Where the handler finds entries: the inflated entry of a name, empty when
// absent.
using EntrySource = std::function<std::string(std::string_view name)>;

// What the handlers of one factory serve. Until the reader has registered the
// namespace (`serving`), every book address gets an empty document. The
// program entry makes one, with the process's book image behind it, and
// hands it to the factory and to the main window's system services.
struct BookProtocolSource {
  bool serving = false;
  EntrySource entries;  // empty: the process's book image (GetEntry)
};

// An address as the browser reported it (converted to GBK), with the escapes
// that the browser adds to characters outside ASCII undone: "%20" and every
// escaped byte above 0x7F, read as UTF-8 when it is, else as GBK (see
// DecodeAddress). The book handler looks entries up by the decoded name, and
// the reader compares and stores decoded addresses.
std::string DecodeBrowserAddress(std::string_view address);

// One request. Start serves the whole document at once; Read hands out its
// bytes (S_FALSE with none once the request has ended); Terminate drops the
// stream and the sink. Created by the factory with
// one reference held by the caller.
class BookProtocol final : public IInternetProtocol, public ISupportErrorInfo {
 public:
  explicit BookProtocol(std::shared_ptr<const BookProtocolSource> source);
  BookProtocol(const BookProtocol&) = delete;
  BookProtocol& operator=(const BookProtocol&) = delete;

  // IUnknown: answers IUnknown, ISupportErrorInfo, IInternetProtocolRoot and
  // IInternetProtocol.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IInternetProtocolRoot
  STDMETHODIMP Start(LPCWSTR szUrl, IInternetProtocolSink* pOIProtSink, IInternetBindInfo* pOIBindInfo, DWORD grfPI,
                     HANDLE_PTR dwReserved) override;
  STDMETHODIMP Continue(PROTOCOLDATA* pProtocolData) override;
  STDMETHODIMP Abort(HRESULT hrReason, DWORD dwOptions) override;
  STDMETHODIMP Terminate(DWORD dwOptions) override;
  STDMETHODIMP Suspend() override;
  STDMETHODIMP Resume() override;

  // IInternetProtocol
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  STDMETHODIMP LockRequest(DWORD dwOptions) override;
  STDMETHODIMP UnlockRequest() override;

  // ISupportErrorInfo: the handler sets no error objects.
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

  // The request's state, for inspection.
  const std::string& Url() const { return url_; }
  int32_t Delivered() const { return delivered_; }
  int32_t Size() const { return size_; }
  bool HoldsSink() const { return static_cast<bool>(sink_); }
  bool HoldsStream() const { return static_cast<bool>(stream_); }

  // Objects alive in this process.
  static long LiveObjects();

 private:
  ~BookProtocol();
  // Fills stream_ and size_ from the entry named by url_ (or empty when the
  // source is not serving yet). May throw; Start catches.
  HRESULT BuildDocument();

  LONG refs_ = 1;
  std::shared_ptr<const BookProtocolSource> source_;
  std::string url_;  // GBK, letter case as requested
  int32_t delivered_ = 0;
  int32_t size_ = 0;
  ComPtr<IInternetProtocolSink> sink_;
  ComPtr<IStream> stream_;
  bool terminated_ = false;  // Terminate ran since the last Start
};

// The class factory: a new BookProtocol over `source` for every
// CreateInstance, no aggregation (urlmon then asks again without an outer
// object).
ComPtr<IClassFactory> CreateProtocolFactory(std::shared_ptr<const BookProtocolSource> source);

// Makes `factory` this process's class object for kBookProtocolClsid (local
// server, multiple use). RevokeProtocolClassObject takes it back and clears
// the cookie; a zero cookie is ignored.
HRESULT RegisterProtocolClassObject(IClassFactory* factory, DWORD* cookie);
void RevokeProtocolClassObject(DWORD& cookie);

// The handler as the process's namespace handler for "http": Register takes
// the class object registered above (CoGetClassObject) and the internet
// session, and registers the namespace; Unregister undoes the registration.
// The two references are kept until the object goes away, which also
// unregisters a namespace still registered.
class BookNamespace {
 public:
  BookNamespace() = default;
  ~BookNamespace();
  BookNamespace(const BookNamespace&) = delete;
  BookNamespace& operator=(const BookNamespace&) = delete;

  HRESULT Register();
  void Unregister();
  bool registered() const { return registered_; }

 private:
  ComPtr<IClassFactory> factory_;
  ComPtr<IInternetSession> session_;
  bool registered_ = false;
};

}  // namespace ebook::win
