// Writes the user's manual's settings table (HTML rows) from the program's
// own list of stored settings and the texts of docs/manual/settings.txt.
//   make_settings_table TEXTS          the table on standard output
//   make_settings_table TEXTS --check  settings without a text and texts
//                                      naming no setting; exit status 1 if any
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "common/configuration.h"
#include "platform/settings_store.h"

namespace {

using quillet::TConfiguration;

std::string Html(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '\r') out += "\\r";  // line breaks of a default shown as written
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Kind(const TConfiguration::TSettingInfo& s) {
  using K = TConfiguration::TKind;
  switch (s.kind) {
    case K::kInt:
      if (s.min == 0 && s.max == 1) return "0 or 1";
      return std::to_string(s.min) + " to " + std::to_string(s.max);
    case K::kDouble:
      return "date and time";
    case K::kText:
    case K::kPassword:
      return "text";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--check")) {
    std::fprintf(stderr, "usage: %s TEXTS [--check]\n", argv[0]);
    return 2;
  }
  const bool check = argc == 3;
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 2;
  }
  std::map<std::string, std::string> texts;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t gap = line.find_first_of(" \t");
    const size_t text = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
    if (text == std::string::npos) {
      std::fprintf(stderr, "%s: a line without a text: %s\n", argv[1], line.c_str());
      return 2;
    }
    texts[line.substr(0, gap)] = line.substr(text);
  }

  // The defaults as a fresh profile has them; folders under the usual data
  // folder. The store is only named: nothing is read or written.
  quillet::TSettingsStore store("/nonexistent");
  const TConfiguration config(store, "~/.local/share/quillet");
  int problems = 0;
  std::set<std::string> used;
  std::string rows;
  for (const auto& s : TConfiguration::StoredSettings()) {
    const auto it = texts.find(s.key);
    if (it == texts.end()) {
      std::fprintf(stderr, "the setting %s has no text in %s\n", s.key, argv[1]);
      ++problems;
    } else {
      used.insert(it->first);
    }
    rows += "<tr><td><code>" + Html(s.key) + "</code></td><td>" + Html(Kind(s)) + "</td><td><code>" +
            Html(config.ValueText(s)) + "</code></td><td>" + (it == texts.end() ? "" : it->second) +
            "</td></tr>\n";
  }
  for (const auto& [key, text] : texts) {
    if (!used.count(key)) {
      std::fprintf(stderr, "%s: %s names no setting\n", argv[1], key.c_str());
      ++problems;
    }
  }
  if (check) return problems ? 1 : 0;
  std::fputs(rows.c_str(), stdout);
  return 0;
}
