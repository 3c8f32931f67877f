// File associations with the desktop: the program's desktop entry
// ("quillet.desktop" in <data home>/applications), its own NZB type
// ("application/x-nzb", registered in <data home>/mime/packages and the MIME
// database rebuilt), and the user's default applications in
// <config home>/mimeapps.list. Making the program the default for a type
// remembers the default it replaces (in the settings key handed in); removing
// the association puts that one back, or, when there was none of the user's
// own, takes the line out so the system's default applies again.
//
// Every file is rewritten whole (temporary file, fsync, rename); the other
// groups and lines of mimeapps.list stay as they were.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class TSettingsStore;

// Where the replaced defaults are remembered: a key of the settings store.
struct TAssocMemory {
  TSettingsStore& store;
  std::string keyPath;
};

struct TAssocPlaces {
  std::string dataHome;    // $XDG_DATA_HOME, else ~/.local/share
  std::string configHome;  // $XDG_CONFIG_HOME, else ~/.config
};
TAssocPlaces DefaultAssocPlaces();

inline constexpr const char* kDesktopFileId = "quillet.desktop";
inline constexpr const char* kNzbMimeType = "application/x-nzb";
// Every type the program opens; the desktop entry lists them all.
inline constexpr const char* kAssocMimeTypes[] = {"application/x-nzb", "image/jpeg", "image/gif",
                                                  "image/bmp",         "image/png",  "image/webp"};

// The program quoted for a desktop entry's Exec key, with "-singleinstance"
// and the file: "\"<program>\" -singleinstance %f" as the key's value (the
// value as written in the file, its escapes included). Empty when the path
// cannot be written in a desktop entry (a line break in it).
std::string AssociationCommand(std::string_view programPath);

// The default application of a MIME type in the user's mimeapps.list: the
// first desktop file named in [Default Applications]; empty when none.
std::string UserDefaultApplication(const TAssocPlaces& places, std::string_view mimeType);

// The program's desktop entry exists with this command and the user's
// default for mimeType is the program.
bool IsAssociated(const TAssocPlaces& places, std::string_view mimeType, const std::string& command);

// Writes the desktop entry (and, for the NZB type, its registration), and
// makes the program the user's default for mimeType. A default of another
// program is remembered in `remember` first (by MIME type). False with *error when a file
// could not be written; the steps after it are not done.
bool Associate(const TAssocPlaces& places, std::string_view mimeType, const std::string& command,
               const TAssocMemory& remember, std::string* error);
// Puts back the remembered default of mimeType (or removes the program's
// line when none was remembered) and forgets it. The desktop entry stays.
bool Unassociate(const TAssocPlaces& places, std::string_view mimeType, const TAssocMemory& remember,
                 std::string* error);

// The shared-mime-info package file of the NZB type (the package installs
// the same file).
const char* NzbTypeXml();

// The desktop entry's text for a command; the package installs the same
// entry with the installed program's command.
std::string DesktopEntryText(const std::string& command);

// mimeapps.list editing, exposed for tests: the value of key in group, and
// the text with key set (or removed, for an empty value) in group; the group
// is added at the end when missing.
std::string IniValue(std::string_view text, std::string_view group, std::string_view key);
std::string IniWithValue(std::string_view text, std::string_view group, std::string_view key,
                         std::string_view value);

}  // namespace quillet
