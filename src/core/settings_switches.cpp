/*
 * Converts the settings text between its single DATA= line and a [DATA] section of named switches,
 * one NAME=character line per entry of kDataFlags. LayoutOf first finds, as the reader would, the
 * first settings header, its DATA key line and the lines of every [DATA] section.
 * ComposeNamedSwitches turns such a section into a DATA= line, and NameSwitches does the reverse.
 * NameSwitches then checks its result by composing it back and comparing the settings read from
 * both, and keeps the DATA= line when they differ. Faults in a [DATA] section raise
 * std::invalid_argument naming the line.
 */
#include "core/settings_switches.h"

#include <optional>
#include <stdexcept>

#include "codec/text_kinds.h"
#include "core/settings.h"
#include "core/text.h"

namespace ebook {
namespace {

// Calls `visit` with each line of the text: its number from 0, its bytes
// without the line end, and the line end ("\n", "\r\n", or empty for the last
// line). Nothing is kept: a settings text may hold millions of lines.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  size_t start = 0;
  for (size_t index = 0; start < text.size(); ++index) {
    // Only LF ends a line here: a CR directly before it goes into the line end, and a lone CR
    // stays inside the line. A final LF opens no extra empty line, and an empty text visits
    // nothing.
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      visit(index, text.substr(start), std::string_view());
      return;
    }
    size_t body_end = nl;
    if (body_end > start && text[body_end - 1] == '\r') --body_end;
    visit(index, text.substr(start, body_end - start), text.substr(body_end, nl + 1 - body_end));
    start = nl + 1;
  }
}

// The section a line opens, as the reader reads headers, or nullopt.
std::optional<std::string_view> SectionName(std::string_view body) {
  const std::string_view line = Trim(body);
  // The same header test IniText applies, so both agree on which lines open sections.
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') return Trim(line.substr(1, line.size() - 2));
  return std::nullopt;
}

bool IsSkipped(std::string_view body) {
  const std::string_view line = Trim(body);
  return line.empty() || line.front() == ';';
}

// The key of a key line, trimmed, or nullopt for a line without "=".
std::optional<std::string_view> KeyOf(std::string_view body) {
  const std::string_view line = Trim(body);
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(0, eq));
}

std::string_view ValueOf(std::string_view body) {
  const std::string_view line = Trim(body);
  // Callers check KeyOf first; on a line without "=", npos + 1 wraps to 0 and the whole trimmed
  // line comes back.
  return Trim(line.substr(line.find('=') + 1));
}

const DataFlagInfo* FlagNamed(std::string_view name) {
  for (const DataFlagInfo& f : kDataFlags)
    if (EqualsNoCase(f.name, name)) return &f;
  return nullptr;
}

bool IsNamedOffset(size_t offset) {
  for (const DataFlagInfo& f : kDataFlags)
    if (f.offset == offset) return true;
  return false;
}

// Printable ASCII without the space. With a signed char, bytes from 0x80 are negative and fail the
// first test; with an unsigned char they fail the second.
bool IsSwitchCharacter(char c) { return c > 0x20 && c < 0x7F; }

// Where the reader's sections lie: the first [cSettings] header, its DATA key
// line, the first two [DATA] headers, and which lines belong to [DATA]
// sections (one bit a line).
struct Layout {
  std::optional<size_t> settings_header;
  std::optional<size_t> data_key;
  std::vector<size_t> switch_headers;  // at most two
  std::vector<bool> in_switches;
};

