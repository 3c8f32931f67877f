// Screenshot mode (QUILLET_SCREENSHOT_DIR set): once the program is up, every
// page of the main window and every window it opens is grabbed into that
// folder as PNG, then the program closes. Used for the README's pictures.
#pragma once

#include <QString>

namespace quillet::app {

class TDesktopProgram;

void ScheduleScreenshots(TDesktopProgram& program, const QString& folder);

}  // namespace quillet::app
