// The five looks of the "skin" setting as Qt style sheets, by index:
// "Default", "itunes", "mxp3", "Steel", "Colorful"; a negative index is the
// plain style.
#pragma once

#include <QString>

class QApplication;

namespace quillet::app {

inline constexpr int kSkinCount = 5;
const char* SkinName(int index);
// The style sheet of a look; empty for an index outside 0..4.
QString SkinStyleSheet(int index);

// Applies the look unless it is the one applied last (*applied; -2 before the
// first call). Returns whether anything changed.
bool ApplySkin(QApplication& app, int index, int* applied);

}  // namespace quillet::app