Layout LayoutOf(std::string_view text) {
  Layout layout;
  // in names the section the current line belongs to; a later settings header counts as another
  // section, as the reader reads only the first.
  enum class In { kNone, kFirstSettings, kSwitches, kOther } in = In::kNone;
  std::vector<bool> blank;
  ForEachLine(text, [&](size_t i, std::string_view body, std::string_view) {
    layout.in_switches.push_back(false);
    blank.push_back(Trim(body).empty());
    if (IsSkipped(body)) {
      // Blank and comment lines belong to the section they stand in, so they are removed together
      // with a [DATA] section.
      layout.in_switches[i] = in == In::kSwitches;
      return;
    }
    if (const auto name = SectionName(body)) {
      if (EqualsNoCase(*name, kSwitchesSection)) {
        in = In::kSwitches;
        // Every [DATA] section is marked for removal, but only the first two headers are recorded,
        // enough to report a second one.
        if (layout.switch_headers.size() < 2) layout.switch_headers.push_back(i);
        layout.in_switches[i] = true;
        // The blank line unpack writes before the section goes with it, or
        // every unpack and pack would add one.
        if (i > 0 && blank[i - 1]) layout.in_switches[i - 1] = true;
      } else if (EqualsNoCase(*name, kSettingsSection) && !layout.settings_header) {
        in = In::kFirstSettings;
        layout.settings_header = i;
      } else {
        in = In::kOther;
      }
      return;
    }
    layout.in_switches[i] = in == In::kSwitches;
    // Only the first DATA line of the first settings section is recorded, the one the reader
    // takes.
    if (in == In::kFirstSettings && !layout.data_key) {
      const auto key = KeyOf(body);
      if (key && EqualsNoCase(*key, kDataKey)) layout.data_key = i;
    }
  });
  return layout;
}

// A text of the settings (GBK) as a part of a message.
std::string AsMessage(std::string_view gbk) { return ToUtf8Lossy(GbkText(gbk)).bytes(); }

[[noreturn]] void Fail(size_t index, const std::string& what) {
  // Messages number lines from 1.
  throw std::invalid_argument("line " + std::to_string(index + 1) + ": " + what);
}

std::string FlagNames() {
  std::string names;
  for (const DataFlagInfo& f : kDataFlags) names += (names.empty() ? "" : ", ") + std::string(f.name);
  return names;
}

// The text without the lines `drop` marks.
std::string Joined(std::string_view text, const std::vector<bool>& drop) {
  std::string out;
  ForEachLine(text, [&](size_t i, std::string_view body, std::string_view end) {
    // drop needs one entry per line as ForEachLine counts them, which holds for a vector LayoutOf
    // built from the same text.
    if (drop[i]) return;
    out += body;
    out += end;
  });
  return out;
}

}  // namespace

std::string ComposeNamedSwitches(std::string_view text) {
  const Layout layout = LayoutOf(text);
  // Without a [DATA] section the text comes back unchanged, its DATA= line included.
  if (layout.switch_headers.empty()) return std::string(text);
  if (layout.switch_headers.size() > 1)
    Fail(layout.switch_headers[1],
         "a second [DATA] section (line " + std::to_string(layout.switch_headers[0] + 1) + " opens the first)");
  // Named switches and a DATA= line in the first settings section would both set the same flags,
  // so the two together are refused.
  if (layout.data_key)
    Fail(*layout.data_key, "DATA is given here and as named switches in the [DATA] section of line " +
                               std::to_string(layout.switch_headers[0] + 1) + "; give one of them");

  // Offsets no switch names, and named switches left out, stay '0'.
  std::string data(kDataLength, '0');
  std::vector<bool> given(std::size(kDataFlags), false);
  const size_t header = layout.switch_headers[0];
  ForEachLine(text, [&](size_t i, std::string_view body, std::string_view) {
    // The header itself and everything before it are skipped, including the blank line LayoutOf
    // attaches to it.
    if (i <= header || !layout.in_switches[i] || IsSkipped(body)) return;
    const auto key = KeyOf(body);
    if (!key) Fail(i, "a named switch is written NAME=VALUE");
    const DataFlagInfo* flag = FlagNamed(*key);
    if (!flag) Fail(i, "no switch is named '" + AsMessage(*key) + "' (the names are " + FlagNames() + ")");
    const size_t which = static_cast<size_t>(flag - kDataFlags);
    if (given[which]) Fail(i, std::string(flag->name) + " is given twice");
    given[which] = true;
    const std::string_view value = ValueOf(body);
    // The value must be exactly one printable, non-space ASCII character; "" or "10" is refused.
    if (value.size() != 1 || !IsSwitchCharacter(value[0]))
      Fail(i, std::string(flag->name) + " takes one character, not '" + AsMessage(value) + "'");
    data[flag->offset] = value[0];
  });

  std::string out;
  // Without a settings section the DATA line has nowhere to go, so a new section is put at the
  // very top.
  if (!layout.settings_header) {
    out += '[';
    out += kSettingsSection;
    out += "]\r\n";
    out += kDataKey;
    out += '=';
    out += data;
    out += "\r\n";
  }
  ForEachLine(text, [&](size_t i, std::string_view body, std::string_view end) {
    if (layout.in_switches[i]) return;
    out += body;
    out += end;
    if (layout.settings_header == i) {
      // The DATA line takes the header's own line end; a header on the last line, which has none,
      // gets CR LF before and after it, so a final "[cSettings]" becomes
      // "[cSettings]\r\nDATA=...\r\n".
      const std::string_view eol = end.empty() ? std::string_view("\r\n") : end;
      if (end.empty()) out += eol;
      out += kDataKey;
      out += '=';
      out += data;
      out += eol;
    }
  });
  return out;
}

