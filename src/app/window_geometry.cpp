/*
 * Saves and restores a window's client size and position as integers in the settings store, each
 * named form_<name>_<what> by ValueName. Restoring reads the stored values, with the window's
 * current ones as defaults, and gathers them with the frame margins and the screen size in a
 * TGeometryInput. FitStoredGeometry then decides what to apply, which keeps the rule free of
 * widgets.
 */
#include "app/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "platform/settings.h"

namespace quillet::app {

namespace {
std::string ValueName(const std::string& name, const char* what) {
  return "form_" + name + "_" + what;
}
}  // namespace

QRect FitStoredGeometry(const TGeometryInput& in) {
  QRect r = in.stored;
  const QSize outer = r.size() + in.frameExtra;
  // The outer size, frame included, must be at least 100 in each direction, or the current size is
  // kept. Example: stored 50x300 with frame 8x30 gives outer 58x330, so the current size is used.
  if (outer.width() < 100 || outer.height() < 100) r.setSize(in.current.size());
  // Each size is then cut so that the outer window fits within the screen size.
  if (r.width() + in.frameExtra.width() > in.screen.width()) r.setWidth(in.screen.width() - in.frameExtra.width());
  if (r.height() + in.frameExtra.height() > in.screen.height())
    r.setHeight(in.screen.height() - in.frameExtra.height());
  // The position is tested against the screen's size, not its origin, and any failing edge sends
  // the window to 0,0.
  if (r.left() < 0 || r.left() > in.screen.width() - 100 || r.top() < 0 || r.top() > in.screen.height() - 100)
    r.moveTopLeft(QPoint(0, 0));
  return r;
}

void RestoreWindowGeometry(QWidget* window, TSettingsStore& store, const std::string& regKey,
                           const std::string& name) {
  TSettingsKey key = OpenSettings(store, regKey);
  TGeometryInput in;
  in.current = QRect(window->pos(), window->size());
  in.stored.setWidth(ReadInt(key, ValueName(name, "clientwidth"), window->width()));
  in.stored.setHeight(ReadInt(key, ValueName(name, "clientheight"), window->height()));
  in.stored.moveLeft(ReadInt(key, ValueName(name, "left"), window->x()));
  in.stored.moveTop(ReadInt(key, ValueName(name, "top"), window->y()));
  CloseSettings(key);
  // Before the window is shown its frame is unknown; the usual title bar and
  // borders stand in for it.
  const QSize frame = window->frameGeometry().size() - window->size();
  in.frameExtra = frame.isEmpty() ? QSize(8, 30) : frame;
  QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  // Without any screen, a huge size stands in, so no clamp applies.
  in.screen = screen != nullptr ? screen->size() : QSize(1 << 16, 1 << 16);
  const QRect r = FitStoredGeometry(in);
  window->resize(r.size());
  window->move(r.topLeft());
}

void StoreWindowGeometry(QWidget* window, TSettingsStore& store, const std::string& regKey, const std::string& name,
                         bool storeSize, bool storePos) {
  // With neither flag set, the settings key is not opened at all.
  if (!storeSize && !storePos) return;
  TSettingsKey key = OpenSettings(store, regKey);
  if (storeSize) {
    // The outer width and height are written too, but RestoreWindowGeometry reads only the client
    // size and the position.
    WriteInt(key, ValueName(name, "width"), window->frameGeometry().width());
    WriteInt(key, ValueName(name, "height"), window->frameGeometry().height());
    WriteInt(key, ValueName(name, "clientwidth"), window->width());
    WriteInt(key, ValueName(name, "clientheight"), window->height());
  }
  if (storePos) {
    WriteInt(key, ValueName(name, "left"), window->x());
    WriteInt(key, ValueName(name, "top"), window->y());
  }
  CloseSettings(key);
}

}  // namespace quillet::app
