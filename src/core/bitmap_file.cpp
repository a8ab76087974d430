/*
 * Validates the bytes of a BMP file and records where its masks, colour table and pixel data lie.
 * One private reader makes the checks in file order and stops at the first failure with a reason
 * text. ReadBitmapLayout returns the layout and can also hand out the reason; BitmapProblem keeps
 * only the reason, which is empty for a sound file.
 */
#include "core/bitmap_file.h"

#include "core/little_endian.h"

namespace ebook {
namespace {

// The file header ends with the pixel data offset at byte 10, and the information header's size
// field follows it at byte 14.
constexpr size_t kFileHeader = 14;

bool KnownHeaderSize(uint32_t size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// The layout, or the reason there is none.
std::optional<BitmapLayout> Read(std::string_view b, std::string& why) {
  // File header plus 12 bytes covers a core header, so every field read before the header size
  // check lies within the file.
  if (b.size() < kFileHeader + 12) {
    why = "only " + std::to_string(b.size()) + " bytes, too short for its headers";
    return std::nullopt;
  }
  if (b[0] != 'B' || b[1] != 'M') {
    why = "it does not begin with \"BM\"";
    return std::nullopt;
  }
  BitmapLayout l;
  const uint32_t pixel_offset = U32At(b, 10);
  l.header_size = U32At(b, 14);
  if (!KnownHeaderSize(l.header_size)) {
    why = "unknown information header size " + std::to_string(l.header_size);
    return std::nullopt;
  }
  // The subtraction cannot underflow, since the file holds at least 26 bytes here. The check makes
  // every later read of a header field lie within the file.
  if (b.size() - kFileHeader < l.header_size) {
    why = "the file ends inside its information header";
    return std::nullopt;
  }
  int64_t width = 0, height = 0;
  uint32_t planes = 0, colours_used = 0;
  if (l.header_size == 12) {
    width = U16At(b, 18);
    // The height is read as signed, so a negative value marks rows stored top-down.
    height = static_cast<int16_t>(U16At(b, 20));
    planes = U16At(b, 22);
    l.bits = U16At(b, 24);
    l.palette_entry = 3;
  } else {
    width = static_cast<int32_t>(U32At(b, 18));
    height = static_cast<int32_t>(U32At(b, 22));
    planes = U16At(b, 26);
    l.bits = U16At(b, 28);
    l.compression = U32At(b, 30);
    // Every header of 40 bytes or more reaches offset 46, where the colours-used count lies. Zero
    // there means a full table.
    colours_used = U32At(b, 46);
  }
  l.top_down = height < 0;
  // The row count is taken as a magnitude in 64 bits, so negating the most negative 32-bit height
  // cannot overflow.
  const int64_t rows = height < 0 ? -height : height;
  if (width <= 0 || rows == 0 || width > kMaxBitmapSide || rows > kMaxBitmapSide) {
    why = "size " + std::to_string(width) + " x " + std::to_string(height);
    return std::nullopt;
  }
  l.width = static_cast<int32_t>(width);
  l.height = static_cast<int32_t>(rows);
  if (planes != 1) {
    why = std::to_string(planes) + " colour planes";
    return std::nullopt;
  }
  const uint32_t bits = l.bits;
  switch (l.compression) {
    case kBitmapRgb:
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        why = std::to_string(bits) + " bits per pixel";
        return std::nullopt;
      }
      break;
    case kBitmapBitFields:
      if (bits != 16 && bits != 32) {
        why = "bit fields of " + std::to_string(bits) + " bits per pixel";
        return std::nullopt;
      }
      break;
    case kBitmapRle8:
    case kBitmapRle4:
      if (bits != (l.compression == kBitmapRle8 ? 8u : 4u)) {
        why = "run-length encoding of " + std::to_string(bits) + " bits per pixel";
        return std::nullopt;
      }
      if (l.top_down) {
        why = "a run-length encoded picture stored top-down";
        return std::nullopt;
      }
      break;
    default:
      why = "compression " + std::to_string(l.compression) + " is not one a bitmap loader reads";
      return std::nullopt;
  }
  size_t after_headers = kFileHeader + l.header_size;
  if (l.compression == kBitmapBitFields) {
    // The masks follow an information header; later headers hold them.
    l.masks_at = kFileHeader + 40;
    // After a 40-byte header the three masks follow it, so the colour table starts 12 bytes later.
    // Longer headers already hold the masks at byte 54, inside the header.
    if (l.header_size == 40) after_headers += 12;
    if (b.size() < l.masks_at + 12 || b.size() < after_headers) {
      why = "the file ends inside its colour masks";
      return std::nullopt;
    }
  }
  l.palette_at = after_headers;
  if (bits <= 8) {
    const uint32_t full = 1u << bits;
    // For example, 8 bits with a colours-used count of 0 or 300 gives 256 entries, and a count of
    // 16 gives 16.
    l.palette_size = (colours_used == 0 || colours_used > full) ? full : colours_used;
    // The remaining bytes are divided rather than the table size multiplied, so there is no
    // overflow. palette_at is within the file here because the header and mask checks passed.
    if ((b.size() - l.palette_at) / l.palette_entry < l.palette_size) {
      why = "the file ends inside its colour table";
      return std::nullopt;
    }
  }
  // An offset equal to the file size passes here. An uncompressed picture then fails the row check
  // below, since it needs at least one row.
  if (pixel_offset < kFileHeader + l.header_size || pixel_offset > b.size()) {
    why = "pixel data offset " + std::to_string(pixel_offset) + " outside the file";
    return std::nullopt;
  }
  l.pixels_at = pixel_offset;
  if (l.compression == kBitmapRgb || l.compression == kBitmapBitFields) {
    // Rows are padded to whole 32-bit words. For example, width 3 at 24 bits is 72 bits, and (72 +
    // 31) / 32 * 4 gives 12 bytes per row. The 64-bit product cannot overflow at 32768 x 32768 x
    // 32 bits.
    const uint64_t row = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    const uint64_t needed = row * static_cast<uint64_t>(rows);
    if (needed > b.size() - pixel_offset) {
      why = "the pixel data need " + std::to_string(needed) + " bytes but the file holds " +
            std::to_string(b.size() - pixel_offset);
      return std::nullopt;
    }
  }
  return l;
}

}  // namespace

std::optional<BitmapLayout> ReadBitmapLayout(std::string_view bytes, std::string* problem) {
  std::string why;
  std::optional<BitmapLayout> layout = Read(bytes, why);
  // The reason is moved out even on success, so *problem becomes empty when the layout is sound.
  if (problem) *problem = std::move(why);
  return layout;
}

std::string BitmapProblem(std::string_view bytes) {
  std::string why;
  Read(bytes, why);
  return why;
}

}  // namespace ebook
