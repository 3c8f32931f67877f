// Screenshot mode: the dialogs over the chooser, the lists and the groups
// (filters, blacklist item, the details windows, reload, NZB import with its
// validation), grabbed into the folder after the main window's pages.
#pragma once

#include <QString>

namespace quillet::app {

class TDesktopProgram;

void GrabChooserDialogs(TDesktopProgram& program, const QString& folder);
// The multi-part post dialog and status window (a demo file, two queued
// posts that are taken out again), and the multi-group search windows.
void GrabPostAndSearchWindows(TDesktopProgram& program, const QString& folder);
// "Post Message" with a post sent to the demo server (and its "Post
// Successful!" box), the signature editor, the request wizard and its
// template editor.
void GrabComposerWindows(TDesktopProgram& program, const QString& folder);

}  // namespace quillet::app
