// What the program does with a file by its type: the NZB import, the picture
// viewer, the text viewer, or the desktop's own opener. Files dropped on the
// main window, handed over by a second start or named on the command line are
// opened "forced": a known type always goes to the program's own window, and
// an unknown one is left alone. "Open" on the queue and history is not
// forced: a type whose internal association is off goes to the desktop.
#pragma once

#include <string_view>

namespace quillet {
class TConfiguration;
}

namespace quillet::app {

enum class TOpenAction { kNothing, kImportNzb, kViewPicture, kViewText, kDesktop };

TOpenAction ChooseOpenAction(std::string_view path, bool forced, const TConfiguration& cfg);

}  // namespace quillet::app
