// The five looks of the "skin" setting as Qt style sheets, by index:
// "Default", "itunes", "mxp3", "Steel", "Colorful"; a negative index is the
// plain style.
#pragma once

#include <QPixmap>
#include <QString>

class QApplication;

namespace quillet::app {

inline constexpr int kSkinCount = 5;
const char* SkinName(int index);
// The style sheet of a look; empty for an index outside 0..4.
QString SkinStyleSheet(int index);

// A small picture of a sample window in the look (index -1: the plain style),
// drawn with the look's own style sheet; made once per process.
QPixmap SkinPreview(int index);

// Applies the look unless it is the one applied last (*applied; -2 before the
// first call). Returns whether anything changed.
bool ApplySkin(QApplication& app, int index, int* applied);

}  // namespace quillet::app
