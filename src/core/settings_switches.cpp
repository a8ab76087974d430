#include "core/settings_switches.h"

#include <optional>
#include <stdexcept>

#include "core/settings.h"
#include "core/text.h"

namespace ebook {
namespace {

constexpr std::string_view kSettingsSection = "cSettings";

// One line of the text: its bytes without the line end, and the line end.
struct Line {
  std::string_view body;
  std::string_view end;  // "\n", "\r\n" or empty for the last line
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    size_t body_end = nl;
    if (body_end > start && text[body_end - 1] == '\r') --body_end;
    lines.push_back({text.substr(start, body_end - start), text.substr(body_end, nl + 1 - body_end)});
    start = nl + 1;
  }
  return lines;
}

// The section a line opens, as the reader reads headers, or nullopt.
std::optional<std::string_view> SectionName(std::string_view body) {
  const std::string_view line = Trim(body);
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

bool IsSwitchCharacter(char c) { return c > 0x20 && c < 0x7F; }

// Where the reader's sections lie: the first [cSettings] header, its DATA key
// line, and the [DATA] sections.
struct Layout {
  std::optional<size_t> settings_header;
  std::optional<size_t> data_key;
  std::vector<size_t> switch_headers;
  std::vector<bool> in_switches;  // per line: the line belongs to a [DATA] section
};

Layout LayoutOf(const std::vector<Line>& lines) {
  Layout layout;
  layout.in_switches.assign(lines.size(), false);
  enum class In { kNone, kFirstSettings, kSwitches, kOther } in = In::kNone;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view body = lines[i].body;
    if (IsSkipped(body)) {
      layout.in_switches[i] = in == In::kSwitches;
      continue;
    }
    if (const auto name = SectionName(body)) {
      if (EqualsNoCase(*name, kSwitchesSection)) {
        in = In::kSwitches;
        layout.switch_headers.push_back(i);
        layout.in_switches[i] = true;
      } else if (EqualsNoCase(*name, kSettingsSection) && !layout.settings_header) {
        in = In::kFirstSettings;
        layout.settings_header = i;
      } else {
        in = In::kOther;
      }
      continue;
    }
    layout.in_switches[i] = in == In::kSwitches;
    if (in == In::kFirstSettings && !layout.data_key) {
      const auto key = KeyOf(body);
      if (key && EqualsNoCase(*key, "DATA")) layout.data_key = i;
    }
  }
  return layout;
}

[[noreturn]] void Fail(size_t index, const std::string& what) {
  throw std::invalid_argument("line " + std::to_string(index + 1) + ": " + what);
}

std::string FlagNames() {
  std::string names;
  for (const DataFlagInfo& f : kDataFlags) names += (names.empty() ? "" : ", ") + std::string(f.name);
  return names;
}

std::string Joined(const std::vector<Line>& lines, const std::vector<bool>& keep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i)
    if (keep[i]) {
      out += lines[i].body;
      out += lines[i].end;
    }
  return out;
}

}  // namespace

