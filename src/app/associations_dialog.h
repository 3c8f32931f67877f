// "Configure File Associations": the internal associations (which file types
// the program opens in its own windows) and the external ones (whether the
// desktop opens NZB files and pictures with this program). "Ok" changes only
// the boxes whose state changed; "Cancel" changes nothing.
#pragma once

#include <QDialog>
#include <array>
#include <string>

#include "app/app_env.h"
#include "platform/associations.h"

class QCheckBox;
class QTabWidget;

namespace quillet::app {

class TAssociationsDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kExternal = 6;
  static constexpr int kInternal = 7;
  // The settings key (below the program key) that remembers the defaults
  // the program replaced.
  static constexpr const char* kMemoryKey = "associations";

  // places: where the desktop's files are; command: the desktop entry's
  // Exec value for this program.
  TAssociationsDialog(const TAppEnv& env, TAssocPlaces places, std::string command, QWidget* parent);

  QCheckBox* External(int i) const { return external_[static_cast<size_t>(i)]; }
  QCheckBox* Internal(int i) const { return internal_[static_cast<size_t>(i)]; }
  QTabWidget* Pages() const { return pages_; }
  // What "Ok" does: the changed external boxes, then the internal ones.
  // False when a desktop file could not be written (the user was told).
  bool Apply();

 private:
  const TAppEnv& env_;
  const TAssocPlaces places_;
  const std::string command_;
  QTabWidget* pages_ = nullptr;
  std::array<QCheckBox*, kExternal> external_{};
  std::array<bool, kExternal> initial_{};
  std::array<QCheckBox*, kInternal> internal_{};
};

// The Exec value for the running program file.
std::string ThisProgramCommand();

}  // namespace quillet::app
