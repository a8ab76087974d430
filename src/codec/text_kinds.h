// Which encoding a text is in, as part of its type. Book texts are GBK; what
// goes to a terminal, a web page, JSON or XML is UTF-8. Both are bytes, and a
// bare std::string does not say which it holds: a GBK name printed as UTF-8,
// or a UTF-8 name converted as if it were GBK, shows as mojibake. Where a
// function takes or gives one of these, handing it the other (or a bare
// string) does not compile; the conversions between them are below, in the
// codec with every other conversion.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ebook {

template <typename Encoding>
class EncodedText {
 public:
  EncodedText() = default;
  // Explicit: saying which encoding some bytes are in is a decision.
  explicit EncodedText(std::string bytes) : bytes_(std::move(bytes)) {}
  explicit EncodedText(std::string_view bytes) : bytes_(bytes) {}
  explicit EncodedText(const char* bytes) : bytes_(bytes) {}

  const std::string& bytes() const { return bytes_; }
  std::string_view view() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

  // Texts of one encoding join; a text of the other does not.
  EncodedText& operator+=(const EncodedText& more) {
    bytes_ += more.bytes_;
    return *this;
  }
  friend EncodedText operator+(EncodedText a, const EncodedText& b) { return a += b; }
  friend bool operator==(const EncodedText&, const EncodedText&) = default;

 private:
  std::string bytes_;
};

struct GbkEncoding {};
struct Utf8Encoding {};

// GBK (code page 936) bytes: book texts, entry names, settings.
using GbkText = EncodedText<GbkEncoding>;
// UTF-8: terminal lines, messages, web pages, JSON and XML.
using Utf8Text = EncodedText<Utf8Encoding>;

// GBK as UTF-8; bytes that are not GBK become U+FFFD.
Utf8Text ToUtf8Lossy(const GbkText& gbk);
// GBK as UTF-8 when every byte of it is GBK (it converts there and back to the
// same bytes), else nullopt.
std::optional<Utf8Text> ToUtf8Strict(const GbkText& gbk);
// UTF-8 as GBK, or nullopt when it holds a character GBK does not have.
std::optional<GbkText> ToGbkStrict(const Utf8Text& utf8);
// Bytes from outside (an argument, a file name, a message) as UTF-8 when
// they are strict UTF-8, else nullopt: never guessed to be another encoding.
std::optional<Utf8Text> AsStrictUtf8(std::string_view bytes);
// Bytes meant as UTF-8 (a file name on Linux, a system's message) with every
// invalid sequence replaced by U+FFFD, as a browser decodes them.
Utf8Text AsUtf8Lossy(std::string_view bytes);

}  // namespace ebook
