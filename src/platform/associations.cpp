/*
 * Edits the per-user freedesktop files that let the desktop open the program's file types: a
 * desktop entry and an NZB MIME package under the data home, and the [Default Applications] group
 * of mimeapps.list under the config home. Associate writes the entry, registers the NZB type,
 * stores another program's default in the settings store, then puts the program's id in its place;
 * Unassociate writes the stored value back, or removes the key when there is none. IniValue and
 * IniWithValue read and rewrite key=value lines, leaving every other line as it was.
 */
#include "platform/associations.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/settings_store.h"

extern char** environ;

namespace quillet {

namespace {

constexpr const char* kDefaultGroup = "Default Applications";

// Only an absolute value is used, as the XDG base directory rules ask; otherwise the folder goes
// under $HOME, or under / when HOME is unset or empty.
std::string EnvDir(const char* name, const char* underHome) {
  const char* v = std::getenv(name);
  if (v != nullptr && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  return JoinPath(home != nullptr && *home != '\0' ? home : "/", underHome);
}

// A missing or unreadable file reads as empty text, which callers handle like a file without the
// wanted lines.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteText(const std::string& path, std::string_view text, std::string* error) {
  const size_t slash = path.rfind('/');
  // A path with no slash, or one directly under /, has no folder to create.
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), 0755)) {
    if (error) *error = "cannot create the folder of " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!ReplaceFileContents(path, text, 0644)) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string MimeAppsPath(const TAssocPlaces& p) {
  return JoinPath(p.configHome, "mimeapps.list");
}

std::string DesktopFilePath(const TAssocPlaces& p) {
  return JoinPath(JoinPath(p.dataHome, "applications"), kDesktopFileId);
}

// Dropping a trailing CR lets lines of files saved with CR LF match plain keys and headers.
std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Runs a program (found on PATH) with its arguments and waits. False when it
// could not run or did not exit with 0.
bool RunTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Its notes go nowhere: the caller says what went wrong.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The child's descriptors 1 and 2 are reopened on /dev/null before it starts.
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return false;
  int status = 0;
  // Retried on EINTR; any other wait error counts as failure.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child ended by a signal also counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The NZB type, so that file managers know *.nzb (shared-mime-info's own
// database has no entry for it).
constexpr const char* kNzbTypeXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-nzb\">\n"
    "    <comment>nzb file</comment>\n"
    "    <sub-class-of type=\"application/xml\"/>\n"
    "    <glob pattern=\"*.nzb\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

bool RegisterNzbType(const TAssocPlaces& places, std::string* error) {
  const std::string mimeDir = JoinPath(places.dataHome, "mime");
  const std::string file = JoinPath(JoinPath(mimeDir, "packages"), "quillet-nzb.xml");
  // The package file is rewritten only when its text differs, so associating again leaves it
  // untouched.
  if (ReadText(file) != kNzbTypeXml && !WriteText(file, kNzbTypeXml, error)) return false;
  // Without the tool the package file still waits for the next rebuild.
  RunTool({"update-mime-database", mimeDir});
  return true;
}

bool SetUserDefault(const TAssocPlaces& places, std::string_view mimeType, std::string_view value,
                    std::string* error) {
  const std::string path = MimeAppsPath(places);
  const std::string text = ReadText(path);
  // The whole file is rewritten with only this key changed; an empty value removes the key.
  return WriteText(path, IniWithValue(text, kDefaultGroup, mimeType, value), error);
}

}  // namespace

const char* NzbTypeXml() { return kNzbTypeXml; }

TAssocPlaces DefaultAssocPlaces() {
  return {EnvDir("XDG_DATA_HOME", ".local/share"), EnvDir("XDG_CONFIG_HOME", ".config")};
}

std::string AssociationCommand(std::string_view programPath) {
  // Quoted as an Exec argument (", `, $ and \ escaped inside the quotes),
  // then written as a desktop entry string (\ doubled) with % doubled.
  std::string out = "\"";
  for (char c : programPath) {
    // A line break would end the Exec line, so such a path yields an empty command, which
    // Associate refuses.
    if (c == '\n' || c == '\r') return {};
    // e.g. /a"b becomes "/a\\"b" in the file: Exec quoting gives \" and desktop string escaping
    // doubles its backslash; a backslash becomes four backslashes the same way.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    if (c == '\\') out += "\\\\\\";
    // A single % would start a field code such as %f, so it is written as %%.
    if (c == '%') out += '%';
    out += c;
  }
  out += "\" -singleinstance %f";
  return out;
}

std::string DesktopEntryText(const std::string& command) {
  std::string types;
  for (const char* t : kAssocMimeTypes) types += std::string(t) + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillet\n"
         "GenericName=Newsgroup Downloader\n"
         "Comment=Download and view files posted to Usenet newsgroups\n"
         "Exec=" +
         command +
         "\n"
         "Icon=quillet\n"
         "Terminal=false\n"
         "Categories=Network;News;\n"
         "MimeType=" +
         types + "\n";
}

std::string IniValue(std::string_view text, std::string_view group, std::string_view key) {
  bool inGroup = false;
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string_view line = TrimLine(raw);
    if (!line.empty() && line.front() == '[') {
      // The trimmed header must match exactly; any other header switches inGroup off, so a
      // repeated group is searched again.
      inGroup = line == "[" + std::string(group) + "]";
      continue;
    }
    if (!inGroup) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The first matching key in the group wins; the key is compared trimmed and the value returned
    // trimmed.
    if (TrimLine(line.substr(0, eq)) == key) return std::string(TrimLine(line.substr(eq + 1)));
  }
  return {};
}

