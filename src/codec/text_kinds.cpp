/*
 * Conversions between the two encoded-text types, built on the GBK and charset codecs.
 */
#include "codec/text_kinds.h"

#include "codec/charsets.h"
#include "codec/gbk.h"
#include "codec/utf8.h"

namespace ebook {

Utf8Text ToUtf8Lossy(const GbkText& gbk) { return Utf8Text(GbkToUtf8Lossy(gbk.view())); }

// Round trip: a lossy decode followed by a strict encode. An invalid GBK byte such as a lone 0x81
// decodes to U+FFFD, which is then refused or encodes to other bytes, so the result is nullopt.
std::optional<Utf8Text> ToUtf8Strict(const GbkText& gbk) {
  Utf8Text utf8 = ToUtf8Lossy(gbk);
  const std::optional<GbkText> back = ToGbkStrict(utf8);
  if (!back || *back != gbk) return std::nullopt;
  return utf8;
}

std::optional<GbkText> ToGbkStrict(const Utf8Text& utf8) {
  std::string gbk;
  if (!Utf8ToGbkStrict(utf8.view(), gbk)) return std::nullopt;
  return GbkText(std::move(gbk));
}

std::optional<Utf8Text> AsStrictUtf8(std::string_view bytes) {
  if (!IsStrictUtf8(bytes)) return std::nullopt;
  return Utf8Text(bytes);
}

Utf8Text AsUtf8Lossy(std::string_view bytes) { return Utf8Text(DecodeToUtf8(bytes, "UTF-8")); }

}  // namespace ebook
