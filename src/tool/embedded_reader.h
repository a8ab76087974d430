// The bare reader this ebook-tool carries, when it was built with one: the
// cross-built ebook.exe, embedded at build time.
#pragma once

#include <string>
#include <string_view>

namespace ebook::tool {

// The reader's bytes, or empty when this build carries none.
std::string_view EmbeddedReader();
// The version of the embedded reader ("1.0.0.0"), read from its version
// information; empty when there is no reader or it carries no version.
std::string EmbeddedReaderVersion();
// Why a build carries no reader, for messages.
inline constexpr std::string_view kNoEmbeddedReader =
    "this ebook-tool carries no bare reader (it was built without the Windows reader); give one with --reader "
    "BARE, for example build/windows/src/win/ebook.exe";

}  // namespace ebook::tool