std::string IniWithValue(std::string_view text, std::string_view group, std::string_view key,
                         std::string_view value) {
  std::vector<std::string> lines;
  {
    std::istringstream in{std::string(text)};
    std::string raw;
    while (std::getline(in, raw)) lines.push_back(raw);
  }
  const std::string header = "[" + std::string(group) + "]";
  const std::string newLine = std::string(key) + "=" + std::string(value);
  // lastInGroup is the index after which a new key is inserted: the header, or the last non-blank
  // line seen inside the group.
  long groupAt = -1;  // index of the group's header line
  long lastInGroup = -1;
  bool inGroup = false;
  bool done = false;
  std::vector<std::string> out;
  for (const std::string& raw : lines) {
    const std::string_view line = TrimLine(raw);
    if (!line.empty() && line.front() == '[') {
      inGroup = line == header;
      if (inGroup && groupAt < 0) groupAt = static_cast<long>(out.size());
      out.push_back(raw);
      if (inGroup) lastInGroup = static_cast<long>(out.size()) - 1;
      continue;
    }
    if (inGroup) {
      const size_t eq = line.find('=');
      if (eq != std::string_view::npos && TrimLine(line.substr(0, eq)) == key) {
        // The key's line is replaced where it stands (a second one dropped).
        if (!done && !value.empty()) out.push_back(newLine);
        done = true;
        if (!out.empty() && !value.empty()) lastInGroup = static_cast<long>(out.size()) - 1;
        continue;
      }
      // Blank lines do not move lastInGroup, so a new key goes before the blank line that
      // separates groups.
      if (!line.empty()) lastInGroup = static_cast<long>(out.size());
    }
    out.push_back(raw);
  }
  // e.g. lines "[Default Applications]", "image/png=a.desktop;", "", "[Added Associations]" with
  // key image/gif: lastInGroup ends at 1, so the new line is inserted at index 2, before the blank
  // line.
  if (!done && !value.empty()) {
    if (groupAt < 0) {
      // A blank line separates the added group from a non-blank last line.
      if (!out.empty() && !TrimLine(out.back()).empty()) out.emplace_back();
      out.push_back(header);
      out.push_back(newLine);
    } else {
      out.insert(out.begin() + lastInGroup + 1, newLine);
    }
  }
  std::string result;
  // Every line, the last included, ends with LF whatever the input ended with.
  for (const std::string& l : out) result += l + "\n";
  return result;
}

std::string UserDefaultApplication(const TAssocPlaces& places, std::string_view mimeType) {
  const std::string value = IniValue(ReadText(MimeAppsPath(places)), kDefaultGroup, mimeType);
  const size_t semi = value.find(';');
  // e.g. "a.desktop;b.desktop;" gives "a.desktop"; with no ';' the whole trimmed value is used.
  return std::string(TrimLine(std::string_view(value).substr(0, semi)));
}

bool IsAssociated(const TAssocPlaces& places, std::string_view mimeType, const std::string& command) {
  if (UserDefaultApplication(places, mimeType) != kDesktopFileId) return false;
  const std::string entry = ReadText(DesktopFilePath(places));
  // The command is compared with the Exec value as written in the file, so it must be in the
  // escaped form AssociationCommand returns.
  return !command.empty() && IniValue(entry, "Desktop Entry", "Exec") == command;
}

bool Associate(const TAssocPlaces& places, std::string_view mimeType, const std::string& command,
               const TAssocMemory& remember, std::string* error) {
  if (command.empty()) {
    if (error) *error = "the program's path cannot be written in a desktop entry";
    return false;
  }
  const std::string entry = DesktopEntryText(command);
  const std::string entryPath = DesktopFilePath(places);
  if (ReadText(entryPath) != entry && !WriteText(entryPath, entry, error)) return false;
  // Each step returns on failure, so when an earlier file fails mimeapps.list stays unchanged.
  if (mimeType == kNzbMimeType && !RegisterNzbType(places, error)) return false;
  const std::string mime(mimeType);
  const std::string current = IniValue(ReadText(MimeAppsPath(places)), kDefaultGroup, mimeType);
  const std::string currentFirst = UserDefaultApplication(places, mimeType);
  // Only a list led by another program is remembered, so associating again does not overwrite the
  // stored value with the program's own id.
  if (!current.empty() && currentFirst != kDesktopFileId) {
    if (remember.store.SetValue(remember.keyPath, mime, TSettingsValue::Text(current)) != kSettingsOk) {
      if (error) *error = "cannot remember the previous default application of " + mime;
      return false;
    }
  }
  // The whole list is replaced by the program's id alone.
  return SetUserDefault(places, mimeType, std::string(kDesktopFileId) + ";", error);
}

bool Unassociate(const TAssocPlaces& places, std::string_view mimeType, const TAssocMemory& remember,
                 std::string* error) {
  const std::string mime(mimeType);
  TSettingsValue stored;
  std::string previous;
  // A missing or non-text stored value leaves previous empty, so the key is removed and the system
  // default applies.
  if (remember.store.GetValue(remember.keyPath, mime, &stored) && stored.type == TValueType::kSz)
    previous = stored.data;
  // Only the program's own line is taken back; a default the user chose
  // since then stays.
  if (UserDefaultApplication(places, mimeType) == kDesktopFileId &&
      !SetUserDefault(places, mimeType, previous, error))
    return false;
  // The stored value is dropped even when the user's default had changed meanwhile; its result is
  // not checked.
  remember.store.DeleteValue(remember.keyPath, mime);
  return true;
}

}  // namespace quillet
