/*
 * Reads or writes one name=value entry of an INI-style file by reading the whole file into lines
 * on every call; nothing is cached between calls. A read returns the first matching name inside a
 * matching section. A write replaces that entry in place, or inserts it into the first matching
 * section, and then writes the whole text back.
 */
#include "platform/settings_profile.h"

#include <fstream>
#include <vector>

#include "platform/file_io.h"
#include "platform/settings_format.h"

namespace quillet {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A missing or unreadable file yields no lines, so a read finds nothing and a write creates the
// file holding only the new section.
std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The section named in a "[name]" line, or false.
bool SectionOf(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  *name = Trim(line.substr(1, line.size() - 2));
  return true;
}

bool NameOf(std::string_view line, std::string_view* name, std::string_view* value) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view n = Trim(line.substr(0, eq));
  // A ';' comment that happens to contain '=' is not taken for an entry.
  if (n.empty() || n[0] == ';') return false;
  *name = n;
  *value = Trim(line.substr(eq + 1));
  return true;
}

}  // namespace

bool ReadProfileValue(const std::string& file, std::string_view section, std::string_view name,
                      std::string* value) {
  bool inSection = false;
  for (const std::string& line : ReadLines(file)) {
    std::string_view sec, n, v;
    if (SectionOf(line, &sec)) {
      // Every header resets the flag, so a section that appears twice in the file is searched in
      // both places.
      inSection = NamesEqual(sec, section);
    } else if (inSection && NameOf(line, &n, &v) && NamesEqual(n, name)) {
      *value = std::string(v);
      return true;
    }
  }
  return false;
}

bool WriteProfileValue(const std::string& file, std::string_view section, std::string_view name,
                       std::string_view value) {
  std::vector<std::string> lines = ReadLines(file);
  const std::string entry = std::string(name) + "=" + std::string(value);
  bool inSection = false, done = false;
  size_t sectionEnd = std::string::npos;  // index after the section's last line
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string_view sec, n, v;
    if (SectionOf(lines[i], &sec)) {
      // Only the first matching section is scanned; the next header ends it.
      if (inSection) break;
      inSection = NamesEqual(sec, section);
      if (inSection) sectionEnd = i + 1;
    } else if (inSection) {
      if (NameOf(lines[i], &n, &v) && NamesEqual(n, name)) {
        lines[i] = entry;
        done = true;
      } else if (!Trim(lines[i]).empty()) {
        // Blank lines do not move the insertion point, so a new entry lands after the section's
        // last non-blank line: for "[a]", "x=1", "", "[b]" sectionEnd is 2, and y=2 is inserted
        // before the blank line.
        sectionEnd = i + 1;
      }
    }
  }
  if (!done) {
    if (sectionEnd == std::string::npos) {
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(entry);
    } else {
      lines.insert(lines.begin() + static_cast<long>(sectionEnd), entry);
    }
  }
  std::string text;
  // Every line, the last one included, ends in a plain newline; carriage returns stripped on
  // reading are not written back.
  for (const auto& l : lines) text += l + "\n";
  return ReplaceFileContents(file, text, 0600);
}

}  // namespace quillet