NamedSwitchesText NameSwitches(std::string_view text) {
  NamedSwitchesText result;
  const Layout layout = LayoutOf(text);
  // The text's own [DATA] sections are always dropped: the reader ignores them, and pack would
  // take them as named switches.
  std::vector<bool> drop = layout.in_switches;
  if (!layout.switch_headers.empty())
    result.notes.push_back(
        "the settings' own [DATA] section is left out: the reader never reads it, and pack "
        "takes a [DATA] section for named switches");

  std::string data_section;
  // The settings as the reader reads the original text; the result must read the same.
  const BookSettings as_read = ReadBookSettingsFromText(text);
  if (layout.data_key) {
    const std::string& data = as_read.DATA;
    std::string why;
    // DATA becomes named switches only if pack can rebuild it exactly: the right length, printable
    // characters, and '0' at every unnamed offset, since pack writes '0' there.
    if (data.size() != kDataLength)
      why = "it has " + std::to_string(data.size()) + " characters, not " + std::to_string(kDataLength);
    for (size_t i = 0; why.empty() && i < data.size(); ++i) {
      if (!IsSwitchCharacter(data[i]))
        why = "offset " + std::to_string(i) + " is not a printable ASCII character";
      else if (!IsNamedOffset(i) && data[i] != '0')
        why = "offset " + std::to_string(i) + ", which has no name, holds '" + data[i] + "'";
    }
    if (why.empty()) {
      drop[*layout.data_key] = true;
      std::string_view eol = "\r\n";
      // The new section takes the DATA line's own line end, or CR LF when that line ends the text
      // without one.
      ForEachLine(text, [&](size_t i, std::string_view, std::string_view end) {
        if (i == *layout.data_key && !end.empty()) eol = end;
      });
      // The leading line end makes the blank line that LayoutOf removes together with the header,
      // so unpack followed by pack gives back the same text instead of one more blank line each
      // time.
      data_section += eol;
      data_section += '[';
      data_section += kSwitchesSection;
      data_section += ']';
      data_section += eol;
      for (const DataFlagInfo& f : kDataFlags) {
        data_section += f.name;
        data_section += '=';
        data_section += data[f.offset];
        data_section += eol;
      }
    } else {
      result.notes.push_back("DATA is kept as DATA=, not as named switches: " + why);
    }
  }

  std::string named = Joined(text, drop);
  // The section must start on a line of its own.
  if (!data_section.empty() && !named.empty() && named.back() != '\n') named += "\r\n";
  named += data_section;
  auto reads_same = [&](const std::string& candidate) {
    try {
      return ReadBookSettingsFromText(ComposeNamedSwitches(candidate)) == as_read;
    } catch (const std::invalid_argument&) {
      return false;
    }
  };
  // If the named form reads differently, the DATA line is kept; if even that does not read the
  // same, the text is still returned, with a note saying so.
  if (!reads_same(named)) {
    // DATA as it was; only a [DATA] section of the text's own is left out.
    named = Joined(text, layout.in_switches);
    result.notes.push_back(reads_same(named) ? "DATA is kept as DATA=: named switches would not read the same"
                                             : "pack cannot make settings that the reader reads as it reads these");
  }
  result.text = std::move(named);
  return result;
}

}  // namespace ebook