std::string ComposeNamedSwitches(std::string_view text) {
  const std::vector<Line> lines = SplitLines(text);
  const Layout layout = LayoutOf(lines);
  if (layout.switch_headers.empty()) return std::string(text);
  if (layout.switch_headers.size() > 1)
    Fail(layout.switch_headers[1], "a second [DATA] section (line " + std::to_string(layout.switch_headers[0] + 1) +
                                       " opens the first)");
  if (layout.data_key)
    Fail(*layout.data_key, "DATA is given here and as named switches in the [DATA] section of line " +
                               std::to_string(layout.switch_headers[0] + 1) + "; give one of them");

  std::string data(kDataLength, '0');
  std::vector<bool> given(std::size(kDataFlags), false);
  for (size_t i = layout.switch_headers[0] + 1; i < lines.size() && layout.in_switches[i]; ++i) {
    if (IsSkipped(lines[i].body)) continue;
    const auto key = KeyOf(lines[i].body);
    if (!key) Fail(i, "a named switch is written NAME=VALUE");
    const DataFlagInfo* flag = FlagNamed(*key);
    if (!flag) Fail(i, "no switch is named '" + std::string(*key) + "' (the names are " + FlagNames() + ")");
    const size_t which = static_cast<size_t>(flag - kDataFlags);
    if (given[which]) Fail(i, std::string(flag->name) + " is given twice");
    given[which] = true;
    const std::string_view value = ValueOf(lines[i].body);
    if (value.size() != 1 || !IsSwitchCharacter(value[0]))
      Fail(i, std::string(flag->name) + " takes one character, not '" + std::string(value) + "'");
    data[flag->offset] = value[0];
  }

  std::vector<bool> keep(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) keep[i] = !layout.in_switches[i];
  std::string out;
  if (!layout.settings_header) {
    out += '[';
    out += kSettingsSection;
    out += "]\r\nDATA=";
    out += data;
    out += "\r\n";
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!keep[i]) continue;
    out += lines[i].body;
    out += lines[i].end;
    if (layout.settings_header == i) {
      if (lines[i].end.empty()) out += "\r\n";
      out += "DATA=" + data;
      out += lines[i].end.empty() ? std::string_view("\r\n") : lines[i].end;
    }
  }
  return out;
}

NamedSwitchesText NameSwitches(std::string_view text) {
  NamedSwitchesText result;
  const std::vector<Line> lines = SplitLines(text);
  const Layout layout = LayoutOf(lines);
  std::vector<bool> keep(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) keep[i] = !layout.in_switches[i];
  if (!layout.switch_headers.empty())
    result.notes.push_back("the settings' own [DATA] section is left out: the reader never reads it, and pack "
                           "takes a [DATA] section for named switches");

  std::string data_section;
  const BookSettings as_read = ReadBookSettingsFromText(text);
  if (layout.data_key) {
    const std::string& data = as_read.DATA;
    std::string why;
    if (data.size() != kDataLength) why = "it has " + std::to_string(data.size()) + " characters, not 34";
    for (size_t i = 0; why.empty() && i < data.size(); ++i) {
      if (!IsSwitchCharacter(data[i])) why = "offset " + std::to_string(i) + " is not a printable ASCII character";
      else if (!IsNamedOffset(i) && data[i] != '0')
        why = "offset " + std::to_string(i) + ", which has no name, holds '" + data[i] + "'";
    }
    if (why.empty()) {
      keep[*layout.data_key] = false;
      const std::string_view eol = lines[*layout.data_key].end.empty() ? "\r\n" : lines[*layout.data_key].end;
      data_section = std::string(eol) + "[" + std::string(kSwitchesSection) + "]" + std::string(eol);
      for (const DataFlagInfo& f : kDataFlags)
        data_section += std::string(f.name) + "=" + data[f.offset] + std::string(eol);
    } else {
      result.notes.push_back("DATA is kept as DATA=, not as named switches: " + why);
    }
  }

  std::string named = Joined(lines, keep);
  if (!data_section.empty() && !named.empty() && named.back() != '\n') named += "\r\n";
  named += data_section;
  auto reads_same = [&](const std::string& candidate) {
    try {
      return ReadBookSettingsFromText(ComposeNamedSwitches(candidate)) == as_read;
    } catch (const std::invalid_argument&) {
      return false;
    }
  };
  if (!reads_same(named)) {
    // DATA as it was; only a [DATA] section of the text's own is left out.
    std::vector<bool> all_but_switches(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) all_but_switches[i] = !layout.in_switches[i];
    named = Joined(lines, all_but_switches);
    result.notes.push_back(reads_same(named) ? "DATA is kept as DATA=: named switches would not read the same"
                                             : "pack cannot make settings that the reader reads as it reads these");
  }
  result.text = std::move(named);
  return result;
}

}  // namespace ebook
