// Contents streams written record by record, so that a test can make what the
// packer never writes: nodes without a data block, links of blanks, counts
// that lie, levels and images of other compilers. (A well-formed stream of an
// outline is WriteContentsStream's.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contents_outline.h"
#include "support/little_endian.h"

namespace ebook::test {

// The fields of one record before its data block.
struct ContentsFields {
  int32_t level = 1;
  int32_t image = 0;
  int32_t state_image = -1;
  int32_t selected_image = 0;
};

// One record's own bytes (its children follow it in a stream): the text, the
// fields, the data block (with a link: kTocNodeDataSize bytes holding the
// link's length at kTocLinkLengthOffset and the link after it; without: none)
// and `child_count`, which may lie.
inline std::string ContentsRecord(std::string_view text, std::optional<std::string_view> link, int32_t child_count,
                                  const ContentsFields& fields = {}) {
  std::string out = Le32(static_cast<int32_t>(text.size())) + std::string(text) + Le32(fields.level) +
                    Le32(fields.image) + Le32(fields.state_image) + Le32(fields.selected_image);
  if (link) {
    std::string block(kTocNodeDataSize, '\0');
    block[kTocLinkLengthOffset] = static_cast<char>(link->size());
    block.replace(kTocLinkLengthOffset + 1, link->size(), *link);
    out += Le32(static_cast<int32_t>(block.size())) + block;
  } else {
    out += Le32(0);
  }
  return out + Le32(child_count);
}

// A node of a tree written as a stream, with its true child count.
struct ContentsRecordTree {
  std::string text;
  std::optional<std::string> link = std::string();  // nullopt: no data block
  std::vector<ContentsRecordTree> children;
};

inline void AppendContentsRecords(const ContentsRecordTree& node, std::string& out) {
  out += ContentsRecord(node.text, node.link ? std::optional<std::string_view>(*node.link) : std::nullopt,
                        static_cast<int32_t>(node.children.size()));
  for (const ContentsRecordTree& child : node.children) AppendContentsRecords(child, out);
}

// The count of top-level records, then each record and its children depth first.
inline std::string ContentsStream(const std::vector<ContentsRecordTree>& roots) {
  std::string out = Le32(static_cast<int32_t>(roots.size()));
  for (const ContentsRecordTree& root : roots) AppendContentsRecords(root, out);
  return out;
}

}  // namespace ebook::test
