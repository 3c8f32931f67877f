/*
 * Chooses what to do with a file from its lower-cased extension and, unless the open is forced,
 * from the configuration's association switch for that type.
 */
#include "app/open_file.h"

#include <string>

#include "common/configuration.h"

namespace quillet::app {

TOpenAction ChooseOpenAction(std::string_view path, bool forced, const TConfiguration& cfg) {
  // The extension: the file name from its last "." on, any letter case.
  const size_t slash = path.rfind('/');
  // Only '/' separates folders here: "Pics/Photo.JPG" gives the name "Photo.JPG" and the ext
  // ".jpg", while a name without a dot leaves ext empty, so no row matches.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos) {
    for (char c : name.substr(dot)) ext += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  struct TRow {
    const char* ext;
    int TConfiguration::*setting;
    TOpenAction action;
  };
  static constexpr TRow kRows[] = {
      {".nzb", &TConfiguration::intNzb, TOpenAction::kImportNzb},
      {".jpg", &TConfiguration::intJpg, TOpenAction::kViewPicture},
      {".jpeg", &TConfiguration::intJpg, TOpenAction::kViewPicture},
      {".gif", &TConfiguration::intGif, TOpenAction::kViewPicture},
      {".bmp", &TConfiguration::intBmp, TOpenAction::kViewPicture},
      {".nfo", &TConfiguration::intNfo, TOpenAction::kViewText},
      {".png", &TConfiguration::intPng, TOpenAction::kViewPicture},
      {".webp", &TConfiguration::intWebp, TOpenAction::kViewPicture},
  };
  for (const TRow& row : kRows) {
    // A forced open ignores the setting; an unforced one needs it nonzero, otherwise the loop goes
    // on and the file ends up with the desktop.
    if (ext == row.ext && (forced || cfg.*row.setting != 0)) return row.action;
  }
  return forced ? TOpenAction::kNothing : TOpenAction::kDesktop;
}

}  // namespace quillet::app
