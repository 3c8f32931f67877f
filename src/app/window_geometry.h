// A window's size and position kept in the settings store under its name:
// "form_<name>_clientwidth", "_clientheight", "_left", "_top" (and the outer
// "_width", "_height", written for other readers).
#pragma once

#include <QRect>
#include <string>

class QWidget;

namespace quillet {
class TSettingsStore;
}

namespace quillet::app {

// Applies the stored client size and position; an outer size below 100 goes
// back to what it was, a size above the screen is cut to it, and a position
// off the screen (or within 100 pixels of its right or bottom edge) becomes
// the top-left corner.
void RestoreWindowGeometry(QWidget* window, TSettingsStore& store, const std::string& regKey,
                           const std::string& name);
void StoreWindowGeometry(QWidget* window, TSettingsStore& store, const std::string& regKey, const std::string& name,
                         bool storeSize, bool storePos);

// The rule on plain numbers: stored client rect and frame margins against the
// screen size; returns the client geometry to apply.
struct TGeometryInput {
  QRect current;     // client geometry now
  QRect stored;      // client geometry read (current where missing)
  QSize frameExtra;  // outer size minus client size
  QSize screen;
};
QRect FitStoredGeometry(const TGeometryInput& in);

}  // namespace quillet::app
